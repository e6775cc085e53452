// Which items of the web view's context menu the window keeps.
#include "shell/window/context_menu.h"

#include <gtest/gtest.h>

#include "tests/shell/window/window_fixture.h"

namespace quintark::window_test {
namespace {

using platform::ContextMenu;
using platform::ContextMenuItem;
using platform::FrameInfo;

// Every kind of item WebKit offers for a link, an image and a frame.
const std::vector<ContextMenuItem> kEveryItem = {
    ContextMenuItem::openLink,        ContextMenuItem::openLinkInNewWindow, ContextMenuItem::downloadLink,
    ContextMenuItem::openInNewWindow, ContextMenuItem::downloadToDisk,      ContextMenuItem::other,
};

// The items of kEveryItem that stay.
std::vector<ContextMenuItem> keptItems(const std::optional<SessionAddress>& session, ContextMenu menu) {
  // Whatever items the caller passed are overwritten, so every row is judged against the same full
  // item list and only the session, link and frame vary.
  menu.items = kEveryItem;
  // decideContextMenu answers with one keep flag per entry of menu.items, in the same order.
  const std::vector<bool> keep = decideContextMenu(session, menu);
  // A length mismatch is reported here, but the loop below still runs. It is bounded by both
  // sizes, so it never indexes past either vector.
  EXPECT_EQ(keep.size(), menu.items.size());
  std::vector<ContextMenuItem> kept;
  // The flags and items are walked in step, and only flagged items are copied, in their original
  // order. For example, flags {true, false, false, false, false, true} leave {openLink, other}.
  for (std::size_t i = 0; i < keep.size() && i < menu.items.size(); ++i)
    if (keep[i]) kept.push_back(menu.items[i]);
  return kept;
}

// Each row names a session state, a link and a frame, and lists the items of kEveryItem that must
// survive. In every row downloadLink, openInNewWindow and downloadToDisk are dropped and other is
// kept. Only openLink and openLinkInNewWindow depend on where the link points and on the frame.
TEST(ContextMenuDecision, OffersOnlyWhatTheNavigationRulesCouldAllowForTheLink) {
  const FrameInfo mainFrame{true, kOrigin};
  const FrameInfo subFrame{false, kOrigin + "frame"};
  const auto openLink = ContextMenuItem::openLink;
  const auto newWindow = ContextMenuItem::openLinkInNewWindow;
  const auto other = ContextMenuItem::other;
  // Rows with no session model the time before the engine reported its address. In that time an
  // own-origin link loses openLink, while an https link in the main frame keeps both link items.
  struct Row {
    const char* what;
    bool withSession;
    std::optional<std::string> link;
    std::optional<FrameInfo> frame;
    std::vector<ContextMenuItem> kept;
  } rows[] = {
      {"no link", true, std::nullopt, std::nullopt, {other}},
      {"own link in the main frame", true, kOrigin + "library", mainFrame, {openLink, other}},
      {"own link in a sub-frame", true, kOrigin + "library", subFrame, {openLink, other}},
      {"own link of an unknown frame", true, kOrigin + "api/export", std::nullopt, {openLink, other}},
      {"own export link that may redirect elsewhere", true, kOrigin + "api/export/sample.ipa", mainFrame,
       {openLink, other}},
      {"https link in the main frame", true, "https://example.org/", mainFrame, {openLink, newWindow, other}},
      {"https link in a sub-frame", true, "https://example.org/", subFrame, {other}},
      {"https link of an unknown frame", true, "https://example.org/", std::nullopt, {other}},
      {"http link elsewhere in the main frame", true, "http://example.org/", mainFrame, {other}},
      {"another port of the loopback address", true, "http://127.0.0.1:1/", mainFrame, {other}},
      {"own origin by another name", true, "http://localhost:54321/", mainFrame, {other}},
      {"own blob", true, "blob:" + kOrigin + "6a1f0c2e", mainFrame, {other}},
      {"own link before the session is known", false, kOrigin + "library", mainFrame, {other}},
      {"https link before the session is known", false, "https://example.org/", mainFrame,
       {openLink, newWindow, other}},
  };
  for (const Row& row : rows) {
    // A session is passed as nullopt when the row has none, which stands for the state before the
    // address is known.
    const std::optional<SessionAddress> session =
        row.withSession ? std::optional<SessionAddress>(testSession()) : std::nullopt;
    // The items are left empty because keptItems replaces them. row.what labels the failing row in
    // the message.
    EXPECT_EQ(keptItems(session, ContextMenu{row.link, row.frame, {}}), row.kept) << row.what;
  }
}

// Separators are judged after the other items are decided. Leading, trailing and consecutive
// separators are dropped. In "beside a removed item", {copy, sep, downloadToDisk, sep, copy} loses
// downloadToDisk, which would leave two separators side by side, so the second is dropped as well:
// {true, true, false, false, true}.
TEST(ContextMenuDecision, LeavesNoSeparatorAtAnEndOrBesideAnother) {
  const auto sep = ContextMenuItem::separator;
  const auto copy = ContextMenuItem::other;
  // downloadToDisk serves as an item that is removed whatever the link, as the first test shows.
  const auto removed = ContextMenuItem::downloadToDisk;
  struct Row {
    const char* what;
    std::vector<ContextMenuItem> items;
    std::vector<bool> keep;
  } rows[] = {
      {"between two items", {copy, sep, copy}, {true, true, true}},
      {"leading", {sep, copy}, {false, true}},
      {"trailing", {copy, sep}, {true, false}},
      {"doubled", {copy, sep, sep, copy}, {true, true, false, true}},
      {"doubled at the end", {copy, sep, sep}, {true, false, false}},
      {"beside a removed item", {copy, sep, removed, sep, copy}, {true, true, false, false, true}},
      {"after the last item that stays", {copy, sep, removed}, {true, false, false}},
      {"only separators", {sep, sep}, {false, false}},
      {"nothing", {}, {}},
  };
  // With no link and no frame, only the fixed removals and the separator rules decide the flags.
  // An empty item list gives an empty flag vector.
  for (const Row& row : rows)
    EXPECT_EQ(decideContextMenu(testSession(), ContextMenu{std::nullopt, std::nullopt, row.items}), row.keep)
        << row.what;
}

using ContextMenuInTheWindow = WindowFixture;

// The menu goes through the fake web view, not through decideContextMenu directly, which shows
// that the window supplies its own session, or none before connect().
TEST_F(ContextMenuInTheWindow, TheWindowDecidesWithItsSession) {
  launch();
  const ContextMenu ownLink{kOrigin + "library", FrameInfo{true, kOrigin},
                            {ContextMenuItem::openLink, ContextMenuItem::downloadLink, ContextMenuItem::other}};
  // No session yet, so even the own-origin openLink is dropped. downloadLink is dropped in both
  // states.
  EXPECT_EQ(webView().openContextMenu(ownLink), (std::vector<bool>{false, false, true})) << "no session yet";
  connect();
  // Once connect() has given the window its session, the own-origin openLink is kept.
  EXPECT_EQ(webView().openContextMenu(ownLink), (std::vector<bool>{true, false, true}));
}

}  // namespace
}  // namespace quintark::window_test
