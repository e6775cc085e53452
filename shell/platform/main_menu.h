#pragma once

#include <string>
#include <vector>

namespace quintark::platform {

// What a menu item does. The application's own commands reach the application
// delegate (about, openSettings, openAccount); the standard ones are carried
// out by the platform on the application (hide, terminate) or on the focused
// view (undo ... selectAll).
enum class MenuAction {
  separator,  // not an item: a separator line
  about,
  openSettings,
  openAccount,
  hide,       // hide the application
  terminate,  // the application's terminate request (goes through applicationShouldTerminate)
  undo,       // "undo:"
  cut,
  copy,
  paste,
  selectAll,
};

struct MenuItem {
  std::string title;          // empty for a separator
  MenuAction action = MenuAction::separator;
  std::string keyEquivalent;  // one character taken with the Command (primary) modifier; empty: none

  friend bool operator==(const MenuItem&, const MenuItem&) = default;
};

// A top-level item with its submenu; items in display order.
struct Menu {
  std::string title;
  std::vector<MenuItem> items;

  friend bool operator==(const Menu&, const Menu&) = default;
};

// The application's main menu, top-level items in order.
using MainMenu = std::vector<Menu>;

}  // namespace quintark::platform
