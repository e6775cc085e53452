#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string_view>

namespace quintark::platform::gtk {

// Replaces `file` with `bytes` so that a reader, and the file after a crash,
// holds either the old or the new content in full: the bytes go to a sibling
// "<name>.XXXXXX.part" (unique, so two writers never share one), which is
// flushed to disk, given `mode` and renamed over `file`; then the folder is
// flushed so the rename itself lasts. The folder must exist. False on any
// failure, with the ".part" removed. Safe on any thread.
bool writeFileDurably(const std::filesystem::path& file, std::string_view bytes, mode_t mode);

}  // namespace quintark::platform::gtk
