#!/usr/bin/env bash
# Installs the system packages the build, the tests and the benchmarks need, and only those
# that are missing; quick when everything is already there.
set -euo pipefail

need=()
have_cmd() { command -v "$1" >/dev/null 2>&1; }
have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }

have_cmd cmake || need+=(cmake)
have_cmd g++ || need+=(g++)
have_cmd make || need+=(make)
have_cmd nm || need+=(binutils)
r_headers() {
  local inc
  inc=$(R CMD config --cppflags 2>/dev/null | sed -n 's/.*-I\([^ ]*\).*/\1/p')
  [ -n "$inc" ] && [ -f "$inc/R.h" ]
}
{ have_cmd Rscript && r_headers; } || need+=(r-base-dev)
have_pkg r-cran-testthat || need+=(r-cran-testthat)
# rpart: the growth benchmark compares with it on the same rows.
have_pkg r-cran-rpart || need+=(r-cran-rpart)
# nlme: examples/time-covariate.R grows its Oxboys data set.
have_pkg r-cran-nlme || need+=(r-cran-nlme)
{ [ -f /usr/include/gtest/gtest.h ] || [ -f /usr/src/googletest/CMakeLists.txt ]; } || need+=(googletest libgtest-dev)
[ -f /usr/include/benchmark/benchmark.h ] || need+=(libbenchmark-dev)

if [ ${#need[@]} -eq 0 ]; then
  exit 0
fi

echo "setup: installing ${need[*]}"
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${need[@]}"
