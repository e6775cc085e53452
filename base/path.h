#pragma once

#include <string>
#include <string_view>

// Paths as text, with "/" separators; nothing here touches the disk.
namespace base {

// The shortest path equivalent to `path` by lexical processing alone: doubled
// "/" become one, "." elements go, each ".." removes the element before it (a
// relative path may climb, the root may not: there ".." is dropped), a
// trailing "/" goes; "" becomes ".". For an absolute path, the path of the
// file URL standardised.
std::string cleanPath(std::string_view path);

}  // namespace base
