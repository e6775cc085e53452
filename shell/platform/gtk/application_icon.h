#pragma once

#include <filesystem>
#include <string>

typedef struct _GtkWindow GtkWindow;

namespace quintark::platform::gtk {

// Gives `window` (and every later window) the application's icon: the image
// named `iconFile` (CFBundleIconFile, with or without its extension) in the
// icon theme folder "icons" of the bundle's `resources` (hicolor layout),
// found through the display's icon theme. The
// desktop reads it from the window. Nothing happens when either is empty.
void showApplicationIcon(GtkWindow* window, const std::filesystem::path& resources, const std::string& iconFile);

}  // namespace quintark::platform::gtk
