#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace updater {

// The whole content of a small file that another process wrote: opened
// without following a link and without blocking on a pipe, and it must be a
// regular file of at most `limit` bytes when read. It is trusted only as far
// as a file nobody else can have written or can still change: owned by the
// user this process runs as, with no other name (one link), and without write
// permission for group or others. Nothing otherwise.
std::optional<std::string> readSmallRegularFile(const std::string& path, std::size_t limit);

// The same for the entry `name` of the folder open as `folder`, so that a
// folder checked once is the one read from, whatever happens to its name.
std::optional<std::string> readSmallRegularFileAt(int folder, const std::string& name, std::size_t limit);

}  // namespace updater
