#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/platform/fake/fake_web_view.h"
#include "shell/platform/window.h"

namespace quintark::platform::fake {

class FakeLabel final : public Label {
 public:
  explicit FakeLabel(LabelSetup setup) : setup(std::move(setup)), text_(this->setup.text) {}
  void setText(const std::string& text) override { text_ = text; }
  std::string text() const override { return text_; }
  void setHidden(bool hidden) override { hidden_ = hidden; }
  bool isHidden() const override { return hidden_; }

  const LabelSetup setup;

 private:
  std::string text_;
  bool hidden_ = false;
};

class FakeButton final : public Button {
 public:
  FakeButton(ButtonSetup setup, std::function<void()> action)
      : setup(std::move(setup)), action_(std::move(action)), hidden_(this->setup.hidden) {}
  void setHidden(bool hidden) override { hidden_ = hidden; }
  bool isHidden() const override { return hidden_; }
  // The user presses the button (whether or not it is visible: tests decide).
  void press() const {
    if (action_) action_();
  }

  const ButtonSetup setup;

 private:
  std::function<void()> action_;
  bool hidden_;
};

// A panel shown as a sheet, waiting for the test's answer.
template <typename Options, typename Completion>
struct FakeSheet {
  Options options;
  Completion completion;
  bool answered = false;
};
using FakeOpenPanel = FakeSheet<OpenPanelOptions, OpenPanelCompletion>;
using FakeSavePanel = FakeSheet<SavePanelOptions, SavePanelCompletion>;

class FakeWindow final : public Window {
 public:
  explicit FakeWindow(WindowSetup setup) : setup(std::move(setup)) {}

  void setDelegate(std::weak_ptr<WindowCloseDelegate> delegate) override { delegate_ = std::move(delegate); }
  void center() override { centered = true; }
  void makeKeyAndOrderFront() override { ++broughtToFront; }
  Rect containerBounds() const override { return Rect{0, 0, setup.contentSize.width, setup.contentSize.height}; }
  std::shared_ptr<WebView> addWebView(const WebViewConfiguration& configuration, Rect frame,
                                      unsigned resizing) override;
  std::shared_ptr<Label> addLabel(const LabelSetup& setup) override;
  std::shared_ptr<Button> addButton(const ButtonSetup& setup, std::function<void()> action) override;
  void showAlert(const Alert& alert) override { alerts.push_back(alert); }
  void runOpenPanel(const OpenPanelOptions& options, OpenPanelCompletion completion) override;
  void runSavePanel(const SavePanelOptions& options, SavePanelCompletion completion) override;
  void cancelPanels() override;

  // The user clicks the close button: asks the delegate; true closes the window.
  bool userClose();

  // Answers the oldest unanswered panel: files chosen with OK, or absent for Cancel.
  void answerOpenPanel(std::optional<std::vector<std::filesystem::path>> chosen);
  void answerSavePanel(std::optional<std::filesystem::path> chosen);
  std::size_t unansweredOpenPanels() const;
  std::size_t unansweredSavePanels() const;

  const WindowSetup setup;
  bool centered = false;
  int broughtToFront = 0;
  std::vector<Alert> alerts;
  std::vector<FakeOpenPanel> openPanels;  // every open panel shown, in order
  std::vector<FakeSavePanel> savePanels;  // every save panel shown, in order
  // Views in the order added (the last is on top).
  std::shared_ptr<FakeWebView> webView;
  std::vector<std::shared_ptr<FakeLabel>> labels;
  std::vector<std::shared_ptr<FakeButton>> buttons;
  std::vector<std::string> viewOrder;  // "webView", "label", "button"

 private:
  std::weak_ptr<WindowCloseDelegate> delegate_;
};

}  // namespace quintark::platform::fake
