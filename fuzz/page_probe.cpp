// The backend check's page probe against a scripted HTTP client: the statuses,
// "Location" headers and bodies come from the input. Every request it makes
// goes where a browser (WHATWG rules) would send it: the session's origin,
// nowhere else. Each redirect it follows is the reference resolved by RFC
// 3986's own algorithm (the empty path of an owned URL written as "/"), at
// most 16 of them; and its verdict is the one the loop's rules give.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/support/browser_url.h"
#include "fuzz/support/check.h"
#include "fuzz/support/input.h"
#include "fuzz/support/reference_model.h"
#include "shell/diagnostics/page_fetcher.h"
#include "shell/diagnostics/page_probe.h"
#include "shell/session/session_address.h"
#include "shell/session/url.h"

namespace {

using quintark::PageProbeFailure;

constexpr unsigned kPort = 54321;

struct Scripted {
  int status = 200;
  std::size_t locationCount = 0;
  std::string location;
  std::string body;
};

// The script of one input and the URLs the probe asked for.
struct Script {
  std::vector<Scripted> responses;
  std::vector<std::string> requested;
};
Script script;
int sessionToken;

QuintarkFetchSession* openSession() { return reinterpret_cast<QuintarkFetchSession*>(&sessionToken); }
void closeSession(QuintarkFetchSession*) {}
void fetch(QuintarkFetchSession*, const QuintarkFetchRequest* request, QuintarkFetchResponse* response) {
  const std::size_t index = script.requested.size();
  script.requested.emplace_back(request->url);
  static const Scripted kFinal{200, 0, "", "<title>Quintark</title>"};
  const Scripted& answer = index < script.responses.size() ? script.responses[index] : kFinal;
  response->outcome = QUINTARK_FETCH_OK;
  response->status = answer.status;
  response->locationCount = answer.locationCount;
  response->location = answer.locationCount > 0 ? answer.location.c_str() : nullptr;
  response->body = answer.body.data();
  response->bodySize = answer.body.size();
}
const QuintarkFetchFunctions kFunctions{openSession, fetch, closeSession};

const quintark::SessionAddress& session() {
  static const quintark::SessionAddress address(
      *quintark::Url::parse("http://127.0.0.1:54321/"),
      *quintark::Url::parse("http://127.0.0.1:54321/?unlock=AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"));
  return address;
}

bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The origin's root document: http, 127.0.0.1, the port (leading zeros
// allowed), path "/", no query.
bool modelTrusted(const std::string& url) {
  const quintark::fuzz::ReferenceParts parts = quintark::fuzz::splitReference(url);
  if (parts.scheme != "http" || !parts.authority || parts.path != "/" || parts.query) return false;
  constexpr std::string_view host = "127.0.0.1:";
  if (!parts.authority->starts_with(host)) return false;
  const std::string digits = parts.authority->substr(host.size());
  if (digits.empty() || digits.size() > 10 || digits.find_first_not_of("0123456789") != std::string::npos) return false;
  return std::stoull(digits) == kPort;
}

std::string withRootPath(const std::string& url) {
  quintark::fuzz::ReferenceParts parts = quintark::fuzz::splitReference(url);
  if (!parts.authority || !parts.path.empty()) return url;
  std::string text = *parts.scheme + "://" + *parts.authority + "/";
  if (parts.query) text += "?" + *parts.query;
  if (parts.fragment) text += "#" + *parts.fragment;
  return text;
}

// The same place: uriparser keeps a "." segment where removing it would start
// the path with "//" ("./" + "/" gives "/.//" where RFC 3986 writes "//"); a
// server and a browser read both alike, and the origin is the same.
std::string withoutSingleDots(const std::string& url) {
  quintark::fuzz::ReferenceParts parts = quintark::fuzz::splitReference(url);
  std::string path;
  std::size_t at = 0;
  while (at <= parts.path.size()) {
    const std::size_t slash = std::min(parts.path.find('/', at), parts.path.size());
    const std::string element = parts.path.substr(at, slash - at);
    if (element != ".") path += element + (slash < parts.path.size() ? "/" : "");
    at = slash + 1;
  }
  std::string text = parts.scheme ? *parts.scheme + ":" : "";
  if (parts.authority) text += "//" + *parts.authority;
  text += path;
  if (parts.query) text += "?" + *parts.query;
  if (parts.fragment) text += "#" + *parts.fragment;
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static constexpr int kStatuses[] = {301, 302, 303, 307, 308, 200, 404, 304};
  static constexpr std::string_view kBodies[] = {"<title>Quintark</title>", "another page", "\xff Quintark", ""};
  quintark::fuzz::InputCutter input(data, size);
  script = {};
  const int count = input.byte() % 24;
  for (int i = 0; i < count; ++i) {
    const std::uint8_t shape = input.byte();
    Scripted answer;
    answer.status = kStatuses[shape & 7];
    answer.locationCount = (shape >> 3) % 3;
    answer.body = std::string(kBodies[(shape >> 5) & 3]);
    // What the client hands over: the first field's value, up to a NUL.
    answer.location = std::string(input.line()).c_str();
    script.responses.push_back(std::move(answer));
  }

  const auto outcome = quintark::checkTrustedPage(quintark::PageFetcher::fromFunctions(&kFunctions), session(),
                                                  std::chrono::seconds(10));

  // The loop's rules, response by response.
  std::string url = session().bootstrap().text();
  int redirects = 0;
  for (std::size_t i = 0;; ++i) {
    FUZZ_CHECK(i < script.requested.size() && script.requested[i] == url, "each request is the one the rules give");
    FUZZ_CHECK(quintark::fuzz::sentTo(url, kPort), "every request goes to the session's origin");
    static const Scripted kFinal{200, 0, "", "<title>Quintark</title>"};
    const Scripted& answer = i < script.responses.size() ? script.responses[i] : kFinal;
    if (isRedirect(answer.status) && answer.locationCount > 0) {
      if (answer.locationCount > 1) {
        FUZZ_CHECK(!outcome && outcome.error() == PageProbeFailure::badResponse, "two Locations are a bad response");
        break;
      }
      if (redirects == quintark::kPageProbeMaxRedirects) {
        FUZZ_CHECK(!outcome && outcome.error() == PageProbeFailure::tooManyRedirects, "at most 16 redirects");
        break;
      }
      if (script.requested.size() == i + 1) {
        // Not followed: the reference is not one, or leads away.
        FUZZ_CHECK(!outcome && outcome.error() == PageProbeFailure::redirectNotOwned,
                   "a redirect not followed ends the probe as not owned");
        break;
      }
      FUZZ_CHECK(withoutSingleDots(script.requested[i + 1]) ==
                     withoutSingleDots(withRootPath(quintark::fuzz::resolveReference(url, answer.location))),
                 "a redirect followed is the reference resolved against the URL it answers");
      url = script.requested[i + 1];
      ++redirects;
      continue;
    }
    FUZZ_CHECK(script.requested.size() == i + 1, "nothing is requested after the final response");
    PageProbeFailure expected{};
    bool passes = false;
    if (answer.status != 200) {
      expected = PageProbeFailure::notOk;
    } else if (answer.body.starts_with('\xff')) {
      expected = PageProbeFailure::notUtf8;
    } else if (answer.body.find("Quintark") == std::string::npos) {
      expected = PageProbeFailure::noProductName;
    } else if (!modelTrusted(url)) {
      expected = PageProbeFailure::notTrustedDocument;
    } else {
      passes = true;
    }
    FUZZ_CHECK(outcome.has_value() == passes && (passes || outcome.error() == expected),
               "the verdict on the final response is the one the rules give");
    break;
  }
  return 0;
}
