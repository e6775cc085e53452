#pragma once

#include <optional>
#include <string>

#include "shell/platform/navigation.h"
#include "shell/session/session_address.h"

namespace quintark {

// What the view does with a navigation action, and the URL to hand to the
// user's browser first, if any.
struct ActionDecision {
  platform::NavigationPolicy policy = platform::NavigationPolicy::cancel;
  std::optional<std::string> openInBrowser;

  friend bool operator==(const ActionDecision&, const ActionDecision&) = default;
};

// The view only ever shows the session's origin. Anything that cannot be
// judged (no session yet, no URL, unknown source frame) is cancelled.
ActionDecision decideNavigationAction(const std::optional<SessionAddress>& session,
                                      const platform::NavigationAction& action);
platform::NavigationPolicy decideNavigationResponse(const std::optional<SessionAddress>& session,
                                                    const platform::NavigationResponse& response);

// The engine answered the page load itself with an HTTP error (status 400 or
// more): a main-frame response for the bootstrap URL or the trusted root
// document. It shows nothing the user can use, and the launch must not wait
// for a page that will not come.
bool refusedPageLoad(const std::optional<SessionAddress>& session, const platform::NavigationResponse& response);

// The one way out of the origin: an "https" link the user activated in the
// trusted root document of the main frame. Returns that URL, or none.
std::optional<std::string> outsideLinkTarget(const std::optional<SessionAddress>& session,
                                             const platform::NavigationAction& action);

}  // namespace quintark
