#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quintark {

// The longest suggested export name accepted, in user-perceived characters.
inline constexpr std::size_t kMaxExportNameCharacters = 240;

// The last path component of a suggested file name: "a/b/c.ipa" gives
// "c.ipa", a trailing slash is dropped, and nothing of a directory survives.
std::string lastPathComponent(std::string_view suggested);

// The number of user-perceived characters (extended grapheme clusters) in
// UTF-8 text; absent when the text is not valid UTF-8.
std::optional<std::size_t> graphemeCount(std::string_view utf8);

// A sanitised name the save panel may offer: ends with ".ipa" in any letter
// case, at most 240 user-perceived characters, valid UTF-8 and no scalar below
// U+0020.
bool acceptableExportName(std::string_view name);

}  // namespace quintark
