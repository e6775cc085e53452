/*
 * The reference JSON reading. modelParse parses the text once into a tree and, only when that tree
 * is valid, replays the same bytes through a SAX pass with KeyWatcher. That pass flags repeated
 * keys, non-ASCII keys and nesting that is too deep. sameKeyFolded compares two keys by ICU simple
 * case folding of their code points, after a shortcut for byte-equal keys.
 */
#include "fuzz/support/json_model.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

namespace quintark::fuzz {
namespace {

// Keeps one set of seen names per open object. Arrays and objects share one depth count.
class KeyWatcher final : public nlohmann::json_sax<Json> {
 public:
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override {
    open_.emplace_back();
    enter();
    return true;
  }
  bool key(string_t& name) override {
    // A name counts as repeated only within the innermost open object. The same name in sibling or
    // nested objects is no repeat.
    if (!open_.back().insert(name).second) repeated = true;
    for (unsigned char c : name) {
      if (c >= 0x80) nonAscii = true;
    }
    return true;
  }
  bool end_object() override {
    open_.pop_back();
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override {
    enter();
    return true;
  }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

  bool repeated = false;
  bool nonAscii = false;
  bool tooDeep = false;

 private:
  void enter() {
    // The flag is set once more than kModelMaxDepth containers are open, that is, when the 257th
    // opens.
    if (++depth_ > kModelMaxDepth) tooDeep = true;
  }

  std::vector<std::set<std::string>> open_;
  std::size_t depth_ = 0;
};

// The key's code points, each replaced by its simple case folding; nothing
// when ICU cannot read the key as UTF-8.
std::optional<std::u32string> foldedCodePoints(std::string_view key) {
  // UTF-16 never needs more units than the UTF-8 text has bytes, and the extra unit leaves room
  // for the terminator.
  std::vector<UChar> units(key.size() + 1);
  std::int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8(units.data(), static_cast<std::int32_t>(units.size()), &length, key.data(),
                static_cast<std::int32_t>(key.size()), &status);
  if (U_FAILURE(status)) return std::nullopt;
  std::u32string folded;
  for (std::int32_t at = 0; at < length;) {
    UChar32 c = 0;
    // U16_NEXT joins surrogate pairs, so folding applies to whole code points rather than halves.
    U16_NEXT(units.data(), at, length, c);
    folded.push_back(static_cast<char32_t>(u_foldCase(c, U_FOLD_CASE_DEFAULT)));
  }
  return folded;
}

}  // namespace

bool sameKeyFolded(std::string_view key, std::string_view field) {
  // Byte-equal keys match even when they are not valid UTF-8, where the folding path would report
  // nothing.
  if (key == field) return true;
  const auto a = foldedCodePoints(key);
  const auto b = foldedCodePoints(field);
  return a && b && *a == *b;
}

ModelDocument modelParse(std::string_view text) {
  ModelDocument document;
  document.hasNul = text.find('\0') != std::string_view::npos;
  document.byteOrderMark = text.starts_with("\xEF\xBB\xBF");
  document.tree = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  // The SAX pass runs only on valid text, so for any other text the three flags stay false.
  if (document.valid()) {
    KeyWatcher watcher;
    Json::sax_parse(text.begin(), text.end(), &watcher);
    document.repeatedKey = watcher.repeated;
    document.nonAsciiKey = watcher.nonAscii;
    document.tooDeep = watcher.tooDeep;
  }
  return document;
}

}  // namespace quintark::fuzz
