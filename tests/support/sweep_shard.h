#pragma once

// A long fault sweep split into shards that ctest runs side by side, one test
// each: shard k of n tries the points whose position i in the sweep's order
// has i % n == k, so the shards together try exactly the points one whole run
// would, and each still finds the points itself from an undisturbed run.

#include <cstddef>
#include <ostream>
#include <string>

namespace quintark::testing {

struct SweepShard {
  int index = 0;
  int count = 1;

  bool owns(std::size_t position) const { return position % static_cast<std::size_t>(count) == static_cast<std::size_t>(index); }
  // "shard3of8", for test names.
  std::string name() const { return "shard" + std::to_string(index) + "of" + std::to_string(count); }
};

inline void PrintTo(const SweepShard& shard, std::ostream* out) { *out << shard.name(); }

}  // namespace quintark::testing
