#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "shell/platform/gtk/panel_presenter.h"
#include "shell/platform/platform.h"

typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitDownload WebKitDownload;

namespace quintark::platform::gtk {

// Opens `url` with the desktop's default handler for its scheme.
void openWithDefaultHandler(const std::string& url);

// What a GTK platform is made of. The defaults are the product's; a program
// that embeds the platform (a test) may replace pieces.
struct GtkPlatformOptions {
  // The GApplication identifier; absent: the bundle's CFBundleIdentifier.
  std::optional<std::string> applicationID;
  // Open and save panels; null: GTK file chooser dialogs.
  std::shared_ptr<PanelPresenter> panels;
  // Opening URLs outside; empty: openWithDefaultHandler.
  std::function<void(const std::string&)> openURL;
  // The web process extension's folder; absent: "web-extensions" beside the executable.
  std::optional<std::filesystem::path> webExtensionsDirectory;
  // The bundle's Info.plist; absent: "../Info.plist" from the executable's folder.
  std::optional<std::filesystem::path> infoPlist;
  // The bundle's resources (the application's icon); absent: "../Resources"
  // from the executable's folder.
  std::optional<std::filesystem::path> resourcesDirectory;
  // The user defaults file; absent: <user config dir>/quintark/user-defaults.ini.
  std::optional<std::filesystem::path> userDefaultsFile;
  // Where later starts ask the running application to come forward
  // (shell/common/app_instance.h), handed over to the application; -1: nobody asks.
  int activationListener = -1;
};

// The platform on GTK 4 and WebKitGTK 6.0. Creating it needs no display;
// running the application does.
std::unique_ptr<Platform> createGtkPlatform(GtkPlatformOptions options = {});

// The GTK objects behind the interface's, for programs that drive the real
// window (tests). Null when the object is not the GTK platform's.
GtkWindow* nativeWindow(Window& window);
WebKitWebView* nativeWebView(WebView& view);
WebKitDownload* nativeDownload(Download& download);

}  // namespace quintark::platform::gtk
