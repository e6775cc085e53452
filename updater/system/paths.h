#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace updater {

// Lexical path handling with "/" separators; nothing here touches the disk.
// "Cleaned" is base::cleanPath (base/path.h).

// Non-empty elements joined with "/" and cleaned; "" when all are empty.
std::string joinPath(std::initializer_list<std::string_view> elements);

// Last element, trailing "/" ignored; "." for "", "/" for a path of slashes.
std::string baseName(std::string_view path);

// Everything but the last element, cleaned.
std::string dirName(std::string_view path);

// From the last "." of the last element to its end; "" when it has none.
std::string extension(std::string_view path);


}  // namespace updater
