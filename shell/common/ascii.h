#pragma once

#include <string>
#include <string_view>

namespace quintark {

// Lower-cases A-Z only; every other byte (UTF-8 included) stays as it is.
inline std::string asciiLowercase(std::string_view text) {
  std::string lower(text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower;
}

}  // namespace quintark
