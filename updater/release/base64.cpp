/*
 * Converts between bytes and standard base64 text. Encoding packs each group of up to three bytes
 * into a 24-bit quantum and writes four alphabet symbols. Decoding first removes CR and LF, then
 * unpacks each four-symbol group into up to three bytes, refusing misplaced fill and foreign
 * characters.
 */
#include "updater/release/base64.h"

#include <algorithm>

namespace updater {
namespace {

// Maps one symbol to its 6-bit value by character ranges; -1 marks a character outside the
// alphabet, which makes decodeBase64 give up.
int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

std::string encodeBase64(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t at = 0; at < bytes.size(); at += 3) {
    // A short last group is padded with zero bytes, so its quantum still has 24 bits.
    const std::size_t count = std::min<std::size_t>(3, bytes.size() - at);
    unsigned quantum = 0;
    for (std::size_t i = 0; i < 3; ++i) {
      quantum = (quantum << 8) | (i < count ? static_cast<unsigned char>(bytes[at + i]) : 0U);
    }
    for (std::size_t i = 0; i < 4; ++i) {
      // Symbol places 0 to count are real and the rest are fill; e.g. the single byte "M" gives
      // "TQ==".
      out += i <= count ? kAlphabet[(quantum >> (18 - 6 * i)) & 0x3F] : '=';
    }
  }
  return out;
}

std::optional<std::string> decodeBase64(std::string_view text) {
  std::string symbols;
  symbols.reserve(text.size());
  for (char c : text) {
    if (c != '\r' && c != '\n') symbols += c;
  }
  if (symbols.size() % 4 != 0) return std::nullopt;

  std::string out;
  out.reserve(symbols.size() / 4 * 3);
  for (std::size_t at = 0; at < symbols.size(); at += 4) {
    const bool last = at + 4 == symbols.size();
    int fill = 0;
    unsigned quantum = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      const char c = symbols[at + i];
      if (c == '=') {
        // Fill only in the last quantum, only in its last one or two places,
        // and nothing but fill after it.
        if (!last || i < 2) return std::nullopt;
        ++fill;
        // Shifting in zero bits for each "=" keeps the real bytes at bits 16 to 23 and 8 to 15, so
        // the extraction below reads them from the same places as for a full group.
        quantum <<= 6;
        continue;
      }
      const int value = sextet(c);
      if (value < 0 || fill > 0) return std::nullopt;
      quantum = (quantum << 6) | static_cast<unsigned>(value);
    }
    out += static_cast<char>((quantum >> 16) & 0xFF);
    // One fill symbol leaves two bytes and two leave one; e.g. "TQ==" has fill 2 and yields only
    // "M".
    if (fill < 2) out += static_cast<char>((quantum >> 8) & 0xFF);
    if (fill < 1) out += static_cast<char>(quantum & 0xFF);
  }
  return out;
}

}  // namespace updater
