#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/platform/panels.h"

namespace quintark::platform {

class Download;

// The platform's error code for a cancelled load or transfer. Implementations
// map their own "cancelled" errors to it.
inline constexpr int kCancelledErrorCode = -999;

enum class NavigationPolicy { cancel = 0, allow = 1, download = 2 };

// Only link activation matters to the policy; every other type is alike.
enum class NavigationType { linkActivated, other };

// A frame as it was when it started a navigation, posted a message or asked for a panel.
struct FrameInfo {
  bool isMainFrame = false;
  // The URL of the frame's current request (its document's URL); absent when unknown.
  std::optional<std::string> requestURL;

  friend bool operator==(const FrameInfo&, const FrameInfo&) = default;
};

struct NavigationAction {
  std::optional<std::string> requestURL;
  NavigationType type = NavigationType::other;
  // The frame whose document started the navigation. Absent when the platform
  // cannot tell; the policy then treats the source as untrusted.
  std::optional<FrameInfo> sourceFrame;
  // True for a link with a `download` attribute.
  bool shouldPerformDownload = false;

  friend bool operator==(const NavigationAction&, const NavigationAction&) = default;
};

struct NavigationResponse {
  std::optional<std::string> url;
  bool isHTTP = false;
  // The "Content-Disposition" header's value, only for HTTP responses that carry one.
  std::optional<std::string> contentDisposition;
  // The web view can show the response's MIME type.
  bool canShowMIMEType = false;
  // The HTTP status code, only for HTTP responses.
  std::optional<int> httpStatus;
  // The response is the main frame's document (not a sub-frame's, not a resource's).
  bool mainFrameDocument = false;

  friend bool operator==(const NavigationResponse&, const NavigationResponse&) = default;
};

struct NavigationError {
  std::string domain;
  int code = 0;  // kCancelledErrorCode for a cancelled load
  // The load was stopped by the view's own policy answer (a cancelled
  // redirect or response of the main frame's load), not by a failure to load.
  bool interruptedByPolicy = false;
};

// A message the page posted to one of the registered handler names.
struct ScriptMessage {
  std::string name;
  // The page's value: object, string, boolean... (null for no value).
  nlohmann::json body;
  FrameInfo frame;  // the frame that posted it
};

// Navigation callbacks of the web view, on the main thread.
class NavigationDelegate {
 public:
  virtual ~NavigationDelegate() = default;

  // Answered synchronously, exactly once per navigation.
  virtual NavigationPolicy decidePolicyForNavigationAction(const NavigationAction& action) = 0;
  virtual NavigationPolicy decidePolicyForNavigationResponse(const NavigationResponse& response) = 0;
  // A main-frame navigation finished loading.
  virtual void didFinishNavigation() = 0;
  // A navigation failed before it was committed. A load that stopped because
  // it became a download is not a failure and is not reported.
  virtual void didFailProvisionalNavigation(const NavigationError& error) = 0;
  virtual void webContentProcessDidTerminate() = 0;
  // An action or a response that was answered with `download` became this download.
  // The download has no delegate until the receiver sets one.
  virtual void navigationActionDidBecomeDownload(const NavigationAction& action,
                                                 std::shared_ptr<Download> download) = 0;
  virtual void navigationResponseDidBecomeDownload(const NavigationResponse& response,
                                                   std::shared_ptr<Download> download) = 0;
};

struct OpenPanelParameters {
  bool allowsMultipleSelection = false;
};

// What a context menu item does, as far as the window's rules tell items
// apart; every other item (copy, paste, reload...) is `other`.
enum class ContextMenuItem {
  openLink,             // opens the link in this view
  openLinkInNewWindow,  // asks for a new window for the link
  downloadLink,         // fetches the link's target to disk
  openInNewWindow,      // an image, a frame, a video or an audio in a new window
  downloadToDisk,       // an image, a video or an audio to disk
  separator,
  other,
};

// A context menu the web view is about to show.
struct ContextMenu {
  // The link under the pointer, if any.
  std::optional<std::string> linkURL;
  // The frame whose document holds that link; absent when the platform cannot tell.
  std::optional<FrameInfo> linkFrame;
  // The items the web view offers, in order.
  std::vector<ContextMenuItem> items;

  friend bool operator==(const ContextMenu&, const ContextMenu&) = default;
};

// UI callbacks of the web view, on the main thread.
class UIDelegate {
 public:
  virtual ~UIDelegate() = default;

  // The page asks for a new window. No web view is ever created for it.
  virtual void createWebView(const NavigationAction& action) = 0;
  // A file input of the page. `completion` must be called exactly once, with
  // the chosen files or with absent (nothing chosen).
  virtual void runOpenPanel(const OpenPanelParameters& parameters, const FrameInfo& initiatingFrame,
                            OpenPanelCompletion completion) = 0;
  // Which items of a context menu about to be shown stay: one flag per item,
  // in order (a missing flag removes its item). A menu left with no item is
  // not shown at all.
  virtual std::vector<bool> decideContextMenu(const ContextMenu& menu) = 0;
};

// Receives the page's messages for the names registered in the web view's configuration.
class ScriptMessageHandler {
 public:
  virtual ~ScriptMessageHandler() = default;

  virtual void didReceiveScriptMessage(const ScriptMessage& message) = 0;
};

}  // namespace quintark::platform
