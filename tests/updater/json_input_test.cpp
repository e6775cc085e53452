/*
 * Checks that decodePlan reads a plan from JSON text. Every field must land in its member, and
 * keys must match without regard to case. Unknown keys are skipped, and missing keys keep
 * defaults: false, empty or zero. Anything that is not one object with correctly typed values must
 * be refused, including a key repeated at any depth. decodePayload gets the same treatment for a
 * release description, whose "platforms" object becomes a map from platform key to file entry.
 */
#include <gtest/gtest.h>

#include "updater/payload.h"
#include "updater/plan.h"

namespace updater {
namespace {

// Each field gets a distinct value, so a value read into the wrong member fails. Payload and
// Signature stay as the base64 text and are not decoded.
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

// "pids":null counts as missing, giving an empty list rather than a refusal. The nested object
// under "extra" is skipped whatever it holds.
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

// Each text must fail: non-objects, truncated input and trailing input. So must whole numbers
// written as fractions or exponents, and a schema one past the largest int64_t. Values of the
// wrong JSON type fail too, since nothing is coerced from strings or numbers to booleans or
// integers.
TEST(PlanDecoding, RefusesWhatIsNotAPlan) {
  const char* refused[] = {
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
  };
  // The refused text is streamed on failure so the failing case is named.
  for (const char* text : refused) EXPECT_FALSE(decodePlan(text)) << text;
}

// -0 reads as 0, and 9223372036854775807 (the int64_t maximum) survives intact. Integers must
// therefore not pass through a double, which would round the larger one.
TEST(PlanDecoding, KeepsLargeAndNegativeIntegers) {
  const auto decoded = decodePlan(R"({"schema":-0,"pids":[-5,9223372036854775807]})");
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->Schema, 0);
  EXPECT_EQ(decoded->PIDs, (std::vector<std::int64_t>{-5, 9223372036854775807}));
}

// Payload keys follow the same case rule, as with "Schema" and "URL". An entry without "size" gets
// 0, while a string size, a fractional size or a "platforms" array refuses the whole payload.
TEST(PayloadDecoding, ReadsPlatformsAsAMapOfReleaseFiles) {
  const auto decoded = decodePayload(R"({"Schema":1,"channel":"stable","version":"1.4.0",
    "platforms":{"macos-x64":{"URL":"u","sha256":"s","size":600},"windows-x64":{"url":"w"}}})");
  ASSERT_TRUE(decoded);
  // With no "product" key, Product stays empty.
  EXPECT_EQ(decoded->Product, "");
  ASSERT_EQ(decoded->Platforms.size(), 2u);
  EXPECT_EQ(decoded->Platforms.at("macos-x64").URL, "u");
  EXPECT_EQ(decoded->Platforms.at("macos-x64").Size, 600);
  EXPECT_EQ(decoded->Platforms.at("windows-x64").Size, 0);
  EXPECT_FALSE(decodePayload(R"({"platforms":{"macos-x64":{"size":"600"}}})"));
  EXPECT_FALSE(decodePayload(R"({"platforms":{"macos-x64":{"size":600.5}}})"));
  EXPECT_FALSE(decodePayload(R"({"platforms":[]})"));
}

}  // namespace
}  // namespace updater
