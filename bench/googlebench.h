// Google Benchmark as the benchmarks here run it: five repetitions, only the
// aggregates, the console report on standard error (standard output is the
// table's), and the median CPU time of each benchmark kept by its label (on a
// shared machine the wall time also counts the moments other work held the
// core).
#pragma once

#include <benchmark/benchmark.h>

#include <cmath>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "benchenv.h"

namespace quibrano::bench {

class MedianCollector : public benchmark::ConsoleReporter {
 public:
  MedianCollector() : ConsoleReporter(OO_Tabular) {
    SetOutputStream(&std::cerr);
    SetErrorStream(&std::cerr);
  }
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.aggregate_name == "median") nsByLabel_[run.report_label] = run.GetAdjustedCPUTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // The median CPU time in nanoseconds of the benchmark with this label; NaN
  // when it did not run.
  double MedianNs(const std::string& label) const {
    const auto it = nsByLabel_.find(label);
    return it == nsByLabel_.end() ? NAN : it->second;
  }

 private:
  std::map<std::string, double> nsByLabel_;
};

// Runs every registered benchmark; the program's own arguments come after
// the defaults, so they can narrow or lengthen a run.
inline void RunGoogleBenchmarks(int argc, char** argv, MedianCollector& collector) {
  std::vector<std::string> args = {argv[0], "--benchmark_repetitions=5", "--benchmark_report_aggregates_only=true",
                                   Quick() ? "--benchmark_min_time=0.05" : "--benchmark_min_time=0.5"};
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  std::vector<char*> pointers;
  for (auto& a : args) pointers.push_back(a.data());
  int count = static_cast<int>(pointers.size());
  benchmark::Initialize(&count, pointers.data());
  benchmark::RunSpecifiedBenchmarks(&collector);
  benchmark::Shutdown();
}

}  // namespace quibrano::bench
