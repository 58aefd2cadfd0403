// main() of every benchmark program: prints what the program measures and what each column and
// counter means, then runs the benchmarks. Each program defines its legend.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "legend.h"

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  std::fputs(benchlegend::kText, stdout);
  std::fputs(
      "  Time, CPU  wall-clock and CPU time per iteration (one call of what the row names)\n"
      "  Iterations how often the call was repeated to time it\n\n",
      stdout);
  std::fflush(stdout);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
