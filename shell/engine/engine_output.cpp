#include "shell/engine/engine_output.h"

#include "shell/session/session_address.h"

namespace quintark {

EngineOutputScanner::Outcome EngineOutputScanner::consume(std::string_view piece) {
  if (decided_) return *decided_;
  const auto decide = [this](Outcome outcome) {
    line_.clear();
    line_.shrink_to_fit();
    decided_ = std::move(outcome);
    return *decided_;
  };
  while (true) {
    const std::size_t lineFeed = piece.find('\n');
    const std::string_view part = piece.substr(0, lineFeed);
    if (line_.size() + part.size() > kLimit) return decide({Verdict::overLimit, std::nullopt});
    if (lineFeed == std::string_view::npos) {
      line_.append(part);
      return {};
    }
    // Only ASCII can form an origin, so bytes that are not UTF-8 (which
    // would decode to empty text) are refused just the same as they are.
    std::optional<Url> origin;
    if (line_.empty()) {
      origin = SessionAddress::originFromLine(part);
    } else {
      line_.append(part);
      origin = SessionAddress::originFromLine(line_);
      line_.clear();
    }
    // Whatever follows the origin line is never looked at.
    if (origin) return decide({Verdict::origin, std::move(origin)});
    piece.remove_prefix(lineFeed + 1);
  }
}

}  // namespace quintark
