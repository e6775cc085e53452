#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "shell/session/url.h"

namespace quintark {

// Reads the engine's standard output in the pieces it arrives in and finds the
// origin line: the first line (ended by a line feed alone) that
// SessionAddress::originFromLine accepts. Complete lines leave as soon as they
// have been examined, so only the line still waiting for its line feed is held;
// once that line holds more than kLimit bytes the output is refused, whether
// or not an origin line follows in the same piece. After a verdict, further
// pieces change nothing.
class EngineOutputScanner {
 public:
  static constexpr std::size_t kLimit = 65536;

  enum class Verdict { needMore, origin, overLimit };
  struct Outcome {
    Verdict verdict = Verdict::needMore;
    std::optional<Url> origin;  // with Verdict::origin
  };

  Outcome consume(std::string_view piece);
  // Bytes of the unfinished line held until its line feed arrives.
  std::size_t held() const { return line_.size(); }

 private:
  std::string line_;
  std::optional<Outcome> decided_;
};

}  // namespace quintark
