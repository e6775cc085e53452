/*
 * Wraps one WebKitDownload. The constructor takes a reference and routes three signals back to
 * this object through their user data. The destructor disconnects them, then cancels and releases
 * the download. When WebKit asks for a destination, the delegate may first refuse a changed final
 * URL (only for transfers that follow their own request), then answers through a completion that
 * sets the file or cancels. Failure and finish reports set the flags that make later cancel()
 * calls and late answers do nothing, and a finish after a failure is not passed on as success.
 */
#include "shell/platform/gtk/gtk_download.h"

#include <filesystem>

#include "shell/platform/navigation.h"

namespace quintark::platform::gtk {

DownloadError downloadError(const GError* error) {
  if (!error) return {"", 0};
  // Cancelled by us or the user, or by WebKit itself (a download attribute
  // redirected to another origin, which WebKit then navigates to instead).
  const bool cancelled =
      (error->domain == WEBKIT_DOWNLOAD_ERROR && error->code == WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER) ||
      (error->domain == WEBKIT_NETWORK_ERROR && error->code == WEBKIT_NETWORK_ERROR_CANCELLED);
  // Both kinds of cancellation share kCancelledErrorCode, so a caller can tell a cancellation from
  // a failure without knowing WebKit's domains.
  if (cancelled) return {g_quark_to_string(error->domain), kCancelledErrorCode};
  return {g_quark_to_string(error->domain), error->code};
}

GtkDownload::GtkDownload(WebKitDownload* download, bool followsRequest)
    : download_(WEBKIT_DOWNLOAD(g_object_ref(download))), followsRequest_(followsRequest) {
  // The request URL is kept so onDecideDestination can tell whether the response came from another
  // URL; it stays empty when WebKit gives no request or URI.
  if (WebKitURIRequest* request = webkit_download_get_request(download_)) {
    if (const char* uri = webkit_uri_request_get_uri(request)) requestURL_ = uri;
  }
  g_signal_connect(download_, "decide-destination", G_CALLBACK(onDecideDestination), this);
  g_signal_connect(download_, "failed", G_CALLBACK(onFailed), this);
  g_signal_connect(download_, "finished", G_CALLBACK(onFinished), this);
}

GtkDownload::~GtkDownload() {
  // Disconnecting first keeps the report of this cancellation from reaching a destroyed object;
  // cancel() itself does nothing once the transfer has ended.
  g_signal_handlers_disconnect_by_data(download_, this);
  cancel();
  g_object_unref(download_);
}

void GtkDownload::setDelegate(std::weak_ptr<DownloadDelegate> delegate) { delegate_ = std::move(delegate); }

void GtkDownload::cancel() {
  if (ended_ || cancelRequested_) return;
  cancelRequested_ = true;
  webkit_download_cancel(download_);
}

gboolean GtkDownload::onDecideDestination(WebKitDownload*, gchar* suggestedFilename, gpointer data) {
  auto* self = static_cast<GtkDownload*>(data);
  // The delegate may drop its last reference from inside its callbacks.
  std::shared_ptr<GtkDownload> keep = self->shared_from_this();
  std::shared_ptr<DownloadDelegate> delegate = self->delegate_.lock();
  if (!delegate) {
    self->cancel();
    return TRUE;
  }
  if (self->followsRequest_) {
    WebKitURIResponse* response = webkit_download_get_response(self->download_);
    const char* finalURL = response ? webkit_uri_response_get_uri(response) : nullptr;
    if (finalURL && (!self->requestURL_ || *self->requestURL_ != finalURL)) {
      if (!delegate->willPerformHTTPRedirection(keep, std::string(finalURL))) {
        self->cancel();
        return TRUE;
      }
    }
  }
  // The completion holds only a weak reference, so an answer after the wrapper is gone does
  // nothing; destinationAnswered_ stops a second answer.
  std::weak_ptr<GtkDownload> weak = keep;
  delegate->decideDestination(keep, suggestedFilename ? suggestedFilename : "",
                              [weak](std::optional<std::filesystem::path> destination) {
                                std::shared_ptr<GtkDownload> download = weak.lock();
                                if (!download || download->destinationAnswered_ || download->ended_) return;
                                download->destinationAnswered_ = true;
                                if (!destination) {
                                  download->cancel();
                                  return;
                                }
                                webkit_download_set_destination(download->download_, destination->c_str());
                              });
  // TRUE on every path: WebKit waits for a destination or a cancellation from here.
  return TRUE;
}

void GtkDownload::onFailed(WebKitDownload*, GError* error, gpointer data) {
  auto* self = static_cast<GtkDownload*>(data);
  std::shared_ptr<GtkDownload> keep = self->shared_from_this();
  self->failed_ = true;
  self->ended_ = true;
  if (auto delegate = self->delegate_.lock()) delegate->downloadDidFail(keep, downloadError(error));
}

void GtkDownload::onFinished(WebKitDownload*, gpointer data) {
  auto* self = static_cast<GtkDownload*>(data);
  std::shared_ptr<GtkDownload> keep = self->shared_from_this();
  // failed_ is read before ended_ is set: a failed transfer also reports finished, and that report
  // must not reach the delegate as a success.
  const bool succeeded = !self->failed_;
  self->ended_ = true;
  if (!succeeded) return;
  if (auto delegate = self->delegate_.lock()) delegate->downloadDidFinish(keep);
}

}  // namespace quintark::platform::gtk
