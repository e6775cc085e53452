#pragma once

// Which cut points a power-cut test tries: every one under
// QUINTARK_FULL_FAULT_SWEEP=1 (`make faults`), a spread sample otherwise, so
// the everyday suite stays cheap and still reaches the first, the last and
// points between.

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace quintark::testing {

// What survives a cut besides what was made durable.
enum class CutSurvival {
  nothingUnflushed,       // only what was flushed
  everythingUpToTheCut,   // every change made before the cut, in order
};

std::string describe(CutSurvival survival);
inline void PrintTo(CutSurvival survival, std::ostream* out) { *out << describe(survival); }

bool fullFaultSweep();

// The operation numbers 1..count to cut after: all of them in the full
// sweep, otherwise about `sample` spread over the range, always with 1 and
// `count`.
std::vector<std::uint64_t> cutPointsToTry(std::uint64_t count, std::uint64_t sample = 5);

// The operations of one run, per kind ("write", "rename", "fsync"...): the
// counts of `after` less those of `before` (CrashFsStatus::counts).
std::map<std::string, std::uint64_t> operationsBetween(const std::map<std::string, std::uint64_t>& before,
                                                       const std::map<std::string, std::uint64_t>& after);

// One line for the log: "<scenario>: N cut points (K kind, ...), M tried".
void reportCutPoints(const std::string& scenario, std::uint64_t count, std::size_t tried,
                     const std::map<std::string, std::uint64_t>& kinds);

}  // namespace quintark::testing
