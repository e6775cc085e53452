#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace updater {

// Reading the JSON files others wrote (plan, signed payload, ready file) into
// records, the way ordinary object decoding does it: keys are matched to field
// names without regard to letter case (Unicode simple case folding, so
// "\u017Fchema" is "schema" and "smo\u212Ae_ui" is "smoke_ui"), unknown keys
// are ignored, a missing key or a null leaves the zero value, and a value of
// the wrong type (a fraction or exponent for an integer included) makes the
// document undecodable. Only field names are folded: the keys of a map such as
// "platforms" are data and compared exactly.
//
// The document is exactly the bytes given, decoded by base::decodeJson: a NUL
// anywhere, a byte-order mark before the value (which the parser would skip),
// or anything but white space after the value, makes it undecodable, so that
// one text never has two readings (a signature covers the bytes, not a prefix
// of them). Arrays and objects nested more than base::kMaxJsonDepth deep make
// it undecodable too.
//
// One deliberate strictness: an object that names the same key twice, or two
// keys that fold to the same field name, is refused. Different readers pick
// different winners for such documents, and a signed document must mean one
// thing only.
//
// Nothing here throws: input from other processes fails as a value.

using Json = nlohmann::json;

// The parsed document, or nothing when the bytes are not exactly one JSON
// text or an object in it repeats a key.
std::optional<Json> parseJson(std::string_view text) noexcept;

// One declared field: its key and how to store a value into the record.
struct JsonField {
  std::string_view key;
  std::function<bool(const Json&)> store;  // false: wrong type
};

// Stores every declared field found in `object`; false when `object` is not an
// object, a value has the wrong type, or two keys fill the same field.
bool decodeObject(const Json& object, const std::vector<JsonField>& fields) noexcept;

// Field storers for the value types the records use.
std::function<bool(const Json&)> into(bool& target);
std::function<bool(const Json&)> into(std::int64_t& target);
std::function<bool(const Json&)> into(std::string& target);
std::function<bool(const Json&)> into(std::vector<std::int64_t>& target);

// A JSON object mapping keys to records; `decodeValue` decodes one record.
template <class Record>
std::function<bool(const Json&)> into(std::map<std::string, Record>& target,
                                      bool (*decodeValue)(const Json&, Record&)) {
  return [&target, decodeValue](const Json& value) {
    if (value.is_null()) return true;
    if (!value.is_object()) return false;
    for (const auto& [key, item] : value.items()) {
      Record record{};
      if (!item.is_null() && !decodeValue(item, record)) return false;
      target[key] = std::move(record);
    }
    return true;
  };
}

}  // namespace updater
