// Which suggested export names the save panel may offer.
#include "shell/export/export_name.h"

#include <gtest/gtest.h>

namespace quintark {
namespace {

// Builds long names, e.g. repeat("ab", 3) gives "ababab".
std::string repeat(const std::string& piece, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) text += piece;
  return text;
}

// Text after the last '/', ignoring trailing slashes ("a/b/" gives "b"); "/", "" and ".." come
// back as they are, and a backslash is no separator.
TEST(ExportName, KeepsOnlyTheLastPathComponent) {
  const std::pair<std::string, std::string> rows[] = {
      {"app.ipa", "app.ipa"},       {"a/b/c.ipa", "c.ipa"}, {"../../x.ipa", "x.ipa"},
      {"/etc/x.ipa", "x.ipa"},      {"a/b/", "b"},          {"dir//", "dir"},
      {"/", "/"},                   {"", ""},               {"..", ".."},
      {"a\\b.ipa", "a\\b.ipa"},
  };
  for (const auto& [suggested, expected] : rows) EXPECT_EQ(lastPathComponent(suggested), expected) << suggested;
}

// Counts user-perceived characters, not bytes or scalars: a base letter with a combining mark, a
// pair of regional indicators, a ZWJ sequence and CR LF each count one. Input that is not UTF-8
// yields a result that tests false.
TEST(ExportName, CountsUserPerceivedCharacters) {
  EXPECT_EQ(graphemeCount(""), 0u);
  EXPECT_EQ(graphemeCount("app"), 3u);
  EXPECT_EQ(graphemeCount("Приложение"), 10u);
  EXPECT_EQ(graphemeCount("e\u0301"), 1u);                          // e + combining acute
  EXPECT_EQ(graphemeCount("\U0001F1F7\U0001F1FA"), 1u);             // a flag: two regional indicators
  EXPECT_EQ(graphemeCount("\U0001F468\u200D\U0001F469\u200D\U0001F467"), 1u);  // a family: ZWJ sequence
  EXPECT_EQ(graphemeCount("\r\n"), 1u);
  EXPECT_FALSE(graphemeCount("\xff.ipa"));
}

// Accepted names end in ".ipa" in any case, have at most 240 characters and no C0 control; DEL and
// C1 controls pass. Example: 236 "a" plus ".ipa" is 240 and accepted, one more "a" is refused; 236
// "e" with combining acute plus ".ipa" is 476 scalars but 240 characters, so accepted.
TEST(ExportName, AcceptsOnlyShortIpaNamesWithoutControlCharacters) {
  const std::string stem236 = repeat("a", 236);
  const std::pair<std::string, bool> rows[] = {
      {"app.ipa", true},
      {"APP.IPA", true},
      {"App.Ipa", true},
      {".ipa", true},
      {"app.ipa.zip", false},
      {"app", false},
      {"app.ipa ", false},
      {"app.ip", false},
      {stem236 + ".ipa", true},        // 240
      {stem236 + "a.ipa", false},      // 241
      {repeat("e\u0301", 236) + ".ipa", true},  // 240 characters, 476 scalars
      {repeat("e\u0301", 237) + ".ipa", false},
      {repeat("Я", 236) + ".ipa", true},        // 240 characters, 476 bytes
      {"a\tb.ipa", false},
      {"a\nb.ipa", false},
      {"a\rb.ipa", false},
      {std::string("a\0b.ipa", 7), false},
      {"\x1f.ipa", false},
      {"a\x7f" "b.ipa", true},
      {"a\u0085b.ipa", true},  // a C1 control is not refused
      {"\xff.ipa", false},      // not UTF-8
      {"Приложение.ipa", true},
  };
  for (const auto& [name, accepted] : rows) EXPECT_EQ(acceptableExportName(name), accepted) << name;
}

}  // namespace
}  // namespace quintark
