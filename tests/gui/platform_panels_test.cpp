// The GTK save panel in a real window: it opens where a user looks for saved
// files (the folder last used for that panel, else Downloads, else home),
// never in the folder the process happened to be started from.

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "shell/platform/gtk/gtk_platform.h"
#include "tests/gui/gui_harness.h"
#include "tests/gui/main_loop.h"

namespace quintark::gui_test {
namespace {

namespace fs = std::filesystem;
using namespace quintark::platform;

constexpr double kHang = 60;

struct Launcher final : AppDelegate {
  Platform* platform = nullptr;
  std::shared_ptr<Window> window;
  void applicationDidFinishLaunching() override {
    window = platform->createWindow({{800, 600}, "Quintark", {400, 300}});
    window->makeKeyAndOrderFront();
  }
  bool applicationShouldTerminateAfterLastWindowClosed() override { return true; }
  TerminateReply applicationShouldTerminate() override { return TerminateReply::now; }
  void applicationWillTerminate() override {}
  void about() override {}
  void openSettings() override {}
  void openAccount() override {}
};

GtkFileChooser* shownChooser() {
  GListModel* toplevels = gtk_window_get_toplevels();
  for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
    auto* window = static_cast<GtkWindow*>(g_list_model_get_item(toplevels, i));
    g_object_unref(window);
    if (GTK_IS_FILE_CHOOSER_DIALOG(window) && gtk_widget_get_visible(GTK_WIDGET(window)))
      return GTK_FILE_CHOOSER(window);
  }
  return nullptr;
}

class SavePanelFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir.path() / "config");
    fs::create_directories(dir.path() / "started-here");
    setenv("XDG_CONFIG_HOME", (dir.path() / "config").c_str(), 1);
    previous = fs::current_path();
    fs::current_path(dir.path() / "started-here");
  }
  void TearDown() override {
    fs::current_path(previous);
    g_reload_user_special_dirs_cache();
  }

  // The user's Downloads folder as the desktop names it (absent: none named).
  void nameDownloads(const std::optional<fs::path>& folder) {
    std::ofstream dirs(dir.path() / "config" / "user-dirs.dirs");
    if (folder) dirs << "XDG_DOWNLOAD_DIR=\"" << folder->string() << "\"\n";
    g_reload_user_special_dirs_cache();
  }

  // Opens a save panel titled "Сохранить IPA"; returns the folder it shows
  // and answers it with `choose` (or cancels).
  fs::path openSavePanel(const std::optional<fs::path>& choose) {
    gtk::GtkPlatformOptions options;
    options.applicationID = "local.quintark.gui-panels-test";
    options.userDefaultsFile = dir.path() / "defaults.ini";
    options.infoPlist = dir.path() / "Info.plist";
    auto platform = gtk::createGtkPlatform(options);
    auto launcher = std::make_shared<Launcher>();
    launcher->platform = platform.get();
    platform->application().setDelegate(launcher);
    fs::path shown;
    runApplication(*platform, [&] {
      bool answered = false;
      launcher->window->runSavePanel({"Сохранить IPA", "Sample.ipa", {"ipa"}, true},
                                     [&](std::optional<fs::path>) { answered = true; });
      ASSERT_TRUE(runUntil([&] { return shownChooser() != nullptr; }, kHang));
      GtkFileChooser* chooser = shownChooser();
      // Known once the dialog has started to show it.
      ASSERT_TRUE(runUntil(
          [&] {
            GFile* folder = gtk_file_chooser_get_current_folder(chooser);
            if (folder) g_object_unref(folder);
            return folder != nullptr;
          },
          kHang));
      if (GFile* folder = gtk_file_chooser_get_current_folder(chooser)) {
        gchar* path = g_file_get_path(folder);
        shown = path ? path : "";
        g_free(path);
        g_object_unref(folder);
      }
      if (choose) {
        GFile* file = g_file_new_for_path(choose->c_str());
        ASSERT_TRUE(gtk_file_chooser_set_file(chooser, file, nullptr));
        g_object_unref(file);
      }
      // The dialog holds back OK until its folder has loaded.
      ASSERT_TRUE(runUntil(
          [&] {
            if (!answered) gtk_dialog_response(GTK_DIALOG(chooser), choose ? GTK_RESPONSE_ACCEPT : GTK_RESPONSE_CANCEL);
            return answered;
          },
          kHang));
    });
    launcher->window.reset();
    return shown;
  }

  TempDir dir;
  fs::path previous;
};

TEST_F(SavePanelFolderTest, OpensInDownloadsThenWhereTheUserLastSavedAlsoAfterARelaunch) {
  const fs::path downloads = dir.path() / "Загрузки";
  const fs::path chosen = dir.path() / "Мои IPA";
  fs::create_directories(downloads);
  fs::create_directories(chosen);
  nameDownloads(downloads);

  EXPECT_EQ(openSavePanel(chosen / "Sample.ipa"), downloads);
  // Each panel is a new launch of the platform: the folder is kept on disk.
  EXPECT_EQ(openSavePanel(std::nullopt), chosen);
  // A cancelled panel changes nothing; a folder that is gone is passed over.
  EXPECT_EQ(openSavePanel(std::nullopt), chosen);
  fs::remove_all(chosen);
  EXPECT_EQ(openSavePanel(std::nullopt), downloads);
}

TEST_F(SavePanelFolderTest, WithoutADownloadsFolderItOpensAtHome) {
  for (const std::optional<fs::path>& downloads : {std::optional<fs::path>(), std::optional(dir.path() / "missing")}) {
    nameDownloads(downloads);
    EXPECT_EQ(openSavePanel(std::nullopt), fs::path(g_get_home_dir()));
  }
}

}  // namespace
}  // namespace quintark::gui_test
