// Quit approval and shutdown: the page is asked whether a firmware operation
// runs before the application may terminate.
#include "shell/export/export_files.h"
#include "shell/window/page_bridge.h"
#include "shell/window/window_delegate.h"

namespace quintark {

using namespace platform;

namespace {

// A page without the function counts as busy: it can never be quit while the engine runs.
constexpr const char* kFirmwareOperationQuery =
    "typeof window.QuintarkHasActiveFirmwareOperation==='function'"
    "?Boolean(window.QuintarkHasActiveFirmwareOperation()):true";
constexpr double kCloseCheckSeconds = 4;
constexpr double kEngineStopWaitSeconds = 10;
// How long termination waits for the web engine to report the end of the
// downloads it cancelled.
constexpr double kDownloadEndWaitSeconds = 5;
constexpr const char* kQuitRefusedText = "Дождитесь завершения операции с iPhone, прежде чем закрывать Quintark.";

}  // namespace

bool WindowDelegate::applicationShouldTerminateAfterLastWindowClosed() { return true; }

bool WindowDelegate::windowShouldClose() {
  if (quitApproved_) return true;
  // The window stays until the quit is approved; it then closes with the application.
  platform_.application().terminate();
  return false;
}

TerminateReply WindowDelegate::applicationShouldTerminate() {
  // Whoever asks to quit is done with any open panel: it ends as cancelled,
  // so that neither it nor the quit's own alert waits behind the other.
  if (window_) window_->cancelPanels();
  if (quitApproved_) return TerminateReply::now;
  if (!everLoaded_) return TerminateReply::now;  // no page was ever shown
  if (!engineRunning()) return TerminateReply::now;
  if (closeCheckPending_) return TerminateReply::cancel;  // the check under way decides

  closeCheckPending_ = true;
  // The page's answer and the time limit race; whichever comes first decides, once.
  auto decided = std::make_shared<bool>(false);
  std::weak_ptr<WindowDelegate> weak = weak_from_this();
  webView_->evaluateJavaScript(kFirmwareOperationQuery, [weak, decided](ScriptResult result) {
    bool active = !result || !result->is_boolean() || result->get<bool>();
    if (std::shared_ptr<WindowDelegate> self = weak.lock()) self->decideCloseCheck(decided, active);
  });
  platform_.mainThread().dispatchAfter(kCloseCheckSeconds, [weak, decided] {
    if (std::shared_ptr<WindowDelegate> self = weak.lock()) self->decideCloseCheck(decided, true);
  });
  return TerminateReply::later;
}

void WindowDelegate::decideCloseCheck(const std::shared_ptr<bool>& decided, bool active) {
  if (*decided) return;
  *decided = true;
  closeCheckPending_ = false;
  // The system ended the application meanwhile: nothing is left to refuse.
  if (closing_) return;
  if (active) {
    platform_.application().replyToApplicationShouldTerminate(false);
    if (window_) window_->showAlert(Alert{"Quintark", kQuitRefusedText, {"OK"}});
    return;
  }
  quitApproved_ = true;
  platform_.application().replyToApplicationShouldTerminate(true);
}

void WindowDelegate::applicationWillTerminate() {
  closing_ = true;
  // Copied first: a platform may report a cancelled download at once, which
  // removes it from the table.
  auto inFlight = downloads_;
  for (auto& [id, download] : inFlight) download->cancel();
  // A cancelled transfer is still at work in its staging folder until the
  // platform reports its end (the failure callback then removes the folder):
  // removed earlier, the folder can be left behind, empty, when the web
  // engine adds a file during the removal and deletes it afterwards.
  platform_.mainThread().waitFor([this] { return downloads_.empty(); }, kDownloadEndWaitSeconds);
  // What has not ended by then is removed anyway; a folder still left behind
  // goes with the next export to its folder, its owner being gone by then.
  for (auto& [id, pending] : exports_) removeStagingDirectory(pending.directory);
  if (webView_) {
    for (const char* name : {kChooseFirmwareMessage, kThemeChangedMessage, kInstallUpdateMessage})
      webView_->removeScriptMessageHandler(name);
  }
  engine_->stop();
  engine_->waitForStop(kEngineStopWaitSeconds);
}

}  // namespace quintark
