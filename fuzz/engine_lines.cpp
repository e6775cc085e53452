// The engine's standard output, as the controller scans it for the origin
// line: arrivals of any size, lines ended by a line feed, the first origin
// line wins, and only the line still waiting for its line feed is held, up to
// a limit.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/support/check.h"
#include "fuzz/support/origin_model.h"
#include "shell/engine/engine_output.h"

namespace {

using quintark::fuzz::modelOriginLine;

using quintark::EngineOutputScanner;
using Verdict = EngineOutputScanner::Verdict;

constexpr std::size_t kLimit = EngineOutputScanner::kLimit;

struct Outcome {
  Verdict verdict = Verdict::needMore;
  std::optional<std::string> origin;
  bool operator==(const Outcome&) const = default;
};

// The one call into the code under test: the controller's own scanner, fed the
// output in the given pieces.
Outcome scan(const std::vector<std::string_view>& arrivals) {
  EngineOutputScanner scanner;
  EngineOutputScanner::Outcome last;
  for (std::string_view bytes : arrivals) last = scanner.consume(bytes);
  Outcome outcome{last.verdict, std::nullopt};
  if (last.origin) outcome.origin = last.origin->text();
  return outcome;
}

// Reference: lines in order; a line longer than the limit (finished or not)
// refuses the output, the first origin line before that is the outcome.
Outcome model(std::string_view output) {
  for (std::size_t start = 0;;) {
    const std::size_t lineFeed = output.find('\n', start);
    const std::string_view line =
        output.substr(start, lineFeed == std::string_view::npos ? std::string_view::npos : lineFeed - start);
    if (line.size() > kLimit) return {Verdict::overLimit, std::nullopt};
    if (lineFeed == std::string_view::npos) return {};
    if (modelOriginLine(line)) return {Verdict::origin, std::string(line)};
    start = lineFeed + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  // The first bytes set how the output is cut into arrivals and how long a
  // run of short lines comes first, so both small and limit-sized pieces and
  // many complete lines before the origin line are reached.
  const std::size_t cut = (std::size_t{data[0]} << 8 | data[1]) % 70000 + 1;
  const std::string_view output(reinterpret_cast<const char*>(data) + 2, size - 2);
  std::vector<std::string_view> pieces;
  for (std::size_t at = 0; at < output.size(); at += cut) pieces.push_back(output.substr(at, cut));

  const Outcome expected = model(output);
  FUZZ_CHECK(scan(pieces) == expected, "the outcome is the reference's, whatever the arrival sizes");
  FUZZ_CHECK(scan({output}) == expected, "one arrival decides as the pieces do");
  return 0;
}
