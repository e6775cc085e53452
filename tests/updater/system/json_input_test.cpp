#include <gtest/gtest.h>

#include <string>

#include "updater/release/payload.h"
#include "updater/release/plan.h"

namespace updater {
namespace {

using namespace std::string_literals;

TEST(PlanDecoding, ReadsEveryField) {
  const auto decoded = decodePlan(R"({"repair":true,"schema":1,"product":"quintark","current_version":"1.3.4",
    "payload":"cA==","signature":"cw==","artifact":"/a","destination":"/d.app","original":"/o.app",
    "pids":[10,20],"smoke_ui":true})");
  ASSERT_TRUE(decoded);
  EXPECT_TRUE(decoded->Repair);
  EXPECT_EQ(decoded->Schema, 1);
  EXPECT_EQ(decoded->Product, "quintark");
  EXPECT_EQ(decoded->CurrentVersion, "1.3.4");
  EXPECT_EQ(decoded->Payload, "cA==");
  EXPECT_EQ(decoded->Signature, "cw==");
  EXPECT_EQ(decoded->Artifact, "/a");
  EXPECT_EQ(decoded->Destination, "/d.app");
  EXPECT_EQ(decoded->Original, "/o.app");
  EXPECT_EQ(decoded->PIDs, (std::vector<std::int64_t>{10, 20}));
  EXPECT_TRUE(decoded->SmokeUI);
}

TEST(PlanDecoding, MatchesKeysWithoutCaseIgnoresUnknownAndDefaultsMissing) {
  const auto decoded = decodePlan(R"({"SCHEMA":1,"Current_Version":"1.0.0","Smoke_UI":true,"extra":{"x":[1]},"pids":null})");
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->Schema, 1);
  EXPECT_EQ(decoded->CurrentVersion, "1.0.0");
  EXPECT_TRUE(decoded->SmokeUI);
  EXPECT_FALSE(decoded->Repair);
  EXPECT_EQ(decoded->Product, "");
  EXPECT_TRUE(decoded->PIDs.empty());
}

TEST(PlanDecoding, RefusesWhatIsNotAPlan) {
  const std::string refused[] = {
      "",
      "[]",
      "\"plan\"",
      "{",
      R"({"schema":1} {})",
      R"({"schema":"1"})",
      R"({"schema":1.0})",
      R"({"schema":1e0})",
      R"({"schema":true})",
      R"({"schema":9223372036854775808})",
      R"({"repair":"true"})",
      R"({"repair":1})",
      R"({"product":5})",
      R"({"pids":5})",
      R"({"pids":[1.5]})",
      R"({"pids":["1"]})",
      R"({"destination":["/d.app"]})",
      // The same field twice: readers disagree on which one wins.
      R"({"schema":1,"schema":1})",
      R"({"destination":"/a.app","Destination":"/b.app"})",
      R"({"x":{"k":1,"k":2}})",
      // Only exactly the bytes read are decoded: the reader must not stop at a NUL.
      "{\"schema\":1}\0{\"schema\":2}"s,
      "{\"schema\":1}\0"s,
      "{\"schema\":1} \0 "s,
      "\0{\"schema\":1}"s,
      "{\"schema\":1,\"product\":\"a\0b\"}"s,
      // Numbers beyond the range of a double.
      R"({"schema":1e400})",
      R"({"x":-1e400})",
      R"({"pids":[1e99999]})",
      "{\"x\":1" + std::string(400, '0') + "}",
      // Keys repeated once letter case is folded the Unicode way.
      "{\"schema\":1,\"\\u017Fchema\":1}",
      "{\"smoke_ui\":true,\"smo\\u212Ae_ui\":false}",
      "{\"SMOKE_UI\":true,\"smo\\u212Ae_ui\":true}",
  };
  for (const std::string& text : refused) {
    EXPECT_NO_THROW(EXPECT_FALSE(decodePlan(text)) << text) << text;
  }
}

// At most 256 arrays and objects open at once, the shell's limit too; deeper
// nesting, up to all of a 128 KiB plan, is refused without a crash or an
// exception.
TEST(PlanDecoding, RefusesNestingDeeperThanTheLimit) {
  const auto withKeyOfDepth = [](std::size_t levels) {  // the plan's object is one level
    return R"({"x":)" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + R"(,"schema":1})";
  };
  const auto objectsOfDepth = [](std::size_t levels) {
    std::string text;
    for (std::size_t i = 1; i < levels; ++i) text += R"({"a":)";
    text += R"({"schema":1})";
    return text + std::string(levels - 1, '}');
  };
  EXPECT_TRUE(decodePlan(objectsOfDepth(256)));
  const auto accepted = decodePlan(withKeyOfDepth(256));
  ASSERT_TRUE(accepted);
  EXPECT_EQ(accepted->Schema, 1);
  EXPECT_TRUE(decodePayload(R"({"x":)" + std::string(255, '[') + std::string(255, ']') + "}"));

  const std::size_t deepest = 65000;  // two bytes a level
  for (const std::string& text : {withKeyOfDepth(257), withKeyOfDepth(deepest),
                                  std::string(deepest, '[') + std::string(deepest, ']'), std::string(deepest, '['),
                                  objectsOfDepth(257)}) {
    std::optional<plan> decoded;
    EXPECT_NO_THROW(decoded = decodePlan(text));
    EXPECT_FALSE(decoded) << text.substr(0, 40);
  }
  EXPECT_FALSE(decodePayload(R"({"x":)" + std::string(256, '[') + std::string(256, ']') + "}"));
}

TEST(PlanDecoding, MatchesKeysByUnicodeSimpleCaseFolding) {
  // U+017F LATIN SMALL LETTER LONG S folds to "s", U+212A KELVIN SIGN to "k".
  const auto decoded = decodePlan("{\"\\u017Fchema\":1,\"smo\\u212Ae_ui\":true,\"CURRENT_VER\\u017FION\":\"1.0.0\"}");
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->Schema, 1);
  EXPECT_TRUE(decoded->SmokeUI);
  EXPECT_EQ(decoded->CurrentVersion, "1.0.0");
  // Written as UTF-8 rather than as an escape, the same.
  const auto raw = decodePlan("{\"\xC5\xBF" "chema\":1,\"smo\xE2\x84\xAA" "e_ui\":true}");
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->Schema, 1);
  EXPECT_TRUE(raw->SmokeUI);
  // Simple folding only: characters that fold to two letters, or look alike, are other keys.
  const auto other = decodePlan("{\"\\u0455chema\":1,\"\\u017F\\u017Fchema\":1,\"smoke_u\\u0131\":true}");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->Schema, 0);
  EXPECT_FALSE(other->SmokeUI);
}

TEST(PlanDecoding, KeepsLargeAndNegativeIntegers) {
  const auto decoded = decodePlan(R"({"schema":-0,"pids":[-5,9223372036854775807]})");
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->Schema, 0);
  EXPECT_EQ(decoded->PIDs, (std::vector<std::int64_t>{-5, 9223372036854775807}));
}

TEST(PayloadDecoding, ReadsPlatformsAsAMapOfReleaseFiles) {
  const auto decoded = decodePayload(R"({"Schema":1,"channel":"stable","version":"1.4.0",
    "platforms":{"macos-x64":{"URL":"u","sha256":"s","size":600},"windows-x64":{"url":"w"}}})");
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->Product, "");
  ASSERT_EQ(decoded->Platforms.size(), 2u);
  EXPECT_EQ(decoded->Platforms.at("macos-x64").URL, "u");
  EXPECT_EQ(decoded->Platforms.at("macos-x64").Size, 600);
  EXPECT_EQ(decoded->Platforms.at("windows-x64").Size, 0);
  EXPECT_FALSE(decodePayload(R"({"platforms":{"macos-x64":{"size":"600"}}})"));
  EXPECT_FALSE(decodePayload(R"({"platforms":{"macos-x64":{"size":600.5}}})"));
  EXPECT_FALSE(decodePayload(R"({"platforms":[]})"));
}

TEST(PayloadDecoding, FoldsFieldKeysButKeepsPlatformKeysExact) {
  const auto decoded = decodePayload("{\"\\u017Fchema\":1,\"platform\\u017F\":{\"MACOS-X64\":{\"\\u017Fha256\":\"d\",\"\\u017Fize\":600}}}");
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->Schema, 1);
  ASSERT_EQ(decoded->Platforms.size(), 1u);
  EXPECT_FALSE(decoded->Platforms.contains("macos-x64"));
  EXPECT_EQ(decoded->Platforms.at("MACOS-X64").SHA256, "d");
  EXPECT_EQ(decoded->Platforms.at("MACOS-X64").Size, 600);
  EXPECT_FALSE(decodePayload("{\"platforms\":{\"macos-x64\":{\"size\":1,\"\\u017Fize\":2}}}"));
}

TEST(PayloadDecoding, DecodesExactlyTheBytesGiven) {
  const std::string valid = R"({"schema":1,"channel":"stable","version":"1.4.0"})";
  ASSERT_TRUE(decodePayload(valid));
  // A byte-order mark is no part of the text (the parser would skip a leading one).
  EXPECT_FALSE(decodePayload("\xEF\xBB\xBF" + valid));
  EXPECT_FALSE(decodePlan("\xEF\xBB\xBF{\"schema\":1}"));
  for (const std::string& tail : {"\0"s, "\0{}"s, "\0{\"version\":\"9.9.9\"}"s, " \0"s, "{}"s, "x"s}) {
    EXPECT_FALSE(decodePayload(valid + tail)) << tail;
  }
}

}  // namespace
}  // namespace updater
