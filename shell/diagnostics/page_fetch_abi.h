#pragma once

#include <cstddef>

// The seam between the shell and its page fetch module
// (Contents/Frameworks/libquintark_probe.so), which holds the HTTP client
// (libcurl) so that only the backend check loads it and what it pulls in.
// Plain C types and functions only: no exception, allocation or standard
// library type of either side crosses. Both sides are built together; the
// entry's name carries the version of this layout.
extern "C" {

// One fetch session: one client handle whose cookies (in memory only) carry
// from each fetch to the next.
struct QuintarkFetchSession;

enum QuintarkFetchOutcome : int {
  QUINTARK_FETCH_OK = 0,
  QUINTARK_FETCH_CLIENT_FAILED = 1,      // the client could not set up the request
  QUINTARK_FETCH_INVALID_URL = 2,        // a URL the client cannot request
  QUINTARK_FETCH_UNREACHABLE = 3,        // nothing accepted the connection
  QUINTARK_FETCH_TIMED_OUT = 4,          // the request's time ran out before its response was complete
  QUINTARK_FETCH_CONNECTION_FAILED = 5,  // sending or receiving failed (the peer reset the connection)
  QUINTARK_FETCH_BAD_RESPONSE = 6,       // not one well-formed HTTP/1.x response, cut short, or beyond a limit
};

// One GET over a connection of its own ("Connection: close"), never
// following a redirect, through no proxy and with no stored credentials.
struct QuintarkFetchRequest {
  const char* url;
  long timeoutMilliseconds;  // from the connect to the response's last byte
  // Every header section of the response together: interim responses, the
  // final head and the chunked trailers.
  std::size_t maxHeaderBytes;
  std::size_t maxBodyBytes;
};

// The final response (interim 1xx responses are skipped). Its pointers stay
// valid until the session's next fetch or its close.
struct QuintarkFetchResponse {
  int outcome;                 // a QuintarkFetchOutcome; the rest is set only for QUINTARK_FETCH_OK
  int status;
  std::size_t locationCount;   // the final head's Location fields
  const char* location;        // the first one's value without the blanks around it; null when none
  const char* body;            // after the transfer coding is undone
  std::size_t bodySize;
};

struct QuintarkFetchFunctions {
  // Null when the client cannot make a session.
  QuintarkFetchSession* (*openSession)();
  void (*fetch)(QuintarkFetchSession* session, const QuintarkFetchRequest* request, QuintarkFetchResponse* response);
  void (*closeSession)(QuintarkFetchSession* session);
};

}  // extern "C"

namespace quintark {

// The module's one entry: runs the client's global set-up and returns its
// functions, or null when that set-up failed. Called on one thread before any
// session exists.
using PageFetchEntry = const QuintarkFetchFunctions* (*)();
inline constexpr const char* kPageFetchEntrySymbol = "quintark_page_fetch_v1";

// The module in the bundle: Contents/Frameworks/libquintark_probe.so.
inline constexpr const char* kPageFetchModuleFileName = "libquintark_probe.so";

}  // namespace quintark
