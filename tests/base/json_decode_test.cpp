#include "base/json_decode.h"

#include <gtest/gtest.h>

#include <string>

namespace base {
namespace {

using namespace std::string_literals;

struct DecodeCase {
  std::string bytes;
  std::optional<JsonDecodeFailure> failure;  // none: decodes
};

// `levels` objects, each the one member of the one around it.
std::string objectsOfDepth(int levels) {
  std::string text;
  for (int i = 1; i < levels; ++i) text += "{\"a\":";
  return text + "{}" + std::string(levels - 1, '}');
}

// Long inputs are shown by their start.
void PrintTo(const DecodeCase& c, std::ostream* out) { *out << ::testing::PrintToString(c.bytes.substr(0, 40)); }

class JsonDecode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(JsonDecode, DecodesExactlyOneJsonTextOrSaysWhyNot) {
  const DecodeCase& c = GetParam();
  const auto decoded = decodeJson(c.bytes);
  if (!c.failure) {
    ASSERT_TRUE(decoded) << decoded.error().message;
    EXPECT_EQ(*decoded, nlohmann::json::parse(c.bytes));
  } else {
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().failure, *c.failure);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, JsonDecode,
    ::testing::Values(
        DecodeCase{"{}", {}}, DecodeCase{" [1, 2.5, \"x\", null, true] \n", {}},
        DecodeCase{"{\"a\":{\"a\":1},\"b\":[{\"a\":2},{\"a\":3}]}", {}},  // one name in several objects
        DecodeCase{"\"dark\"", {}}, DecodeCase{"1e308", {}},
        // Numbers beyond a double: the parser's out_of_range, not an exception.
        DecodeCase{"1e400", JsonDecodeFailure::notJson}, DecodeCase{"-1e400", JsonDecodeFailure::notJson},
        DecodeCase{"{\"port\":4.5e312}", JsonDecodeFailure::notJson},
        DecodeCase{"[1e400,", JsonDecodeFailure::notJson},
        // Exactly the bytes given: a NUL ends nothing, and nothing may follow.
        DecodeCase{"{}\0{\"x\":1}"s, JsonDecodeFailure::notJson}, DecodeCase{"{}\0"s, JsonDecodeFailure::notJson},
        DecodeCase{"\0{}"s, JsonDecodeFailure::notJson}, DecodeCase{"\"a\0b\""s, JsonDecodeFailure::notJson},
        DecodeCase{"{} \0 "s, JsonDecodeFailure::notJson},
        DecodeCase{"{}{}", JsonDecodeFailure::notJson}, DecodeCase{"true false", JsonDecodeFailure::notJson},
        DecodeCase{"", JsonDecodeFailure::notJson}, DecodeCase{"{\"a\":1", JsonDecodeFailure::notJson},
        DecodeCase{"\"\xff\"", JsonDecodeFailure::notJson}, DecodeCase{"// c\n{}", JsonDecodeFailure::notJson},
        // A byte-order mark is no part of a JSON text (the library would skip a leading one).
        DecodeCase{"\xEF\xBB\xBF{}", JsonDecodeFailure::notJson},
        DecodeCase{"\xEF\xBB\xBF{\"port\":54321}", JsonDecodeFailure::notJson},
        DecodeCase{" \xEF\xBB\xBF{}", JsonDecodeFailure::notJson}, DecodeCase{"{}\xEF\xBB\xBF", JsonDecodeFailure::notJson},
        DecodeCase{"\"\xEF\xBB\xBF\"", {}},  // inside a string it is a character like any other
        // A member named twice, at any depth.
        DecodeCase{"{\"port\":\"x\",\"port\":54321}", JsonDecodeFailure::repeatedKey},
        DecodeCase{"[{\"a\":{\"b\":1,\"b\":1}}]", JsonDecodeFailure::repeatedKey},
        // At most 256 arrays and objects open at once.
        DecodeCase{std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']'), {}},
        DecodeCase{"{\"x\":" + std::string(255, '[') + std::string(255, ']') + "}", {}},
        DecodeCase{"{\"x\":" + std::string(256, '[') + std::string(256, ']') + "}", JsonDecodeFailure::tooDeep},
        DecodeCase{std::string(kMaxJsonDepth + 1, '[') + std::string(kMaxJsonDepth + 1, ']'),
                   JsonDecodeFailure::tooDeep},
        DecodeCase{objectsOfDepth(kMaxJsonDepth), {}},
        DecodeCase{objectsOfDepth(kMaxJsonDepth + 1), JsonDecodeFailure::tooDeep},
        DecodeCase{std::string(100000, '['), JsonDecodeFailure::tooDeep}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST(JsonDecodeMessage, CarriesTheParsersOwnWords) {
  const auto decoded = decodeJson("{\"port\":1e400}");
  ASSERT_FALSE(decoded);
  EXPECT_NE(decoded.error().message.find("406"), std::string::npos) << decoded.error().message;
}

}  // namespace
}  // namespace base
