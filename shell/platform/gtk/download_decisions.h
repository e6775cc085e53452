#pragma once

#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <variant>

#include "shell/platform/navigation.h"

namespace quintark::platform::gtk {

// WebKitGTK reports a new download without saying whether a navigation action
// or a response became it. The web view records each of its own `download`
// answers here, and the download that follows is matched to one of them.
class DownloadDecisions {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr Clock::duration kLifetime = std::chrono::seconds(10);

  // What a new download is handed over as.
  using HandOver = std::variant<NavigationAction, NavigationResponse>;

  void recordAction(NavigationAction action, Clock::time_point now);
  // `requestURL` is the request the response answers (it differs from the
  // response's URL only by redirects). `mainFrame`: the response was the main
  // frame's document, whose load WebKit then reports as interrupted.
  void recordResponse(NavigationResponse response, std::optional<std::string> requestURL, bool mainFrame,
                      Clock::time_point now);

  // The recorded decision for a download of `requestURL`: the newest fresh
  // one made for that very URL (the request's, or for a response the
  // response's). Never one made for another URL, whatever its age: a download
  // none explains (WebKit itself downloads an allowed link with a download
  // attribute, or the view is asked to download a URL) is handed
  // over as a navigation action with that URL and no further information,
  // never as some other decision's. WebKitGTK names no frame for a download,
  // so the URL is all there is to match.
  HandOver take(const std::optional<std::string>& requestURL, Clock::time_point now);

  // WebKit reported the main frame's load as interrupted by a policy change:
  // true when that is the expected end of a response that became a download.
  bool takeExpectedInterruption();

 private:
  struct Record {
    HandOver handOver;
    std::optional<std::string> requestURL;
    Clock::time_point decided;
  };
  void expire(Clock::time_point now);

  std::deque<Record> records_;
  int expectedInterruptions_ = 0;
};

}  // namespace quintark::platform::gtk
