/*
 * Loads the page fetch module at run time and wraps its C function table in PageFetcher and its
 * sessions. load resolves the versioned entry and calls it once to get the table, and openSession
 * asks the module for a session handle. Each get fills a QuintarkFetchRequest and lets the module
 * fetch. It then copies status, Location and body into a FetchedResponse, because the module's
 * pointers die at that session's next fetch.
 */
#include "shell/diagnostics/page_fetcher.h"

#include <dlfcn.h>

#include "shell/common/os.h"

namespace quintark {
namespace {

// The module's outcome, checked as it crosses: a code this side does not know
// is the client's failure.
FetchError fetchErrorOf(int outcome) {
  // QUINTARK_FETCH_CLIENT_FAILED also lands in the default branch; QUINTARK_FETCH_OK never gets
  // here, because get checks for it first.
  switch (outcome) {
    case QUINTARK_FETCH_INVALID_URL:
      return FetchError::invalidUrl;
    case QUINTARK_FETCH_UNREACHABLE:
      return FetchError::unreachable;
    case QUINTARK_FETCH_TIMED_OUT:
      return FetchError::timedOut;
    case QUINTARK_FETCH_CONNECTION_FAILED:
      return FetchError::connectionFailed;
    case QUINTARK_FETCH_BAD_RESPONSE:
      return FetchError::badResponse;
    default:
      return FetchError::clientFailed;
  }
}

std::string loadFailure(std::string_view reason) {
  return "cannot load the page probe module: " + std::string(reason);
}

}  // namespace

std::expected<FetchedResponse, FetchError> PageFetcher::Session::get(const std::string& url,
                                                                     std::chrono::milliseconds timeout,
                                                                     const FetchLimits& limits) {
  const QuintarkFetchRequest request{url.c_str(), static_cast<long>(timeout.count()), limits.maxHeaderBytes,
                                     limits.maxBodyBytes};
  QuintarkFetchResponse response{};
  functions_->fetch(session_.get(), &request, &response);
  if (response.outcome != QUINTARK_FETCH_OK) return std::unexpected(fetchErrorOf(response.outcome));

  FetchedResponse fetched;
  fetched.status = response.status;
  fetched.locationCount = response.locationCount;
  // A null location means the head had no Location field, so fetched.location keeps its default.
  if (response.location != nullptr) fetched.location = response.location;
  if (response.body != nullptr) fetched.body.assign(response.body, response.bodySize);
  return fetched;
}

std::expected<PageFetcher, std::string> PageFetcher::load(const std::filesystem::path& file) {
  // Stays loaded for the life of the process: a session may outlive its caller's wait.
  void* module = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    const char* reason = ::dlerror();
    return std::unexpected(loadFailure(reason ? reason : file.string()));
  }
  const auto entry = reinterpret_cast<PageFetchEntry>(::dlsym(module, kPageFetchEntrySymbol));
  if (entry == nullptr) {
    const char* reason = ::dlerror();
    const std::string failure = loadFailure(reason ? reason : file.string() + ": no " + kPageFetchEntrySymbol);
    ::dlclose(module);
    return std::unexpected(failure);
  }
  const QuintarkFetchFunctions* functions = entry();
  if (functions == nullptr) return std::unexpected(loadFailure(file.string() + ": the HTTP client's set-up failed"));
  return PageFetcher(functions);
}

std::expected<PageFetcher, std::string> PageFetcher::loadFromBundle() {
  const auto executable = os::runningExecutable();
  if (!executable) return std::unexpected(loadFailure("the running executable is unknown"));
  // Two levels up from the executable is the bundle's Contents directory, so
  // Contents/<dir>/<executable> leads to Contents/Frameworks/libquintark_probe.so.
  return load(executable->parent_path().parent_path() / "Frameworks" / kPageFetchModuleFileName);
}

std::expected<PageFetcher::Session, FetchError> PageFetcher::openSession() const {
  QuintarkFetchSession* session = functions_->openSession();
  if (session == nullptr) return std::unexpected(FetchError::clientFailed);
  return Session(functions_, session);
}

}  // namespace quintark
