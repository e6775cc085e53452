#include "shell/window/navigation_policy.h"

#include <string_view>

#include "shell/common/ascii.h"

namespace quintark {

using platform::NavigationPolicy;

namespace {

// The source frame's document is the session's root document. An unknown
// source frame is never trusted.
bool trustedSource(const SessionAddress& session, const platform::NavigationAction& action) {
  return action.sourceFrame && session.trustedDocument(action.sourceFrame->requestURL);
}

// A plain prefix test on the whole value: no trimming, so " attachment" and
// "inline; ..." do not match.
bool startsWithAttachment(std::string_view headerValue) {
  return asciiLowercase(headerValue).starts_with("attachment");
}

}  // namespace

std::optional<std::string> outsideLinkTarget(const std::optional<SessionAddress>& session,
                                             const platform::NavigationAction& action) {
  if (!session || action.type != platform::NavigationType::linkActivated) return std::nullopt;
  if (!action.sourceFrame || !action.sourceFrame->isMainFrame || !trustedSource(*session, action))
    return std::nullopt;
  // Only the scheme as written (the text before the first ":") is judged: the
  // web view hands over URLs with characters such as "|", "^" or a second
  // "#" left unescaped, which a strict URI parser refuses; the rest is the
  // browser's to read.
  if (!action.requestURL || !action.requestURL->starts_with("https:")) return std::nullopt;
  return action.requestURL;
}

ActionDecision decideNavigationAction(const std::optional<SessionAddress>& session,
                                      const platform::NavigationAction& action) {
  if (!session) return {};
  if (session->owns(action.requestURL))
    return {action.shouldPerformDownload ? NavigationPolicy::download : NavigationPolicy::allow, std::nullopt};
  if (session->ownsBlob(action.requestURL) && action.shouldPerformDownload && trustedSource(*session, action))
    return {NavigationPolicy::download, std::nullopt};
  if (std::optional<std::string> outside = outsideLinkTarget(session, action))
    return {NavigationPolicy::cancel, outside};
  return {};
}

bool refusedPageLoad(const std::optional<SessionAddress>& session, const platform::NavigationResponse& response) {
  if (!session || !response.mainFrameDocument || !response.httpStatus || *response.httpStatus < 400) return false;
  return session->trustedDocument(response.url) || response.url == session->bootstrap().text();
}

NavigationPolicy decideNavigationResponse(const std::optional<SessionAddress>& session,
                                          const platform::NavigationResponse& response) {
  if (!session || !session->owns(response.url)) return NavigationPolicy::cancel;
  if (response.isHTTP && response.contentDisposition && startsWithAttachment(*response.contentDisposition))
    return NavigationPolicy::download;
  return response.canShowMIMEType ? NavigationPolicy::allow : NavigationPolicy::download;
}

}  // namespace quintark
