# The two commands of the README: `make demo` and `make test`. Each sets up what is missing,
# builds what is out of date and runs. `make demo` builds the library only; `make test` builds
# everything and ends with the number of tests of each layer that ran and passed.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
# No "Entering directory" lines from the build's own make.
MAKEFLAGS += --no-print-directory

.PHONY: setup build library demo test bench clean

setup:
	@scripts/setup.sh

$(BUILD)/CMakeCache.txt:
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DKELVORA_WERROR=ON >/dev/null

build: setup $(BUILD)/CMakeCache.txt
	@cmake --build $(BUILD) -j $(JOBS)

library: setup $(BUILD)/CMakeCache.txt
	@cmake --build $(BUILD) -j $(JOBS) --target kelvora

demo: library
	@Rscript examples/demo.R $(BUILD)/kelvora.so

# A layer that ended before reporting its totals fails the run even if its process exited with 0.
test: build
	@cd $(BUILD) && { ctest --output-on-failure -j $(JOBS); rc=$$?; \
	  $(CURDIR)/scripts/test-summary.sh Testing/Temporary/LastTest.log || [ $$rc -ne 0 ] || rc=1; \
	  exit $$rc; }

bench: build
	@for b in $(BUILD)/bench/*; do [ -f "$$b" ] && [ -x "$$b" ] && "$$b"; done

clean:
	rm -rf $(BUILD)
