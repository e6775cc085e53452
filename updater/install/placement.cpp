/*
 * Performs the single placement move used by swaps, rollbacks and recovery: an exchange when the
 * file system does one, otherwise renames in an order that never overwrites a name. Placement
 * reports the stage reached and the failed move's error.
 */
#include "updater/install/placement.h"

#include <sys/stat.h>

namespace updater {
namespace {

// lstat, so a link at the destination counts as occupied.
bool occupied(const std::string& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0;
}

Placement failedAt(PlacementStage stage, const Result<>& outcome, bool exchanged = false) {
  return {stage, outcome, exchanged};
}

}  // namespace

Placement bringToDestination(const std::string& from, const std::string& destination, const std::string& aside,
                             const std::string& spare, const RenameFn& rename, const ExchangeFn& exchange) {
  // An empty destination takes one rename and displaces nothing.
  if (!occupied(destination)) {
    if (auto placed = rename(from, destination); !placed) return failedAt(PlacementStage::nothingMoved, placed);
    return {};
  }
  const auto swapped = exchange(from, destination);
  if (!swapped) return failedAt(PlacementStage::nothingMoved, std::unexpected(swapped.error()), true);
  // Example: from=candidate, destination=app, aside=backup: after the exchange the old app sits at
  // candidate and is renamed to backup; with aside equal to from it already sits where it belongs.
  if (*swapped == os::Exchange::done) {
    if (aside != from) {
      if (auto parked = rename(from, aside); !parked) return failedAt(PlacementStage::frontPlaced, parked, true);
    }
    return {PlacementStage::done, {}, true};
  }
  // No exchange here: the destination is empty between the next two moves.
  const std::string& parking = aside == from ? spare : aside;
  if (auto parked = rename(destination, parking); !parked) return failedAt(PlacementStage::nothingMoved, parked);
  if (auto placed = rename(from, destination); !placed) return failedAt(PlacementStage::destinationEmpty, placed);
  if (parking != aside) {
    if (auto named = rename(parking, aside); !named) return failedAt(PlacementStage::frontPlaced, named);
  }
  return {};
}

}  // namespace updater
