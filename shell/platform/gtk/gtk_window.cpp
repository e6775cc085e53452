/*
 * Builds the application window on GTK 4 and adds web views, labels and buttons to it as children
 * of one GtkOverlay. Each added widget is recorded in placed_ with its frame and resizing bits,
 * and the overlay's get-child-position signal has onChildPosition recompute its allocation from
 * the original content size and the overlay's current size. The realize handler sets the final
 * default size once the menu bar can be measured, then lowers the base box to the minimum size.
 * Closing asks the delegate, hides the window and tells the application on a later idle pass;
 * alerts and file panels use this window as their parent.
 */
#include "shell/platform/gtk/gtk_window.h"

#include <algorithm>
#include <cmath>

#include "shell/platform/gtk/autoresizing.h"
#include "shell/platform/gtk/dialog_shortcuts.h"
#include "shell/platform/gtk/gtk_application.h"
#include "shell/platform/gtk/gtk_web_view.h"

namespace quintark::platform::gtk {

namespace {

class GtkTextLabel final : public Label {
 public:
  // Holds its own reference to the widget, dropped in the destructor, so the wrapper's calls stay
  // valid for as long as the wrapper lives.
  explicit GtkTextLabel(GtkWidget* label) : label_(GTK_WIDGET(g_object_ref(label))) {}
  ~GtkTextLabel() override { g_object_unref(label_); }
  GtkTextLabel(const GtkTextLabel&) = delete;
  GtkTextLabel& operator=(const GtkTextLabel&) = delete;

  void setText(const std::string& text) override { gtk_label_set_text(GTK_LABEL(label_), text.c_str()); }
  std::string text() const override { return gtk_label_get_text(GTK_LABEL(label_)); }
  void setHidden(bool hidden) override { gtk_widget_set_visible(label_, !hidden); }
  bool isHidden() const override { return !gtk_widget_get_visible(label_); }

 private:
  GtkWidget* label_;
};

class GtkPushButton final : public Button {
 public:
  GtkPushButton(GtkWidget* button, std::function<void()> action)
      : button_(GTK_WIDGET(g_object_ref(button))), action_(std::move(action)) {
    // The wrapper itself is the signal data; onClicked casts it back.
    g_signal_connect(button_, "clicked", G_CALLBACK(onClicked), this);
  }
  ~GtkPushButton() override {
    // Disconnects before releasing, so a click after the wrapper is gone cannot reach freed
    // memory.
    g_signal_handlers_disconnect_by_data(button_, this);
    g_object_unref(button_);
  }
  GtkPushButton(const GtkPushButton&) = delete;
  GtkPushButton& operator=(const GtkPushButton&) = delete;

  void setHidden(bool hidden) override { gtk_widget_set_visible(button_, !hidden); }
  bool isHidden() const override { return !gtk_widget_get_visible(button_); }

 private:
  static void onClicked(GtkButton*, gpointer data) {
    // Copied: the action may release this button.
    std::function<void()> action = static_cast<GtkPushButton*>(data)->action_;
    // An empty action makes a click do nothing.
    if (action) action();
  }

  GtkWidget* button_;
  std::function<void()> action_;
};

// Connected to "response" in showAlert: whichever button is pressed, and however the dialog is
// dismissed, the dialog is destroyed.
void destroyDialog(GtkDialog* dialog, int, gpointer) { gtk_window_destroy(GTK_WINDOW(dialog)); }

}  // namespace

GtkAppWindow::GtkAppWindow(GtkApp& app, const WindowSetup& setup, std::shared_ptr<PanelPresenter> panels,
                           std::filesystem::path webExtensionsDirectory)
    : app_(app),
      original_(setup.contentSize),
      panels_(std::move(panels)),
      webExtensionsDirectory_(std::move(webExtensionsDirectory)) {
  window_ = gtk_application_window_new(app.native());
  // The extra reference keeps window_ valid until the destructor releases it.
  g_object_ref(window_);
  dark_ = setup.darkAppearance;
  // The theme's dark variant for the window's own content: the launch screen
  // looks like the page the user will see. The one window decides for the display.
  if (GtkSettings* settings = gtk_settings_get_for_display(gtk_widget_get_display(window_)))
    g_object_set(settings, "gtk-application-prefer-dark-theme", dark_ ? TRUE : FALSE, nullptr);
  gtk_window_set_title(GTK_WINDOW(window_), setup.title.c_str());
  gtk_window_set_resizable(GTK_WINDOW(window_), TRUE);
  // Closing only hides the window; onCloseRequest returns FALSE to let that happen.
  gtk_window_set_hide_on_close(GTK_WINDOW(window_), TRUE);
  gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(window_), TRUE);

  overlay_ = gtk_overlay_new();
  // The overlay's own child only gives the container its size: the content
  // size until the window is realized, then the minimum size for good.
  base_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_widget_set_size_request(base_, static_cast<int>(setup.contentSize.width),
                              static_cast<int>(setup.contentSize.height));
  gtk_overlay_set_child(GTK_OVERLAY(overlay_), base_);
  gtk_window_set_child(GTK_WINDOW(window_), overlay_);
  gtk_window_set_default_size(GTK_WINDOW(window_), static_cast<int>(setup.contentSize.width),
                              static_cast<int>(setup.contentSize.height));
  minimum_ = setup.minimumSize;
  // The final default size is set in onRealize, once the menu bar's height can be measured.
  g_signal_connect(window_, "realize", G_CALLBACK(onRealize), this);

  // The overlay asks onChildPosition for the allocation of each overlay child.
  g_signal_connect(overlay_, "get-child-position", G_CALLBACK(onChildPosition), this);
  g_signal_connect(window_, "close-request", G_CALLBACK(onCloseRequest), this);
}

GtkAppWindow::~GtkAppWindow() {
  // Both handler sets are removed first, so no callback reaches this object once it is destroyed.
  g_signal_handlers_disconnect_by_data(overlay_, this);
  g_signal_handlers_disconnect_by_data(window_, this);
  g_object_unref(window_);
}

void GtkAppWindow::setDelegate(std::weak_ptr<WindowCloseDelegate> delegate) { delegate_ = std::move(delegate); }

// GTK 4 leaves the placement of windows to the window manager, which centres
// or cascades new windows itself.
void GtkAppWindow::center() {}

void GtkAppWindow::makeKeyAndOrderFront() { gtk_window_present(GTK_WINDOW(window_)); }

// The original content size, not the current one: frames are given in these coordinates and
// onChildPosition scales them to the overlay's current size.
Rect GtkAppWindow::containerBounds() const { return {0, 0, original_.width, original_.height}; }

void GtkAppWindow::place(GtkWidget* widget, Rect frame, unsigned resizing) {
  // Recorded so onChildPosition can find this widget's frame and resizing bits; overlays stack in
  // the order they are added.
  placed_.push_back({widget, frame, resizing});
  // The frame is the widget's whole area; no alignment inside it.
  gtk_widget_set_halign(widget, GTK_ALIGN_FILL);
  gtk_widget_set_valign(widget, GTK_ALIGN_FILL);
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay_), widget);
}

gboolean GtkAppWindow::onChildPosition(GtkOverlay* overlay, GtkWidget* child, GdkRectangle* allocation,
                                       gpointer data) {
  auto* self = static_cast<GtkAppWindow*>(data);
  auto found = std::find_if(self->placed_.begin(), self->placed_.end(),
                            [child](const Placed& placed) { return placed.widget == child; });
  // A child that was never placed keeps the overlay's default position.
  if (found == self->placed_.end()) return FALSE;
  const Size current{static_cast<double>(gtk_widget_get_width(GTK_WIDGET(overlay))),
                     static_cast<double>(gtk_widget_get_height(GTK_WIDGET(overlay)))};
  const Rect frame =
      topLeftFrame(autoresizedFrame(found->frame, found->resizing, self->original_, current), current.height);
  int minimumWidth = 0;
  int minimumHeight = 0;
  gtk_widget_measure(child, GTK_ORIENTATION_HORIZONTAL, -1, &minimumWidth, nullptr, nullptr, nullptr);
  // Never narrower than the child can draw: a frame of width 80.4 rounds to 80, but a child whose
  // minimum width is 120 gets 120.
  const int width = std::max(minimumWidth, static_cast<int>(std::lround(frame.width)));
  // The minimum height is measured for the width actually given, as a wrapping label needs more
  // height when narrower.
  gtk_widget_measure(child, GTK_ORIENTATION_VERTICAL, width, &minimumHeight, nullptr, nullptr, nullptr);
  allocation->x = static_cast<int>(std::lround(frame.x));
  allocation->y = static_cast<int>(std::lround(frame.y));
  allocation->width = width;
  allocation->height = std::max(minimumHeight, static_cast<int>(std::lround(frame.height)));
  return TRUE;
}

// The menu bar exists once the window is realized: the window's default size
// becomes the content size plus whatever the menu bar takes, before the window
// is first shown.
void GtkAppWindow::onRealize(GtkWidget* window, gpointer data) {
  auto* self = static_cast<GtkAppWindow*>(data);
  const int width = static_cast<int>(self->original_.width);
  int height = 0;
  // The window's minimum height at the content width, which now includes the menu bar.
  gtk_widget_measure(window, GTK_ORIENTATION_VERTICAL, width, &height, nullptr, nullptr, nullptr);
  // Never shorter than the content height asked for.
  gtk_window_set_default_size(GTK_WINDOW(window), width, std::max(height, static_cast<int>(self->original_.height)));
  // From now on the base box only asks for the minimum size, so the user can shrink the window
  // below the launch content size.
  gtk_widget_set_size_request(self->base_, static_cast<int>(self->minimum_.width),
                              static_cast<int>(self->minimum_.height));
}

gboolean GtkAppWindow::onCloseRequest(GtkWindow*, gpointer data) {
  auto* self = static_cast<GtkAppWindow*>(data);
  auto delegate = self->delegate_.lock();
  // A refusing delegate keeps the window open; an expired or missing delegate lets the close go
  // ahead.
  if (delegate && !delegate->windowShouldClose()) return TRUE;
  // The window hides; once it is gone from the screen the application decides whether to end.
  GtkApp* app = &self->app_;
  // Deferred to an idle pass so the application runs windowDidClose after the hide has been
  // carried out.
  g_idle_add_full(
      G_PRIORITY_DEFAULT, [](gpointer app) -> gboolean {
        static_cast<GtkApp*>(app)->windowDidClose();
        return G_SOURCE_REMOVE;
      },
      app, nullptr);
  // FALSE lets GTK's default handling hide the window.
  return FALSE;
}

std::shared_ptr<WebView> GtkAppWindow::addWebView(const WebViewConfiguration& configuration, Rect frame,
                                                  unsigned resizing) {
  // Each web view is built with the same web extensions directory given to the window.
  auto view = std::make_shared<GtkWebView>(configuration, webExtensionsDirectory_);
  if (dark_) {
    // Until the page paints itself: the dark window's colour, not white.
    const GdkRGBA background{0.14f, 0.14f, 0.14f, 1.0f};
    webkit_web_view_set_background_color(view->native(), &background);
  }
  place(GTK_WIDGET(view->native()), frame, resizing);
  return view;
}

std::shared_ptr<Label> GtkAppWindow::addLabel(const LabelSetup& setup) {
  GtkWidget* label = gtk_label_new(setup.text.c_str());
  gtk_label_set_wrap(GTK_LABEL(label), TRUE);
  if (setup.centered) {
    gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_CENTER);
    // Centred text needs both settings: justification aligns wrapped lines with one another,
    // xalign places the text block in the label.
    gtk_label_set_xalign(GTK_LABEL(label), 0.5f);
  } else {
    gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
  }
  gtk_label_set_yalign(GTK_LABEL(label), 0.5f);
  PangoAttrList* attributes = pango_attr_list_new();
  // Pango sizes are in units of PANGO_SCALE (1024 per point), so a system font size of 13 gives
  // 13312.
  pango_attr_list_insert(attributes, pango_attr_size_new(static_cast<int>(setup.systemFontSize * PANGO_SCALE)));
  gtk_label_set_attributes(GTK_LABEL(label), attributes);
  // The label keeps its own reference to the attribute list.
  pango_attr_list_unref(attributes);
  place(label, setup.frame, setup.resizing);
  return std::make_shared<GtkTextLabel>(label);
}

std::shared_ptr<Button> GtkAppWindow::addButton(const ButtonSetup& setup, std::function<void()> action) {
  GtkWidget* button = gtk_button_new_with_label(setup.title.c_str());
  // Visibility is set before placing, so a hidden button never appears.
  gtk_widget_set_visible(button, !setup.hidden);
  place(button, setup.frame, setup.resizing);
  return std::make_shared<GtkPushButton>(button, std::move(action));
}

void GtkAppWindow::showAlert(const Alert& alert) {
  GtkWidget* dialog = gtk_message_dialog_new(GTK_WINDOW(window_),
                                             static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                             GTK_MESSAGE_OTHER, GTK_BUTTONS_NONE, "%s", alert.messageText.c_str());
  if (!alert.informativeText.empty())
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", alert.informativeText.c_str());
  // An alert without buttons still gets one, titled "OK", so it can be dismissed.
  const std::vector<std::string> buttons = alert.buttons.empty() ? std::vector<std::string>{"OK"} : alert.buttons;
  for (size_t i = 0; i < buttons.size(); ++i)
    gtk_dialog_add_button(GTK_DIALOG(dialog), buttons[i].c_str(), static_cast<int>(i));
  // Response 0, the first button, is the default.
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), 0);
  g_signal_connect(dialog, "response", G_CALLBACK(destroyDialog), nullptr);
  forwardQuitAccelerators(GTK_WINDOW(dialog), GTK_WINDOW(window_));
  gtk_window_present(GTK_WINDOW(dialog));
}

void GtkAppWindow::runOpenPanel(const OpenPanelOptions& options, OpenPanelCompletion completion) {
  // The panel presenter shows the panel with this window as its parent.
  panels_->runOpenPanel(GTK_WINDOW(window_), options, std::move(completion));
}

void GtkAppWindow::runSavePanel(const SavePanelOptions& options, SavePanelCompletion completion) {
  panels_->runSavePanel(GTK_WINDOW(window_), options, std::move(completion));
}

void GtkAppWindow::cancelPanels() { panels_->cancelPanels(GTK_WINDOW(window_)); }

}  // namespace quintark::platform::gtk
