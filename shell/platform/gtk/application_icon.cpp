#include "shell/platform/gtk/application_icon.h"

#include <gtk/gtk.h>

namespace quintark::platform::gtk {

void showApplicationIcon(GtkWindow* window, const std::filesystem::path& resources, const std::string& iconFile) {
  if (!window || resources.empty() || iconFile.empty()) return;
  const std::string name = std::filesystem::path(iconFile).stem().string();
  const std::filesystem::path icons = resources / "icons";
  GtkIconTheme* theme = gtk_icon_theme_get_for_display(gtk_widget_get_display(GTK_WIDGET(window)));
  // Resources/icons holds a hicolor theme folder: GTK puts only themed icons
  // (not loose images) into the window's icon list, which the desktop shows.
  bool known = false;
  gchar** paths = gtk_icon_theme_get_search_path(theme);
  for (gchar** path = paths; path && *path; ++path) known = known || icons == *path;
  g_strfreev(paths);
  if (!known) gtk_icon_theme_add_search_path(theme, icons.c_str());
  gtk_window_set_default_icon_name(name.c_str());
  gtk_window_set_icon_name(window, name.c_str());
}

}  // namespace quintark::platform::gtk
