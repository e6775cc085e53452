// The web view's context menu in the real window: links opened from it are
// judged by the same rules as clicked ones, items no rule can allow are not
// offered, and a download the shell does not own ends at once, whatever
// started it.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/gui/window_fixture.h"
#include "tests/gui/x11_display.h"

namespace quintark::gui_test {
namespace {

namespace fs = std::filesystem;

// The context menus the view showed, as the user would see them, and the
// item the test picks from the next one.
struct MenuWatch {
  std::vector<std::vector<WebKitContextMenuAction>> shown;
  std::vector<std::string> links;
  WebKitContextMenuAction pick = WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION;
  bool picked = false;

  static gboolean onMenu(WebKitWebView*, WebKitContextMenu* menu, WebKitHitTestResult* hit, gpointer data) {
    auto* self = static_cast<MenuWatch*>(data);
    std::vector<WebKitContextMenuAction> actions;
    GAction* chosen = nullptr;
    for (GList* item = webkit_context_menu_get_items(menu); item; item = item->next) {
      auto* entry = WEBKIT_CONTEXT_MENU_ITEM(item->data);
      const WebKitContextMenuAction action = webkit_context_menu_item_get_stock_action(entry);
      actions.push_back(action);
      if (action == self->pick && !chosen) chosen = webkit_context_menu_item_get_gaction(entry);
    }
    self->shown.push_back(actions);
    const char* link = webkit_hit_test_result_get_link_uri(hit);
    self->links.emplace_back(link ? link : "");
    if (chosen) {
      self->picked = true;
      // As the user's choice arrives: after the menu is up.
      g_idle_add_full(
          G_PRIORITY_DEFAULT,
          [](gpointer action) -> gboolean {
            g_action_activate(G_ACTION(action), nullptr);
            return G_SOURCE_REMOVE;
          },
          g_object_ref(chosen), g_object_unref);
    }
    return FALSE;  // the menu pops up; WebKit acts on a choice only from a shown menu
  }

  bool offers(size_t menu, WebKitContextMenuAction action) const {
    return menu < shown.size() && std::find(shown[menu].begin(), shown[menu].end(), action) != shown[menu].end();
  }
};

class ContextMenuTest : public WindowFixture {
 protected:
  // Right-clicks the element `selector` (in the frame `frame`, or the main
  // document when empty) and waits for its menu.
  void rightClick(const std::string& selector, const std::string& frame = "") {
    const std::string document =
        frame.empty() ? "document" : "document.getElementById('" + frame + "').contentDocument";
    // A box measured while a style sheet or a font is still loading moves
    // once it arrives, and the click would land beside the element.
    const std::string settled = "(() => { const d = " + document +
                                "; return document.readyState === 'complete' && d.readyState === 'complete' &&"
                                " document.fonts.status === 'loaded' && d.fonts.status === 'loaded'; })()";
    ASSERT_TRUE(runUntil([&] { return evaluate(view(), settled) == true; }, kHang)) << selector << " never settled";
    const std::string offset =
        frame.empty() ? "{x: 0, y: 0}" : "document.getElementById('" + frame + "').getBoundingClientRect()";
    const nlohmann::json box = evaluate(
        view(), "(() => { const f = " + offset + "; const e = " + document + ".querySelector(\"" + selector +
                    "\"); e.scrollIntoView({block: 'center'});"
                    " const r = e.getBoundingClientRect(); const g = " + offset + ";"
                    " return {x: g.x + r.x + Math.min(r.width / 2, 8), y: g.y + r.y + r.height / 2}; })()");
    ASSERT_TRUE(box.is_object()) << selector;
    const size_t before = watch.shown.size();
    ASSERT_TRUE(clickAt(GTK_WIDGET(view()), box["x"].get<double>(), box["y"].get<double>(), 3));
    ASSERT_TRUE(runUntil([&] { return watch.shown.size() > before; }, kHang)) << "no menu for " << selector;
  }

  // Closes the menu that is up, as a click elsewhere would.
  void closeMenu() {
    auto popover = [&] {
      return findWidget(GTK_WIDGET(view()), [](GtkWidget* w) { return GTK_IS_POPOVER(w) && gtk_widget_get_visible(w); });
    };
    if (GtkWidget* menu = popover()) gtk_popover_popdown(GTK_POPOVER(menu));
    ASSERT_TRUE(runUntil([&] { return popover() == nullptr; }, kHang));
  }

  void SetUp() override {
    WindowFixture::SetUp();
    // Every download's end, before anyone else hears of it.
    g_type_class_unref(g_type_class_ref(WEBKIT_TYPE_DOWNLOAD));
    failedHook = g_signal_add_emission_hook(
        g_signal_lookup("failed", WEBKIT_TYPE_DOWNLOAD), 0,
        [](GSignalInvocationHint*, guint count, const GValue* values, gpointer data) -> gboolean {
          if (count < 2) return TRUE;
          const auto* error = static_cast<const GError*>(g_value_get_boxed(&values[1]));
          static_cast<ContextMenuTest*>(data)->endedDownloads.emplace_back(error ? error->domain : 0,
                                                                           error ? error->code : 0);
          return TRUE;
        },
        this, nullptr);
  }
  void TearDown() override {
    g_signal_remove_emission_hook(g_signal_lookup("failed", WEBKIT_TYPE_DOWNLOAD), failedHook);
    WindowFixture::TearDown();
  }

  void watchMenus() { g_signal_connect(view(), "context-menu", G_CALLBACK(MenuWatch::onMenu), &watch); }

  MenuWatch watch;
  gulong failedHook = 0;
  std::vector<std::pair<GQuark, int>> endedDownloads;
};

TEST_F(ContextMenuTest, OpenLinkOnTheHelpLinkOpensTheBrowserLikeAClick) {
  launch([&] {
    waitForPage();
    watchMenus();
    watch.pick = WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK;
    rightClick("#qk-help-link");
    ASSERT_TRUE(watch.picked) << "no \"Open Link\" item";
    ASSERT_TRUE(runUntil([&] { return !opened.empty(); }, kHang));
    EXPECT_EQ(opened, std::vector<std::string>{"https://example.org/"});
    roundTrip();
    EXPECT_TRUE(pageShown());
    EXPECT_EQ(webkit_web_view_get_uri(view()), origin());
  });
}

TEST_F(ContextMenuTest, OpenLinkInNewWindowOnTheHelpLinkOpensTheBrowser) {
  launch([&] {
    waitForPage();
    watchMenus();
    watch.pick = WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW;
    rightClick("#qk-help-link");
    ASSERT_TRUE(watch.picked) << "no \"Open Link in New Window\" item";
    ASSERT_TRUE(runUntil([&] { return !opened.empty(); }, kHang));
    EXPECT_EQ(opened, std::vector<std::string>{"https://example.org/"});
    EXPECT_TRUE(pageShown());
  });
}

TEST_F(ContextMenuTest, TheFramesHelpLinkOpensNothingAndOffersNoWayOut) {
  launch([&] {
    waitForPage();
    watchMenus();
    watch.pick = WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK;
    rightClick("#qk-frame-help-link", "qk-news-frame");
    ASSERT_EQ(watch.links.back(), "https://example.org/");
    // Neither link item can ever do anything for a link in a sub-frame.
    EXPECT_FALSE(watch.offers(0, WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK));
    EXPECT_FALSE(watch.offers(0, WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW));
    EXPECT_FALSE(watch.offers(0, WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK));
    EXPECT_TRUE(watch.offers(0, WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD));
    roundTrip();
    EXPECT_TRUE(opened.empty());
  });
}

TEST_F(ContextMenuTest, TheMenuOffersOnlyWhatTheRulesCanAllow) {
  launch([&] {
    waitForPage();
    watchMenus();
    rightClick("#qk-help-link");
    // An outside download is never accepted.
    EXPECT_FALSE(watch.offers(0, WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK));
    EXPECT_TRUE(watch.offers(0, WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK));
    EXPECT_TRUE(watch.offers(0, WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW));
    closeMenu();

    rightClick("#qk-export-ipa");
    // The shell never opens a second window for a page of its own, and the
    // page's exports are its own downloads, never the menu's.
    EXPECT_FALSE(watch.offers(1, WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW));
    EXPECT_FALSE(watch.offers(1, WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK));
    EXPECT_TRUE(watch.offers(1, WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK));
  });
}

TEST_F(ContextMenuTest, OwnLinksThatRedirectElsewhereOfferNoDownloadThatWouldFetchTheOtherOrigin) {
  // The export link, and the help link through the engine, both answer with a
  // redirect to another origin: a download from the menu would follow it
  // before the shell could refuse the final URL.
  setenv("QUINTARK_ENGINE_FAULT", "export-redirect", 1);
  launch([&] {
    waitForPage();
    watchMenus();
    rightClick("#qk-export-ipa");
    EXPECT_FALSE(watch.offers(0, WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK));
    EXPECT_TRUE(watch.offers(0, WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK));
    closeMenu();
    rightClick("#qk-help-redirect");
    EXPECT_FALSE(watch.offers(1, WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK));
    EXPECT_TRUE(watch.offers(1, WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK));
  });
}

TEST_F(ContextMenuTest, OpenLinkOnTheExportLinkAsksForADestinationAndLeavesTheBridgeWorking) {
  launch([&] {
    waitForPage();
    watchMenus();
    watch.pick = WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK;
    rightClick("#qk-export-ipa");
    ASSERT_TRUE(watch.picked);
    // The user cancels the save panel (no scripted answer).
    ASSERT_TRUE(runUntil([&] { return panels->saveRequests.size() == 1 && delegate->downloads().empty(); }, kHang));
    EXPECT_TRUE(pageShown());
    evaluate(view(), "webkit.messageHandlers.themeChanged.postMessage('dark')");
    ASSERT_TRUE(runUntil([&] { return storedAppearance() == "dark"; }, kHang)) << "the bridge stopped trusting the page";
  });
}

TEST_F(ContextMenuTest, AnOutsideDownloadEndsAtOnceWhateverStartsIt) {
  launch([&] {
    waitForPage();
    // "Download Linked File" on the outside link, as WebKit offers it.
    watchMenus();
    watch.pick = WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK;
    rightClick("#qk-help-link");
    // The same download asked for by the view itself.
    WebKitDownload* download = webkit_web_view_download_uri(view(), "https://example.org/");
    const int expected = watch.picked ? 2 : 1;
    ASSERT_TRUE(runUntil([&] { return endedDownloads.size() == static_cast<size_t>(expected); }, kHang))
        << "an outside download went on";
    g_object_unref(download);
    for (const auto& [domain, code] : endedDownloads) {
      EXPECT_EQ(domain, WEBKIT_DOWNLOAD_ERROR);
      EXPECT_EQ(code, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER);
    }
    roundTrip();
    EXPECT_TRUE(delegate->downloads().empty());
    EXPECT_TRUE(panels->saveRequests.empty());
    EXPECT_TRUE(pageShown());
    EXPECT_TRUE(messageDialogs().empty());
  });
}

}  // namespace
}  // namespace quintark::gui_test
