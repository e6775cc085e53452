#pragma once

#include <gio/gio.h>

#include <string>
#include <vector>

#include "shell/platform/main_menu.h"

namespace quintark::platform::gtk {

// The application action ("app." + name) that carries out a menu action.
const char* actionName(MenuAction action);

// Every action a menu can name.
std::vector<MenuAction> allMenuActions();

// The GTK accelerator for a key equivalent with the Command modifier, which is
// the primary modifier here (Ctrl): "," gives "<Primary>comma". Empty for none.
std::string acceleratorFor(const std::string& keyEquivalent);

// The menu bar: one submenu per top-level item, separators as sections.
GMenu* buildMenuModel(const MainMenu& menu);

}  // namespace quintark::platform::gtk
