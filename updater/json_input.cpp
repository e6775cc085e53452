/*
 * Parses JSON text strictly and decodes objects into typed fields. parseJson rejects malformed
 * text and any object with a repeated key. decodeObject then matches each requested field by an
 * ASCII case-insensitive key and hands its value to a store function built by one of the into
 * overloads. Those functions treat null as leaving the target unchanged and reject values of the
 * wrong type.
 */
#include "updater/json_input.h"

#include <limits>
#include <set>

namespace updater {
namespace {

// Only A to Z are folded; other bytes, including non-ASCII ones, must match exactly.
bool equalIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

std::optional<Json> parseJson(std::string_view text) {
  // The parser keeps the last of repeated keys silently; the callback sees
  // every key as read and remembers the keys of each open object.
  std::vector<std::set<std::string>> openObjects;
  bool repeated = false;
  // Each object gets its own key set on a stack, so {"a":{"a":1}} passes while {"a":1,"a":2} marks
  // the document as repeated.
  auto watch = [&](int, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start:
        openObjects.emplace_back();
        break;
      case Json::parse_event_t::object_end:
        if (!openObjects.empty()) openObjects.pop_back();
        break;
      case Json::parse_event_t::key:
        if (!openObjects.empty() && !openObjects.back().insert(parsed.get<std::string>()).second) {
          repeated = true;
        }
        break;
      default:
        break;
    }
    return true;
  };
  // With exceptions off, a syntax error yields a discarded value instead of throwing.
  Json document = Json::parse(text.begin(), text.end(), watch, /*allow_exceptions=*/false);
  if (document.is_discarded() || repeated) return std::nullopt;
  return document;
}

bool decodeObject(const Json& object, const std::vector<JsonField>& fields) {
  if (!object.is_object()) return false;
  for (const JsonField& field : fields) {
    const Json* found = nullptr;
    // Every key is scanned for each field, so a field absent from the object is skipped and its
    // target keeps its prior value.
    for (const auto& [key, value] : object.items()) {
      if (!equalIgnoringAsciiCase(key, field.key)) continue;
      if (found != nullptr) return false;  // "Version" and "version" both present
      found = &value;
    }
    if (found != nullptr && !field.store(*found)) return false;
  }
  return true;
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
    // Unsigned values above the int64 maximum, such as 9223372036854775808, are rejected rather
    // than wrapped.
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
    // Built aside and assigned only on success, so a bad item leaves the target untouched; a null
    // item is stored as 0, giving [1,null,3] as {1,0,3}.
    std::vector<std::int64_t> numbers;
    for (const Json& item : value) {
      std::int64_t number = 0;
      if (!item.is_null() && !integerValue(item, number)) return false;
      numbers.push_back(number);
    }
    target = std::move(numbers);
    return true;
  };
}

}  // namespace updater
