// Quitting the real window while something is still going on: a flood of
// theme messages, a transfer, a panel that the user's quit ends.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "shell/platform/gtk/key_file_user_defaults.h"
#include "tests/gui/window_fixture.h"
#include "tests/gui/x11_display.h"

namespace quintark::gui_test {
namespace {

namespace fs = std::filesystem;

const std::string kQuitRefused = "Дождитесь завершения операции с iPhone, прежде чем закрывать Quintark.";

// The file chooser dialog on screen, if any.
GtkWindow* shownChooser() {
  GtkWindow* found = nullptr;
  GListModel* toplevels = gtk_window_get_toplevels();
  for (guint i = 0; i < g_list_model_get_n_items(toplevels) && !found; ++i) {
    auto* window = static_cast<GtkWindow*>(g_list_model_get_item(toplevels, i));
    if (GTK_IS_FILE_CHOOSER_DIALOG(window) && gtk_widget_get_visible(GTK_WIDGET(window))) found = window;
    g_object_unref(window);
  }
  return found;
}

// The names in `folder`, hidden ones included.
std::vector<std::string> entriesOf(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  return names;
}

// What the web engine has written so far into the staging folders in `folder`.
std::uintmax_t stagedBytes(const fs::path& folder) {
  std::uintmax_t bytes = 0;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    if (!entry.path().filename().string().starts_with(".quintark-export-")) continue;
    for (const auto& file : fs::directory_iterator(entry.path(), error)) {
      const std::uintmax_t size = fs::file_size(file.path(), error);
      if (!error) bytes += size;
    }
  }
  return bytes;
}

void dismissAlerts() {
  GListModel* toplevels = gtk_window_get_toplevels();
  std::vector<GtkWindow*> alerts;
  for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
    auto* window = static_cast<GtkWindow*>(g_list_model_get_item(toplevels, i));
    if (GTK_IS_MESSAGE_DIALOG(window) && gtk_widget_get_visible(GTK_WIDGET(window))) alerts.push_back(window);
    g_object_unref(window);
  }
  for (GtkWindow* alert : alerts) gtk_dialog_response(GTK_DIALOG(alert), 0);
}

class QuitWindowTest : public WindowFixture {
 protected:
  // The product's own panels (GTK file chooser dialogs), not scripted ones.
  void useRealPanels() {
    configure = [](platform::gtk::GtkPlatformOptions& options) { options.panels = nullptr; };
  }

  // The export link's save panel, on screen and mapped.
  GtkWindow* openSavePanel() {
    evaluate(view(), "document.getElementById('qk-export-ipa').click()");
    GtkWindow* chooser = nullptr;
    EXPECT_TRUE(runUntil([&] { return (chooser = shownChooser()) && mappedOnServer(chooser) == true; }, kHang))
        << "no save panel";
    return chooser;
  }
};

TEST_F(QuitWindowTest, AQuitRightAfterABurstOfThemeMessagesGoesThroughAndStoresTheLastValue) {
  launch([&] {
    waitForPage();
    // The page flips the theme as fast as it can and settles on "light"; the
    // user quits at once. The page's answer to the quit comes after every
    // message it posted before: the window must get through them in time.
    webkit_web_view_evaluate_javascript(
        view(),
        "(() => { const h = window.webkit.messageHandlers.themeChanged;"
        " for (let i = 0; i < 5000; ++i) h.postMessage(i % 2 ? 'light' : 'dark');"
        " h.postMessage('light'); })()",
        -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    activateMenuAction("quit");
    ASSERT_TRUE(runUntil([&] { return applicationWindow() == nullptr || !messageDialogs().empty(); }, kHang));
    EXPECT_TRUE(messageDialogs().empty()) << "the quit was refused: the page's answer came too late";
    EXPECT_EQ(applicationWindow(), nullptr);
  });
  EXPECT_EQ(platform::gtk::KeyFileUserDefaults(defaultsFile()).stringForKey("QuintarkAppearance"), "light");
}

TEST_F(QuitWindowTest, QuittingDuringATransferLeavesNoStagingFolder) {
  // The export sends most of itself, then a byte a second.
  setenv("QUINTARK_ENGINE_FAULT", "export-slow", 1);
  // When WebKit reports a download's end (before anyone else hears of it):
  // whether the export's staging folder is still there. WebKit works in it
  // until then, so it must not have been removed yet.
  struct EndWatch {
    const std::shared_ptr<WindowDelegate>* delegate;
    std::vector<bool> stagingThere;
  } watch{&delegate, {}};
  g_type_class_unref(g_type_class_ref(WEBKIT_TYPE_DOWNLOAD));
  const guint signal = g_signal_lookup("failed", WEBKIT_TYPE_DOWNLOAD);
  const gulong hook = g_signal_add_emission_hook(
      signal, 0,
      [](GSignalInvocationHint*, guint, const GValue*, gpointer data) -> gboolean {
        auto* watch = static_cast<EndWatch*>(data);
        for (const auto& [id, pending] : (*watch->delegate)->exports())
          watch->stagingThere.push_back(fs::exists(pending.directory));
        return TRUE;
      },
      &watch, nullptr);
  const fs::path folder = dir.path() / "Экспорт";
  fs::create_directories(folder);
  // Alternately right after the destination is given, as the web engine
  // starts to write, and once data has arrived.
  for (int round = 0; round < 6; ++round) {
    const bool rightAway = round % 2 == 0;
    SCOPED_TRACE(std::string("round ") + std::to_string(round) + (rightAway ? ", right away" : ", mid-transfer"));
    panels->saveAnswers.push_back(folder / "Медленный.ipa");
    panels->afterSaveAnswer = [&] {
      if (rightAway) activateMenuAction("quit");
    };
    launch([&] {
      waitForPage();
      webkit_web_view_evaluate_javascript(view(), "document.getElementById('qk-export-ipa').click()", -1, nullptr,
                                          nullptr, nullptr, nullptr, nullptr);
      if (!rightAway) {
        ASSERT_TRUE(runUntil([&] { return stagedBytes(folder) > 0; }, kHang)) << "no data arrived";
        activateMenuAction("quit");
      }
      ASSERT_TRUE(runUntil([&] { return applicationWindow() == nullptr; }, kHang)) << "the application kept running";
    });
    EXPECT_EQ(watch.stagingThere, std::vector<bool>{true}) << "removed before WebKit let go of it";
    EXPECT_EQ(entriesOf(folder), std::vector<std::string>{});
    for (const std::string& name : entriesOf(folder)) fs::remove_all(folder / name);
    watch.stagingThere.clear();
  }
  g_signal_remove_emission_hook(signal, hook);
}

TEST_F(QuitWindowTest, TheQuitKeyInASavePanelEndsItAndGoesThroughQuitApproval) {
  useRealPanels();
  launch([&] {
    waitForPage();
    // A firmware operation runs: the page refuses the first quit.
    ASSERT_EQ(evaluate(view(), "document.getElementById('qk-firmware-start').click();"
                               "QuintarkHasActiveFirmwareOperation()"),
              true);
    GtkWindow* chooser = openSavePanel();
    ASSERT_NE(chooser, nullptr);
    ASSERT_TRUE(typeAccelerator(chooser, "<Control>q"));
    ASSERT_TRUE(runUntil([&] { return !messageDialogs().empty(); }, kHang)) << "the quit key did nothing";
    EXPECT_EQ(shownChooser(), nullptr) << "the panel stayed behind the quit's alert";
    EXPECT_EQ(messageDialogs(), (std::vector<std::pair<std::string, std::string>>{{"Quintark", kQuitRefused}}));
    // The export ended as if the panel had been cancelled: no alert of its own.
    ASSERT_TRUE(runUntil([&] { return delegate->downloads().empty(); }, kHang));
    EXPECT_FALSE(delegate->closing());
    EXPECT_NE(applicationWindow(), nullptr);
    dismissAlerts();
    ASSERT_TRUE(runUntil([&] { return messageDialogs().empty(); }, kHang));

    // Once the operation is over, the same key in the panel quits.
    ASSERT_EQ(evaluate(view(), "document.getElementById('qk-firmware-stop').click();"
                               "QuintarkHasActiveFirmwareOperation()"),
              false);
    chooser = openSavePanel();
    ASSERT_NE(chooser, nullptr);
    ASSERT_TRUE(typeAccelerator(chooser, "<Control>q"));
    ASSERT_TRUE(runUntil([&] { return applicationWindow() == nullptr; }, kHang)) << "the application kept running";
    EXPECT_TRUE(delegate->closing());
    EXPECT_EQ(shownChooser(), nullptr);
  });
}

}  // namespace
}  // namespace quintark::gui_test
