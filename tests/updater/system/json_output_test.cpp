/*
 * Tests serializeJson and writeJSON. Output is compact, keys are sorted by bytes and markup
 * characters are escaped. A file write goes through a ".part" file beside the target, which is
 * then renamed over the target.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/updater/support/files.h"
#include "updater/system/json_output.h"

namespace updater {
namespace {

using testing::TempDir;
using testing::exists;
using testing::readFile;
using testing::writeFile;

TEST(Serialization, IsCompactSortedAndEscapesMarkupCharacters) {
  const Json value{{"version", "1.4.0"}, {"ok", false}, {"backup", "/A/.Q.previous-1.app"},
                   {"message", "Ошибка <a> & \xE2\x80\xA8 \xE2\x80\xA9 \"q\" \\ \n"}, {"restarted_pid", 42}};
  EXPECT_EQ(serializeJson(value).value(),
            "{\"backup\":\"/A/.Q.previous-1.app\","
            "\"message\":\"Ошибка \\u003ca\\u003e \\u0026 \\u2028 \\u2029 \\\"q\\\" \\\\ \\n\","
            "\"ok\":false,\"restarted_pid\":42,\"version\":\"1.4.0\"}");
}

TEST(Serialization, OrdersKeysByBytes) {
  // Byte order: 'B' (0x42) < '_' (0x5F) < 'b' (0x62) < 0xD0.
  EXPECT_EQ(serializeJson(Json{{"b", 1}, {"_", 2}, {"B", 3}, {"\xD0\xB0", 4}}).value(),
            "{\"B\":3,\"_\":2,\"b\":1,\"\xD0\xB0\":4}");
}

TEST(Serialization, ReplacesInvalidUtf8InsteadOfFailing) {
  // The lone byte 0xFF is not valid UTF-8 and becomes U+FFFD, the bytes EF BF BD.
  EXPECT_EQ(serializeJson(Json{{"m", std::string("tool: \xFF")}}).value(), "{\"m\":\"tool: \xEF\xBF\xBD\"}");
}

TEST(WriteJson, WritesExactBytesPrivatelyAndLeavesNoPart) {
  TempDir dir;
  const std::string path = dir / "result.json";
  writeFile(path, "old");
  ASSERT_TRUE(writeJSON(path, Json{{"ok", true}}));
  // The old content "old" is replaced whole.
  EXPECT_EQ(readFile(path), "{\"ok\":true}");  // no newline
  struct stat status {};
  ASSERT_EQ(::stat(path.c_str(), &status), 0);
  // Only the owner may read and write it.
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  EXPECT_FALSE(exists(path + ".part"));
}

TEST(WriteJson, StalePartMakesTheWriteFailAndStays) {
  TempDir dir;
  const std::string path = dir / "result.json";
  // A .part already there is not overwritten: the write fails, the error names the file, and the
  // target is never made.
  writeFile(path + ".part", "someone else's");
  const auto written = writeJSON(path, Json{{"ok", true}});
  ASSERT_FALSE(written);
  EXPECT_NE(written.error().text().find("result.json.part"), std::string::npos);
  EXPECT_FALSE(exists(path));
  EXPECT_EQ(readFile(path + ".part"), "someone else's");
}

TEST(WriteJson, FailedRenameRemovesThePart) {
  TempDir dir;
  const std::string path = dir / "result.json";
  ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
  // The rename fails because the target is a folder that is not empty; the .part still has to be
  // removed.
  writeFile(path + "/inside", "x");  // a non-empty folder cannot be replaced by a file
  ASSERT_FALSE(writeJSON(path, Json{{"ok", true}}));
  EXPECT_FALSE(exists(path + ".part"));
}

}  // namespace
}  // namespace updater
