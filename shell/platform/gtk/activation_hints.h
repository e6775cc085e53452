#pragma once

#include <chrono>
#include <deque>
#include <optional>
#include <string>

#include "shell/platform/navigation.h"

namespace quintark::platform::gtk {

// A link activation as the web process extension reported it.
struct LinkHint {
  std::string href;
  bool download = false;  // a download attribute that WebKit honours
  std::string target;
  FrameInfo frame;        // the frame whose document holds the link
};

// The activations reported by the web process extension, waiting for the
// policy decision or the file chooser request they precede. A hint is matched
// by URL and only while it is fresh; one that nothing asked for expires.
class ActivationHints {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr Clock::duration kLifetime = std::chrono::seconds(2);

  void addLink(LinkHint hint, Clock::time_point now);
  // The newest fresh hint for `url`, removed from the queue.
  std::optional<LinkHint> takeLink(const std::string& url, Clock::time_point now);
  // As takeLink, but leaves the hint for a later request of the same activation.
  std::optional<LinkHint> peekLink(const std::string& url, Clock::time_point now);

  void addFileInput(FrameInfo frame, Clock::time_point now);
  // The newest fresh file input activation, removed with all older ones.
  std::optional<FrameInfo> takeFileInput(Clock::time_point now);

 private:
  template <typename T>
  struct Timed {
    T value;
    Clock::time_point received;
  };
  void expire(Clock::time_point now);

  std::deque<Timed<LinkHint>> links_;
  std::deque<Timed<FrameInfo>> fileInputs_;
};

}  // namespace quintark::platform::gtk
