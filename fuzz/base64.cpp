// Standard base64 as the plan carries the payload and signature.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "fuzz/support/check.h"
#include "updater/release/base64.h"

namespace {

// The one call into the decoder under test.
std::optional<std::string> decode(std::string_view text) { return updater::decodeBase64(text); }

int sextet(char c) {
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const auto at = alphabet.find(c);
  return at == std::string::npos ? -1 : static_cast<int>(at);
}

// Reference: CR and LF skipped; whole quanta of four; "=" only as the last one
// or two symbols; the leftover bits of a filled quantum are not looked at.
std::optional<std::string> modelDecode(std::string_view text) {
  std::string symbols;
  for (char c : text) {
    if (c != '\r' && c != '\n') symbols += c;
  }
  if (symbols.size() % 4 != 0) return std::nullopt;
  std::size_t fill = 0;
  while (fill < 2 && fill < symbols.size() && symbols[symbols.size() - 1 - fill] == '=') ++fill;
  std::string bits;
  for (std::size_t i = 0; i < symbols.size() - fill; ++i) {
    const int value = sextet(symbols[i]);
    if (value < 0) return std::nullopt;
    for (int b = 5; b >= 0; --b) bits += ((value >> b) & 1) ? '1' : '0';
  }
  std::string out;
  for (std::size_t at = 0; at + 8 <= bits.size(); at += 8) {
    out += static_cast<char>(std::stoi(bits.substr(at, 8), nullptr, 2));
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  // Any text: the reference decides.
  const auto decoded = decode(bytes);
  const auto expected = modelDecode(bytes);
  FUZZ_CHECK(decoded.has_value() == expected.has_value(), "text is decodable exactly when the reference says so");
  if (decoded) {
    FUZZ_CHECK(*decoded == *expected, "the decoded bytes are the reference's");
    FUZZ_CHECK(decode(updater::encodeBase64(*decoded)) == decoded, "re-encoding decodes to the same bytes");
  }

  // Any bytes: encoding then decoding gives them back.
  const std::string encoded = updater::encodeBase64(bytes);
  FUZZ_CHECK(encoded.size() == (bytes.size() + 2) / 3 * 4, "encoding fills whole quanta");
  const auto back = decode(encoded);
  FUZZ_CHECK(back && *back == bytes, "encoded bytes decode to themselves");
  return 0;
}
