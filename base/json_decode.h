#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace base {

// Why bytes from outside the process were not taken as JSON.
enum class JsonDecodeFailure {
  notJson,      // the parser refused them (syntax, a number out of range, a NUL, bytes after the value...)
  repeatedKey,  // an object names the same member twice
  tooDeep,      // nested deeper than kMaxJsonDepth
};

struct JsonDecodeError {
  JsonDecodeFailure failure;
  std::string message;  // the parser's own words for notJson
};

// Arrays and objects nested deeper than this (more of them open at once) are
// refused: copying, comparing or destroying a decoded value recurses once per
// level.
inline constexpr int kMaxJsonDepth = 256;

// Decodes exactly `bytes` (pointer and length, not a C string) as one JSON
// text: a NUL, a byte-order mark before the value (which the library would
// skip) or anything but whitespace after it is an error, and so is an object
// that repeats a member name, so that one text never has two readings. Both
// programs read what other processes wrote through this. Nothing escapes as
// an exception; every refusal is a JsonDecodeError.
std::expected<nlohmann::json, JsonDecodeError> decodeJson(std::string_view bytes) noexcept;

}  // namespace base
