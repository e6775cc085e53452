/*
 * Records what the shell asks of the web view and lets the test answer it later. Script
 * evaluations, snapshot requests and paint waits are queued, and the test answers them oldest
 * first. Page and engine events from the test (finished navigations, messages, downloads, context
 * menus) go to the delegates, which are held weakly and locked for each event. When a delegate has
 * expired, the event reaches no one. Evaluations are never removed, only marked answered, so
 * `evaluations` keeps every script the shell ran, in order.
 */
#include "shell/platform/fake/fake_web_view.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace quintark::platform::fake {

// Stored as already answered, so answerScript skips it and unansweredScripts does not count it.
void FakeWebView::evaluateJavaScript(const std::string& script) {
  evaluations.push_back(Evaluation{script, nullptr, true});
}

void FakeWebView::evaluateJavaScript(const std::string& script, ScriptCompletion completion) {
  evaluations.push_back(Evaluation{script, std::move(completion), false});
}

void FakeWebView::finishNavigation(std::optional<std::string> documentURL) {
  // Set before the delegate runs, so a delegate that calls currentURL() sees the new document.
  url = std::move(documentURL);
  if (std::shared_ptr<NavigationDelegate> delegate = navigationDelegate()) delegate->didFinishNavigation();
  if (!holdPaints) paint();
}

void FakeWebView::paint() {
  // std::exchange empties paintWaits before any callback runs. A callback that calls
  // afterNextPaint therefore waits for the next paint, not this one, and the loop never walks a
  // vector that is growing.
  for (std::function<void()>& painted : std::exchange(paintWaits, {})) painted();
}

bool FakeWebView::postMessage(const std::string& name, nlohmann::json body, FrameInfo frame) {
  const std::vector<std::string>& names = configuration.messageHandlerNames;
  if (std::find(names.begin(), names.end(), name) == names.end()) return false;
  // Removal is recorded only in removedHandlers and configuration stays as it is, so both checks
  // are needed.
  if (std::find(removedHandlers.begin(), removedHandlers.end(), name) != removedHandlers.end()) return false;
  std::shared_ptr<ScriptMessageHandler> handler = configuration.messageHandler.lock();
  // The handler is held weakly; once it is gone the message is dropped and the test sees false.
  if (!handler) return false;
  handler->didReceiveScriptMessage(ScriptMessage{name, std::move(body), std::move(frame)});
  return true;
}

std::shared_ptr<FakeDownload> FakeWebView::downloadFromAction(const NavigationAction& action,
                                                              FakeMainThread& mainThread) {
  // The download is created and returned even without a delegate, so the test can still drive it.
  auto download = std::make_shared<FakeDownload>(mainThread);
  if (std::shared_ptr<NavigationDelegate> delegate = navigationDelegate())
    delegate->navigationActionDidBecomeDownload(action, download);
  return download;
}

std::shared_ptr<FakeDownload> FakeWebView::downloadFromResponse(const NavigationResponse& response,
                                                                FakeMainThread& mainThread) {
  auto download = std::make_shared<FakeDownload>(mainThread);
  if (std::shared_ptr<NavigationDelegate> delegate = navigationDelegate())
    delegate->navigationResponseDidBecomeDownload(response, download);
  return download;
}

std::vector<bool> FakeWebView::openContextMenu(const ContextMenu& menu) {
  std::shared_ptr<UIDelegate> delegate = uiDelegate();
  return delegate ? delegate->decideContextMenu(menu) : std::vector<bool>{};
}

void FakeWebView::answerScript(ScriptResult result) {
  // Scans from the oldest; fire-and-forget evaluations are already answered, so only ones with a
  // completion match.
  for (Evaluation& evaluation : evaluations) {
    if (evaluation.answered) continue;
    evaluation.answered = true;
    // Marked answered and emptied before the call, so a completion that evaluates another script
    // queues it behind. Nothing touches `evaluation` after the call, which matters if the vector
    // has reallocated.
    ScriptCompletion completion = std::exchange(evaluation.completion, nullptr);
    completion(std::move(result));
    return;
  }
  // Reached when nothing waits, so a test that answers too often fails loudly.
  throw std::logic_error("no script is waiting for a result");
}

std::size_t FakeWebView::unansweredScripts() const {
  return static_cast<std::size_t>(
      std::count_if(evaluations.begin(), evaluations.end(), [](const Evaluation& e) { return !e.answered; }));
}

void FakeWebView::answerSnapshot(std::optional<std::string> png) {
  if (snapshots.empty()) throw std::logic_error("no snapshot is waiting");
  SnapshotCompletion completion = std::move(snapshots.front());
  // Removed before the call, so a completion that asks for another snapshot is queued behind the
  // others rather than answered by this result.
  snapshots.erase(snapshots.begin());
  completion(std::move(png));
}

}  // namespace quintark::platform::fake
