#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quintark::platform {

class DownloadDelegate;

struct DownloadError {
  std::string domain;
  int code = 0;  // kCancelledErrorCode (navigation.h) when cancelled
};

// One transfer of the web view. Its identity is the object's address.
class Download {
 public:
  virtual ~Download() = default;

  // The receiver of this download's callbacks from now on; none before.
  virtual void setDelegate(std::weak_ptr<DownloadDelegate> delegate) = 0;
  // Stops the transfer and discards any resume data. The platform still
  // reports the end through didFail (with kCancelledErrorCode).
  virtual void cancel() = 0;
};

// The destination of a download: the file the platform writes to, or absent to refuse it.
using DestinationCompletion = std::function<void(std::optional<std::filesystem::path>)>;

// Callbacks of one download, on the main thread. Every download that has a
// delegate ends with exactly one of downloadDidFinish or downloadDidFail:
// a cancel, or a destination answered with absent, ends it with
// downloadDidFail and kCancelledErrorCode (never with a finish as well).
class DownloadDelegate {
 public:
  virtual ~DownloadDelegate() = default;

  // Asks where to write. `completion` may be called later (after a panel) but
  // exactly once; the transfer waits until then.
  virtual void decideDestination(std::shared_ptr<Download> download, const std::string& suggestedFilename,
                                 DestinationCompletion completion) = 0;
  // A redirect of the transfer to `newRequestURL`: true to follow it, false
  // to cancel it (the download then fails). A platform without a per-hop hook
  // asks at least for the final URL before it asks for a destination.
  virtual bool willPerformHTTPRedirection(std::shared_ptr<Download> download,
                                          const std::optional<std::string>& newRequestURL) = 0;
  // All data has been written to the destination.
  virtual void downloadDidFinish(std::shared_ptr<Download> download) = 0;
  // The transfer ended without success; the destination may hold partial data.
  virtual void downloadDidFail(std::shared_ptr<Download> download, const DownloadError& error) = 0;
};

}  // namespace quintark::platform
