#include "shell/platform/gtk/gtk_application.h"

#include <glib-unix.h>
#include <signal.h>
#include <unistd.h>
#include <webkit/webkit.h>

#include <vector>

#include "shell/common/app_instance.h"
#include "shell/platform/gtk/main_menu_model.h"

namespace quintark::platform::gtk {

namespace {

// Editing commands go to the focused view of the active window: the web view
// through WebKit's editing commands, any other GTK widget through its own
// clipboard and selection actions.
void performEditing(GtkApplication* app, MenuAction action) {
  GtkWindow* window = gtk_application_get_active_window(app);
  GtkWidget* focus = window ? gtk_window_get_focus(window) : nullptr;
  if (!focus) return;
  if (GtkWidget* web = gtk_widget_get_ancestor(focus, WEBKIT_TYPE_WEB_VIEW)) {
    const char* command = nullptr;
    switch (action) {
      case MenuAction::undo: command = WEBKIT_EDITING_COMMAND_UNDO; break;
      case MenuAction::cut: command = WEBKIT_EDITING_COMMAND_CUT; break;
      case MenuAction::copy: command = WEBKIT_EDITING_COMMAND_COPY; break;
      case MenuAction::paste: command = WEBKIT_EDITING_COMMAND_PASTE; break;
      case MenuAction::selectAll: command = WEBKIT_EDITING_COMMAND_SELECT_ALL; break;
      default: return;
    }
    webkit_web_view_execute_editing_command(WEBKIT_WEB_VIEW(web), command);
    return;
  }
  const char* widgetAction = nullptr;
  switch (action) {
    case MenuAction::undo: widgetAction = "text.undo"; break;
    case MenuAction::cut: widgetAction = "clipboard.cut"; break;
    case MenuAction::copy: widgetAction = "clipboard.copy"; break;
    case MenuAction::paste: widgetAction = "clipboard.paste"; break;
    case MenuAction::selectAll: widgetAction = "selection.select-all"; break;
    default: return;
  }
  gtk_widget_activate_action(focus, widgetAction, nullptr);
}

}  // namespace

GtkApp::GtkApp(const std::string& applicationID, int activationListener)
    : activationListener_(activationListener) {
  const char* id = g_application_id_is_valid(applicationID.c_str()) ? applicationID.c_str() : nullptr;
  // Several instances may run side by side, and there may be no session bus.
  app_ = gtk_application_new(id, G_APPLICATION_NON_UNIQUE);
  g_signal_connect(app_, "activate", G_CALLBACK(onActivate), this);
  for (MenuAction action : allMenuActions()) {
    GSimpleAction* simple = g_simple_action_new(actionName(action), nullptr);
    g_object_set_data(G_OBJECT(simple), "quintark-menu-action", GINT_TO_POINTER(static_cast<int>(action)));
    g_signal_connect(simple, "activate", G_CALLBACK(onAction), this);
    g_action_map_add_action(G_ACTION_MAP(app_), G_ACTION(simple));
    g_object_unref(simple);
  }
}

GtkApp::~GtkApp() {
  if (activationWatch_ != 0) g_source_remove(activationWatch_);
  if (activationListener_ >= 0) ::close(activationListener_);
  g_signal_handlers_disconnect_by_data(app_, this);
  for (MenuAction action : allMenuActions()) {
    if (GAction* a = g_action_map_lookup_action(G_ACTION_MAP(app_), actionName(action)))
      g_signal_handlers_disconnect_by_data(a, this);
  }
  g_object_unref(app_);
}

void GtkApp::setDelegate(std::weak_ptr<AppDelegate> delegate) { delegate_ = std::move(delegate); }

// GTK applications always have a taskbar entry and show their own menu bar.
void GtkApp::setActivationPolicyRegular() {}

void GtkApp::setMainMenu(const MainMenu& menu) {
  GMenu* model = buildMenuModel(menu);
  gtk_application_set_menubar(app_, G_MENU_MODEL(model));
  g_object_unref(model);

  const char* none[] = {nullptr};
  for (MenuAction action : allMenuActions()) {
    const std::string detailed = std::string("app.") + actionName(action);
    gtk_application_set_accels_for_action(app_, detailed.c_str(), none);
  }
  for (const Menu& top : menu) {
    for (const MenuItem& item : top.items) {
      const std::string accelerator = acceleratorFor(item.keyEquivalent);
      if (item.action == MenuAction::separator || accelerator.empty()) continue;
      const std::string detailed = std::string("app.") + actionName(item.action);
      const char* accels[] = {accelerator.c_str(), nullptr};
      gtk_application_set_accels_for_action(app_, detailed.c_str(), accels);
    }
  }
}

void GtkApp::activateIgnoringOtherApps() {
  for (GList* item = gtk_application_get_windows(app_); item; item = item->next) {
    GtkWindow* window = GTK_WINDOW(item->data);
    if (gtk_widget_get_visible(GTK_WIDGET(window))) gtk_window_present(window);
  }
}

void GtkApp::terminate() {
  if (terminating_) return;
  auto delegate = delegate_.lock();
  const TerminateReply reply = delegate ? delegate->applicationShouldTerminate() : TerminateReply::now;
  switch (reply) {
    case TerminateReply::now:
      awaitingReply_ = false;
      finishTermination();
      break;
    case TerminateReply::later:
      awaitingReply_ = true;
      break;
    case TerminateReply::cancel:
      break;
  }
}

void GtkApp::replyToApplicationShouldTerminate(bool shouldTerminate) {
  if (!awaitingReply_ || terminating_) return;
  awaitingReply_ = false;
  if (shouldTerminate) finishTermination();
}

void GtkApp::finishTermination() {
  terminating_ = true;
  // A start from now on waits for this one to end rather than asking a window that is going away.
  if (activationWatch_ != 0) g_source_remove(activationWatch_);
  activationWatch_ = 0;
  if (activationListener_ >= 0) ::close(activationListener_);
  activationListener_ = -1;
  std::vector<GtkWindow*> windows;
  for (GList* item = gtk_application_get_windows(app_); item; item = item->next)
    windows.push_back(GTK_WINDOW(item->data));
  // The quit shows at once: the windows leave the screen (and the display
  // server has been told so) before the delegate waits for the engine.
  for (GtkWindow* window : windows) gtk_widget_set_visible(GTK_WIDGET(window), FALSE);
  if (GdkDisplay* display = gdk_display_get_default()) gdk_display_sync(display);
  if (auto delegate = delegate_.lock()) delegate->applicationWillTerminate();
  for (GtkWindow* window : windows) gtk_window_destroy(window);
  if (launched_) g_application_release(G_APPLICATION(app_));
  g_application_quit(G_APPLICATION(app_));
}

void GtkApp::windowDidClose() {
  if (terminating_) return;
  for (GList* item = gtk_application_get_windows(app_); item; item = item->next) {
    if (gtk_widget_get_visible(GTK_WIDGET(item->data))) return;
  }
  auto delegate = delegate_.lock();
  if (delegate && delegate->applicationShouldTerminateAfterLastWindowClosed()) terminate();
}

int GtkApp::run() {
  // The system ending the session (logout, shutdown, a terminal closing or
  // interrupted) quits in order through the event loop: no approval can hold
  // it, and what the delegate does at termination still runs.
  std::vector<guint> signalSources;
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) signalSources.push_back(g_unix_signal_add(signal, onEndSignal, this));
  // No command line for GApplication: the shell's entry has read it already.
  g_application_run(G_APPLICATION(app_), 0, nullptr);
  for (guint source : signalSources) g_source_remove(source);
  return 0;
}

gboolean GtkApp::onEndSignal(gpointer data) {
  auto* self = static_cast<GtkApp*>(data);
  if (!self->launched_) {
    // Not yet launched: the loop ends before the window is built.
    self->terminating_ = true;
    g_application_quit(G_APPLICATION(self->app_));
  } else if (!self->terminating_) {
    // A quit check under way is overtaken; its late answer finds the application terminating.
    self->awaitingReply_ = false;
    self->finishTermination();
  }
  return G_SOURCE_CONTINUE;
}

void GtkApp::onActivate(GtkApplication*, gpointer data) {
  auto* self = static_cast<GtkApp*>(data);
  if (self->launched_) {
    self->activateIgnoringOtherApps();
    return;
  }
  self->launched_ = true;
  // Runs until terminate() ends it, with or without a visible window.
  g_application_hold(G_APPLICATION(self->app_));
  if (auto delegate = self->delegate_.lock()) delegate->applicationDidFinishLaunching();
  // Requests that came while the window was being built wait in the listener's queue.
  if (self->activationListener_ >= 0 && !self->terminating_)
    self->activationWatch_ = g_unix_fd_add(self->activationListener_, G_IO_IN, onActivationRequest, self);
}

gboolean GtkApp::onActivationRequest(gint fd, GIOCondition, gpointer data) {
  auto* self = static_cast<GtkApp*>(data);
  app_instance::acceptActivation(fd, [self] { self->activateIgnoringOtherApps(); });
  return G_SOURCE_CONTINUE;
}

void GtkApp::onAction(GSimpleAction* action, GVariant*, gpointer data) {
  auto* self = static_cast<GtkApp*>(data);
  const auto which =
      static_cast<MenuAction>(GPOINTER_TO_INT(g_object_get_data(G_OBJECT(action), "quintark-menu-action")));
  auto delegate = self->delegate_.lock();
  switch (which) {
    case MenuAction::about:
      if (delegate) delegate->about();
      break;
    case MenuAction::openSettings:
      if (delegate) delegate->openSettings();
      break;
    case MenuAction::openAccount:
      if (delegate) delegate->openAccount();
      break;
    case MenuAction::hide:
      for (GList* item = gtk_application_get_windows(self->app_); item; item = item->next)
        gtk_window_minimize(GTK_WINDOW(item->data));
      break;
    case MenuAction::terminate:
      self->terminate();
      break;
    case MenuAction::separator:
      break;
    default:
      performEditing(self->app_, which);
      break;
  }
}

}  // namespace quintark::platform::gtk
