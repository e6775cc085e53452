#pragma once

#include <webkit/webkit.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "shell/platform/gtk/activation_hints.h"
#include "shell/platform/navigation.h"

namespace quintark::platform::gtk {

// The link of the last context menu, as the extension reported it with its
// frame: the source of the menu's "Open Link" and "Open Link in New Window",
// which the user may pick long after the right-click. Taken by the first
// request for its URL; forgotten soon after the menu has closed.
class ContextMenuLink {
 public:
  using Clock = ActivationHints::Clock;

  // A menu opens; `hint` is its link's report (none: no link, or no report).
  void menuShown(std::optional<LinkHint> hint);
  // The menu closed; the choice made in it reaches the view just after.
  void menuDismissed(Clock::time_point now);
  // The shown menu's link report.
  const std::optional<LinkHint>& hint() const { return hint_; }
  // The link report as the source of a request for `url`, once, and only
  // until ActivationHints::kLifetime after the menu closed.
  std::optional<LinkHint> take(const std::string& url, Clock::time_point now);

 private:
  std::optional<LinkHint> hint_;
  std::optional<Clock::time_point> dismissed_;
};

// WebKit's menu as the platform interface describes it: the link under the
// pointer (`linkURL`), the frame its report names, and what each item does.
ContextMenu describeContextMenu(WebKitContextMenu* menu, std::optional<std::string> linkURL,
                                const std::optional<LinkHint>& link);

// Removes each item of `menu` whose flag in `keep` (in menu order) is false or missing.
void keepContextMenuItems(WebKitContextMenu* menu, const std::vector<bool>& keep);

}  // namespace quintark::platform::gtk
