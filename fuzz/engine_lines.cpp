// The engine's standard output, as the controller scans it for the origin
// line: arrivals of any size, lines ended by a line feed, the first origin
// line wins, and unconsumed output is capped.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/support/check.h"
#include "shell/engine_controller.h"
#include "shell/session_address.h"

namespace {

using quintark::SessionAddress;
using quintark::Url;

constexpr std::size_t kLimit = quintark::EngineController::kOutputLimit;

// The one place that drives the line scan. The controller keeps its scan
// private today, so this follows its handleOutput step for step over the
// real origin-line rule; repoint it at the controller's line reader once that
// is a seam of its own.
struct Outcome {
  bool resolved = false;
  std::optional<std::string> origin;  // none with resolved: unavailable
};

Outcome scan(const std::vector<std::string_view>& arrivals) {
  Outcome outcome;
  std::string buffer;
  for (std::string_view bytes : arrivals) {
    if (outcome.resolved) break;
    buffer.append(bytes);
    if (buffer.size() > kLimit) {
      outcome.resolved = true;
      break;
    }
    std::optional<Url> origin;
    std::size_t consumed = 0;
    while (!origin) {
      const std::size_t lineFeed = buffer.find('\n', consumed);
      if (lineFeed == std::string::npos) break;
      origin = SessionAddress::originFromLine(std::string_view(buffer).substr(consumed, lineFeed - consumed));
      consumed = lineFeed + 1;
    }
    buffer.erase(0, consumed);
    if (origin) {
      outcome.resolved = true;
      outcome.origin = origin->text();
    }
  }
  return outcome;
}

bool modelOriginLine(std::string_view line) {
  constexpr std::string_view head = "http://127.0.0.1:";
  if (!line.starts_with(head) || !line.ends_with('/')) return false;
  const std::string_view digits = line.substr(head.size(), line.size() - head.size() - 1);
  if (digits.empty() || digits.size() > 5) return false;
  unsigned value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value >= 1 && value <= 65535;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte sets how the output is cut into arrivals.
  const unsigned cut = data[0] % 32 + 1;
  const std::string_view output(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::vector<std::string_view> pieces;
  for (std::size_t at = 0; at < output.size(); at += cut) pieces.push_back(output.substr(at, cut));

  const Outcome split = scan(pieces);
  const Outcome whole = scan({output});
  FUZZ_CHECK(split.origin == whole.origin || output.size() > kLimit, "arrival sizes do not change the origin found");

  // Reference: the first complete line that is an origin line.
  std::optional<std::string> expected;
  for (std::size_t start = 0;;) {
    const std::size_t lineFeed = output.find('\n', start);
    if (lineFeed == std::string_view::npos) break;
    const std::string_view line = output.substr(start, lineFeed - start);
    if (modelOriginLine(line)) {
      expected = std::string(line);
      break;
    }
    start = lineFeed + 1;
  }
  if (output.size() <= kLimit) {
    FUZZ_CHECK(whole.origin == expected, "the origin is the first complete origin line");
    FUZZ_CHECK(whole.resolved == expected.has_value(), "without an origin line the scan waits for more");
  }
  if (split.origin) FUZZ_CHECK(modelOriginLine(*split.origin), "only an origin line is ever reported");
  return 0;
}
