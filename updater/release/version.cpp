/*
 * Parses a.b.c texts into three ints and orders them element by element, so "1.10.0" is newer than
 * "1.9.9" since 10 > 9.
 */
#include "updater/release/version.h"

namespace updater {

std::optional<Version> version(std::string_view text) {
  Version numbers{};
  std::size_t group = 0;
  int digits = 0;
  for (char c : text) {
    if (c == '.') {
      if (digits == 0 || group == 2) return std::nullopt;
      ++group;
      digits = 0;
    } else if (c >= '0' && c <= '9') {
      // Capping each group at four digits keeps its value at most 9999.
      if (++digits > 4) return std::nullopt;
      numbers[group] = numbers[group] * 10 + (c - '0');
    } else {
      return std::nullopt;
    }
  }
  if (group != 2 || digits == 0) return std::nullopt;
  return numbers;
}

bool newer(std::string_view next, std::string_view old) {
  const auto a = version(next);
  const auto b = version(old);
  return a && b && *a > *b;
}

}  // namespace updater
