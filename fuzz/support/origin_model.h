#pragma once

#include <string_view>

namespace quintark::fuzz {

// The origin line as the rule spells it: http://127.0.0.1:, one to five
// digits naming a port from 1 to 65535, "/", nothing else.
inline bool modelOriginLine(std::string_view line) {
  constexpr std::string_view head = "http://127.0.0.1:";
  if (!line.starts_with(head) || !line.ends_with('/')) return false;
  const std::string_view digits = line.substr(head.size(), line.size() - head.size() - 1);
  if (digits.empty() || digits.size() > 5) return false;
  unsigned value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value >= 1 && value <= 65535;
}

}  // namespace quintark::fuzz
