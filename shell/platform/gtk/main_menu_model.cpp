/*
 * Turns the platform's MainMenu description into a GMenu model for GTK. Each top-level menu
 * becomes a submenu of the bar, and separator items split its entries into sections. Each entry
 * names the application action "app.<name>" from actionName and carries an accelerator label from
 * acceleratorFor. allMenuActions lists the actions to register and leaves out separator, which has
 * no action.
 */
#include "shell/platform/gtk/main_menu_model.h"

#include <gdk/gdk.h>

namespace quintark::platform::gtk {

const char* actionName(MenuAction action) {
  switch (action) {
    // Separator has no action name; buildMenuModel skips separators before it asks for one.
    case MenuAction::separator: return "";
    case MenuAction::about: return "about";
    case MenuAction::openSettings: return "settings";
    case MenuAction::openAccount: return "account";
    case MenuAction::hide: return "hide";
    case MenuAction::terminate: return "quit";
    case MenuAction::undo: return "undo";
    case MenuAction::cut: return "cut";
    case MenuAction::copy: return "copy";
    case MenuAction::paste: return "paste";
    case MenuAction::selectAll: return "select-all";
  }
  // Reached only for a value outside the enumerators.
  return "";
}

std::vector<MenuAction> allMenuActions() {
  return {MenuAction::about, MenuAction::openSettings, MenuAction::openAccount, MenuAction::hide,
          MenuAction::terminate, MenuAction::undo, MenuAction::cut, MenuAction::copy,
          MenuAction::paste, MenuAction::selectAll};
}

std::string acceleratorFor(const std::string& keyEquivalent) {
  if (keyEquivalent.empty()) return {};
  const gunichar character = g_utf8_get_char_validated(keyEquivalent.c_str(), -1);
  // (gunichar)-1 means invalid UTF-8 and -2 an incomplete sequence; both give no accelerator. Only
  // the first character is read.
  if (character == static_cast<gunichar>(-1) || character == static_cast<gunichar>(-2)) return {};
  // Lowercased so that "A" and "a" give the same keyval name, e.g. "," becomes "<Primary>comma".
  const char* name = gdk_keyval_name(gdk_unicode_to_keyval(g_unichar_tolower(character)));
  if (!name) return {};
  return std::string("<Primary>") + name;
}

GMenu* buildMenuModel(const MainMenu& menu) {
  GMenu* bar = g_menu_new();
  for (const Menu& top : menu) {
    GMenu* submenu = g_menu_new();
    GMenu* section = g_menu_new();
    // Appends the section only if it has items, so leading, trailing or doubled separators leave
    // no empty section. It always starts a fresh section.
    auto closeSection = [&] {
      if (g_menu_model_get_n_items(G_MENU_MODEL(section)) > 0)
        g_menu_append_section(submenu, nullptr, G_MENU_MODEL(section));
      g_object_unref(section);
      section = g_menu_new();
    };
    for (const MenuItem& item : top.items) {
      if (item.action == MenuAction::separator) {
        closeSection();
        continue;
      }
      const std::string detailed = std::string("app.") + actionName(item.action);
      GMenuItem* entry = g_menu_item_new(item.title.c_str(), detailed.c_str());
      const std::string accelerator = acceleratorFor(item.keyEquivalent);
      // Shown beside the item; the shortcut itself is registered with the application.
      if (!accelerator.empty()) g_menu_item_set_attribute(entry, "accel", "s", accelerator.c_str());
      g_menu_append_item(section, entry);
      g_object_unref(entry);
    }
    closeSection();
    // closeSection left a fresh, empty section behind, which is released here.
    g_object_unref(section);
    g_menu_append_submenu(bar, top.title.c_str(), G_MENU_MODEL(submenu));
    g_object_unref(submenu);
  }
  // The caller owns the returned bar.
  return bar;
}

}  // namespace quintark::platform::gtk
