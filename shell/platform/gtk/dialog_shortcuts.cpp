/*
 * Gives a dialog the quit shortcuts its parent's application has. It looks up the accelerators
 * bound to "app." plus the terminate action's name and adds each one to a capture-phase shortcut
 * controller on the dialog, as a callback that activates that same application action.
 */
#include "shell/platform/gtk/dialog_shortcuts.h"

#include <string>

#include "shell/platform/gtk/main_menu_model.h"

namespace quintark::platform::gtk {

namespace {

// Returns TRUE so the key press counts as handled and goes no further through the dialog.
gboolean requestTermination(GtkWidget*, GVariant*, gpointer app) {
  g_action_group_activate_action(G_ACTION_GROUP(app), actionName(MenuAction::terminate), nullptr);
  return TRUE;
}

}  // namespace

void forwardQuitAccelerators(GtkWindow* dialog, GtkWindow* parent) {
  GtkApplication* app = parent ? gtk_window_get_application(parent) : nullptr;
  // A null parent, or a parent that belongs to no application, leaves the dialog with no added
  // shortcuts.
  if (!app) return;
  const std::string detailed = std::string("app.") + actionName(MenuAction::terminate);
  gchar** accelerators = gtk_application_get_accels_for_action(app, detailed.c_str());
  GtkEventController* controller = gtk_shortcut_controller_new();
  // Before the dialog's own widgets: a text field must not swallow it.
  gtk_event_controller_set_propagation_phase(controller, GTK_PHASE_CAPTURE);
  // This also copes with a null array and stops at the terminating null entry.
  for (gchar** accelerator = accelerators; accelerator && *accelerator; ++accelerator) {
    GtkShortcutTrigger* trigger = gtk_shortcut_trigger_parse_string(*accelerator);
    // An accelerator string that GTK cannot parse is skipped, and the others are still added.
    if (!trigger) continue;
    // Each shortcut holds its own reference to the application, released by g_object_unref when
    // the action is freed, so the callback's pointer stays valid while the shortcut exists.
    GtkShortcutAction* action = gtk_callback_action_new(requestTermination, g_object_ref(app), g_object_unref);
    gtk_shortcut_controller_add_shortcut(GTK_SHORTCUT_CONTROLLER(controller), gtk_shortcut_new(trigger, action));
  }
  g_strfreev(accelerators);
  gtk_widget_add_controller(GTK_WIDGET(dialog), controller);
}

}  // namespace quintark::platform::gtk
