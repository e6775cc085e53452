// The page's three messages, their trust checks, the firmware panel and the
// script that hands the chosen path to the page, and the page's file inputs.
#include "shell/window/page_bridge.h"

#include <gtest/gtest.h>

#include "tests/shell/window/window_fixture.h"

namespace quintark::window_test {
namespace {

using platform::FrameInfo;
using nlohmann::json;

// By the tests below, the main frame at the root document is the sender whose messages are acted
// on. The view's own URL must also be the root.
const FrameInfo mainRoot{true, kOrigin};

// After `SetUp` a session exists and the page is shown, so messages from `mainRoot` reach their
// handlers unless a test changes the view's URL.
class Bridge : public WindowFixture {
 protected:
  void SetUp() override {
    launch();
    showPage();
  }
  // What a message led to: a quit request, a stored theme, a firmware panel.
  struct Effects {
    int terminateRequests;
    std::optional<std::string> theme;
    std::size_t firmwarePanels;
  };
  // All three effects are read from the fakes at once. Quit requests are counted by the fake app.
  // The theme is the `QuintarkAppearance` string in defaults, empty if never stored. Panels are
  // those opened on the window. The values add up over the whole test, so each table row sees
  // earlier rows' effects.
  Effects effects() {
    return Effects{platform.app.terminateRequests, platform.defaults.stringForKey("QuintarkAppearance"),
                   window().openPanels.size()};
  }
  // The page quits only if the page itself then allows it; keep it running here.
  void postFromRoot(const std::string& name, json body) {
    // This fails the test at once if `postMessage` returns false, with the message name in the
    // failure text.
    ASSERT_TRUE(webView().postMessage(name, std::move(body), mainRoot)) << name;
  }
};

// The effects expected after this row and every row before it.
struct BodyRow {
  const char* name;
  json body;
  int terminateRequests;
  std::optional<std::string> theme;
  std::size_t firmwarePanels;
};

TEST_F(Bridge, ActsOnlyOnTheExactBodies) {
  // The rows run in order on one fixture. Only the exact bodies act: lowercase "dark" or "light"
  // for `themeChanged`, and an empty object for `chooseFirmware`. A `chooseFirmware` object with a
  // `path` key is ignored. "light" stays stored on the last row because `chooseFirmware` does not
  // touch the theme. A body of `true` for `installUpdate` is checked in the next test.
  const BodyRow rows[] = {
      {"installUpdate", false, 0, std::nullopt, 0},
      {"installUpdate", "true", 0, std::nullopt, 0},
      {"installUpdate", 1, 0, std::nullopt, 0},
      {"installUpdate", nullptr, 0, std::nullopt, 0},
      {"installUpdate", json::object(), 0, std::nullopt, 0},
      {"themeChanged", "Dark", 0, std::nullopt, 0},
      {"themeChanged", "blue", 0, std::nullopt, 0},
      {"themeChanged", 1, 0, std::nullopt, 0},
      {"themeChanged", json::array({"dark"}), 0, std::nullopt, 0},
      {"themeChanged", nullptr, 0, std::nullopt, 0},
      {"chooseFirmware", json::object({{"path", "/x"}}), 0, std::nullopt, 0},
      {"chooseFirmware", json::array(), 0, std::nullopt, 0},
      {"chooseFirmware", "", 0, std::nullopt, 0},
      {"chooseFirmware", nullptr, 0, std::nullopt, 0},
      {"chooseFirmware", true, 0, std::nullopt, 0},
      {"themeChanged", "dark", 0, "dark", 0},
      {"themeChanged", "light", 0, "light", 0},
      {"chooseFirmware", json::object(), 0, "light", 1},
  };
  for (const BodyRow& row : rows) {
    postFromRoot(row.name, row.body);
    Effects now = effects();
    // The body is streamed into the message so a failure shows which row it came from.
    EXPECT_EQ(now.terminateRequests, row.terminateRequests) << row.name << " " << row.body;
    EXPECT_EQ(now.theme, row.theme) << row.name << " " << row.body;
    EXPECT_EQ(now.firmwarePanels, row.firmwarePanels) << row.name << " " << row.body;
  }
}

// A `true` body requests termination once and records the reply `later`. The delegate then has a
// close check pending, so the quit waits for that check.
TEST_F(Bridge, InstallUpdateGoesThroughQuitApproval) {
  postFromRoot("installUpdate", true);
  EXPECT_EQ(platform.app.terminateRequests, 1);
  EXPECT_EQ(platform.app.terminateAnswers, std::vector<platform::TerminateReply>{platform::TerminateReply::later});
  EXPECT_TRUE(delegate->closeCheckPending());
}

TEST_F(Bridge, MessagesFromAnyOtherSenderAreDropped) {
  // A null pointer stands for an absent URL; `optionalText` turns it into an empty optional.
  struct Sender {
    const char* what;
    bool mainFrame;
    const char* frameURL;  // null: unknown
    const char* viewURL;   // null: none
  };
  // These strings must outlive `senders`, which holds pointers into them.
  const std::string root = kOrigin, library = kOrigin + "library", query = kOrigin + "?tab=1";
  // Each sender differs from the accepted one in a single way. That is a sub-frame, another path,
  // a query, the bootstrap URL, an unknown frame URL, another origin, a view URL that disagrees
  // with the frame, or an unknown view URL.
  const Sender senders[] = {
      {"embedded frame showing the root document", false, root.c_str(), root.c_str()},
      {"another page of the origin", true, library.c_str(), library.c_str()},
      {"root with a query", true, query.c_str(), query.c_str()},
      {"bootstrap page", true, kBootstrap.c_str(), kBootstrap.c_str()},
      {"frame URL unknown", true, nullptr, root.c_str()},
      {"another origin", true, "http://127.0.0.1:54322/", root.c_str()},
      {"frame claims the root but the view shows another page", true, root.c_str(), library.c_str()},
      {"view URL unknown", true, root.c_str(), nullptr},
  };
  auto optionalText = [](const char* text) { return text ? std::optional<std::string>(text) : std::nullopt; };
  for (const Sender& sender : senders) {
    webView().url = optionalText(sender.viewURL);
    const FrameInfo frame{sender.mainFrame, optionalText(sender.frameURL)};
    // These are the same three bodies that act when sent from `mainRoot`, so a drop here comes
    // from the sender alone. Effects start at zero and must stay there after every sender.
    for (const auto& [name, body] : {std::pair<std::string, json>{"installUpdate", true},
                                     {"themeChanged", "dark"},
                                     {"chooseFirmware", json::object()}})
      webView().postMessage(name, body, frame);
    Effects now = effects();
    EXPECT_EQ(now.terminateRequests, 0) << sender.what;
    EXPECT_EQ(now.theme, std::nullopt) << sender.what;
    EXPECT_EQ(now.firmwarePanels, 0u) << sender.what;
  }
}

TEST_F(Bridge, UnknownNamesAreIgnored) {
  // These calls go to the delegate directly, not through the view. Names match case-sensitively,
  // so "InstallUpdate" is ignored like "quit".
  delegate->didReceiveScriptMessage({"quit", true, mainRoot});
  delegate->didReceiveScriptMessage({"InstallUpdate", true, mainRoot});
  EXPECT_EQ(platform.app.terminateRequests, 0);
}

TEST_F(Bridge, MessagesWhileTerminatingAreDropped) {
  // Termination removes all three handlers, in this order.
  delegate->applicationWillTerminate();
  EXPECT_EQ(webView().removedHandlers, (std::vector<std::string>{"chooseFirmware", "themeChanged", "installUpdate"}));
  // A message already on its way when the handlers went.
  delegate->didReceiveScriptMessage({"themeChanged", "dark", mainRoot});
  delegate->didReceiveScriptMessage({"chooseFirmware", json::object(), mainRoot});
  // Neither a theme is stored nor a panel opened: after termination the delegate drops even
  // messages handed to it directly.
  EXPECT_FALSE(platform.defaults.stringForKey("QuintarkAppearance"));
  EXPECT_TRUE(window().openPanels.empty());
}

using BridgeBeforeSession = WindowFixture;

// There is no `showPage()` and so no session. Even with the view at the origin and the sender at
// `mainRoot`, no theme is stored.
TEST_F(BridgeBeforeSession, MessagesBeforeTheAddressIsKnownAreDropped) {
  launch();
  webView().url = kOrigin;
  webView().postMessage("themeChanged", "dark", mainRoot);
  EXPECT_FALSE(platform.defaults.stringForKey("QuintarkAppearance"));
}

// ---- Firmware panel ------------------------------------------------------------------

TEST_F(Bridge, TheFirmwarePanelAsksForOneIpswFile) {
  // The options are compared as a whole: the title, three flags and an extension list holding only
  // "ipsw". The fourth field follows `multiple` in the file-input test, so a single file is asked
  // for here.
  postFromRoot("chooseFirmware", json::object());
  ASSERT_EQ(window().openPanels.size(), 1u);
  EXPECT_EQ(window().openPanels[0].options,
            (platform::OpenPanelOptions{"Выберите прошивку IPSW", true, false, false, {"ipsw"}}));
}

TEST_F(Bridge, TheChosenPathEntersTheScriptOnlyAsJSON) {
  // The path holds quotes, a backslash, a newline, U+2028, U+2029, non-ASCII letters and an
  // upper-case extension. Any of these would break a script literal if pasted in raw.
  const std::string path =
      "/Users/ivan/Мои прошивки/it's a \"quoted\" back\\slash\nline \u2028sep\u2029 iPhone15,2_17.4.IPSW";
  postFromRoot("chooseFirmware", json::object());
  window().answerOpenPanel(std::vector<std::filesystem::path>{path});

  ASSERT_EQ(webView().evaluations.size(), 1u);
  const std::string script = webView().evaluations[0].script;
  // The script is evaluated with no completion handler.
  EXPECT_FALSE(webView().evaluations[0].completion);
  // Every byte is below 0x80, so non-ASCII characters and line separators must reach the script as
  // JSON escapes.
  for (unsigned char c : script) EXPECT_LT(c, 0x80) << "the script is plain ASCII";

  // The JSON array between the fixed pieces decodes back to the exact path.
  const std::string head = "(()=>{const p=";
  const std::string tail =
      "[0];const n=document.getElementById('firmware-path');if(n&&!n.disabled){n.value=p;"
      "n.dispatchEvent(new Event('input',{bubbles:true}));n.dispatchEvent(new Event('change',{bubbles:true}));}})()";
  ASSERT_TRUE(script.starts_with(head));
  ASSERT_TRUE(script.ends_with(tail));
  // The text between the fixed head and tail must parse as a one-element JSON array equal to the
  // path. The path thus enters only as data, and the script takes element `[0]`.
  json array = json::parse(script.substr(head.size(), script.size() - head.size() - tail.size()));
  EXPECT_EQ(array, json::array({path}));
}

TEST(FirmwareScript, RefusesAPathThatIsNotUTF8) {
  // Bytes that are not valid UTF-8 make `firmwareResultScript` return an empty optional instead of
  // a script.
  EXPECT_FALSE(firmwareResultScript(std::string("/fw/\xff\xfe.ipsw")));
}

TEST_F(Bridge, NothingReachesThePageWithoutAnIpswChoiceOnTheTrustedPage) {
  // An empty `chosen` is a cancelled panel. `viewURLWhenClosed` is the view's URL at the moment
  // the panel is answered.
  struct Case {
    const char* what;
    std::optional<std::vector<std::filesystem::path>> chosen;
    std::optional<std::string> viewURLWhenClosed;
  };
  const Case cases[] = {
      {"cancelled", std::nullopt, kOrigin},
      {"OK without a file", std::vector<std::filesystem::path>{}, kOrigin},
      {"not an ipsw file", std::vector<std::filesystem::path>{"/fw/restore.zip"}, kOrigin},
      {"ipsw in the middle of the name", std::vector<std::filesystem::path>{"/fw/a.ipsw.zip"}, kOrigin},
      {"no extension", std::vector<std::filesystem::path>{"/fw/ipsw"}, kOrigin},
      {"page navigated away", std::vector<std::filesystem::path>{"/fw/a.ipsw"}, kOrigin + "library"},
      {"page gone", std::vector<std::filesystem::path>{"/fw/a.ipsw"}, std::nullopt},
  };
  // The view is at the root when the panel opens, then its URL changes before the answer. The
  // trust check therefore also runs when the panel closes. The extension must be exactly ipsw:
  // "a.ipsw.zip" and a file named "ipsw" are refused.
  for (const Case& c : cases) {
    webView().url = kOrigin;
    postFromRoot("chooseFirmware", json::object());
    webView().url = c.viewURLWhenClosed;
    window().answerOpenPanel(c.chosen);
    EXPECT_TRUE(webView().evaluations.empty()) << c.what;
  }
  webView().url = kOrigin;
  postFromRoot("chooseFirmware", json::object());
  // Two files, the first with a mixed-case extension, lead to exactly one evaluated script.
  window().answerOpenPanel(std::vector<std::filesystem::path>{"/fw/A.IpSw", "/fw/b.ipsw"});
  EXPECT_EQ(webView().evaluations.size(), 1u) << "the first file, in any letter case";
}

TEST_F(Bridge, APanelThatClosesAfterTheDelegateIsGoneDoesNothing) {
  postFromRoot("chooseFirmware", json::object());
  // Shared pointers keep the fake view and window alive after the delegate is reset. Answering the
  // panel then evaluates nothing.
  std::shared_ptr<FakeWebView> view = platform.webView();
  std::shared_ptr<FakeWindow> win = platform.window();
  delegate.reset();
  win->answerOpenPanel(std::vector<std::filesystem::path>{"/fw/a.ipsw"});
  EXPECT_TRUE(view->evaluations.empty());
}

// ---- The page's file inputs ------------------------------------------------------------

TEST_F(Bridge, AFileInputOfTheTrustedPageGetsTheIpaPanel) {
  // For both values of `multiple`, an IPA panel opens whose fourth option mirrors the input. The
  // callback runs only when the panel is answered, and then gets the chosen list in the order
  // given.
  for (bool multiple : {false, true}) {
    // The outer optional records whether the callback ran; the inner one is the answer, empty on
    // cancel.
    std::optional<std::optional<std::vector<std::filesystem::path>>> answer;
    webView().uiDelegate()->runOpenPanel({multiple}, mainRoot, [&](auto files) { answer = files; });
    ASSERT_EQ(window().unansweredOpenPanels(), 1u);
    EXPECT_EQ(window().openPanels.back().options,
              (platform::OpenPanelOptions{"Выберите IPA", true, false, multiple, {"ipa"}}));
    EXPECT_FALSE(answer) << "answered only when the panel closes";
    std::vector<std::filesystem::path> chosen{"/apps/b.ipa", "/apps/a.ipa"};
    window().answerOpenPanel(chosen);
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, chosen);
  }
  // Cancelling the panel passes an empty inner optional to the callback.
  std::optional<std::optional<std::vector<std::filesystem::path>>> cancelled;
  webView().uiDelegate()->runOpenPanel({false}, mainRoot, [&](auto files) { cancelled = files; });
  window().answerOpenPanel(std::nullopt);
  ASSERT_TRUE(cancelled);
  EXPECT_FALSE(*cancelled);
}

TEST_F(Bridge, AFileInputElsewhereGetsAnEmptyAnswerAtOnce) {
  // The three frames are a sub-frame at the root, the main frame on another page, and the main
  // frame with an unknown URL.
  const FrameInfo frames[] = {{false, kOrigin}, {true, kOrigin + "library"}, {true, std::nullopt}};
  for (const FrameInfo& frame : frames) {
    int calls = 0;
    // Starting from a non-empty answer proves the callback overwrote it with an empty one.
    std::optional<std::vector<std::filesystem::path>> answer{std::vector<std::filesystem::path>{"x"}};
    webView().uiDelegate()->runOpenPanel({true}, frame, [&](auto files) {
      ++calls;
      answer = files;
    });
    // The callback runs exactly once, before `runOpenPanel` returns, with no panel opened.
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(answer);
  }
  // After termination, even `mainRoot` gets a single empty answer (1, not 10) and no panel opens.
  delegate->applicationWillTerminate();
  int calls = 0;
  webView().uiDelegate()->runOpenPanel({true}, mainRoot, [&](auto files) { calls += files ? 10 : 1; });
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(window().openPanels.empty());
}

}  // namespace
}  // namespace quintark::window_test
