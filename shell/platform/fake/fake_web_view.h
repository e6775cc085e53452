#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/platform/fake/fake_download.h"
#include "shell/platform/web_view.h"

namespace quintark::platform::fake {

// A web view without a page: records what the shell asked of it and lets the
// test play the page and the web engine (navigations, messages, downloads).
class FakeWebView final : public WebView {
 public:
  struct Evaluation {
    std::string script;
    ScriptCompletion completion;  // empty when the shell asked for no result
    bool answered = false;
  };

  FakeWebView(WebViewConfiguration configuration, Rect frame, unsigned resizing)
      : configuration(std::move(configuration)), frame(frame), resizing(resizing) {}

  void setNavigationDelegate(std::weak_ptr<NavigationDelegate> delegate) override {
    navigationDelegate_ = std::move(delegate);
  }
  void setUIDelegate(std::weak_ptr<UIDelegate> delegate) override { uiDelegate_ = std::move(delegate); }
  void load(const URLRequest& request) override { loads.push_back(request); }
  void evaluateJavaScript(const std::string& script) override;
  void evaluateJavaScript(const std::string& script, ScriptCompletion completion) override;
  std::optional<std::string> currentURL() const override { return url; }
  void setHidden(bool hidden) override { hidden_ = hidden; }
  bool isHidden() const override { return hidden_; }
  void removeScriptMessageHandler(const std::string& name) override { removedHandlers.push_back(name); }
  void takeSnapshotPNG(SnapshotCompletion completion) override { snapshots.push_back(std::move(completion)); }
  void afterNextPaint(std::function<void()> painted) override { paintWaits.push_back(std::move(painted)); }

  // ---- The test plays the page and the engine --------------------------
  std::shared_ptr<NavigationDelegate> navigationDelegate() const { return navigationDelegate_.lock(); }
  std::shared_ptr<UIDelegate> uiDelegate() const { return uiDelegate_.lock(); }

  // Sets the current URL and reports a finished main-frame navigation; then
  // the page draws (paint()) unless the test holds its paints.
  void finishNavigation(std::optional<std::string> documentURL);
  // The page draws a frame: every wait for a paint is answered.
  void paint();
  // Posts a message as the page would: only to a registered, not removed name.
  // False when no handler received it.
  bool postMessage(const std::string& name, nlohmann::json body, FrameInfo frame);
  // An action answered `download` (or a response) becomes a download; the
  // shell's hand-over runs. Returns the download for further driving.
  std::shared_ptr<FakeDownload> downloadFromAction(const NavigationAction& action, FakeMainThread& mainThread);
  std::shared_ptr<FakeDownload> downloadFromResponse(const NavigationResponse& response,
                                                     FakeMainThread& mainThread);
  // The user opens a context menu: the UI delegate's flags, one per item
  // (none without a delegate).
  std::vector<bool> openContextMenu(const ContextMenu& menu);

  // Answers the oldest evaluation that waits for a result.
  void answerScript(ScriptResult result);
  std::size_t unansweredScripts() const;
  // Answers the oldest snapshot request.
  void answerSnapshot(std::optional<std::string> png);

  const WebViewConfiguration configuration;
  const Rect frame;
  const unsigned resizing;
  std::optional<std::string> url;  // what currentURL() answers
  std::vector<URLRequest> loads;
  std::vector<Evaluation> evaluations;
  std::vector<std::string> removedHandlers;
  std::vector<SnapshotCompletion> snapshots;  // unanswered snapshot requests
  std::vector<std::function<void()>> paintWaits;  // unanswered waits for a paint
  bool holdPaints = false;  // the page does not draw by itself after a load

 private:
  std::weak_ptr<NavigationDelegate> navigationDelegate_;
  std::weak_ptr<UIDelegate> uiDelegate_;
  bool hidden_ = false;
};

}  // namespace quintark::platform::fake
