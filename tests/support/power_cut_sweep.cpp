/*
 * Chooses and reports the cut points a power-cut test tries: every operation number when the
 * environment asks for the full sweep or the run is short, otherwise an evenly spread sample that
 * starts at 1 and ends at the last operation. It also works out, per kind, how many operations one
 * run made and prints them with the counts as a single log line.
 */
#include "tests/support/power_cut_sweep.h"

#include <cstdlib>
#include <iostream>

namespace quintark::testing {

std::string describe(CutSurvival survival) {
  return survival == CutSurvival::nothingUnflushed ? "nothing unflushed survives"
                                                   : "everything up to the cut survives";
}

bool fullFaultSweep() {
  const char* full = std::getenv("QUINTARK_FULL_FAULT_SWEEP");
  // Only the exact value "1" turns the full sweep on; "true", "yes" or an empty value leave it
  // off.
  return full != nullptr && std::string(full) == "1";
}

std::vector<std::uint64_t> cutPointsToTry(std::uint64_t count, std::uint64_t sample) {
  std::vector<std::uint64_t> points;
  if (count == 0) return points;
  if (fullFaultSweep() || count <= sample) {
    for (std::uint64_t point = 1; point <= count; ++point) points.push_back(point);
    return points;
  }
  for (std::uint64_t step = 0; step < sample; ++step) {
    // Integer interpolation from 1 to count, rounding down: for count 100 and sample 5 this gives
    // 1, 25, 50, 75 and 100, since 99 * step / 4 is 0, 24, 49, 74 and 99.
    const std::uint64_t point = 1 + step * (count - 1) / (sample - 1);
    if (points.empty() || points.back() != point) points.push_back(point);
  }
  return points;
}

std::map<std::string, std::uint64_t> operationsBetween(const std::map<std::string, std::uint64_t>& before,
                                                       const std::map<std::string, std::uint64_t>& after) {
  std::map<std::string, std::uint64_t> kinds;
  for (const auto& [kind, count] : after) {
    const auto earlier = before.find(kind);
    // A kind missing from `before` counts from zero, a kind found only in `before` is left out,
    // and a kind with no new operations is dropped below.
    const std::uint64_t done = count - (earlier == before.end() ? 0 : earlier->second);
    if (done > 0) kinds[kind] = done;
  }
  return kinds;
}

void reportCutPoints(const std::string& scenario, std::uint64_t count, std::size_t tried,
                     const std::map<std::string, std::uint64_t>& kinds) {
  std::string perKind;
  // The map's key order fixes the text: {"fsync": 2, "write": 7} gives "2 fsync, 7 write".
  for (const auto& [kind, done] : kinds) perKind += (perKind.empty() ? "" : ", ") + std::to_string(done) + " " + kind;
  std::cout << "[cut points] " << scenario << ": " << count << " cut points (" << perKind << "), " << tried
            << " tried"
            << (fullFaultSweep() ? "" : " (QUINTARK_FULL_FAULT_SWEEP=1 tries all)") << std::endl;
}

}  // namespace quintark::testing
