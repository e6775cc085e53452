#pragma once

#include "shell/platform/main_menu.h"

namespace quintark {

// The application menu and the edit menu, items in display order.
platform::MainMenu mainMenu();

}  // namespace quintark
