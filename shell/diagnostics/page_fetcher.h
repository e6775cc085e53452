#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "shell/diagnostics/page_fetch_abi.h"

namespace quintark {

enum class FetchError {
  clientFailed,      // the client could not set up the session or the request
  invalidUrl,        // a URL the client cannot request
  unreachable,       // nothing accepted the connection
  timedOut,          // the timeout passed before the response was complete
  connectionFailed,  // sending or receiving failed (the peer reset the connection)
  badResponse,       // not one well-formed HTTP/1.x response, cut short, or beyond a limit
};

struct FetchLimits {
  std::size_t maxHeaderBytes;  // every header section of one response together
  std::size_t maxBodyBytes;
};

// The final response to one GET.
struct FetchedResponse {
  int status = 0;
  std::size_t locationCount = 0;  // Location fields
  std::string location;           // the first one's value, blanks around it trimmed
  std::string body;
};

// The HTTP client of the page probe, in a module of the bundle
// (page_fetch_abi.h). Loaded once and kept for the life of the process; a
// copy shares the loaded module.
class PageFetcher {
 public:
  // A session: one client handle whose cookies carry from each get to the
  // next, in memory only.
  class Session {
   public:
    // One GET of `url` over a connection of its own; no redirect is followed.
    std::expected<FetchedResponse, FetchError> get(const std::string& url, std::chrono::milliseconds timeout,
                                                   const FetchLimits& limits);

   private:
    friend class PageFetcher;
    Session(const QuintarkFetchFunctions* functions, QuintarkFetchSession* session)
        : functions_(functions), session_(session, functions->closeSession) {}

    const QuintarkFetchFunctions* functions_;
    std::unique_ptr<QuintarkFetchSession, void (*)(QuintarkFetchSession*)> session_;
  };

  // Loads the module at `file` and runs the client's global set-up: call it on
  // one thread, before any session exists. The error is a sentence that says
  // what is missing.
  static std::expected<PageFetcher, std::string> load(const std::filesystem::path& file);
  // The bundle's module, found from the folder of the running executable
  // (Contents/MacOS -> Contents/Frameworks/libquintark_probe.so).
  static std::expected<PageFetcher, std::string> loadFromBundle();

  // A client given by its functions instead of a loaded module: a scripted
  // one, to drive the probe's own rules.
  static PageFetcher fromFunctions(const QuintarkFetchFunctions* functions) { return PageFetcher(functions); }

  std::expected<Session, FetchError> openSession() const;

 private:
  explicit PageFetcher(const QuintarkFetchFunctions* functions) : functions_(functions) {}

  const QuintarkFetchFunctions* functions_;
};

}  // namespace quintark
