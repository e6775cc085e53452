/*
 * Checks isValidUtf8 against a table of byte strings, each labelled by its title and paired with
 * the expected verdict.
 */
#include "shell/common/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace quintark {
namespace {

// A named byte string and whether isValidUtf8 is expected to accept it; std::string keeps embedded
// NULs, as the second case needs.
struct Utf8Case {
  const char* title;
  std::string bytes;
  bool valid;
};

TEST(Utf8, WellFormedOnly) {
  // Accepted strings sit at the edges of each sequence length, and rejected ones sit just past
  // them, or are cut short or broken mid-sequence.
  const Utf8Case cases[] = {
      {"empty", "", true},
      {"ASCII with a NUL", std::string("a\0b", 3), true},
      {"two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true},
      {"the first and last of each length", "\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", true},
      {"lone continuation byte", "\x80", false},
      {"overlong two bytes", "\xC0\xAF", false},
      {"overlong two bytes, highest", "\xC1\xBF", false},
      {"overlong three bytes", "\xE0\x9F\xBF", false},
      {"overlong four bytes", "\xF0\x8F\xBF\xBF", false},
      {"high surrogate", "\xED\xA0\x80", false},
      {"low surrogate", "\xED\xBF\xBF", false},
      {"last before the surrogates", "\xED\x9F\xBF", true},
      {"past U+10FFFF", "\xF4\x90\x80\x80", false},
      {"lead F5", "\xF5\x80\x80\x80", false},
      {"FF", "\xFF", false},
      {"cut short at the end", "ab\xE2\x82", false},
      {"missing continuation inside", "\xE2\x28\xA1", false},
      {"third byte not a continuation", "\xF0\x9F\x28\x80", false},
  };
  for (const Utf8Case& c : cases) {
    // The title is streamed into the failure message so that a failing entry can be identified
    // within the loop.
    EXPECT_EQ(isValidUtf8(c.bytes), c.valid) << c.title;
  }
}

}  // namespace
}  // namespace quintark
