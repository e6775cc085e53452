#include "shell/platform/gtk/gtk_platform.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>

#include "shell/common/durable_file.h"
#include "shell/platform/gtk/application_icon.h"
#include "shell/platform/gtk/bundle_paths.h"
#include "shell/platform/gtk/glib_main_thread.h"
#include "shell/platform/gtk/gtk_application.h"
#include "shell/platform/gtk/gtk_download.h"
#include "shell/platform/gtk/gtk_web_view.h"
#include "shell/platform/gtk/gtk_window.h"
#include "shell/platform/gtk/info_plist.h"
#include "shell/platform/gtk/key_file_user_defaults.h"

namespace quintark::platform::gtk {

namespace {

constexpr const char* kFallbackApplicationID = "local.quintark.app";

class GtkPlatform final : public Platform {
 public:
  explicit GtkPlatform(GtkPlatformOptions options)
      : options_(std::move(options)),
        infoPlist_(options_.infoPlist.value_or(defaultInfoPlist())),
        app_(options_.applicationID.value_or(
                 gtk::infoPlistString(infoPlist_, "CFBundleIdentifier").value_or(kFallbackApplicationID)),
             options_.activationListener),
        defaults_(std::make_shared<KeyFileUserDefaults>(
            options_.userDefaultsFile.value_or(KeyFileUserDefaults::defaultFile()))) {
    // One writer of the defaults file: the panels keep their folders in it too.
    if (!options_.panels) options_.panels = makeFileChooserPanels(defaults_);
    if (!options_.openURL) options_.openURL = openWithDefaultHandler;
    if (!options_.webExtensionsDirectory) options_.webExtensionsDirectory = defaultWebExtensionsDirectory();
    if (!options_.resourcesDirectory) options_.resourcesDirectory = defaultResourcesDirectory();
  }

  Application& application() override { return app_; }
  MainThread& mainThread() override { return mainThread_; }
  UserDefaults& userDefaults() override { return *defaults_; }

  std::shared_ptr<Window> createWindow(const WindowSetup& setup) override {
    auto window = std::make_shared<GtkAppWindow>(app_, setup, options_.panels, *options_.webExtensionsDirectory);
    showApplicationIcon(window->native(), *options_.resourcesDirectory,
                        gtk::infoPlistString(infoPlist_, "CFBundleIconFile").value_or(""));
    return window;
  }

  void openURLInDefaultBrowser(const std::string& url) override { options_.openURL(url); }

  std::optional<std::string> infoPlistString(const std::string& key) const override {
    return gtk::infoPlistString(infoPlist_, key);
  }

  bool writeFileAtomically(const std::filesystem::path& path, std::string_view data) override {
    // The shell's files for other processes (the ready file, the smoke
    // output) last through a power cut too: a confirmed update stays
    // confirmed. 0600, what the shell's file-creation mask gives anyway.
    return writeFileDurably(path, data, 0600);
  }

  bool writeFileInOwnFolder(const std::filesystem::path& path, std::string_view data) override {
    return writeFileDurablyInOwnFolder(path, data, 0600);
  }

  void exitProcess(int status) override {
    // No destructor runs after this: the defaults still on their way go out now.
    defaults_->flush();
    std::fflush(nullptr);
    ::_exit(status);
  }

 private:
  GtkPlatformOptions options_;
  std::filesystem::path infoPlist_;
  GtkApp app_;
  GLibMainThread mainThread_;
  std::shared_ptr<KeyFileUserDefaults> defaults_;
};

}  // namespace

void openWithDefaultHandler(const std::string& url) {
  // Fire and forget: without a handler nothing happens and nothing is reported.
  const char* scheme = g_uri_peek_scheme(url.c_str());
  GAppInfo* handler = scheme ? g_app_info_get_default_for_uri_scheme(scheme) : nullptr;
  if (!handler || !G_IS_DESKTOP_APP_INFO(handler)) {
    if (handler) g_object_unref(handler);
    g_app_info_launch_default_for_uri_async(url.c_str(), nullptr, nullptr, nullptr, nullptr);
    return;
  }
  // GLib's own launch orphans the handler through a short-lived middle
  // process; the shell, the reaper of its orphans, would adopt it and never
  // wait for it. Started as our own child instead, it is reaped when it ends,
  // and a browser that outlives the shell is left alone.
  GList uris{const_cast<char*>(url.c_str()), nullptr, nullptr};
  g_desktop_app_info_launch_uris_as_manager(
      G_DESKTOP_APP_INFO(handler), &uris, nullptr, static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD),
      nullptr, nullptr,
      [](GDesktopAppInfo*, GPid pid, gpointer) {
        g_child_watch_add(pid, [](GPid ended, gint, gpointer) { g_spawn_close_pid(ended); }, nullptr);
      },
      nullptr, nullptr);
  g_object_unref(handler);
}

std::unique_ptr<Platform> createGtkPlatform(GtkPlatformOptions options) {
  return std::make_unique<GtkPlatform>(std::move(options));
}

GtkWindow* nativeWindow(Window& window) {
  auto* gtkWindow = dynamic_cast<GtkAppWindow*>(&window);
  return gtkWindow ? gtkWindow->native() : nullptr;
}

WebKitWebView* nativeWebView(WebView& view) {
  auto* gtkView = dynamic_cast<GtkWebView*>(&view);
  return gtkView ? gtkView->native() : nullptr;
}

WebKitDownload* nativeDownload(Download& download) {
  auto* gtkDownload = dynamic_cast<GtkDownload*>(&download);
  return gtkDownload ? gtkDownload->native() : nullptr;
}

}  // namespace quintark::platform::gtk
