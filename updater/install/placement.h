#pragma once

#include <functional>
#include <string>

#include "updater/system/error.h"
#include "updater/system/os.h"

namespace updater {

// Moves one path to another within a folder; the system's rename by default.
using RenameFn = std::function<Result<>(const std::string& from, const std::string& to)>;
// Swaps two entries of a folder in one step; os::exchangePaths by default.
using ExchangeFn = std::function<Result<os::Exchange>(const std::string& first, const std::string& second)>;

// How far a placement got before a move failed.
enum class PlacementStage {
  nothingMoved,      // the first move failed
  destinationEmpty,  // without an exchange: the displaced bundle went aside, the other did not come in
  frontPlaced,       // the bundle is at the destination; the displaced one is still at its old name
  done,
};

struct Placement {
  PlacementStage stage = PlacementStage::done;
  Result<> outcome;  // the failed move's error
  bool exchanged = false;  // the first move was an exchange
};

// Puts the bundle at `from` at `destination`, and what was at `destination`
// (if anything) at `aside` — every swap, rollback and recovery move is this
// one step. Where the file system can exchange two names in one step, the
// destination is never empty: `from` and `destination` trade places, then the
// displaced bundle takes the name `aside` (when that is not `from` itself).
// Without an exchange the displaced bundle is renamed to `aside` first (to
// `spare` when `aside` is `from`, the third name, which must be free), then
// `from` to `destination`. Nothing is undone here: the caller knows what a
// failed step means for it.
Placement bringToDestination(const std::string& from, const std::string& destination, const std::string& aside,
                             const std::string& spare, const RenameFn& rename, const ExchangeFn& exchange);

}  // namespace updater
