#pragma once

#include <gtk/gtk.h>

#include <memory>
#include <string>

#include "shell/platform/application.h"

namespace quintark::platform::gtk {

// The GtkApplication behind Application: non-unique for GLib (no session bus
// needed: the shell's claim on its data directory keeps it single), held for
// its whole run so that it lives on without a visible window, and ended only
// through terminate() or an end signal.
class GtkApp final : public Application {
 public:
  // `activationListener`: where later starts ask to come forward (-1: none),
  // owned from now on; each request presents the window as a second
  // activation would, and it closes when termination begins.
  explicit GtkApp(const std::string& applicationID, int activationListener = -1);
  ~GtkApp() override;
  GtkApp(const GtkApp&) = delete;
  GtkApp& operator=(const GtkApp&) = delete;

  void setDelegate(std::weak_ptr<AppDelegate> delegate) override;
  void setActivationPolicyRegular() override;
  void setMainMenu(const MainMenu& menu) override;
  void activateIgnoringOtherApps() override;
  void terminate() override;
  void replyToApplicationShouldTerminate(bool shouldTerminate) override;
  int run() override;

  GtkApplication* native() const { return app_; }
  // A window of this application was closed (hidden): ends the application
  // when none is left visible and the delegate wants that.
  void windowDidClose();

 private:
  static void onActivate(GtkApplication*, gpointer self);
  static void onAction(GSimpleAction* action, GVariant*, gpointer self);
  static gboolean onActivationRequest(gint fd, GIOCondition, gpointer self);
  // SIGTERM, SIGINT or SIGHUP, delivered by the event loop.
  static gboolean onEndSignal(gpointer self);
  void finishTermination();

  GtkApplication* app_ = nullptr;
  std::weak_ptr<AppDelegate> delegate_;
  int activationListener_ = -1;
  guint activationWatch_ = 0;
  bool launched_ = false;
  bool awaitingReply_ = false;
  bool terminating_ = false;
};

}  // namespace quintark::platform::gtk
