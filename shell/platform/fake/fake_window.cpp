/*
 * Records what the shell builds in the window and plays the user. Each added view is listed by
 * kind in viewOrder. Open and save panels are kept as sheets in the order shown and are never
 * removed, only marked answered as the test answers them oldest first. A user close asks the
 * weakly held close delegate.
 */
#include "shell/platform/fake/fake_window.h"

#include <stdexcept>
#include <utility>

namespace quintark::platform::fake {

std::shared_ptr<WebView> FakeWindow::addWebView(const WebViewConfiguration& configuration, Rect frame,
                                                unsigned resizing) {
  // Each call replaces webView, so only the last web view stays reachable, though viewOrder lists
  // every one.
  webView = std::make_shared<FakeWebView>(configuration, frame, resizing);
  viewOrder.push_back("webView");
  return webView;
}

std::shared_ptr<Label> FakeWindow::addLabel(const LabelSetup& labelSetup) {
  labels.push_back(std::make_shared<FakeLabel>(labelSetup));
  viewOrder.push_back("label");
  return labels.back();
}

std::shared_ptr<Button> FakeWindow::addButton(const ButtonSetup& buttonSetup, std::function<void()> action) {
  buttons.push_back(std::make_shared<FakeButton>(buttonSetup, std::move(action)));
  viewOrder.push_back("button");
  return buttons.back();
}

void FakeWindow::runOpenPanel(const OpenPanelOptions& options, OpenPanelCompletion completion) {
  openPanels.push_back(FakeOpenPanel{options, std::move(completion)});
}

void FakeWindow::runSavePanel(const SavePanelOptions& options, SavePanelCompletion completion) {
  savePanels.push_back(FakeSavePanel{options, std::move(completion)});
}

bool FakeWindow::userClose() {
  std::shared_ptr<WindowCloseDelegate> delegate = delegate_.lock();
  // With no delegate, whether never set or expired, the window closes.
  return !delegate || delegate->windowShouldClose();
}

namespace {

// Returns the first sheet not yet answered, in the order shown. It throws when none waits, so
// answering a panel that was never shown fails the test.
template <typename Sheet>
Sheet& oldestUnanswered(std::vector<Sheet>& sheets) {
  for (Sheet& sheet : sheets)
    if (!sheet.answered) return sheet;
  throw std::logic_error("no panel is waiting for an answer");
}

}  // namespace

void FakeWindow::answerOpenPanel(std::optional<std::vector<std::filesystem::path>> chosen) {
  FakeOpenPanel& panel = oldestUnanswered(openPanels);
  // Marked before the completion runs, so a completion that answers again reaches a newer panel,
  // not this one.
  panel.answered = true;
  // Taken out first: the completion may show another panel (the vector grows), and
  // a closed panel lets go of what its completion holds.
  OpenPanelCompletion completion = std::exchange(panel.completion, nullptr);
  // `panel` may dangle once the completion has grown the vector; nothing reads it after this call.
  completion(std::move(chosen));
}

void FakeWindow::answerSavePanel(std::optional<std::filesystem::path> chosen) {
  FakeSavePanel& panel = oldestUnanswered(savePanels);
  panel.answered = true;
  SavePanelCompletion completion = std::exchange(panel.completion, nullptr);
  completion(std::move(chosen));
}

void FakeWindow::cancelPanels() {
  // Counted first: a completion may show a new panel, which stays open.
  const std::size_t open = unansweredOpenPanels();
  const std::size_t save = unansweredSavePanels();
  // Each pass answers the oldest waiting panel. With A and B waiting, open is 2; if A's completion
  // shows C, the second pass answers B and C stays open. Open panels are all cancelled before save
  // panels.
  for (std::size_t i = 0; i < open; ++i) answerOpenPanel(std::nullopt);
  for (std::size_t i = 0; i < save; ++i) answerSavePanel(std::nullopt);
}

std::size_t FakeWindow::unansweredOpenPanels() const {
  std::size_t count = 0;
  for (const FakeOpenPanel& panel : openPanels) count += panel.answered ? 0 : 1;
  return count;
}

std::size_t FakeWindow::unansweredSavePanels() const {
  std::size_t count = 0;
  for (const FakeSavePanel& panel : savePanels) count += panel.answered ? 0 : 1;
  return count;
}

}  // namespace quintark::platform::fake
