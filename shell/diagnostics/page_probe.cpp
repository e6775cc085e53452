#include "shell/diagnostics/page_probe.h"

#include <string>

#include "shell/common/utf8.h"
#include "shell/diagnostics/cookie_jar.h"
#include "shell/diagnostics/loopback_get.h"

namespace quintark {
namespace {

constexpr std::string_view kRequiredText = "Quintark";

bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

PageProbeFailure failureOf(LoopbackGetError error) {
  switch (error) {
    case LoopbackGetError::unreachable:
      return PageProbeFailure::unreachable;
    case LoopbackGetError::timedOut:
      return PageProbeFailure::timedOut;
    case LoopbackGetError::connectionFailed:
      return PageProbeFailure::connectionFailed;
    case LoopbackGetError::invalidRequest:
      // An owned URL whose path the request line cannot carry.
      return PageProbeFailure::redirectNotOwned;
    case LoopbackGetError::badResponse:
      break;
  }
  return PageProbeFailure::badResponse;
}

// An owned URL with an empty path names the root ("http://127.0.0.1:8" is
// "http://127.0.0.1:8/"); written so, it can be the trusted document.
Url withRootPath(Url url) {
  if (!url.path().empty()) return url;
  std::string text = url.scheme() + "://" + url.host().value_or("") + ":" + url.portText().value_or("") + "/";
  if (url.query()) text += "?" + *url.query();
  if (url.fragment()) text += "#" + *url.fragment();
  std::optional<Url> rooted = Url::parse(text);
  return rooted ? std::move(*rooted) : url;
}

// The request target of an owned URL: its path ("/" when empty) and query.
std::string requestTarget(const Url& url) {
  std::string target = url.path().empty() ? "/" : url.path();
  if (url.query()) target += "?" + *url.query();
  return target;
}

}  // namespace

std::expected<void, PageProbeFailure> checkTrustedPage(const SessionAddress& session,
                                                       std::chrono::milliseconds timeout) {
  CookieJar cookies;
  Url url = session.bootstrap();
  for (int redirects = 0;; ++redirects) {
    // Every URL requested here is owned: the bootstrap URL, and each redirect
    // target before it is followed.
    const std::optional<std::string> cookie = cookies.header();
    const auto response = loopbackGet(*url.port(), requestTarget(url), cookie,
                                      std::chrono::steady_clock::now() + timeout);
    if (!response) return std::unexpected(failureOf(response.error()));
    for (std::string_view setCookie : response->fieldValues("Set-Cookie")) cookies.receive(setCookie);

    const auto locations = response->fieldValues("Location");
    // A redirect without a place to go is the final answer.
    if (isRedirect(response->status) && !locations.empty()) {
      if (locations.size() > 1) return std::unexpected(PageProbeFailure::badResponse);
      if (redirects == kPageProbeMaxRedirects) return std::unexpected(PageProbeFailure::tooManyRedirects);
      std::optional<Url> next = url.resolve(locations.front());
      // Elsewhere could never be the trusted document, and the request would
      // leave the loopback origin: the probe ends here.
      if (!next || !session.owns(next->text())) return std::unexpected(PageProbeFailure::redirectNotOwned);
      url = withRootPath(std::move(*next));
      continue;
    }

    if (response->status != 200) return std::unexpected(PageProbeFailure::notOk);
    if (!isValidUtf8(response->body)) return std::unexpected(PageProbeFailure::notUtf8);
    if (response->body.find(kRequiredText) == std::string::npos) return std::unexpected(PageProbeFailure::noProductName);
    // The redirects have to bring the request home: to the session origin's
    // root document, not merely to some page that mentions the product.
    if (!session.trustedDocument(url.text())) return std::unexpected(PageProbeFailure::notTrustedDocument);
    return {};
  }
}

bool probeTrustedPage(const SessionAddress& session, std::chrono::milliseconds timeout) {
  return checkTrustedPage(session, timeout).has_value();
}

}  // namespace quintark
