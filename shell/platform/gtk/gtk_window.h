#pragma once

#include <gtk/gtk.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "shell/platform/gtk/panel_presenter.h"
#include "shell/platform/window.h"

namespace quintark::platform::gtk {

class GtkApp;

// The application window. Its content is a GtkOverlay: every view added is an
// overlay child, stacked in the order added and placed from its frame and
// resizing bits as the container grows or shrinks. Closing it only hides it,
// so every reference to it and its views stays valid.
class GtkAppWindow final : public Window {
 public:
  GtkAppWindow(GtkApp& app, const WindowSetup& setup, std::shared_ptr<PanelPresenter> panels,
               std::filesystem::path webExtensionsDirectory);
  ~GtkAppWindow() override;
  GtkAppWindow(const GtkAppWindow&) = delete;
  GtkAppWindow& operator=(const GtkAppWindow&) = delete;

  void setDelegate(std::weak_ptr<WindowCloseDelegate> delegate) override;
  void center() override;
  void makeKeyAndOrderFront() override;
  Rect containerBounds() const override;
  std::shared_ptr<WebView> addWebView(const WebViewConfiguration& configuration, Rect frame,
                                      unsigned resizing) override;
  std::shared_ptr<Label> addLabel(const LabelSetup& setup) override;
  std::shared_ptr<Button> addButton(const ButtonSetup& setup, std::function<void()> action) override;
  void showAlert(const Alert& alert) override;
  void runOpenPanel(const OpenPanelOptions& options, OpenPanelCompletion completion) override;
  void runSavePanel(const SavePanelOptions& options, SavePanelCompletion completion) override;
  void cancelPanels() override;

  GtkWindow* native() const { return GTK_WINDOW(window_); }

 private:
  struct Placed {
    GtkWidget* widget;
    Rect frame;
    unsigned resizing;
  };
  void place(GtkWidget* widget, Rect frame, unsigned resizing);
  static gboolean onChildPosition(GtkOverlay*, GtkWidget* child, GdkRectangle* allocation, gpointer self);
  static gboolean onCloseRequest(GtkWindow*, gpointer self);
  static void onRealize(GtkWidget* window, gpointer self);

  GtkApp& app_;
  GtkWidget* window_;
  GtkWidget* overlay_;
  GtkWidget* base_;
  Size original_;
  Size minimum_;
  std::vector<Placed> placed_;
  std::weak_ptr<WindowCloseDelegate> delegate_;
  std::shared_ptr<PanelPresenter> panels_;
  std::filesystem::path webExtensionsDirectory_;
  bool dark_ = false;
};

}  // namespace quintark::platform::gtk
