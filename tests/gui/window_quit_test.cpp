// Quitting the real window while something is still going on: a flood of
// theme messages, a panel that the user's quit ends.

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

  void requestQuit() {
    g_action_group_activate_action(G_ACTION_GROUP(gtk_window_get_application(applicationWindow())), "quit", nullptr);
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
    requestQuit();
    ASSERT_TRUE(runUntil([&] { return applicationWindow() == nullptr || !messageDialogs().empty(); }, kHang));
    EXPECT_TRUE(messageDialogs().empty()) << "the quit was refused: the page's answer came too late";
    EXPECT_EQ(applicationWindow(), nullptr);
  });
  EXPECT_EQ(platform::gtk::KeyFileUserDefaults(defaultsFile()).stringForKey("QuintarkAppearance"), "light");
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
