// The page probe's module: the HTTP client (libcurl) and its dependencies are
// loaded only by the backend check, never by the other modes.
#include "shell/diagnostics/page_probe.h"

#include <curl/curl.h>

#include <memory>
#include <string>

#include "shell/common/utf8.h"

namespace quintark {
namespace {

constexpr std::string_view kRequiredText = "Quintark";
constexpr long kMaxRedirects = 16;
// The engine's page is small; a runaway body is not worth holding.
constexpr std::size_t kMaxBody = 16 * 1024 * 1024;

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

std::size_t collectBody(char* data, std::size_t size, std::size_t count, void* target) {
  auto& body = *static_cast<std::string*>(target);
  const std::size_t bytes = size * count;
  if (body.size() + bytes > kMaxBody) return 0;  // aborts the transfer
  body.append(data, bytes);
  return bytes;
}

}  // namespace

// Fetches `url` and, when the page is the engine's, hands its final URL (after
// redirects) to `finalURL`; the caller judges where the request ended.
bool probeEnginePage(const char* url, std::chrono::milliseconds timeout, const PageProbeFinalURL& finalURL) {
  const std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
  if (!handle) return false;
  CURL* curl = handle.get();
  std::string body;
  bool configured =
      curl_easy_setopt(curl, CURLOPT_URL, url) == CURLE_OK &&
      // In-memory cookie engine: nothing is read from or written to disk.
      curl_easy_setopt(curl, CURLOPT_COOKIEFILE, "") == CURLE_OK &&
      curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
      curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxRedirects) == CURLE_OK &&
      curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
      curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK &&
      curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count())) == CURLE_OK &&
      // The key must not travel through a proxy, nor credentials from .netrc.
      curl_easy_setopt(curl, CURLOPT_PROXY, "") == CURLE_OK &&
      curl_easy_setopt(curl, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED)) == CURLE_OK &&
      curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
      curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collectBody) == CURLE_OK &&
      curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body) == CURLE_OK;
  if (!configured || curl_easy_perform(curl) != CURLE_OK) return false;

  long status = 0;
  if (curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status != 200) return false;
  if (!isValidUtf8(body) || body.find(kRequiredText) == std::string::npos) return false;

  // Without the final URL nobody can tell where the redirects led.
  char* effectiveURL = nullptr;
  if (curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effectiveURL) != CURLE_OK || effectiveURL == nullptr) return false;
  finalURL.report(finalURL.context, effectiveURL);
  return true;
}

}  // namespace quintark

extern "C" __attribute__((visibility("default"))) void quintark_probe_prepare_v1() {
  curl_global_init(CURL_GLOBAL_DEFAULT);
}

extern "C" __attribute__((visibility("default"))) bool quintark_probe_engine_page_v1(
    const char* url, long timeoutMilliseconds, quintark::PageProbeFinalURL finalURL) {
  return quintark::probeEnginePage(url, std::chrono::milliseconds(timeoutMilliseconds), finalURL);
}
