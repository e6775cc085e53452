#pragma once

#include <webkit/webkit.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "shell/platform/gtk/activation_hints.h"
#include "shell/platform/gtk/context_menu.h"
#include "shell/platform/gtk/download_decisions.h"
#include "shell/platform/web_view.h"

namespace quintark::platform::gtk {

class GtkDownload;

// The web view: a WebKitWebView with its own web context (which loads the
// shell's web process extension) and network session.
class GtkWebView final : public WebView, public std::enable_shared_from_this<GtkWebView> {
 public:
  GtkWebView(const WebViewConfiguration& configuration, const std::filesystem::path& webExtensionsDirectory);
  ~GtkWebView() override;
  GtkWebView(const GtkWebView&) = delete;
  GtkWebView& operator=(const GtkWebView&) = delete;

  void setNavigationDelegate(std::weak_ptr<NavigationDelegate> delegate) override;
  void setUIDelegate(std::weak_ptr<UIDelegate> delegate) override;
  void load(const URLRequest& request) override;
  void evaluateJavaScript(const std::string& script) override;
  void evaluateJavaScript(const std::string& script, ScriptCompletion completion) override;
  std::optional<std::string> currentURL() const override;
  void setHidden(bool hidden) override;
  bool isHidden() const override;
  void removeScriptMessageHandler(const std::string& name) override;
  void takeSnapshotPNG(SnapshotCompletion completion) override;
  void afterNextPaint(std::function<void()> painted) override;

  WebKitWebView* native() const { return view_; }

 private:
  static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer);
  static void onLoadChanged(WebKitWebView*, WebKitLoadEvent, gpointer);
  static gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer);
  static void onWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer);
  static GtkWidget* onCreate(WebKitWebView*, WebKitNavigationAction*, gpointer);
  static gboolean onRunFileChooser(WebKitWebView*, WebKitFileChooserRequest*, gpointer);
  static gboolean onUserMessage(WebKitWebView*, WebKitUserMessage*, gpointer);
  static void onDownloadStarted(WebKitNetworkSession*, WebKitDownload*, gpointer);
  static gboolean onContextMenu(WebKitWebView*, WebKitContextMenu*, WebKitHitTestResult*, gpointer);
  static void onContextMenuDismissed(WebKitWebView*, gpointer);

  NavigationAction describe(WebKitNavigationAction* action, bool keepHint);
  NavigationResponse describe(WebKitResponsePolicyDecision* decision) const;
  void decideAction(NavigationDelegate& delegate, WebKitPolicyDecision* decision, WebKitNavigationAction* action,
                    bool newWindow);
  void decideResponse(NavigationDelegate& delegate, WebKitPolicyDecision* decision);
  void receiveScriptMessage(ScriptMessage message);

  WebKitWebView* view_ = nullptr;
  WebKitNetworkSession* session_ = nullptr;
  std::weak_ptr<NavigationDelegate> navigationDelegate_;
  std::weak_ptr<UIDelegate> uiDelegate_;
  std::weak_ptr<ScriptMessageHandler> messageHandler_;
  std::set<std::string> messageHandlerNames_;

  ActivationHints hints_;
  DownloadDecisions downloadDecisions_;
  // The last link activation decided: redirect hops reach the policy without
  // a hint of their own (and without a link to the hop before), and keep the
  // source of the activation that started them.
  struct DecidedLink {
    NavigationAction action;
    std::chrono::steady_clock::time_point decided;
  };
  std::optional<DecidedLink> lastLinkAction_;
  ContextMenuLink menuLink_;
  // WebKit follows a failed load with a "finished" event; it is not a finished navigation.
  bool skipNextFinish_ = false;

  // WebKitGTK has no per-request timeout: a load started by load() that has
  // not committed (nor been redirected) within its timeout is stopped and
  // reported as timed out rather than cancelled.
  void startLoadTimer();
  void stopLoadTimer();
  double loadTimeoutSeconds_ = 0;
  guint loadTimer_ = 0;
  bool loadTimedOut_ = false;
};

}  // namespace quintark::platform::gtk
