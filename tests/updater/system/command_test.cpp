/*
 * Tests command(), which runs a tool without a shell and gives back its combined, trimmed output,
 * or else an error that starts with the tool's name. Each case writes a small shell script into a
 * temporary folder and uses it as the tool.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "tests/updater/support/files.h"
#include "updater/system/command.h"

namespace updater {
namespace {

using testing::TempDir;
using testing::writeFile;

// A tool made of a shell script, as the stand-ins are.
std::string tool(const TempDir& dir, const std::string& name, const std::string& body) {
  const std::string path = dir / name;
  // The shebang line and mode 0755 let the script be run directly as a program.
  writeFile(path, "#!/bin/sh\n" + body + "\n", 0755);
  return path;
}

TEST(Command, ReturnsTrimmedOutputAndErrorTogether) {
  TempDir dir;
  const std::string path = tool(dir, "talker", "printf '  \\n out '; printf 'err\\n' >&2; printf 'end\\n\\t'");
  // Leading "  \n " and trailing "\n\t" are trimmed, the inner newline stays, and the error text
  // comes between the two writes to standard output, in the order written.
  EXPECT_EQ(command(path, {}).value(), "out err\nend");
}

TEST(Command, PassesArgumentsUnchangedWithoutAShell) {
  TempDir dir;
  const std::string path = tool(dir, "echoer", "for a in \"$@\"; do printf '[%s]' \"$a\"; done");
  // Each argument arrives as one field: "$(id)" and "*" are not expanded, and the empty argument
  // still shows as "[]".
  EXPECT_EQ(command(path, {"a b", "$(id)", "*", "'", ""}).value(), "[a b][$(id)][*]['][]");
}

TEST(Command, InputIsTheNullDevice) {
  TempDir dir;
  const std::string path = tool(dir, "reader", "cat; echo done");
  // cat reads end of input at once; if input were left open it would block.
  EXPECT_EQ(command(path, {}).value(), "done");
}

TEST(Command, FailureTextIsToolNameAndTrimmedOutput) {
  TempDir dir;
  const std::string path = tool(dir, "hdiutil", "echo ' attach failed: no mountable file systems '; exit 1");
  const auto run = command(path, {"attach"});
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error().text(), "hdiutil: attach failed: no mountable file systems");

  const std::string quiet = tool(dir, "codesign", "exit 3");
  // With no output, the text is just the name and ": ".
  EXPECT_EQ(command(quiet, {}).error().text(), "codesign: ");
}

TEST(Command, AToolThatCannotStartFailsWithItsName) {
  TempDir dir;
  // No file exists at this path; the text starts with the base name, not the full path.
  const auto run = command(dir / "ditto", {});
  ASSERT_FALSE(run);
  EXPECT_TRUE(run.error().text().starts_with("ditto: ")) << run.error().text();
}

TEST(Command, KilledAtItsTimeLimit) {
  TempDir dir;
  const std::string path = tool(dir, "lipo", "echo started; exec sleep 30");
  const auto start = std::chrono::steady_clock::now();
  // Output written before the kill at 300 ms still appears in the error text.
  const auto run = command(path, {}, std::chrono::milliseconds(300));
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error().text(), "lipo: started");
  EXPECT_LT(took, std::chrono::seconds(10));
}

TEST(Command, DoesNotWaitForADescendantHoldingTheOutput) {
  TempDir dir;
  // The background sleep keeps the output pipe open, so the call has to return when the script
  // exits rather than when the pipe closes.
  const std::string path = tool(dir, "forker", "sleep 30 & echo parent done");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(command(path, {}).value(), "parent done");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST(Command, KeepsBoundedOutputOfAFloodingTool) {
  TempDir dir;
  const std::string path = tool(dir, "flood", "head -c 5000000 /dev/zero | tr '\\0' 'x'");
  const auto run = command(path, {});
  ASSERT_TRUE(run);
  // The script writes 5,000,000 bytes; what is kept has to be more than 1000 bytes and at most 1
  // MiB (1 << 20 = 1,048,576).
  EXPECT_GT(run->size(), 1000u);
  EXPECT_LE(run->size(), 1u << 20);
}

}  // namespace
}  // namespace updater
