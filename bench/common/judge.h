#pragma once

// What every benchmark shares: rounds that alternate which side runs first,
// medians, and a printed verdict beside each goal. Header-only.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace bench {

inline int roundsFromEnvironment(int fallback) {
  const char* value = std::getenv("QUINTARK_BENCH_ROUNDS");
  const int rounds = value && *value ? std::atoi(value) : fallback;
  return std::max(5, rounds);  // fewer rounds judge nothing
}

inline double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Runs `rounds` rounds of every side; each round starts with a different side
// (rotating), so neither always meets a cold cache or a warm one. A side
// returns false to end the benchmark.
inline bool alternate(int rounds, const std::vector<std::function<bool()>>& sides) {
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t i = 0; i < sides.size(); ++i) {
      if (!sides[(i + static_cast<std::size_t>(round)) % sides.size()]()) return false;
    }
  }
  return true;
}

// Tallies verdicts; the benchmark's exit status stays 0 either way (a missed
// goal is a finding, not a failure to measure).
class Verdicts {
 public:
  // "what: 1.07x (goal <= 1.10x) met"
  void atMost(const std::string& what, double value, double goal, const char* unit = "x") {
    print(what, value, goal, unit, "<=", value <= goal);
  }
  void atLeast(const std::string& what, double value, double goal, const char* unit = "x") {
    print(what, value, goal, unit, ">=", value >= goal);
  }
  int missed() const { return missed_; }
  void summary() const {
    std::printf("verdict: %d of %d goals met%s\n", total_ - missed_, total_, missed_ ? "" : " (all)");
  }

 private:
  void print(const std::string& what, double value, double goal, const char* unit, const char* relation, bool met) {
    ++total_;
    if (!met) ++missed_;
    std::printf("%-58s %8.3f%s (goal %s %.3f%s) %s\n", what.c_str(), value, unit, relation, goal, unit,
                met ? "met" : "MISSED");
    std::fflush(stdout);
  }
  int total_ = 0;
  int missed_ = 0;
};

}  // namespace bench
