/*
 * A download driven by the test: the test calls requestDestination, redirect, writeData, finish or
 * fail, each passed on to the delegate, while cancel and a refused destination queue a cancelled
 * failure on the fake main thread; the ended flag lets only the first end reach the delegate.
 */
#include "shell/platform/fake/fake_download.h"

#include <fstream>

#include "shell/platform/navigation.h"

namespace quintark::platform::fake {

void FakeDownload::cancel() {
  // A second cancel, or one after the end, queues nothing.
  if (cancelled || ended) return;
  cancelled = true;
  // With endsWhenCancelled false the download stays open, like a platform that never reports the
  // end of a cancelled transfer.
  if (endsWhenCancelled) endCancelledLater();
}

void FakeDownload::endCancelledLater() {
  std::weak_ptr<FakeDownload> weak = weak_from_this();
  // The weak capture lets the download be destroyed before the queue runs, and fail still ignores
  // the call if finish came first.
  mainThread_.dispatch([weak] {
    if (std::shared_ptr<FakeDownload> self = weak.lock()) self->fail(kCancelledErrorCode, "cancelled");
  });
}

void FakeDownload::requestDestination(const std::string& suggestedFilename) {
  std::shared_ptr<DownloadDelegate> delegate = delegate_.lock();
  if (!delegate) return;
  std::weak_ptr<FakeDownload> weak = weak_from_this();
  delegate->decideDestination(shared_from_this(), suggestedFilename,
                              [weak](std::optional<std::filesystem::path> chosen) {
                                std::shared_ptr<FakeDownload> self = weak.lock();
                                if (!self) return;
                                self->destinationDecided = true;
                                self->destination = chosen;
                                // destinationDecided is set even for a refusal, so a test can tell
                                // a refused destination from an unanswered one.
                                if (!chosen) self->endCancelledLater();  // the platform ends a refused download
                              });
}

bool FakeDownload::redirect(const std::optional<std::string>& newRequestURL) {
  std::shared_ptr<DownloadDelegate> delegate = delegate_.lock();
  return delegate && delegate->willPerformHTTPRedirection(shared_from_this(), newRequestURL);
}

bool FakeDownload::writeData(const std::string& bytes) {
  if (!destination) return false;
  // Append mode, so successive calls build the file up; a failed flush returns false.
  std::ofstream out(*destination, std::ios::binary | std::ios::app);
  out << bytes;
  return static_cast<bool>(out.flush());
}

void FakeDownload::finish() {
  if (ended) return;
  // beforeEnd runs before ended is set and before the delegate hears, so its writes land ahead of
  // the reported end.
  if (beforeEnd) beforeEnd();
  ended = true;
  if (std::shared_ptr<DownloadDelegate> delegate = delegate_.lock()) delegate->downloadDidFinish(shared_from_this());
}

void FakeDownload::fail(int code, std::string domain) {
  if (ended) return;
  if (beforeEnd) beforeEnd();
  ended = true;
  if (std::shared_ptr<DownloadDelegate> delegate = delegate_.lock())
    delegate->downloadDidFail(shared_from_this(), DownloadError{std::move(domain), code});
}

}  // namespace quintark::platform::fake
