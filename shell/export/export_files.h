#pragma once

#include <expected>
#include <filesystem>

#include "shell/common/window_error.h"

namespace quintark {

// File-system steps of saving an export. Each fails without touching
// anything but its own staging directory.

// Creates ".quintark-export-<UUID>" with mode 0700 inside `parent` (which
// must exist; no intermediate directories are made). `unavailable` on failure.
std::expected<std::filesystem::path, WindowError> createStagingDirectory(const std::filesystem::path& parent);

// Gives the staged file (never followed if it is a link) the saved-file mode 0600.
bool restrictToOwner(const std::filesystem::path& stagedFile);

// Moves `from` to `to` only if nothing exists at `to`, atomically: an entry
// that appears at `to` at any moment before the move is never replaced.
bool moveWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to);

// Replaces whatever entry is at `to` by `from` in one step (rename).
bool replaceFile(const std::filesystem::path& from, const std::filesystem::path& to);

// Removes a staging directory with everything left in it; failures are ignored.
void removeStagingDirectory(const std::filesystem::path& directory);

}  // namespace quintark
