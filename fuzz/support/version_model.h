#pragma once

#include <array>
#include <optional>
#include <regex>
#include <string>
#include <string_view>

namespace quintark::fuzz {

// The release version rule as written: three groups of one to four decimal
// digits joined by single dots, read as numbers.
inline std::optional<std::array<int, 3>> modelVersion(std::string_view text) {
  static const std::regex form("([0-9]{1,4})\\.([0-9]{1,4})\\.([0-9]{1,4})");
  std::match_results<std::string_view::const_iterator> parts;
  if (!std::regex_match(text.begin(), text.end(), parts, form)) return std::nullopt;
  return std::array<int, 3>{std::stoi(parts[1].str()), std::stoi(parts[2].str()), std::stoi(parts[3].str())};
}

inline bool modelNewer(std::string_view next, std::string_view old) {
  const auto a = modelVersion(next);
  const auto b = modelVersion(old);
  if (!a || !b) return false;
  for (int i = 0; i < 3; ++i) {
    if ((*a)[i] != (*b)[i]) return (*a)[i] > (*b)[i];
  }
  return false;
}

}  // namespace quintark::fuzz
