// The GTK platform's pieces that need no display: layout of views as the
// window resizes, matching of activation hints and download hand-overs, the
// menu's accelerators, Info.plist reading and the user defaults file.

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/os.h"
#include "shell/common/durable_file.h"
#include "shell/platform/gtk/activation_hints.h"
#include "shell/platform/gtk/autoresizing.h"
#include "shell/platform/gtk/context_menu.h"
#include "shell/platform/gtk/download_decisions.h"
#include "shell/platform/gtk/extension_messages.h"
#include "shell/platform/gtk/gtk_platform.h"
#include "shell/platform/gtk/info_plist.h"
#include "shell/platform/gtk/key_file_user_defaults.h"
#include "shell/platform/gtk/main_menu_model.h"
#include "shell/platform/gtk/web_extension/protocol.h"
#include "tests/gui/gui_harness.h"
#include "tests/gui/main_loop.h"

namespace quintark::platform::gtk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Each case grows or shrinks the 1220×820 container. Growth goes only to the parts marked
// flexible, split in proportion to their current lengths, and y counts from the bottom. For the
// retry button, horizontal growth is 280 and its left and right margins are 520 each, so x = 520 +
// 140 = 660. Vertical growth is 180, split between the bottom margin (340) and the top margin (820
// − 340 − 32 = 448).
TEST(Autoresizing, ViewsFollowTheirResizingBits) {
  const Size original{1220, 820};
  const Size larger{1500, 1000};
  // One row per view: its frame in the original container, its resizing bits, the container's new
  // size and the frame it should then get.
  struct Case {
    const char* what;
    Rect frame;
    unsigned resizing;
    Size size;
    Rect expected;
  };
  // In the status label row, both vertical margins are 380 (820 − 380 − 60). Each gets 90 of the
  // 180, so y becomes 470. The whole 280 of horizontal growth goes to the width: 1140 + 280 =
  // 1420.
  const Case cases[] = {
      {"web view fills the container", {0, 0, 1220, 820}, flexibleWidth | flexibleHeight, larger, {0, 0, 1500, 1000}},
      {"status label: flexible width, vertically centred",
       {40, 380, 1140, 60}, flexibleWidth | flexibleBottomMargin | flexibleTopMargin, larger,
       {40, 380 + 180 * 380.0 / (380 + 380), 1420, 60}},
      {"retry button stays centred",
       {520, 340, 180, 32}, flexibleLeftMargin | flexibleRightMargin | flexibleBottomMargin | flexibleTopMargin,
       larger, {520 + 280 * 520.0 / 1040, 340 + 180 * 340.0 / (340 + 448), 180, 32}},
      {"no flexible part: pinned to the bottom left", {10, 20, 30, 40}, resizeNone, larger, {10, 20, 30, 40}},
      {"shrinking to the minimum", {0, 0, 1220, 820}, flexibleWidth | flexibleHeight, {860, 620}, {0, 0, 860, 620}},
      {"flexible parts of zero length share equally", {0, 0, 1220, 820}, flexibleBottomMargin | flexibleTopMargin,
       Size{1220, 880}, {0, 30, 1220, 820}},
  };
  // The `what` text is streamed into every expectation, so a failure names its case.
  for (const Case& c : cases) {
    // The original size is passed along with the new one, because the shares are computed from the
    // frame's lengths in the original container.
    const Rect got = autoresizedFrame(c.frame, c.resizing, original, c.size);
    EXPECT_DOUBLE_EQ(got.x, c.expected.x) << c.what;
    EXPECT_DOUBLE_EQ(got.y, c.expected.y) << c.what;
    EXPECT_DOUBLE_EQ(got.width, c.expected.width) << c.what;
    EXPECT_DOUBLE_EQ(got.height, c.expected.height) << c.what;
  }
  // GTK places from the top left.
  EXPECT_EQ(topLeftFrame({40, 380, 1140, 60}, 820), (Rect{40, 380, 1140, 60}));
  // The conversion flips y against the container height: 820 − 340 − 32 = 448. The label's margins
  // are equal, so its y stays 380.
  EXPECT_EQ(topLeftFrame({520, 340, 180, 32}, 820), (Rect{520, 448, 180, 32}));
}

// Hints for one URL are kept newest first. takeLink removes the hint it returns, while peekLink
// leaves it in place. A hint only matches its exact URL, and it expires after kLifetime.
TEST(ActivationHints, TheNewestFreshHintForTheURLIsTakenOnce) {
  ActivationHints hints;
  // Every time is an offset from this start, so the test never depends on the real clock.
  const auto start = ActivationHints::Clock::time_point{} + 100s;
  hints.addLink({"https://example.org/", false, "", {true, "http://127.0.0.1:1/"}}, start);
  hints.addLink({"https://example.org/", false, "", {false, "http://127.0.0.1:1/frame"}}, start + 10ms);
  hints.addLink({"http://127.0.0.1:1/x.ipa", true, "", {false, "http://127.0.0.1:1/frame"}}, start + 20ms);

  // Peeking at the newest hint (the subframe one, added at +10 ms) leaves it to be taken on the
  // next line.
  EXPECT_EQ(hints.peekLink("https://example.org/", start + 30ms)->frame.isMainFrame, false);
  std::optional<LinkHint> newest = hints.takeLink("https://example.org/", start + 30ms);
  ASSERT_TRUE(newest);
  EXPECT_EQ(newest->frame.requestURL, "http://127.0.0.1:1/frame");
  // Once the newest is gone, the older main-frame hint from `start` is still within its lifetime
  // at +40 ms.
  std::optional<LinkHint> older = hints.takeLink("https://example.org/", start + 40ms);
  ASSERT_TRUE(older);
  EXPECT_TRUE(older->frame.isMainFrame);
  // Both hints for this URL have been taken, so nothing is left. The download hint for another URL
  // does not stand in.
  EXPECT_FALSE(hints.takeLink("https://example.org/", start + 50ms));
  EXPECT_FALSE(hints.takeLink("https://example.org/other", start + 50ms));
  // A hint nothing asked for expires.
  EXPECT_FALSE(hints.takeLink("http://127.0.0.1:1/x.ipa", start + 20ms + ActivationHints::kLifetime + 1ms));
}

// Only the newest file-input hint counts.
TEST(ActivationHints, AFileInputHintIsTheNewestFreshOne) {
  ActivationHints hints;
  const auto start = ActivationHints::Clock::time_point{} + 100s;
  EXPECT_FALSE(hints.takeFileInput(start));
  hints.addFileInput({false, "http://127.0.0.1:1/frame"}, start);
  hints.addFileInput({true, "http://127.0.0.1:1/"}, start + 5ms);
  EXPECT_EQ(hints.takeFileInput(start + 10ms), (FrameInfo{true, "http://127.0.0.1:1/"}));
  // After the newest is taken, the older hint from `start` is not handed out either, though it is
  // still within its lifetime.
  EXPECT_FALSE(hints.takeFileInput(start + 10ms));
  hints.addFileInput({true, "http://127.0.0.1:1/"}, start);
  // A hint added at `start` is gone once kLifetime plus 1 ms has passed.
  EXPECT_FALSE(hints.takeFileInput(start + ActivationHints::kLifetime + 1ms));
}

// While the menu is shown, its link is held with no time limit. After menuDismissed(t), it can
// still be taken up to and including t + kLifetime. It is handed out only once, and only for its
// own URL.
TEST(ContextMenuLink, TheMenusLinkIsTakenOnceByItsURLUntilSoonAfterTheMenuCloses) {
  const auto start = ActivationHints::Clock::time_point{} + 100s;
  const LinkHint help{"https://example.org/", false, "", {true, "http://127.0.0.1:1/"}};
  ContextMenuLink link;
  link.menuShown(help);
  EXPECT_EQ(link.hint()->frame, help.frame);
  // A URL other than the link's leaves the held link untouched, so the next take still gets it.
  EXPECT_FALSE(link.take("https://example.org/other", start));
  // While the menu is open, however long the user takes.
  std::optional<LinkHint> taken = link.take("https://example.org/", start + 60s);
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->frame, help.frame);
  // The first take consumed the link, so a second take within the same open menu gets nothing.
  EXPECT_FALSE(link.take("https://example.org/", start + 60s));

  link.menuShown(help);
  link.menuDismissed(start);
  // The boundary is inclusive: exactly kLifetime after the dismissal still matches.
  EXPECT_TRUE(link.take("https://example.org/", start + ActivationHints::kLifetime));
  link.menuShown(help);
  link.menuDismissed(start);
  EXPECT_FALSE(link.take("https://example.org/", start + ActivationHints::kLifetime + 1ms));
  // A take after the window has passed also clears the held hint, not just refuses it.
  EXPECT_FALSE(link.hint());
  // A menu without a link report forgets the last one.
  link.menuShown(help);
  link.menuShown(std::nullopt);
  EXPECT_FALSE(link.take("https://example.org/", start));
}

// WebKit's items as the window sees them, and only the kept ones left.
TEST(ContextMenuTranslation, DescribesWebKitsItemsAndRemovesTheOnesNotKept) {
  // Each stock WebKit action is paired with the item the window should see. The image, frame,
  // video and audio "open in new window" actions share one item, and actions with no item of their
  // own map to `other`.
  const std::vector<std::pair<WebKitContextMenuAction, ContextMenuItem>> stock = {
      {WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK, ContextMenuItem::openLink},
      {WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW, ContextMenuItem::openLinkInNewWindow},
      {WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK, ContextMenuItem::downloadLink},
      {WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD, ContextMenuItem::other},
      {WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW, ContextMenuItem::openInNewWindow},
      {WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK, ContextMenuItem::downloadToDisk},
      {WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW, ContextMenuItem::openInNewWindow},
      {WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW, ContextMenuItem::openInNewWindow},
      {WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW, ContextMenuItem::openInNewWindow},
      {WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK, ContextMenuItem::downloadToDisk},
      {WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK, ContextMenuItem::downloadToDisk},
      {WEBKIT_CONTEXT_MENU_ACTION_RELOAD, ContextMenuItem::other},
  };
  // The menu is owned by the test and released at the end.
  WebKitContextMenu* menu = webkit_context_menu_new();
  std::vector<ContextMenuItem> expected;
  for (const auto& [action, item] : stock) {
    webkit_context_menu_append(menu, webkit_context_menu_item_new_from_stock_action(action));
    expected.push_back(item);
  }
  webkit_context_menu_append(menu, webkit_context_menu_item_new_separator());
  expected.push_back(ContextMenuItem::separator);

  const LinkHint hint{"https://example.org/", false, "", {false, "http://127.0.0.1:1/frame"}};
  // The link URL and the hint's frame are both carried into the description.
  const ContextMenu described = describeContextMenu(menu, "https://example.org/", hint);
  EXPECT_EQ(described.linkURL, "https://example.org/");
  EXPECT_EQ(described.linkFrame, hint.frame);
  EXPECT_EQ(described.items, expected);
  // With no URL and no hint, the description has no link frame.
  EXPECT_FALSE(describeContextMenu(menu, std::nullopt, std::nullopt).linkFrame);

  // Every other item kept; the flags past the given ones count as not kept.
  std::vector<bool> keep;
  // Only 11 flags are given for 12 stock items plus a separator. Indexes 0, 2, 4, 6, 8 and 10 are
  // kept, and the reload item and the separator fall past the flags, so they are removed.
  for (std::size_t i = 0; i + 1 < stock.size(); ++i) keep.push_back(i % 2 == 0);
  keepContextMenuItems(menu, keep);
  std::vector<WebKitContextMenuAction> left;
  // Reads back the stock action of each item still in the menu, in order.
  for (GList* entry = webkit_context_menu_get_items(menu); entry; entry = entry->next)
    left.push_back(webkit_context_menu_item_get_stock_action(WEBKIT_CONTEXT_MENU_ITEM(entry->data)));
  std::vector<WebKitContextMenuAction> kept;
  // Expected survivors: the stock actions whose flag is true, in their original order.
  for (std::size_t i = 0; i < keep.size(); ++i)
    if (keep[i]) kept.push_back(stock[i].first);
  EXPECT_EQ(left, kept);
  // Drops the test's reference, taken when the menu was created.
  g_object_unref(menu);
}

// An action is recorded under its request URL. A response can be found by its own URL or by the
// request URL it was given.
TEST(DownloadDecisions, DownloadsAreMatchedToTheDecisionsThatStartedThem) {
  DownloadDecisions decisions;
  const auto now = DownloadDecisions::Clock::time_point{} + 100s;
  NavigationAction action;
  action.requestURL = "http://127.0.0.1:1/a.ipa";
  action.shouldPerformDownload = true;
  NavigationResponse response;
  response.url = "http://127.0.0.1:1/final.ipa";
  response.contentDisposition = "attachment";
  decisions.recordAction(action, now);
  // The response is recorded with its request URL and the flag that marks a main-frame response,
  // which later makes takeExpectedInterruption true once.
  decisions.recordResponse(response, "http://127.0.0.1:1/start.ipa", true, now);

  // By the response's URL or its request's.
  auto first = decisions.take("http://127.0.0.1:1/start.ipa", now);
  // Matched through the request URL passed to recordResponse, not the response's own URL.
  ASSERT_TRUE(std::holds_alternative<NavigationResponse>(first));
  EXPECT_EQ(std::get<NavigationResponse>(first), response);
  auto second = decisions.take("http://127.0.0.1:1/a.ipa", now);
  ASSERT_TRUE(std::holds_alternative<NavigationAction>(second));
  EXPECT_EQ(std::get<NavigationAction>(second), action);

  // A download nobody decided is an action with only its URL.
  auto unknown = decisions.take("http://127.0.0.1:1/b.ipa", now);
  ASSERT_TRUE(std::holds_alternative<NavigationAction>(unknown));
  EXPECT_EQ(std::get<NavigationAction>(unknown).requestURL, "http://127.0.0.1:1/b.ipa");
  EXPECT_FALSE(std::get<NavigationAction>(unknown).shouldPerformDownload);

  // Only a main-frame response's download interrupts the main frame's load, once.
  EXPECT_TRUE(decisions.takeExpectedInterruption());
  EXPECT_FALSE(decisions.takeExpectedInterruption());
  decisions.recordResponse(response, std::nullopt, false, now);
  // A response recorded with the flag false does not set the interruption again.
  EXPECT_FALSE(decisions.takeExpectedInterruption());
}

// Fresh decisions must not be borrowed by a download whose URL matches none of them. This includes
// a URL that differs only in its port.
TEST(DownloadDecisions, AFreshDecisionIsNeverHandedToADownloadOfAnotherURL) {
  DownloadDecisions decisions;
  const auto now = DownloadDecisions::Clock::time_point{} + 100s;
  NavigationAction owned;
  owned.requestURL = "http://127.0.0.1:1/api/export/sample.ipa";
  owned.type = NavigationType::linkActivated;
  owned.sourceFrame = FrameInfo{true, "http://127.0.0.1:1/"};
  owned.shouldPerformDownload = true;
  NavigationResponse attachment;
  attachment.url = "http://127.0.0.1:1/attach";
  attachment.contentDisposition = "attachment";
  decisions.recordAction(owned, now);
  decisions.recordResponse(attachment, "http://127.0.0.1:1/attach", false, now);

  // A download no decision explains (the view's own) of another URL, a second later.
  for (const char* foreign : {"https://example.org/", "http://127.0.0.1:2/api/export/sample.ipa"}) {
    // One second later, both owned decisions are still unexpired, yet each foreign URL gets a bare
    // action.
    auto handOver = decisions.take(foreign, now + 1s);
    ASSERT_TRUE(std::holds_alternative<NavigationAction>(handOver)) << foreign;
    NavigationAction bare;
    bare.requestURL = foreign;
    EXPECT_EQ(std::get<NavigationAction>(handOver), bare) << foreign;
  }
  // With no URL at all, the result is a default-constructed action.
  auto unknown = decisions.take(std::nullopt, now + 1s);
  ASSERT_TRUE(std::holds_alternative<NavigationAction>(unknown));
  EXPECT_EQ(std::get<NavigationAction>(unknown), NavigationAction());

  // The owned ones still find their decisions; the newest of two for one URL first.
  NavigationAction again = owned;
  again.sourceFrame = FrameInfo{false, "http://127.0.0.1:1/frame"};
  // A second action for the same URL, recorded later. The next two takes show it comes out first
  // and the older one after it.
  decisions.recordAction(again, now + 2s);
  EXPECT_EQ(std::get<NavigationAction>(decisions.take(*owned.requestURL, now + 2s)), again);
  EXPECT_EQ(std::get<NavigationAction>(decisions.take(*owned.requestURL, now + 2s)), owned);
  // The response is found by its URL even after the actions for another URL were taken.
  EXPECT_EQ(std::get<NavigationResponse>(decisions.take("http://127.0.0.1:1/attach", now + 2s)), attachment);
}

// Run under the sanitizers too: every decoded message leaves nothing behind.
TEST(ExtensionMessages, DecodedMessagesCopyTheirFieldsAndRejectOtherShapes) {
  // g_variant_new returns a floating reference, and ref_sink turns it into one the test owns and
  // must unref.
  const auto sunk = [](GVariant* value) { return g_variant_ref_sink(value); };

  // Fields in the order the script-message type lists them: name, has-body flag, body as JSON
  // text, main-frame flag and frame URL. The JSON string "dark" decodes to the plain string.
  GVariant* message = sunk(g_variant_new(webext::kScriptMessageType, "themeChanged", TRUE, "\"dark\"", TRUE,
                                         "http://127.0.0.1:8080/"));
  std::optional<ScriptMessage> decoded = decodeScriptMessage(message);
  // Released before any field is read, so the decoded message must hold its own copies.
  g_variant_unref(message);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->name, "themeChanged");
  EXPECT_EQ(decoded->body, "dark");
  EXPECT_EQ(decoded->frame, (FrameInfo{true, "http://127.0.0.1:8080/"}));

  // No body, or a body that is not JSON, is null; an empty frame URL is unknown.
  for (const auto& [hasBody, body] : {std::pair<gboolean, const char*>{FALSE, "{}"}, {TRUE, "{oops"}}) {
    // One case has the body flag false with valid JSON, the other the flag true with invalid JSON.
    // Both decode to a null body, and the empty frame URL becomes nullopt.
    message = sunk(g_variant_new(webext::kScriptMessageType, "installUpdate", hasBody, body, FALSE, ""));
    decoded = decodeScriptMessage(message);
    g_variant_unref(message);
    ASSERT_TRUE(decoded) << body;
    EXPECT_TRUE(decoded->body.is_null()) << body;
    EXPECT_EQ(decoded->frame, (FrameInfo{false, std::nullopt})) << body;
  }

  // Link-hint fields follow the link-hint type's order. The test checks the href, download flag,
  // target and the subframe's URL.
  GVariant* link = sunk(g_variant_new(webext::kLinkHintType, "http://127.0.0.1:8080/a.ipa", TRUE, "a.ipa", "_blank",
                                      FALSE, "http://127.0.0.1:8080/child"));
  std::optional<LinkHint> hint = decodeLinkHint(link);
  g_variant_unref(link);
  ASSERT_TRUE(hint);
  EXPECT_EQ(hint->href, "http://127.0.0.1:8080/a.ipa");
  EXPECT_TRUE(hint->download);
  EXPECT_EQ(hint->target, "_blank");
  EXPECT_EQ(hint->frame, (FrameInfo{false, "http://127.0.0.1:8080/child"}));

  GVariant* file = sunk(g_variant_new(webext::kFileInputHintType, TRUE, "http://127.0.0.1:8080/"));
  // A file-input hint decodes to its frame alone.
  EXPECT_EQ(decodeFileInputHint(file), (FrameInfo{true, "http://127.0.0.1:8080/"}));
  // Each decoder takes only its own shape.
  EXPECT_FALSE(decodeScriptMessage(file));
  EXPECT_FALSE(decodeLinkHint(file));
  g_variant_unref(file);
  // A null variant is rejected rather than read.
  EXPECT_FALSE(decodeScriptMessage(nullptr));
  EXPECT_FALSE(decodeFileInputHint(nullptr));
}

// Keys become `<Primary>` accelerators. A comma is spelled out as `comma`, capitals are lowered,
// and an empty key gives no accelerator.
TEST(MainMenuModel, SeparatorsBecomeSectionsAndKeysBecomePrimaryAccelerators) {
  EXPECT_EQ(acceleratorFor(","), "<Primary>comma");
  EXPECT_EQ(acceleratorFor("q"), "<Primary>q");
  EXPECT_EQ(acceleratorFor("Q"), "<Primary>q");
  EXPECT_EQ(acceleratorFor(""), "");

  // The first menu has a separator between its two items, so it becomes two sections. The second
  // menu has a single item.
  const MainMenu menu = {{"Quintark",
                          {{"О программе Quintark", MenuAction::about, ""},
                           {"", MenuAction::separator, ""},
                           {"Завершить Quintark", MenuAction::terminate, "q"}}},
                         {"Правка", {{"Копировать", MenuAction::copy, "c"}}}};
  GMenu* model = buildMenuModel(menu);
  // One top-level item per menu.
  ASSERT_EQ(g_menu_model_get_n_items(G_MENU_MODEL(model)), 2);
  // The returned link is a new reference, released at the end of the test.
  GMenuModel* application = g_menu_model_get_item_link(G_MENU_MODEL(model), 0, G_MENU_LINK_SUBMENU);
  ASSERT_EQ(g_menu_model_get_n_items(application), 2);  // two sections
  // The item after the separator lives in the second section. Its terminate action maps to
  // `app.quit`.
  GMenuModel* lastSection = g_menu_model_get_item_link(application, 1, G_MENU_LINK_SECTION);
  gchar* label = nullptr;
  gchar* action = nullptr;
  // The attribute strings are newly allocated and freed below.
  g_menu_model_get_item_attribute(lastSection, 0, G_MENU_ATTRIBUTE_LABEL, "s", &label);
  g_menu_model_get_item_attribute(lastSection, 0, G_MENU_ATTRIBUTE_ACTION, "s", &action);
  EXPECT_STREQ(label, "Завершить Quintark");
  EXPECT_STREQ(action, "app.quit");
  g_free(label);
  g_free(action);
  // Releases the links in the reverse order of taking them, then the model built by
  // buildMenuModel.
  g_object_unref(lastSection);
  g_object_unref(application);
  g_object_unref(model);
}

// Only string values of the top-level dict are returned. The nested dict's 9.9 comes first in the
// file but is not taken, and the `&amp;` entity is decoded.
TEST(InfoPlist, StringValuesOfTheTopLevelDictionary) {
  gui_test::TempDir dir;
  const fs::path plist = dir.path() / "Info.plist";
  std::ofstream(plist) << R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
  <key>CFBundleIdentifier</key>
  <string>local.quintark.app</string>
  <key>Nested</key>
  <dict><key>CFBundleShortVersionString</key><string>9.9</string></dict>
  <key>Number</key>
  <integer>3</integer>
  <key>CFBundleShortVersionString</key>
  <string>1.3.4 &amp; more</string>
</dict>
</plist>)";
  EXPECT_EQ(infoPlistString(plist, "CFBundleIdentifier"), "local.quintark.app");
  EXPECT_EQ(infoPlistString(plist, "CFBundleShortVersionString"), "1.3.4 & more");
  // A key whose value is not a string gives nullopt.
  EXPECT_EQ(infoPlistString(plist, "Number"), std::nullopt);
  EXPECT_EQ(infoPlistString(plist, "Missing"), std::nullopt);
  // A file that does not exist, and below it a file cut off mid-element, also give nullopt instead
  // of failing.
  EXPECT_EQ(infoPlistString(dir.path() / "none.plist", "CFBundleIdentifier"), std::nullopt);
  std::ofstream(dir.path() / "broken.plist") << "<plist><dict><key>CFBundleIdentifier</key><string>x";
  EXPECT_EQ(infoPlistString(dir.path() / "broken.plist", "CFBundleIdentifier"), std::nullopt);
}

// Checks the round trip and the permissions of what KeyFileUserDefaults writes.
TEST(KeyFileUserDefaults, ValuesSurviveAndOtherKeysAreKept) {
  gui_test::TempDir dir;
  // Two folders that do not exist yet; writing the file creates them.
  const fs::path file = dir.path() / "config" / "quintark" / "user-defaults.ini";
  {
    KeyFileUserDefaults defaults(file);
    EXPECT_EQ(defaults.stringForKey("QuintarkAppearance"), std::nullopt);
    // The value holds an equals sign, a semicolon, brackets and a newline, and is read back
    // unchanged below.
    defaults.setString("Other", "keep = me; [x]\n");
    defaults.setString("QuintarkAppearance", "dark");
    // Gone without the main loop ever running: what was on its way is written.
  }

  // A second object reads what the first left on disk.
  KeyFileUserDefaults later(file);
  EXPECT_EQ(later.stringForKey("QuintarkAppearance"), "dark");
  EXPECT_EQ(later.stringForKey("Other"), "keep = me; [x]\n");
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  // The file is private to its owner (0600), and the folder made for it is 0700.
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  ASSERT_EQ(::stat(file.parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);
}

// A writer the test holds up: each write waits until the test opens the gate,
// then writes for real. Records what it was given and how many ran at once.
struct HeldWriter {
  // The mutex guards every field below. `changed` wakes both the held write and the test's waits.
  std::mutex mutex;
  std::condition_variable changed;
  // The gate: writes block until release() sets it.
  bool open = false;
  int running = 0;
  // Highest number of writes seen inside the writer at once, used to show writes never overlap.
  int mostAtOnce = 0;
  bool timedOut = false;
  // Each write's bytes, recorded only after the gate opens. writes() therefore stays 0 while the
  // first write is still held.
  std::vector<std::string> written;

  // The lambda captures this, so the HeldWriter must outlive every defaults object given the
  // writer. The tests declare it first.
  KeyFileUserDefaults::FileWriter writer() {
    return [this](const fs::path& file, std::string_view bytes) {
      {
        std::unique_lock lock(mutex);
        // Counts this write as running, and records the peak.
        mostAtOnce = std::max(mostAtOnce, ++running);
        // Wakes waitUntilRunning.
        changed.notify_all();
        // The limit only ends a test whose main thread waits for this write.
        if (!changed.wait_for(lock, 60s, [this] { return open; })) timedOut = true;
        written.emplace_back(bytes);
      }
      // The real write runs outside the lock, so the test can still query the writer meanwhile.
      // Its result is returned as the write's outcome.
      const bool done = KeyFileUserDefaults::writeDurably(file, bytes);
      std::lock_guard lock(mutex);
      --running;
      changed.notify_all();
      return done;
    };
  }
  // Blocks until some write has entered the writer.
  void waitUntilRunning() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [this] { return running > 0; });
  }
  // Opens the gate for the held write and every later one.
  void release() {
    std::lock_guard lock(mutex);
    open = true;
    changed.notify_all();
  }
  std::size_t writes() {
    std::lock_guard lock(mutex);
    return written.size();
  }
};

// The first setString starts a write off the main thread, which the writer holds. All later values
// pile up in memory.
TEST(KeyFileUserDefaults, ABurstWaitsForNoWriteAndOneMoreWriteStoresTheLastValue) {
  gui_test::TempDir dir;
  const fs::path file = dir.path() / "quintark" / "user-defaults.ini";
  HeldWriter held;
  KeyFileUserDefaults defaults(file, held.writer());
  defaults.setString("Other", "kept");
  held.waitUntilRunning();  // the first write has started and is held

  // The page flips the theme as fast as it can, then settles on another value.
  for (int i = 0; i < 20000; ++i) defaults.setString("QuintarkAppearance", i % 2 ? "dark" : "light");
  defaults.setString("QuintarkAppearance", "light2");
  // Reads answer from memory at once, even while the file write is held.
  EXPECT_EQ(defaults.stringForKey("QuintarkAppearance"), "light2");
  EXPECT_EQ(defaults.stringForKey("Other"), "kept");
  EXPECT_EQ(held.writes(), 0u) << "a value was written while the first write was held";

  held.release();
  // The first write's end reaches the main thread, which sends the rest in one more.
  ASSERT_TRUE(gui_test::runUntil([&] { return held.writes() == 2 && held.running == 0; }));
  defaults.flush();
  EXPECT_EQ(held.writes(), 2u);
  // The second write did not start while the first one ran.
  EXPECT_EQ(held.mostAtOnce, 1);
  EXPECT_FALSE(held.timedOut);
  // The first write's snapshot was taken before the burst, so it holds only "Other".
  EXPECT_EQ(held.written[0].find("QuintarkAppearance"), std::string::npos);
  EXPECT_NE(held.written[1].find("QuintarkAppearance=light2\n"), std::string::npos) << held.written[1];

  KeyFileUserDefaults later(file);
  EXPECT_EQ(later.stringForKey("QuintarkAppearance"), "light2");
  EXPECT_EQ(later.stringForKey("Other"), "kept");
}

// A value equal to what the file will hold, or already holds, does not start a write.
TEST(KeyFileUserDefaults, AValueTheFileWillHoldAnywayIsNotWrittenAgain) {
  gui_test::TempDir dir;
  const fs::path file = dir.path() / "user-defaults.ini";
  HeldWriter held;
  {
    KeyFileUserDefaults defaults(file, held.writer());
    defaults.setString("QuintarkAppearance", "dark");
    held.waitUntilRunning();
    // Changed and changed back while "dark" is being written: nothing more to write.
    defaults.setString("QuintarkAppearance", "light");
    defaults.setString("QuintarkAppearance", "dark");
    EXPECT_EQ(defaults.stringForKey("QuintarkAppearance"), "dark");
    held.release();
    defaults.flush();
    EXPECT_EQ(held.writes(), 1u);
    // The value the file holds.
    defaults.setString("QuintarkAppearance", "dark");
    defaults.flush();
    EXPECT_EQ(held.writes(), 1u);
  }
  // What another instance stored counts too.
  KeyFileUserDefaults later(file, held.writer());
  later.setString("QuintarkAppearance", "dark");
  later.flush();
  EXPECT_EQ(held.writes(), 1u);
  later.setString("QuintarkAppearance", "light");
  later.flush();
  EXPECT_EQ(held.writes(), 2u);
  EXPECT_EQ(KeyFileUserDefaults(file).stringForKey("QuintarkAppearance"), "light");
}

// The file is read once, at construction. Later edits on disk change neither its answers nor its
// writes.
TEST(KeyFileUserDefaults, TheFileIsReadOnceAndAWriteNeverReadsItAgain) {
  gui_test::TempDir dir;
  const fs::path file = dir.path() / "user-defaults.ini";
  std::ofstream(file) << "# mine\n[Defaults]\nQuintarkAppearance=light\nOther=kept\n";
  KeyFileUserDefaults defaults(file);
  // Changed on disk behind the object's back: answers and writes come from
  // what was read at the start.
  std::ofstream(file) << "[Defaults]\nQuintarkAppearance=dark\nOther=changed\n";
  EXPECT_EQ(defaults.stringForKey("QuintarkAppearance"), "light");
  EXPECT_EQ(defaults.stringForKey("Other"), "kept");
  defaults.setString("Folder", "/home/u/IPA");
  defaults.flush();
  const std::string written = gui_test::readFile(file);
  // The write keeps the comment and the existing keys from the first read, then adds the new key
  // at the end of the group.
  EXPECT_TRUE(written.starts_with("# mine\n")) << written;
  EXPECT_NE(written.find("[Defaults]\nQuintarkAppearance=light\nOther=kept\nFolder=/home/u/IPA\n"), std::string::npos)
      << written;
}

// A file above kMaxFileBytes is treated as empty. The first write moves it to a name ending in
// ".oversized" and writes a small file in its place.
TEST(KeyFileUserDefaults, AFileOverTheLimitCountsAsEmptyAndIsSetAsideAtTheFirstWrite) {
  struct Case {
    const char* what;
    std::size_t size;
    bool tooLarge;
  };
  for (const Case& c : {Case{"50 MB", 50u << 20, true}, Case{"one byte over", KeyFileUserDefaults::kMaxFileBytes + 1, true},
                        Case{"at the limit", KeyFileUserDefaults::kMaxFileBytes, false}}) {
    SCOPED_TRACE(c.what);
    gui_test::TempDir dir;
    const fs::path file = dir.path() / "quintark" / "user-defaults.ini";
    fs::create_directories(file.parent_path());
    std::string old = "[Defaults]\nQuintarkAppearance=dark\n";
    // Pads with a comment line: the header, "#", c.size − header − 2 x's and "\n" add up to
    // exactly c.size bytes.
    old += "#" + std::string(c.size - old.size() - 2, 'x') + "\n";
    ASSERT_EQ(old.size(), c.size);
    std::ofstream(file) << old;

    KeyFileUserDefaults defaults(file);
    // Over the limit, the stored "dark" is not read.
    EXPECT_EQ(defaults.stringForKey("QuintarkAppearance"), c.tooLarge ? std::nullopt : std::optional("dark"));
    // A page that flips the theme a thousand times.
    for (int i = 0; i < 1000; ++i) defaults.setString("QuintarkAppearance", i % 2 ? "dark" : "light");
    defaults.flush();

    EXPECT_EQ(KeyFileUserDefaults(file).stringForKey("QuintarkAppearance"), "dark");
    const fs::path aside = file.string() + ".oversized";
    if (c.tooLarge) {
      // The rewritten file holds just the new value, so it is far below the old size.
      EXPECT_LT(fs::file_size(file), 100u);
      ASSERT_TRUE(fs::exists(aside)) << "the old content was lost";
      EXPECT_EQ(gui_test::readFile(aside), old);
    } else {
      EXPECT_FALSE(fs::exists(aside));
      // At the limit, the old content, padding included, is kept and rewritten in place.
      EXPECT_GT(fs::file_size(file), c.size - 100);
    }
  }
}

// The new content replaces the old completely, even when shorter, with the requested mode. No
// other file is left in the folder.
TEST(DurableFile, ReplacesTheFileWholeWithItsModeAndLeavesNoPart) {
  gui_test::TempDir dir;
  const fs::path file = dir.path() / "settings.ini";
  std::ofstream(file) << "old content that is longer than the new";
  ::chmod(file.c_str(), 0644);
  ASSERT_TRUE(writeFileDurably(file, "new", 0600));
  EXPECT_EQ(gui_test::readFile(file), "new");
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.path())) names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"settings.ini"});

  // A missing folder, or a folder in the file's place: nothing is left behind.
  EXPECT_FALSE(writeFileDurably(dir.path() / "missing" / "settings.ini", "x", 0600));
  fs::create_directory(dir.path() / "folder");
  // Fails when the path is a folder.
  EXPECT_FALSE(writeFileDurably(dir.path() / "folder", "x", 0600));
  names.clear();
  for (const auto& entry : fs::directory_iterator(dir.path())) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  // After both failures, only the folder and the earlier file are there.
  EXPECT_EQ(names, (std::vector<std::string>{"folder", "settings.ini"}));
}

TEST(DefaultHandler, OutsideURLsGoToTheDesktopsHandlerForTheirScheme) {
  // The desktop's handlers as the XDG directories describe them; GIO reads
  // these variables once, so nothing else in this program may open URLs.
  gui_test::TempDir dir;
  const fs::path opened = dir.path() / "opened.txt";
  fs::create_directories(dir.path() / "data" / "applications");
  fs::create_directories(dir.path() / "config");
  fs::create_directories(dir.path() / "empty");
  // The handler appends its URL argument, which sh receives as $0, to opened.txt.
  std::ofstream(dir.path() / "data" / "applications" / "fakebrowser.desktop")
      << "[Desktop Entry]\nType=Application\nName=Fake browser\n"
      << "Exec=sh -c 'echo \"$0\" >> " << opened.string() << "' %u\n"
      << "MimeType=x-scheme-handler/https;\n";
  std::ofstream(dir.path() / "config" / "mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/https=fakebrowser.desktop\n";
  // Points GIO only at the temporary folders, so this handler is the only one found for https.
  setenv("XDG_DATA_HOME", (dir.path() / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (dir.path() / "config").c_str(), 1);
  setenv("XDG_DATA_DIRS", (dir.path() / "empty").c_str(), 1);
  setenv("XDG_CONFIG_DIRS", (dir.path() / "empty").c_str(), 1);

  // The shell is the reaper of its orphaned descendants: whatever the launch
  // leaves behind comes back to it, and must not linger once it has ended.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);

  openWithDefaultHandler("https://example.org/help?topic=ipa");
  // Launching is asynchronous, so the main loop runs until the handler has written.
  ASSERT_TRUE(gui_test::runUntil([&] { return fs::exists(opened) && !gui_test::readFile(opened).empty(); }));
  EXPECT_EQ(gui_test::readFile(opened), "https://example.org/help?topic=ipa\n");

  // Five more clicks on the help link: every handler is reaped once it ends,
  // none left as a zombie for the life of the shell.
  for (int i = 0; i < 5; ++i) openWithDefaultHandler("https://example.org/help?n=" + std::to_string(i));
  // Six lines: the first URL plus the five from the loop.
  ASSERT_TRUE(gui_test::runUntil([&] { return std::ranges::count(gui_test::readFile(opened), '\n') == 6; }));
  // Waits until every handler process has been reaped. None may be left as a child.
  EXPECT_TRUE(gui_test::runUntil([&] { return base::os::ownChildren().empty(); }))
      << base::os::ownChildren().size() << " handlers were never reaped";
}

}  // namespace
}  // namespace quintark::platform::gtk
