/*
 * Decodes JSON objects into caller-owned records through a list of key-and-storer pairs. parseJson
 * turns bytes into a Json value. decodeObject case-folds every declared key and every object key,
 * matches them, refuses a second match on one field, and only then runs each found field's storer.
 * The into overloads build those storers, each leaving its target untouched on null.
 */
#include "updater/system/json_input.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <limits>

#include "base/json_decode.h"

namespace updater {
namespace {

// The key with every code point replaced by its simple case folding (the
// one-to-one mapping of CaseFolding.txt: U+017F to "s", U+212A to "k",
// "S" to "s"), in UTF-8. The parser has already refused ill-formed UTF-8.
std::string foldCase(std::string_view key) {
  std::string folded;
  folded.reserve(key.size());
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(key.data());
  // ICU's macros index with int32_t; a key longer than INT32_MAX bytes is folded only up to that
  // length.
  const auto length = static_cast<std::int32_t>(std::min<std::size_t>(key.size(), INT32_MAX));
  std::int32_t at = 0;
  while (at < length) {
    UChar32 c = 0;
    U8_NEXT(bytes, at, length, c);
    if (c < 0) c = 0xFFFD;
    c = u_foldCase(c, U_FOLD_CASE_DEFAULT);
    std::uint8_t encoded[U8_MAX_LENGTH];
    std::int32_t size = 0;
    U8_APPEND_UNSAFE(encoded, size, c);  // a folded code point is a valid one
    folded.append(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(size));
  }
  return folded;
}

bool storeFields(const Json& object, const std::vector<JsonField>& fields) {
  if (!object.is_object()) return false;
  std::vector<std::string> fieldKeys;
  fieldKeys.reserve(fields.size());
  for (const JsonField& field : fields) fieldKeys.push_back(foldCase(field.key));

  std::vector<const Json*> found(fields.size(), nullptr);
  for (const auto& [key, value] : object.items()) {
    const std::string folded = foldCase(key);
    // Each field is checked against every key, so two declared fields with the same folded name
    // both take the value.
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (folded != fieldKeys[i]) continue;
      if (found[i] != nullptr) return false;  // "version" and "Version" both present
      found[i] = &value;
    }
  }
  // Storing waits until every key is matched, so a duplicate refuses the object before any target
  // is written; a later wrong-typed value can still leave earlier fields written.
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (found[i] != nullptr && !fields[i].store(*found[i])) return false;
  }
  return true;
}

}  // namespace

std::optional<Json> parseJson(std::string_view text) noexcept {
  std::expected<Json, base::JsonDecodeError> decoded = base::decodeJson(text);
  if (!decoded) return std::nullopt;
  return std::move(*decoded);
}

bool decodeObject(const Json& object, const std::vector<JsonField>& fields) noexcept {
  // Allocation or a library accessor may throw; any std::exception becomes false, keeping the
  // noexcept promise.
  try {
    return storeFields(object, fields);
  } catch (const std::exception&) {
    return false;
  }
}

std::function<bool(const Json&)> into(bool& target) {
  return [&target](const Json& value) {
    if (value.is_null()) return true;
    if (!value.is_boolean()) return false;
    target = value.get<bool>();
    return true;
  };
}

namespace {

// Whole numbers only, as written: 1.0 and 1e2 are not integers here.
bool integerValue(const Json& value, std::int64_t& out) {
  if (value.is_number_unsigned()) {
    const auto unsignedValue = value.get<std::uint64_t>();
    // Values above INT64_MAX, such as 9223372036854775808, are refused rather than wrapped to a
    // negative number.
    if (unsignedValue > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
    out = static_cast<std::int64_t>(unsignedValue);
    return true;
  }
  if (value.is_number_integer()) {
    out = value.get<std::int64_t>();
    return true;
  }
  return false;
}

}  // namespace

std::function<bool(const Json&)> into(std::int64_t& target) {
  return [&target](const Json& value) { return value.is_null() || integerValue(value, target); };
}

std::function<bool(const Json&)> into(std::string& target) {
  return [&target](const Json& value) {
    if (value.is_null()) return true;
    if (!value.is_string()) return false;
    target = value.get<std::string>();
    return true;
  };
}

std::function<bool(const Json&)> into(std::vector<std::int64_t>& target) {
  return [&target](const Json& value) {
    if (value.is_null()) return true;
    if (!value.is_array()) return false;
    std::vector<std::int64_t> numbers;
    for (const Json& item : value) {
      std::int64_t number = 0;
      // A null element is kept as 0, so [1, null, 3] decodes to {1, 0, 3}.
      if (!item.is_null() && !integerValue(item, number)) return false;
      numbers.push_back(number);
    }
    // The target is replaced only once the whole array has decoded, so a bad element leaves it as
    // it was.
    target = std::move(numbers);
    return true;
  };
}

}  // namespace updater
