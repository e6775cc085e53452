#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quintark::fuzz {

// Cuts a fuzz input into pieces: leading flag bytes, then text fields ended
// by a line feed, then the rest. Running out of input gives empty pieces, so
// every input is a case.
class InputCutter {
 public:
  InputCutter(const std::uint8_t* data, std::size_t size)
      : rest_(reinterpret_cast<const char*>(data), size) {}

  std::uint8_t byte() {
    if (rest_.empty()) return 0;
    const auto value = static_cast<std::uint8_t>(rest_.front());
    rest_.remove_prefix(1);
    return value;
  }

  std::string_view line() {
    const std::size_t end = rest_.find('\n');
    const std::string_view piece = rest_.substr(0, end);
    rest_.remove_prefix(end == std::string_view::npos ? rest_.size() : end + 1);
    return piece;
  }

  std::string_view rest() {
    const std::string_view piece = rest_;
    rest_ = {};
    return piece;
  }

 private:
  std::string_view rest_;
};

}  // namespace quintark::fuzz
