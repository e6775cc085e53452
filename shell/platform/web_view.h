#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/platform/geometry.h"
#include "shell/platform/navigation.h"

namespace quintark::platform {

struct UserScript {
  std::string source;
  bool atDocumentStart = true;  // else at document end
  bool mainFrameOnly = true;

  friend bool operator==(const UserScript&, const UserScript&) = default;
};

// Made before the web view is created; fixed for its life.
struct WebViewConfiguration {
  // In-memory website data: cookies, local storage and caches vanish at quit.
  bool nonPersistentDataStore = true;
  bool scriptsCanOpenWindowsAutomatically = false;
  // Names under which the page may post messages, in registration order, all
  // delivered to `messageHandler`.
  std::vector<std::string> messageHandlerNames;
  std::weak_ptr<ScriptMessageHandler> messageHandler;
  std::vector<UserScript> userScripts;
};

struct URLRequest {
  std::string url;
  double timeoutSeconds = 60;  // default cache policy
};

struct ScriptError {
  std::string domain;
  int code = 0;
  std::string message;
};

// What a script evaluated to: its value as JSON (a boolean stays a boolean;
// undefined is null), or the error it raised or that prevented a result.
using ScriptResult = std::expected<nlohmann::json, ScriptError>;
using ScriptCompletion = std::function<void(ScriptResult)>;

// PNG bytes of the visible web view, or absent when no image could be taken.
using SnapshotCompletion = std::function<void(std::optional<std::string>)>;

// The web view inside the window; every call on the main thread.
class WebView {
 public:
  virtual ~WebView() = default;

  virtual void setNavigationDelegate(std::weak_ptr<NavigationDelegate> delegate) = 0;
  virtual void setUIDelegate(std::weak_ptr<UIDelegate> delegate) = 0;

  virtual void load(const URLRequest& request) = 0;
  // Runs a script in the main frame's page world; the result and any error are dropped.
  virtual void evaluateJavaScript(const std::string& script) = 0;
  // As above; `completion` runs once on the main thread with the result,
  // always after this call has returned (never from inside it).
  virtual void evaluateJavaScript(const std::string& script, ScriptCompletion completion) = 0;
  // The URL of the main frame's current document; absent when none.
  virtual std::optional<std::string> currentURL() const = 0;

  virtual void setHidden(bool hidden) = 0;
  virtual bool isHidden() const = 0;
  // Runs `painted` once, on the main thread and never from inside this call,
  // when the page has drawn a frame after this call, also while the view is
  // hidden (it is then drawn unseen). A page that cannot be asked (a script
  // error) counts as drawn; one that never draws (a window off screen) never
  // answers, so the caller must not wait for it alone.
  virtual void afterNextPaint(std::function<void()> painted) = 0;

  // Unregisters one of the configuration's message handler names.
  virtual void removeScriptMessageHandler(const std::string& name) = 0;
  virtual void takeSnapshotPNG(SnapshotCompletion completion) = 0;
};

}  // namespace quintark::platform
