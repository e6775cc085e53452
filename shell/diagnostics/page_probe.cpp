#include "shell/diagnostics/page_probe.h"

#include <string>

#include "shell/common/utf8.h"

namespace quintark {
namespace {

constexpr std::string_view kRequiredText = "Quintark";
constexpr FetchLimits kLimits{kPageProbeMaxHeaderBytes, kPageProbeMaxBodyBytes};

bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

PageProbeFailure failureOf(FetchError error) {
  switch (error) {
    case FetchError::clientFailed:
      return PageProbeFailure::clientFailed;
    case FetchError::unreachable:
      return PageProbeFailure::unreachable;
    case FetchError::timedOut:
      return PageProbeFailure::timedOut;
    case FetchError::connectionFailed:
      return PageProbeFailure::connectionFailed;
    case FetchError::invalidUrl:
      // An owned URL that the client cannot request as written.
      return PageProbeFailure::redirectNotOwned;
    case FetchError::badResponse:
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

}  // namespace

std::expected<void, PageProbeFailure> checkTrustedPage(const PageFetcher& fetcher, const SessionAddress& session,
                                                       std::chrono::milliseconds timeout) {
  // One session for every request: its cookies carry the unlock cookie across the redirect.
  auto pages = fetcher.openSession();
  if (!pages) return std::unexpected(failureOf(pages.error()));
  Url url = session.bootstrap();
  for (int redirects = 0;; ++redirects) {
    // Every URL requested here is owned: the bootstrap URL, and each redirect
    // target before it is followed.
    const auto response = pages->get(url.text(), timeout, kLimits);
    if (!response) return std::unexpected(failureOf(response.error()));

    // A redirect without a place to go is the final answer.
    if (isRedirect(response->status) && response->locationCount > 0) {
      if (response->locationCount > 1) return std::unexpected(PageProbeFailure::badResponse);
      if (redirects == kPageProbeMaxRedirects) return std::unexpected(PageProbeFailure::tooManyRedirects);
      std::optional<Url> next = url.resolve(response->location);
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

bool probeTrustedPage(const PageFetcher& fetcher, const SessionAddress& session, std::chrono::milliseconds timeout) {
  return checkTrustedPage(fetcher, session, timeout).has_value();
}

}  // namespace quintark
