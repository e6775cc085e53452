/*
 * Checks whether a byte string is exactly one JSON text under RFC 8259 and reports two further
 * facts about it. A Reader walks the text once with one cursor, at_, by recursive descent: value
 * picks object, array, string, a literal or number from the first byte, and each returns false at
 * the first byte that breaks the grammar. While walking it records the deepest nesting and whether
 * any object repeats a name once its escapes are decoded. readRfc8259 builds a fresh Reader for
 * each call, so no state passes from one text to the next.
 */
#include "fuzz/support/rfc8259.h"

#include <cmath>
#include <cstdlib>
#include <set>
#include <string>

namespace quintark::fuzz {
namespace {

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  Rfc8259Reading read() {
    Rfc8259Reading reading;
    skipSpace();
    // The comma operator skips trailing white space before the end test, so "1 " passes and "1 2"
    // fails. After a failure, repeatedName and depth still hold what was seen up to that point.
    reading.grammatical = value(0) && (skipSpace(), at_ == text_.size());
    reading.repeatedName = repeated_;
    reading.depth = deepest_;
    return reading;
  }

 private:
  bool more() const { return at_ < text_.size(); }
  unsigned char peek() const { return static_cast<unsigned char>(text_[at_]); }

  void skipSpace() {
    while (more() && (peek() == 0x20 || peek() == 0x09 || peek() == 0x0A || peek() == 0x0D)) ++at_;
  }

  bool literal(std::string_view word) {
    // substr stops at the end of the text, so a cut-off "tru" compares unequal and fails without
    // reading past the end.
    if (text_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }

  // depth counts the containers around this value, with 0 at the top level, so "[[]]" ends with
  // deepest_ at 2.
  bool value(std::size_t depth) {
    if (!more()) return false;
    switch (peek()) {
      case '{': return object(depth + 1);
      case '[': return array(depth + 1);
      case '"': {
        std::string ignored;
        return string(ignored);
      }
      case 't': return literal("true");
      case 'f': return literal("false");
      case 'n': return literal("null");
      // Any other byte, a stray '}' or ']' included, goes to number, which rejects what cannot
      // start one.
      default: return number();
    }
  }

  void open(std::size_t depth) {
    if (depth > deepest_) deepest_ = depth;
  }

  bool object(std::size_t depth) {
    open(depth);
    ++at_;
    skipSpace();
    std::set<std::string> names;
    if (more() && peek() == '}') {
      ++at_;
      return true;
    }
    for (;;) {
      std::string name;
      // After a comma only a quoted name may follow, so a trailing comma as in {"a":1,} fails
      // here.
      if (!more() || peek() != '"' || !string(name)) return false;
      if (!names.insert(name).second) repeated_ = true;
      skipSpace();
      if (!more() || peek() != ':') return false;
      ++at_;
      skipSpace();
      // A member's value stays at its object's depth; only a nested container opens the next
      // level.
      if (!value(depth)) return false;
      skipSpace();
      if (!more()) return false;
      if (peek() == '}') {
        ++at_;
        return true;
      }
      if (peek() != ',') return false;
      ++at_;
      skipSpace();
    }
  }

  bool array(std::size_t depth) {
    open(depth);
    ++at_;
    skipSpace();
    if (more() && peek() == ']') {
      ++at_;
      return true;
    }
    for (;;) {
      if (!value(depth)) return false;
      skipSpace();
      if (!more()) return false;
      if (peek() == ']') {
        ++at_;
        return true;
      }
      if (peek() != ',') return false;
      ++at_;
      skipSpace();
    }
  }

  bool digits() {
    const std::size_t start = at_;
    while (more() && peek() >= '0' && peek() <= '9') ++at_;
    return at_ > start;
  }

  bool number() {
    const std::size_t start = at_;
    if (more() && peek() == '-') ++at_;
    if (!more()) return false;
    // A leading 0 stands alone: in "[01]" the number ends after the 0, and the array then fails at
    // the '1'.
    if (peek() == '0') {
      ++at_;
    } else if (peek() >= '1' && peek() <= '9') {
      digits();
    } else {
      return false;
    }
    if (more() && peek() == '.') {
      ++at_;
      if (!digits()) return false;
    }
    if (more() && (peek() == 'e' || peek() == 'E')) {
      ++at_;
      if (more() && (peek() == '+' || peek() == '-')) ++at_;
      if (!digits()) return false;
    }
    // Within a double's range: the library refuses what would be infinite.
    const std::string token(text_.substr(start, at_ - start));
    // strtod overflows "1e999" to infinity, which is refused; underflow such as "1e-999" gives a
    // finite value and passes.
    return std::isfinite(std::strtod(token.c_str(), nullptr));
  }

  // Encodes one code point as one to four UTF-8 bytes; U+00E9 gives 0xC3 (0xC0|3) and 0xA9
  // (0x80|0x29).
  static void append(std::string& out, unsigned long c) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | c >> 6);
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | c >> 12);
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | c >> 18);
      out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }

  bool hex4(unsigned long& out) {
    // Fails unless four bytes remain, each a hex digit of either case.
    if (at_ + 4 > text_.size()) return false;
    out = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[at_++];
      int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (digit < 0) return false;
      out = out << 4 | static_cast<unsigned long>(digit);
    }
    return true;
  }

  // One UTF-8 sequence (section 8.1): no overlong form, no surrogate, at most U+10FFFF.
  bool utf8(std::string& out) {
    const unsigned char lead = peek();
    // A continuation byte or a byte of 0xF8 or above in the lead position gives length 0 and
    // fails.
    const int length = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 0;
    if (length == 0 || at_ + length > text_.size()) return false;
    // The mask keeps the lead's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for four.
    unsigned long c = length == 1 ? lead : lead & (0x7F >> length);
    for (int i = 1; i < length; ++i) {
      const auto next = static_cast<unsigned char>(text_[at_ + i]);
      if ((next & 0xC0) != 0x80) return false;
      c = c << 6 | (next & 0x3F);
    }
    static constexpr unsigned long kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    // kSmallest refuses overlong forms: C0 80 decodes to 0, which is below 0x80.
    if (c < kSmallest[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    // The raw bytes are copied unchanged, so names compare by their UTF-8 bytes.
    out.append(text_.substr(at_, length));
    at_ += length;
    return true;
  }

  bool string(std::string& out) {
    ++at_;
    for (;;) {
      if (!more()) return false;
      const unsigned char c = peek();
      if (c == '"') {
        ++at_;
        return true;
      }
      // Raw control bytes such as a tab or a newline inside a string fail; only their escapes are
      // accepted.
      if (c < 0x20) return false;
      if (c != '\\') {
        if (!utf8(out)) return false;
        continue;
      }
      ++at_;
      if (!more()) return false;
      const char escape = text_[at_++];
      switch (escape) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          unsigned long unit = 0;
          if (!hex4(unit)) return false;
          if (unit >= 0xDC00 && unit <= 0xDFFF) return false;  // a low half alone
          if (unit >= 0xD800 && unit <= 0xDBFF) {
            unsigned long low = 0;
            if (!literal("\\u") || !hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
          }
          append(out, unit);
          break;
        }
        default:
          return false;
      }
    }
  }

  std::string_view text_;
  std::size_t at_ = 0;
  // Stays 0 for a text without arrays or objects.
  std::size_t deepest_ = 0;
  // Set once and never cleared, even by a later failure.
  bool repeated_ = false;
};

}  // namespace

// The Reader keeps only a view, so the text must outlive this call.
Rfc8259Reading readRfc8259(std::string_view text) { return Reader(text).read(); }

}  // namespace quintark::fuzz
