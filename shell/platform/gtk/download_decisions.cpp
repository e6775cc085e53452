/*
 * Keeps recent download decisions in a deque, each stamped with the caller's time. Every record
 * and take first drops entries past kLifetime, so all callers must pass times from the same steady
 * clock. take searches newest first and removes what it hands over. A separate counter pairs each
 * main-frame response with one later interrupted load.
 */
#include "shell/platform/gtk/download_decisions.h"

#include <algorithm>

namespace quintark::platform::gtk {

void DownloadDecisions::expire(Clock::time_point now) {
  // The comparison is strict, so a record exactly kLifetime old is still kept.
  std::erase_if(records_, [now](const Record& record) { return now - record.decided > kLifetime; });
}

void DownloadDecisions::recordAction(NavigationAction action, Clock::time_point now) {
  expire(now);
  // The URL is copied before the action is moved into the record, so the record can still be
  // matched by it.
  std::optional<std::string> url = action.requestURL;
  records_.push_back({std::move(action), std::move(url), now});
}

void DownloadDecisions::recordResponse(NavigationResponse response, std::optional<std::string> requestURL,
                                       bool mainFrame, Clock::time_point now) {
  expire(now);
  records_.push_back({std::move(response), std::move(requestURL), now});
  if (mainFrame) ++expectedInterruptions_;
}

DownloadDecisions::HandOver DownloadDecisions::take(const std::optional<std::string>& requestURL,
                                                    Clock::time_point now) {
  expire(now);
  auto matches = [&](const Record& record) {
    // With no URL nothing matches, so the caller gets a bare action whose URL is also empty.
    if (!requestURL) return false;
    if (record.requestURL == requestURL) return true;
    const auto* response = std::get_if<NavigationResponse>(&record.handOver);
    return response && response->url == requestURL;
  };
  // Searching in reverse finds the newest match when several records share a URL.
  auto found = std::find_if(records_.rbegin(), records_.rend(), matches);
  if (found == records_.rend()) {
    NavigationAction action;
    action.requestURL = requestURL;
    return action;
  }
  HandOver handOver = std::move(found->handOver);
  // std::next(found).base() is the forward iterator to the same element that found points at.
  records_.erase(std::next(found).base());
  return handOver;
}

bool DownloadDecisions::takeExpectedInterruption() {
  // The counter never drops below zero, so an interruption with no recorded main-frame response
  // gives false.
  if (expectedInterruptions_ == 0) return false;
  --expectedInterruptions_;
  return true;
}

}  // namespace quintark::platform::gtk
