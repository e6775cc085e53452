#pragma once

#include <functional>
#include <memory>
#include <string>

#include "shell/platform/geometry.h"
#include "shell/platform/panels.h"
#include "shell/platform/web_view.h"

namespace quintark::platform {

// A non-editable text label in the window's container.
class Label {
 public:
  virtual ~Label() = default;
  virtual void setText(const std::string& text) = 0;
  virtual std::string text() const = 0;
  virtual void setHidden(bool hidden) = 0;
  virtual bool isHidden() const = 0;
};

// A push button in the window's container.
class Button {
 public:
  virtual ~Button() = default;
  virtual void setHidden(bool hidden) = 0;
  virtual bool isHidden() const = 0;
};

struct LabelSetup {
  std::string text;
  double systemFontSize = 13;
  bool centered = false;
  Rect frame;
  unsigned resizing = resizeNone;  // Resizing bits
};

struct ButtonSetup {
  std::string title;
  Rect frame;
  unsigned resizing = resizeNone;
  bool hidden = false;
};

struct WindowSetup {
  Size contentSize;  // also the container's bounds
  std::string title;
  Size minimumSize;
  // The user's stored appearance is dark: the window's own content (the
  // launch screen) is drawn dark from the start.
  bool darkAppearance = false;
  // Titled, closable, miniaturizable and resizable; not released when closed.
};

// Window-level callbacks, on the main thread.
class WindowCloseDelegate {
 public:
  virtual ~WindowCloseDelegate() = default;
  // The user asks to close the window: true lets it close.
  virtual bool windowShouldClose() = 0;
};

// The application's one window with its container view. Views are stacked in
// the order they are added (later ones above). Every sheet is shown on it.
class Window {
 public:
  virtual ~Window() = default;

  virtual void setDelegate(std::weak_ptr<WindowCloseDelegate> delegate) = 0;
  virtual void center() = 0;
  // Makes the window key and brings it to the front.
  virtual void makeKeyAndOrderFront() = 0;

  // The container's bounds (the content size when it was created).
  virtual Rect containerBounds() const = 0;
  // Creates the web view filling `frame` and adds it to the container.
  virtual std::shared_ptr<WebView> addWebView(const WebViewConfiguration& configuration, Rect frame,
                                              unsigned resizing) = 0;
  virtual std::shared_ptr<Label> addLabel(const LabelSetup& setup) = 0;
  // `action` runs on the main thread when the button is pressed.
  virtual std::shared_ptr<Button> addButton(const ButtonSetup& setup, std::function<void()> action) = 0;

  // Sheets. None blocks; completions run later on the main thread, once.
  virtual void showAlert(const Alert& alert) = 0;
  virtual void runOpenPanel(const OpenPanelOptions& options, OpenPanelCompletion completion) = 0;
  virtual void runSavePanel(const SavePanelOptions& options, SavePanelCompletion completion) = 0;
  // Ends every open and save panel still shown as its Cancel button would:
  // each one's completion runs, with absent, before this returns.
  virtual void cancelPanels() = 0;
};

}  // namespace quintark::platform
