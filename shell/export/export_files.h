#pragma once

#include <expected>
#include <filesystem>

#include "shell/common/window_error.h"

namespace quintark {

// File-system steps of saving an export. Each fails without touching
// anything but its own staging directory.

// Creates the staging folder ".quintark-export-<UUID>.<pid>.<start>" of this
// process (staging_name.h) with mode 0700 inside `parent` (which must exist;
// no intermediate directories are made). `unavailable` on failure.
std::expected<std::filesystem::path, WindowError> createStagingDirectory(const std::filesystem::path& parent);

// Readies the staged file (never followed if it is a link) for its place:
// the saved-file mode 0600, and its content and mode put on the disk, since
// the web engine that wrote it flushes nothing and a rename carries no data.
bool sealStagedFile(const std::filesystem::path& stagedFile);

// Moves `from` to `to` only if nothing exists at `to`, atomically: an entry
// that appears at `to` at any moment before the move is never replaced.
bool moveWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to);

// Replaces whatever entry is at `to` by `from` in one step (rename).
bool replaceFile(const std::filesystem::path& from, const std::filesystem::path& to);

// Puts on the disk a move of a staged file out of `stagingDirectory` into
// `destinationFolder`: a name that left one folder for another lasts only
// once both folders' entries are on the disk.
bool flushPlacement(const std::filesystem::path& stagingDirectory, const std::filesystem::path& destinationFolder);

// Removes a staging directory with everything left in it; failures are ignored.
void removeStagingDirectory(const std::filesystem::path& directory);

// Removes from `folder` the staging folders whose owner is gone (a crash, or
// a quit that could not wait for the web engine to let go of one): real
// folders, not links, of this user, whose names record an owner that is
// neither this process nor a running one. Everything else there, a staging
// name without an owner among it, is left alone; failures are ignored.
void removeAbandonedStagingDirectories(const std::filesystem::path& folder);

}  // namespace quintark
