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
    const std::uint64_t point = 1 + step * (count - 1) / (sample - 1);
    if (points.empty() || points.back() != point) points.push_back(point);
  }
  return points;
}

void reportCutPoints(const std::string& scenario, std::uint64_t count, std::size_t tried) {
  std::cout << "[cut points] " << scenario << ": " << count << " cut points, " << tried << " tried"
            << (fullFaultSweep() ? "" : " (QUINTARK_FULL_FAULT_SWEEP=1 tries all)") << std::endl;
}

}  // namespace quintark::testing
