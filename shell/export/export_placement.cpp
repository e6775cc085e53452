#include "shell/export/export_placement.h"

#include "shell/export/export_files.h"
#include "shell/export/file_identity.h"

namespace quintark {

PlacementOutcome placeStagedExport(const PendingExport& pending) {
  // The saved file's mode is set, and its data flushed, while it is still in
  // the private staging directory: nothing is ever changed through the
  // destination's path, and the name never reaches the disk before the data.
  // The flush may take a while for a large file, so it comes before the
  // destination is examined, keeping the check next to the rename.
  if (!sealStagedFile(pending.temporary)) return PlacementOutcome::notPlaced;
  std::expected<std::optional<FileIdentity>, WindowError> current = regularFileIdentity(pending.destination);
  if (!current) return PlacementOutcome::notPlaced;
  if (current->has_value() ? pending.existing != *current : pending.existing.has_value())
    return PlacementOutcome::notPlaced;
  const bool placed = current->has_value() ? replaceFile(pending.temporary, pending.destination)
                                           : moveWithoutReplacing(pending.temporary, pending.destination);
  if (!placed) return PlacementOutcome::notPlaced;
  // A save reported done must survive a power cut. Once renamed, though, the
  // file is in place and what was there before is gone: a failed flush is
  // not a failed save, and must not be told as one.
  return flushPlacement(pending.directory, pending.destination.parent_path()) ? PlacementOutcome::placed
                                                                              : PlacementOutcome::unconfirmed;
}

}  // namespace quintark
