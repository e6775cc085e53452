/*
 * Pins decodeBase64 to the standard alphabet with the "=" fill required. CR and LF are skipped
 * anywhere. Any other character, missing or excess fill, text after the fill, and the URL-safe
 * alphabet all give nullopt. Encoding must round-trip through the decoder.
 */
#include <gtest/gtest.h>

#include <optional>

#include "updater/release/base64.h"

namespace updater {
namespace {

struct DecodeCase {
  const char* text;
  std::optional<std::string> bytes;
};

TEST(Base64, DecodesOnlyStandardFilledText) {
  const DecodeCase cases[] = {
      {"", std::string()},
      {"YQ==", std::string("a")},
      {"YWI=", std::string("ab")},
      {"YWJj", std::string("abc")},
      {"+/+/", std::string("\xfb\xff\xbf")},
      {"YW\r\nJj", std::string("abc")},   // line breaks are skipped
      {"\nYWJj\n", std::string("abc")},
      {"YQ", std::nullopt},                // fill is required
      {"YQ=", std::nullopt},
      {"YQ===", std::nullopt},
      {"Y===", std::nullopt},
      {"YQ==YQ==", std::nullopt},          // nothing after the fill
      {"Y=Q=", std::nullopt},
      {"-_-_", std::nullopt},              // URL alphabet
      {"YW Jj", std::nullopt},             // other white space
      {"YW\tJj", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(decodeBase64(c.text), c.bytes) << c.text;
  // The view's fifth byte is NUL and must be refused, so the decoder reads the view's full length,
  // not up to a terminator.
  EXPECT_EQ(decodeBase64(std::string_view("YWJj\0", 5)), std::nullopt);
}

TEST(Base64, EncodingRoundTrips) {
  // Lengths 0 to 4 cover every fill count, and the last input has NUL and high bytes.
  for (const std::string bytes : {"", "a", "ab", "abc", "abcd", "\x00\xff\x10"}) {
    EXPECT_EQ(decodeBase64(encodeBase64(bytes)), bytes);
  }
  EXPECT_EQ(encodeBase64("ab"), "YWI=");
}

}  // namespace
}  // namespace updater
