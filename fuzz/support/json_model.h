#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

// A reference reading of JSON documents that others wrote, for the targets'
// oracles: the plain parser for the tree, a SAX pass for repeated keys and the
// nesting depth, and the rules of ordinary object decoding (keys matched
// without regard to letter case) spelled out field by field. Both
// programs decode through base::decodeJson: exactly the bytes given (no NUL,
// no byte-order mark, nothing after the value), no repeated member name, at
// most kModelMaxDepth arrays and objects open at once.
namespace quintark::fuzz {

using Json = nlohmann::json;

inline constexpr std::size_t kModelMaxDepth = 256;

struct ModelDocument {
  Json tree;                  // discarded when the text is not one JSON value
  bool repeatedKey = false;   // some object names a key twice, byte for byte
  bool nonAsciiKey = false;   // some key holds a non-ASCII byte
  bool hasNul = false;        // a NUL byte anywhere in the text
  bool byteOrderMark = false; // the text starts with one (the parser would skip it)
  bool tooDeep = false;       // more than kModelMaxDepth arrays and objects open at once
  // No JSON text holds a raw NUL (the parser would stop at it) or a
  // byte-order mark.
  bool valid() const { return !hasNul && !byteOrderMark && !tooDeep && !tree.is_discarded(); }
};

// Compiled once for every target (json_model.cpp): the parser's instantiations
// are most of a target's compile time.
ModelDocument modelParse(std::string_view text);

// Keys name the same field when their code points match one for one under
// Unicode simple case folding (ICU's, over its own UTF-8 reading): "\u017Fchema"
// is "schema", "smo\u212Ae_ui" is "smoke_ui", while a ligature that folds to two
// letters in full folding matches nothing.
bool sameKeyFolded(std::string_view key, std::string_view field);

// How one declared field fares in an object: absent, present once, or named
// by two keys that differ only in letter case.
struct FieldLookup {
  const Json* value = nullptr;
  bool ambiguous = false;
};

inline FieldLookup lookupField(const Json& object, std::string_view field) {
  FieldLookup lookup;
  for (const auto& [key, value] : object.items()) {
    if (!sameKeyFolded(key, field)) continue;
    if (lookup.value) lookup.ambiguous = true;
    lookup.value = &value;
  }
  return lookup;
}

// Ordinary decoding of one value: null leaves the zero value, another type fails.
inline bool modelInteger(const Json& value, std::int64_t& out) {
  if (value.is_null()) return true;
  if (value.is_number_unsigned()) {
    if (value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return false;
    out = static_cast<std::int64_t>(value.get<std::uint64_t>());
    return true;
  }
  if (value.is_number_integer()) {
    out = value.get<std::int64_t>();
    return true;
  }
  return false;
}

inline bool modelString(const Json& value, std::string& out) {
  if (value.is_null()) return true;
  if (!value.is_string()) return false;
  out = value.get<std::string>();
  return true;
}

inline bool modelBool(const Json& value, bool& out) {
  if (value.is_null()) return true;
  if (!value.is_boolean()) return false;
  out = value.get<bool>();
  return true;
}

}  // namespace quintark::fuzz
