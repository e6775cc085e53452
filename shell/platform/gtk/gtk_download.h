#pragma once

#include <webkit/webkit.h>

#include <memory>
#include <optional>
#include <string>

#include "shell/platform/download.h"

namespace quintark::platform::gtk {

// Maps a WebKit download error to the interface's: a cancellation is
// kCancelledErrorCode.
DownloadError downloadError(const GError* error);

// One WebKitDownload. It writes nothing until its delegate has given a
// destination; without a delegate, or once this object is gone before the
// transfer ended, the transfer is cancelled (WebKit would otherwise pick a
// destination of its own).
class GtkDownload final : public Download, public std::enable_shared_from_this<GtkDownload> {
 public:
  // `followsRequest`: the transfer was started from a navigation action and
  // fetches its request itself, so redirects of that request are put to the
  // delegate. WebKitGTK has no hook per redirect hop; the final URL is put to
  // it once the response is known, before any byte is written.
  GtkDownload(WebKitDownload* download, bool followsRequest);
  ~GtkDownload() override;
  GtkDownload(const GtkDownload&) = delete;
  GtkDownload& operator=(const GtkDownload&) = delete;

  void setDelegate(std::weak_ptr<DownloadDelegate> delegate) override;
  // Stops the transfer once; later calls do nothing.
  void cancel() override;

  WebKitDownload* native() const { return download_; }

 private:
  static gboolean onDecideDestination(WebKitDownload*, gchar* suggestedFilename, gpointer self);
  static void onFailed(WebKitDownload*, GError* error, gpointer self);
  static void onFinished(WebKitDownload*, gpointer self);

  WebKitDownload* download_;
  std::weak_ptr<DownloadDelegate> delegate_;
  bool followsRequest_;
  std::optional<std::string> requestURL_;
  bool destinationAnswered_ = false;
  // WebKit reports a cancellation later; a second cancel before that report
  // makes it crash (as a download refused inside "download-started", then
  // dropped, once did).
  bool cancelRequested_ = false;
  bool failed_ = false;
  bool ended_ = false;
};

}  // namespace quintark::platform::gtk
