/*
 * Feeds an engine's standard output to a scanner in pieces, as a pipe would hand them over, and
 * checks what it decides. The outcome is an origin, a wish for more bytes, or that an unfinished
 * line grew past kLimit. Each table case starts a fresh scanner, stops at the first verdict other
 * than needMore, and after every piece checks that the bytes held stay within the limit. A second
 * test checks that a verdict, once given, holds whatever comes next.
 */
#include "shell/engine/engine_output.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quintark {
namespace {

using Verdict = EngineOutputScanner::Verdict;

// Only this text followed by a bare line feed counts; ended by a carriage return and line feed, or
// by nothing, it leaves the verdict at needMore.
const std::string kOrigin = "http://127.0.0.1:54321/";

// `total` bytes of complete lines of `length` bytes each (line feed included).
std::string shortLines(std::size_t length, std::size_t total) {
  std::string lines;
  while (lines.size() + length <= total) lines += std::string(length - 1, 'n') + "\n";
  return lines;
}

// `text` in pieces of `size` bytes, as a pipe hands them over.
std::vector<std::string> inPieces(const std::string& text, std::size_t size) {
  std::vector<std::string> pieces;
  // The last piece may be shorter; pieces of 65537 bytes cut lines at other places than pieces of
  // 65536.
  for (std::size_t at = 0; at < text.size(); at += size) pieces.push_back(text.substr(at, size));
  return pieces;
}

struct ScanCase {
  const char* name;
  std::vector<std::string> pieces;
  Verdict verdict;
};

void PrintTo(const ScanCase& c, std::ostream* out) { *out << c.name; }

class EngineOutput : public ::testing::TestWithParam<ScanCase> {};

TEST_P(EngineOutput, DecidesFromThePiecesAsTheyArrive) {
  const ScanCase& c = GetParam();
  EngineOutputScanner scanner;
  EngineOutputScanner::Outcome outcome;
  for (const std::string& piece : c.pieces) {
    outcome = scanner.consume(piece);
    // Checked after each piece, which shows that complete lines are dropped rather than collected.
    EXPECT_LE(scanner.held(), EngineOutputScanner::kLimit);
    if (outcome.verdict != Verdict::needMore) break;
  }
  EXPECT_EQ(outcome.verdict, c.verdict);
  if (c.verdict == Verdict::origin) {
    ASSERT_TRUE(outcome.origin);
    EXPECT_EQ(outcome.origin->text(), kOrigin);
  } else {
    EXPECT_FALSE(outcome.origin);
  }
}

// The limit cases turn on where the line feed lands: 40000 held bytes ended by the next piece's
// first byte stay within it, while 40000 plus 30000 bytes before the line feed in one piece go
// over, even with the origin behind them.
INSTANTIATE_TEST_SUITE_P(
    Table, EngineOutput,
    ::testing::Values(
        ScanCase{"OriginAlone", {kOrigin + "\n"}, Verdict::origin},
        ScanCase{"AfterOtherLines", {"starting\r\nengine ready\n" + kOrigin + "\n"}, Verdict::origin},
        ScanCase{"SplitAcrossPieces", {"http://127.0.0.1:5", "4321/", "\n"}, Verdict::origin},
        ScanCase{"EndedByCrLf", {kOrigin + "\r\n"}, Verdict::needMore},
        ScanCase{"WithoutLineFeed", {kOrigin}, Verdict::needMore},
        ScanCase{"OnlyTheFirstOriginCounts", {kOrigin + "\nhttp://127.0.0.1:1/\n" + std::string(70000, 'z')},
                 Verdict::origin},
        // Complete short lines never count, however many arrive at once and
        // wherever the pieces cut them.
        ScanCase{"BurstOf29ByteLinesIn64KiBPieces", inPieces(shortLines(29, 200000) + kOrigin + "\n", 65536),
                 Verdict::origin},
        ScanCase{"BurstOf100ByteLinesIn64KiBPieces", inPieces(shortLines(100, 200000) + kOrigin + "\n", 65537),
                 Verdict::origin},
        ScanCase{"BurstInOnePiece", {shortLines(29, 200000) + kOrigin + "\n"}, Verdict::origin},
        ScanCase{"LongCompleteLineThenOriginInOnePiece",
                 {std::string(40000, 'x'), "\n" + kOrigin + "\n" + std::string(30000, 'y')}, Verdict::origin},
        ScanCase{"LineOfExactlyTheLimit", {std::string(65536, 'x'), "\n" + kOrigin + "\n"}, Verdict::origin},
        // An unfinished line over 64 KiB ends it, even with the origin behind it.
        ScanCase{"LineOneByteOverTheLimit", {std::string(65536, 'x'), "x\n" + kOrigin + "\n"},
                 Verdict::overLimit},
        ScanCase{"SeventyThousandBytesWithoutLineFeed", inPieces(std::string(70000, 'x'), 65536),
                 Verdict::overLimit},
        ScanCase{"LongLineCompletedWithTheOrigin",
                 {std::string(40000, 'x'), std::string(30000, 'x') + "\n" + kOrigin + "\n"}, Verdict::overLimit},
        ScanCase{"LongLineAfterShortLines", {shortLines(29, 1000) + std::string(65537, 'x')},
                 Verdict::overLimit}),
    [](const auto& info) { return std::string(info.param.name); });

// After overLimit, even a valid origin line changes nothing and nothing is held; after origin, a
// later 70000-byte piece still returns the same origin.
TEST(EngineOutputVerdict, IsFinal) {
  EngineOutputScanner scanner;
  EXPECT_EQ(scanner.consume(std::string(65537, 'x')).verdict, Verdict::overLimit);
  EXPECT_EQ(scanner.consume("\n" + kOrigin + "\n").verdict, Verdict::overLimit);
  EXPECT_EQ(scanner.held(), 0u);

  EngineOutputScanner found;
  EXPECT_EQ(found.consume(kOrigin + "\n").verdict, Verdict::origin);
  const auto again = found.consume(std::string(70000, 'x'));
  EXPECT_EQ(again.verdict, Verdict::origin);
  ASSERT_TRUE(again.origin);
  EXPECT_EQ(again.origin->text(), kOrigin);
}

}  // namespace
}  // namespace quintark
