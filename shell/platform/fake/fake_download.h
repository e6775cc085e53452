#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "shell/platform/download.h"
#include "shell/platform/fake/fake_main_thread.h"

namespace quintark::platform::fake {

// A transfer driven by the test. Like the real one it ends exactly once:
// a cancel, or a refused destination, ends it with a cancelled failure that is
// delivered through the main thread's queue.
class FakeDownload final : public Download, public std::enable_shared_from_this<FakeDownload> {
 public:
  explicit FakeDownload(FakeMainThread& mainThread) : mainThread_(mainThread) {}

  void setDelegate(std::weak_ptr<DownloadDelegate> delegate) override { delegate_ = std::move(delegate); }
  void cancel() override;

  std::shared_ptr<DownloadDelegate> delegate() const { return delegate_.lock(); }

  // The web engine asks where to write; the shell's answer lands in `destination`.
  void requestDestination(const std::string& suggestedFilename);
  // A redirect of the transfer; returns the shell's answer (true: follow).
  bool redirect(const std::optional<std::string>& newRequestURL);
  // Writes `bytes` to the destination the shell chose, as the engine's data arriving.
  // False when there is no destination or it cannot be written.
  bool writeData(const std::string& bytes);
  void finish();
  void fail(int code, std::string domain = "FakeDownloadErrorDomain");

  // Whether a cancel ends the transfer (a platform that never reports the end
  // of a cancelled one: false).
  bool endsWhenCancelled = true;
  // Runs just before the end is reported: the web engine's last work in the destination.
  std::function<void()> beforeEnd;

  bool cancelled = false;  // the shell called cancel()
  bool destinationDecided = false;
  std::optional<std::filesystem::path> destination;
  bool ended = false;

 private:
  void endCancelledLater();

  FakeMainThread& mainThread_;
  std::weak_ptr<DownloadDelegate> delegate_;
};

}  // namespace quintark::platform::fake
