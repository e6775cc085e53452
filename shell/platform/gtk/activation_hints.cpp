/*
 * Holds link and file-input reports in two deques stamped with the caller's `now`. Every public
 * call first drops entries older than kLifetime against that `now`, so freshness depends only on
 * the times passed in. Each queue keeps at most 64 entries; when it is full, the oldest entry
 * goes.
 */
#include "shell/platform/gtk/activation_hints.h"

#include <algorithm>

namespace quintark::platform::gtk {

namespace {
constexpr size_t kMaximumQueued = 64;
}

void ActivationHints::expire(Clock::time_point now) {
  // Stale only when strictly older than kLifetime: an entry received exactly two seconds earlier
  // still matches.
  const auto stale = [now](const auto& item) { return now - item.received > kLifetime; };
  std::erase_if(links_, stale);
  std::erase_if(fileInputs_, stale);
}

void ActivationHints::addLink(LinkHint hint, Clock::time_point now) {
  expire(now);
  links_.push_back({std::move(hint), now});
  // Caps the queue: the 65th entry pushes out the oldest.
  if (links_.size() > kMaximumQueued) links_.pop_front();
}

std::optional<LinkHint> ActivationHints::peekLink(const std::string& url, Clock::time_point now) {
  expire(now);
  // Searched from the newest, so repeated activations of one URL match the latest report.
  auto found = std::find_if(links_.rbegin(), links_.rend(),
                            [&](const auto& item) { return item.value.href == url; });
  if (found == links_.rend()) return std::nullopt;
  return found->value;
}

std::optional<LinkHint> ActivationHints::takeLink(const std::string& url, Clock::time_point now) {
  expire(now);
  auto found = std::find_if(links_.rbegin(), links_.rend(),
                            [&](const auto& item) { return item.value.href == url; });
  if (found == links_.rend()) return std::nullopt;
  LinkHint hint = std::move(found->value);
  // Converts the reverse iterator: std::next(found).base() points at the same element that found
  // names.
  links_.erase(std::next(found).base());
  return hint;
}

void ActivationHints::addFileInput(FrameInfo frame, Clock::time_point now) {
  expire(now);
  fileInputs_.push_back({std::move(frame), now});
  if (fileInputs_.size() > kMaximumQueued) fileInputs_.pop_front();
}

std::optional<FrameInfo> ActivationHints::takeFileInput(Clock::time_point now) {
  expire(now);
  if (fileInputs_.empty()) return std::nullopt;
  FrameInfo frame = std::move(fileInputs_.back().value);
  // All older reports are dropped too, so an earlier activation cannot answer a later chooser.
  fileInputs_.clear();
  return frame;
}

}  // namespace quintark::platform::gtk
