// Which navigations and responses the view allows, downloads or cancels.
#include "shell/window/navigation_policy.h"

#include <gtest/gtest.h>

#include "tests/shell/window/window_fixture.h"

namespace quintark::window_test {
namespace {

using platform::FrameInfo;
using platform::NavigationAction;
using platform::NavigationPolicy;
using platform::NavigationResponse;
using platform::NavigationType;

// Short aliases keep each table row on one or two lines. `link` is a clicked link and `other` is
// any other navigation type; the rows show the type matters only for the outward https case.
constexpr auto link = NavigationType::linkActivated;
constexpr auto other = NavigationType::other;
constexpr auto allow = NavigationPolicy::allow;
constexpr auto cancel = NavigationPolicy::cancel;
constexpr auto download = NavigationPolicy::download;

// Each frame is given as whether it is the main frame, then its URL. The variants differ from
// `mainRoot` by one thing each: a fragment, a path, a query, the bootstrap URL, an unknown URL, or
// being a sub-frame. By the rows below, a fragment still lets an https link open outside, but a
// query does not.
const FrameInfo mainRoot{true, kOrigin};
const FrameInfo mainRootWithFragment{true, kOrigin + "#library"};
const FrameInfo mainOtherPage{true, kOrigin + "library"};
const FrameInfo mainRootWithQuery{true, kOrigin + "?tab=apps"};
const FrameInfo mainBootstrap{true, kBootstrap};
const FrameInfo mainUnknownURL{true, std::nullopt};
const FrameInfo subRoot{false, kOrigin};
const FrameInfo subOtherPage{false, kOrigin + "frame.html"};
// An empty optional is a navigation whose source frame is not known. Owned URLs are still allowed
// from it; blob downloads and https links from it are cancelled.
const std::optional<FrameInfo> unknownFrame;

// A blob URL made under the origin: the scheme prefix, the origin itself, then an identifier. Rows
// compare it with blobs of another port or host name, which are cancelled.
const std::string blob = "blob:" + kOrigin + "6a1f0c2e-3b7d-4a51-9e0f-2c4d6b8a1e37";

// `what` labels a failing row. `withSession` picks `testSession()` or an empty session.
// `opensInBrowser` says whether the decision must hand back the row's own `url` to open outside.
struct ActionRow {
  const char* what;
  bool withSession;
  std::optional<std::string> url;
  NavigationType type;
  std::optional<FrameInfo> source;
  bool downloadAttribute;
  NavigationPolicy policy;
  bool opensInBrowser;
};

// Every row with `opensInBrowser` set also expects `cancel`: the view itself never loads an
// outside page, it only hands the link out. Every row without a session expects `cancel`, even the
// root document. Owned URLs are allowed from any frame and with any type, and become `download`
// only when the download attribute is set.
const ActionRow actionRows[] = {
    // Owned URLs: every frame, every type.
    {"root document", true, kOrigin, other, mainRoot, false, allow, false},
    {"bootstrap URL", true, kBootstrap, other, unknownFrame, false, allow, false},
    {"page in an embedded frame", true, kOrigin + "frame.html", link, subOtherPage, false, allow, false},
    {"owned URL from an unknown frame", true, kOrigin + "api/file", other, unknownFrame, false, allow, false},
    {"download link on the origin", true, kOrigin + "export/app.ipa", link, mainRoot, true, download, false},
    {"download link in an embedded frame", true, kOrigin + "export/app.ipa", link, subOtherPage, true, download,
     false},
    {"download link from another page", true, kOrigin + "export/app.ipa", link, mainOtherPage, true, download,
     false},
    // Blob URLs: only a download, only from the root document.
    {"blob download from the root document", true, blob, link, mainRoot, true, download, false},
    {"blob download from an embedded root document", true, blob, link, subRoot, true, download, false},
    {"blob download from another page", true, blob, link, subOtherPage, true, cancel, false},
    {"blob download from a root with a query", true, blob, link, mainRootWithQuery, true, cancel, false},
    {"blob without download attribute", true, blob, link, mainRoot, false, cancel, false},
    {"blob download from an unknown frame", true, blob, link, unknownFrame, true, cancel, false},
    {"blob download, source URL unknown", true, blob, link, mainUnknownURL, true, cancel, false},
    {"blob of another port", true, "blob:http://127.0.0.1:54322/6a1f", link, mainRoot, true, cancel, false},
    {"blob of localhost", true, "blob:http://localhost:54321/6a1f", link, mainRoot, true, cancel, false},
    // The one way out: an https link clicked in the trusted main document.
    {"https link in the root document", true, "https://example.com/help", link, mainRoot, false, cancel, true},
    {"https link, root with fragment", true, "https://example.com/", link, mainRootWithFragment, false, cancel,
     true},
    {"https link with download attribute", true, "https://example.com/a.ipa", link, mainRoot, true, cancel, true},
    {"https link in an embedded root document", true, "https://example.com/", link, subRoot, false, cancel, false},
    {"https link on another page", true, "https://example.com/", link, mainOtherPage, false, cancel, false},
    {"https link on a root with a query", true, "https://example.com/", link, mainRootWithQuery, false, cancel,
     false},
    {"https link on the bootstrap page", true, "https://example.com/", link, mainBootstrap, false, cancel, false},
    {"https link from an unknown frame", true, "https://example.com/", link, unknownFrame, false, cancel, false},
    {"https link, source URL unknown", true, "https://example.com/", link, mainUnknownURL, false, cancel, false},
    {"https by script", true, "https://example.com/", other, mainRoot, false, cancel, false},
    {"HTTPS in capitals", true, "HTTPS://example.com/", link, mainRoot, false, cancel, false},
    // The web view leaves these characters unescaped in a query or fragment.
    {"https link with | and ^ in its query", true, "https://example.com/search?q=a|b^c", link, mainRoot, false,
     cancel, true},
    {"https link with {} and # in its fragment", true, "https://example.com/guide#a{b}#c", link, mainRoot, false,
     cancel, true},
    // Everything else.
    {"http to another host", true, "http://example.com/", link, mainRoot, false, cancel, false},
    {"another port", true, "http://127.0.0.1:54322/", link, mainRoot, false, cancel, false},
    {"localhost", true, "http://localhost:54321/", link, mainRoot, false, cancel, false},
    {"no explicit port", true, "http://127.0.0.1/", link, mainRoot, false, cancel, false},
    {"user information", true, "http://user:pw@127.0.0.1:54321/", link, mainRoot, false, cancel, false},
    {"https to the engine's address", true, "https://127.0.0.1:54321/", other, mainRoot, false, cancel, false},
    {"data URL", true, "data:text/html,<p>hi</p>", link, mainRoot, false, cancel, false},
    {"about:blank", true, "about:blank", other, subRoot, false, cancel, false},
    {"file URL", true, "file:///etc/passwd", link, mainRoot, false, cancel, false},
    {"mail link", true, "mailto:support@example.com", link, mainRoot, false, cancel, false},
    {"custom scheme", true, "quintark://open", link, mainRoot, false, cancel, false},
    {"absent URL", true, std::nullopt, link, mainRoot, false, cancel, false},
    {"not a URL", true, "http://[::1", link, mainRoot, false, cancel, false},
    {"relative text", true, "/library", link, mainRoot, false, cancel, false},
    // No session yet: nothing at all.
    {"no session: root document", false, kOrigin, other, mainRoot, false, cancel, false},
    {"no session: download", false, kOrigin + "a.ipa", link, mainRoot, true, cancel, false},
    {"no session: https link", false, "https://example.com/", link, mainRoot, false, cancel, false},
};

TEST(NavigationActionPolicy, DecidesEveryRow) {
  for (const ActionRow& row : actionRows) {
    // A default optional means no session address, which every such row expects to be cancelled.
    std::optional<SessionAddress> session;
    if (row.withSession) session = testSession();
    // `NavigationAction` is built in the order url, navigation type, source frame, download
    // attribute.
    NavigationAction action{row.url, row.type, row.source, row.downloadAttribute};
    ActionDecision decision = decideNavigationAction(session, action);
    EXPECT_EQ(decision.policy, row.policy) << row.what;
    EXPECT_EQ(decision.openInBrowser, row.opensInBrowser ? row.url : std::nullopt) << row.what;
  }
}

// `contentDisposition` is the raw header text, or empty when the response has none. `canShow` is
// the flag passed in the response's fourth field.
struct ResponseRow {
  const char* what;
  bool withSession;
  std::optional<std::string> url;
  bool isHTTP;
  std::optional<std::string> contentDisposition;
  bool canShow;
  NavigationPolicy policy;
};

// For owned HTTP responses, a header that starts with "attachment" in any letter case gives
// `download`. Only the prefix counts: "attachments-are-fine" downloads too, while a leading space
// falls back to `allow`. Without that prefix, `canShow` false gives `download`. A non-HTTP
// response ignores the header entirely. Another host, another port, a blob, an absent URL or no
// session give `cancel`, even with an attachment.
const ResponseRow responseRows[] = {
    {"page of the origin", true, kOrigin, true, std::nullopt, true, allow},
    {"image in an embedded frame", true, kOrigin + "icon.png", true, std::nullopt, true, allow},
    {"attachment with a file name", true, kOrigin + "x", true, "attachment; filename=\"App.ipa\"", true, download},
    {"attachment in capitals", true, kOrigin + "x", true, "ATTACHMENT; filename=App.ipa", true, download},
    {"attachment in mixed case", true, kOrigin + "x", true, "AtTaChMeNt", true, download},
    {"bare attachment", true, kOrigin + "x", true, "attachment", true, download},
    {"plain prefix test", true, kOrigin + "x", true, "attachments-are-fine", true, download},
    {"leading space", true, kOrigin + "x", true, " attachment; filename=a.ipa", true, allow},
    {"inline, showable", true, kOrigin + "x", true, "inline", true, allow},
    {"inline, not showable", true, kOrigin + "x", true, "inline", false, download},
    {"byte stream without the header", true, kOrigin + "x", true, std::nullopt, false, download},
    {"not HTTP, showable", true, kOrigin + "x", false, std::nullopt, true, allow},
    {"not HTTP, not showable", true, kOrigin + "x", false, std::nullopt, false, download},
    {"not HTTP: the header is not consulted", true, kOrigin + "x", false, "attachment", true, allow},
    {"another host after a redirect", true, "http://example.com/app.ipa", true, "attachment", false, cancel},
    {"another port", true, "http://127.0.0.1:54322/", true, std::nullopt, true, cancel},
    {"owned blob", true, blob, false, std::nullopt, false, cancel},
    {"absent URL", true, std::nullopt, true, "attachment", true, cancel},
    {"no session", false, kOrigin, true, std::nullopt, true, cancel},
    {"no session, attachment", false, kOrigin + "a.ipa", true, "attachment", false, cancel},
};

// The last two fields (HTTP status and the main-frame-document flag) are fixed to `std::nullopt`
// and `false`. These rows therefore decide on URL, HTTP flag, header and `canShow` alone.
TEST(NavigationResponsePolicy, DecidesEveryRow) {
  for (const ResponseRow& row : responseRows) {
    std::optional<SessionAddress> session;
    if (row.withSession) session = testSession();
    NavigationResponse response{row.url, row.isHTTP, row.contentDisposition, row.canShow, std::nullopt, false};
    EXPECT_EQ(decideNavigationResponse(session, response), row.policy) << row.what;
  }
}

// ---- Through the window delegate ------------------------------------------------

// Only an HTTP error that the engine gives for the page itself, in the main
// frame, is a failed page load.
TEST(RefusedPageLoad, OnlyAnHTTPErrorForThePageItselfInTheMainFrame) {
  // `status` empty means the response carries no HTTP status. The loop below also derives the
  // response's HTTP flag from it.
  struct Row {
    const char* what;
    std::optional<std::string> url;
    std::optional<int> status;
    bool mainFrameDocument;
    bool refused;
  };
  // Refused needs all of the following. The status is at least 400 (400 is refused, 399 is not).
  // The response is the main frame's document. The URL is the bootstrap URL or the root document,
  // a fragment allowed. Another path, another query, another origin, no status or no URL each give
  // false.
  const Row rows[] = {
      {"the unlock refused", kBootstrap, 403, true, true},
      {"the root document failing", kOrigin, 500, true, true},
      {"the root document with a fragment, not found", kOrigin + "#apps", 404, true, true},
      {"the lowest error status", kBootstrap, 400, true, true},
      {"the unlock accepted", kBootstrap, 200, true, false},
      {"a status below the errors", kBootstrap, 399, true, false},
      {"in a sub-frame", kBootstrap, 403, false, false},
      {"another page of the origin", kOrigin + "library", 404, true, false},
      {"the root document with another query", kOrigin + "?unlock=other", 403, true, false},
      {"another origin", "http://127.0.0.1:54322/", 403, true, false},
      {"no HTTP status", kBootstrap, std::nullopt, true, false},
      {"no URL", std::nullopt, 403, true, false},
  };
  // `SCOPED_TRACE` attaches `row.what` to every failure raised inside this iteration.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // `canShow` is true and there is no header; only the URL, the status and the main-frame flag
    // vary between rows.
    const NavigationResponse response{row.url, row.status.has_value(), std::nullopt, true, row.status,
                                      row.mainFrameDocument};
    EXPECT_EQ(refusedPageLoad(testSession(), response), row.refused);
  }
  // Without a session, even the inputs of the refused-unlock row give false.
  EXPECT_FALSE(refusedPageLoad(std::nullopt, NavigationResponse{kBootstrap, true, std::nullopt, true, 403, true}));
}

using NavigationCallbacks = WindowFixture;

// `launch()` then `connect()` give the window its session address. The delegate answers `cancel`
// to the view and records the outward URL in `platform.openedURLs`.
TEST_F(NavigationCallbacks, AnOutsideLinkOpensInTheBrowserOnceAndIsCancelled) {
  launch();
  connect();
  NavigationAction outside{"https://example.com/help", link, mainRoot, false};
  EXPECT_EQ(webView().navigationDelegate()->decidePolicyForNavigationAction(outside), cancel);
  EXPECT_EQ(platform.openedURLs, std::vector<std::string>{"https://example.com/help"});

  // A link from an embedded root document is cancelled without being opened, so the list keeps its
  // single entry.
  NavigationAction fromFrame{"https://example.com/other", link, subRoot, false};
  EXPECT_EQ(webView().navigationDelegate()->decidePolicyForNavigationAction(fromFrame), cancel);
  EXPECT_EQ(platform.openedURLs.size(), 1u);
}

// `launch()` alone leaves the session unknown. The same navigation delegate, fetched before
// `connect()`, cancels both the action and the response, then allows both after `connect()`. So
// the decision uses the session as it is at each call.
TEST_F(NavigationCallbacks, BeforeTheAddressIsKnownEverythingIsCancelled) {
  launch();
  auto navigation = webView().navigationDelegate();
  EXPECT_EQ(navigation->decidePolicyForNavigationAction({kBootstrap, other, mainRoot, false}), cancel);
  // The response fields here are URL, HTTP, no header, showable, status 200, and main-frame
  // document.
  EXPECT_EQ(navigation->decidePolicyForNavigationResponse({kOrigin, true, std::nullopt, true, 200, true}), cancel);
  connect();
  EXPECT_EQ(navigation->decidePolicyForNavigationAction({kBootstrap, other, mainRoot, false}), allow);
  EXPECT_EQ(navigation->decidePolicyForNavigationResponse({kOrigin, true, std::nullopt, true, 200, true}), allow);
}

// Of five new-window requests, only the https link clicked in the main frame's root document is
// opened outside. The script-started request, the sub-frame one, the unknown-frame one and plain
// http open nothing.
TEST_F(NavigationCallbacks, ANewWindowIsNeverCreatedButATrustedHttpsLinkOpensOutside) {
  launch();
  connect();
  auto ui = webView().uiDelegate();
  ui->createWebView({"https://example.com/new", link, mainRoot, false});
  ui->createWebView({"https://example.com/script", other, mainRoot, false});
  ui->createWebView({"https://example.com/frame", link, subRoot, false});
  ui->createWebView({"https://example.com/unknown", link, unknownFrame, false});
  ui->createWebView({"http://example.com/plain", link, mainRoot, false});
  EXPECT_EQ(platform.openedURLs, std::vector<std::string>{"https://example.com/new"});
}

// `showPage()` puts the window in its loaded state first. A provisional failure with
// `platform::kCancelledErrorCode` keeps it loaded and leaves the status hidden.
TEST_F(NavigationCallbacks, ACancelledLoadLeavesTheScreenAndAnyOtherFailureShowsTheError) {
  launch();
  showPage();
  auto navigation = webView().navigationDelegate();
  navigation->didFailProvisionalNavigation({"WebKitNetworkError", platform::kCancelledErrorCode});
  EXPECT_TRUE(delegate->loaded());
  EXPECT_TRUE(status().isHidden());

  // This error has a different domain and code from the cancelled one, so it takes the error path:
  // the page is no longer loaded, the view is hidden and the status shown.
  navigation->didFailProvisionalNavigation({"g-io-error-quark", 39});  // connection refused
  EXPECT_FALSE(delegate->loaded());
  EXPECT_FALSE(status().isHidden());
  EXPECT_TRUE(webView().isHidden());
}

// The content process ending is treated like a failed load: not loaded, view hidden, and the fixed
// status text checked word for word.
TEST_F(NavigationCallbacks, AnEndedWebContentProcessShowsTheError) {
  launch();
  showPage();
  webView().navigationDelegate()->webContentProcessDidTerminate();
  EXPECT_FALSE(delegate->loaded());
  EXPECT_TRUE(webView().isHidden());
  EXPECT_EQ(status().text(), "Не удалось открыть Quintark.\nЗакройте приложение и попробуйте ещё раз.");
}

}  // namespace
}  // namespace quintark::window_test
