// The page fetch module: libcurl behind the seam of page_fetch_abi.h. It only
// translates; which URL to request and what a response means is decided by
// the page probe in the executable.
#include <curl/curl.h>

#include <string>

#include "shell/diagnostics/page_fetch_abi.h"

struct QuintarkFetchSession {
  CURL* curl = nullptr;
  curl_slist* requestFields = nullptr;
  // The current fetch's limits and what it has received.
  std::size_t maxHeaderBytes = 0;
  std::size_t maxBodyBytes = 0;
  std::size_t headerBytes = 0;
  std::string body;
  std::string location;
};

namespace {

// Every header line of the response (status lines, interim heads and trailers
// included) passes here; beyond the limit the transfer ends.
std::size_t countHeaderLine(char*, std::size_t size, std::size_t count, void* context) noexcept {
  auto& session = *static_cast<QuintarkFetchSession*>(context);
  const std::size_t bytes = size * count;
  if (bytes > session.maxHeaderBytes - session.headerBytes) return CURL_WRITEFUNC_ERROR;
  session.headerBytes += bytes;
  return bytes;
}

std::size_t keepBody(char* data, std::size_t size, std::size_t count, void* context) noexcept {
  auto& session = *static_cast<QuintarkFetchSession*>(context);
  const std::size_t bytes = size * count;
  if (bytes > session.maxBodyBytes - session.body.size()) return CURL_WRITEFUNC_ERROR;
  try {
    session.body.append(data, bytes);
  } catch (...) {
    return CURL_WRITEFUNC_ERROR;
  }
  return bytes;
}

int outcomeOf(CURLcode code) {
  switch (code) {
    case CURLE_OK:
      return QUINTARK_FETCH_OK;
    case CURLE_COULDNT_CONNECT:
      return QUINTARK_FETCH_UNREACHABLE;
    case CURLE_OPERATION_TIMEDOUT:
      return QUINTARK_FETCH_TIMED_OUT;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
      return QUINTARK_FETCH_CONNECTION_FAILED;
    case CURLE_URL_MALFORMAT:
      return QUINTARK_FETCH_INVALID_URL;
    case CURLE_OUT_OF_MEMORY:
    case CURLE_FAILED_INIT:
      return QUINTARK_FETCH_CLIENT_FAILED;
    default:
      // A partial body, nothing at all, HTTP/0.9, a limit passed (a refused
      // write or a length beyond the body limit), a malformed head.
      return QUINTARK_FETCH_BAD_RESPONSE;
  }
}

void closeSession(QuintarkFetchSession* session) {
  if (session == nullptr) return;
  curl_easy_cleanup(session->curl);
  curl_slist_free_all(session->requestFields);
  delete session;
}

bool configure(QuintarkFetchSession& session) {
  CURL* curl = session.curl;
  session.requestFields = curl_slist_append(nullptr, "Connection: close");
  return session.requestFields != nullptr &&
         // The cookie engine, in memory only: nothing is read from or written to disk.
         curl_easy_setopt(curl, CURLOPT_COOKIEFILE, "") == CURLE_OK &&
         // The caller checks each redirect's target before it asks for it.
         curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
         curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http") == CURLE_OK &&
         curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)) == CURLE_OK &&
         // The URL's path is sent exactly as the caller checked it.
         curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L) == CURLE_OK &&
         // The unlock key must not travel through a proxy, nor credentials from .netrc.
         curl_easy_setopt(curl, CURLOPT_PROXY, "") == CURLE_OK &&
         curl_easy_setopt(curl, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED)) == CURLE_OK &&
         curl_easy_setopt(curl, CURLOPT_HTTPHEADER, session.requestFields) == CURLE_OK &&
         curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L) == CURLE_OK &&
         // The session runs on a thread of its own; timeouts must not use signals.
         curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
         curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, countHeaderLine) == CURLE_OK &&
         curl_easy_setopt(curl, CURLOPT_HEADERDATA, &session) == CURLE_OK &&
         curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, keepBody) == CURLE_OK &&
         curl_easy_setopt(curl, CURLOPT_WRITEDATA, &session) == CURLE_OK;
}

QuintarkFetchSession* openSession() {
  QuintarkFetchSession* session = new (std::nothrow) QuintarkFetchSession;
  if (session == nullptr) return nullptr;
  session->curl = curl_easy_init();
  if (session->curl == nullptr || !configure(*session)) {
    closeSession(session);
    return nullptr;
  }
  return session;
}

// The final head's Location fields: how many, and the first one's value.
int readLocation(QuintarkFetchSession& session, QuintarkFetchResponse& response) {
  curl_header* field = nullptr;
  switch (curl_easy_header(session.curl, "Location", 0, CURLH_HEADER, -1, &field)) {
    case CURLHE_OK:
      session.location = field->value;
      response.locationCount = field->amount;
      response.location = session.location.c_str();
      return QUINTARK_FETCH_OK;
    case CURLHE_MISSING:
    case CURLHE_NOHEADERS:
      return QUINTARK_FETCH_OK;
    default:
      return QUINTARK_FETCH_CLIENT_FAILED;
  }
}

int fetchInto(QuintarkFetchSession& session, const QuintarkFetchRequest& request, QuintarkFetchResponse& response) {
  session.maxHeaderBytes = request.maxHeaderBytes;
  session.maxBodyBytes = request.maxBodyBytes;
  session.headerBytes = 0;
  session.body.clear();
  session.location.clear();
  CURL* curl = session.curl;
  const bool configured =
      curl_easy_setopt(curl, CURLOPT_URL, request.url) == CURLE_OK &&
      curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, request.timeoutMilliseconds) == CURLE_OK &&
      // A length beyond the limit ends the transfer before its body.
      curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.maxBodyBytes)) == CURLE_OK;
  if (!configured) return QUINTARK_FETCH_CLIENT_FAILED;
  if (const int outcome = outcomeOf(curl_easy_perform(curl)); outcome != QUINTARK_FETCH_OK) return outcome;

  long status = 0;
  if (curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) return QUINTARK_FETCH_CLIENT_FAILED;
  response.status = static_cast<int>(status);
  response.body = session.body.data();
  response.bodySize = session.body.size();
  return readLocation(session, response);
}

void fetch(QuintarkFetchSession* session, const QuintarkFetchRequest* request, QuintarkFetchResponse* response) {
  *response = {};
  try {
    const int outcome = fetchInto(*session, *request, *response);
    if (outcome != QUINTARK_FETCH_OK) *response = {};
    response->outcome = outcome;
  } catch (...) {
    *response = {};
    response->outcome = QUINTARK_FETCH_CLIENT_FAILED;
  }
}

const QuintarkFetchFunctions kFunctions{openSession, fetch, closeSession};

}  // namespace

extern "C" __attribute__((visibility("default"))) const QuintarkFetchFunctions* quintark_page_fetch_v1() {
  return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK ? &kFunctions : nullptr;
}
