#include "shell/export/export_placement.h"

#include "shell/export/export_files.h"
#include "shell/export/file_identity.h"

namespace quintark {

bool placeStagedExport(const PendingExport& pending) {
  // The saved file's mode is set, and its data flushed, while it is still in
  // the private staging directory: nothing is ever changed through the
  // destination's path, and the name never reaches the disk before the data.
  // The flush may take a while for a large file, so it comes before the
  // destination is examined, keeping the check next to the rename.
  if (!sealStagedFile(pending.temporary)) return false;
  std::expected<std::optional<FileIdentity>, WindowError> current = regularFileIdentity(pending.destination);
  if (!current) return false;
  if (current->has_value() ? pending.existing != *current : pending.existing.has_value()) return false;
  const bool placed = current->has_value() ? replaceFile(pending.temporary, pending.destination)
                                           : moveWithoutReplacing(pending.temporary, pending.destination);
  // A save reported done must survive a power cut. A placement whose flush
  // fails is reported as failed, though the file stays in place.
  return placed && flushPlacement(pending.directory, pending.destination.parent_path());
}

}  // namespace quintark
