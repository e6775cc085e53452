// The GTK platform's web view against a local two-origin server, with a
// recording delegate in place of the window logic: the inputs it hands to the
// logic (navigation actions and responses, downloads, failures, messages) and
// how it carries out the logic's answers.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shell/platform/gtk/gtk_platform.h"
#include "tests/gui/gui_harness.h"
#include "tests/gui/local_server.h"
#include "tests/gui/main_loop.h"
#include "tests/gui/sandbox.h"

namespace quintark::gui_test {
namespace {

namespace fs = std::filesystem;
using namespace quintark::platform;

// 100000 bytes, served by both servers. Each saved file is compared with this whole body to prove
// the download was complete.
const std::string kFileBody(100000, 'q');

// Plays every delegate role at once and records what it is handed. It passes weak_from_this() to
// the platform, so it must already be owned by a shared_ptr (the fixture's `recorder`) when launch
// runs, or those weak pointers would be empty.
struct Recorder final : AppDelegate,
                        WindowCloseDelegate,
                        NavigationDelegate,
                        UIDelegate,
                        ScriptMessageHandler,
                        DownloadDelegate,
                        std::enable_shared_from_this<Recorder> {
  // Set by the fixture before launch; used to create the window and to dispatch destination
  // answers.
  Platform* platform = nullptr;
  std::shared_ptr<Window> window;
  std::shared_ptr<WebView> webView;

  // ---- Answers ----
  std::function<NavigationPolicy(const NavigationAction&)> actionPolicy = [](const NavigationAction& a) {
    // Default rule: download when the link asks for it (the download attribute), otherwise allow.
    return a.shouldPerformDownload ? NavigationPolicy::download : NavigationPolicy::allow;
  };
  std::function<NavigationPolicy(const NavigationResponse&)> responsePolicy = [](const NavigationResponse& r) {
    // An attachment Content-Disposition wins first, even for a MIME type that could be shown.
    // Otherwise an unshowable type becomes a download.
    if (r.contentDisposition && r.contentDisposition->starts_with("attachment")) return NavigationPolicy::download;
    return r.canShowMIMEType ? NavigationPolicy::allow : NavigationPolicy::download;
  };
  // Read when each destination is asked for and copied into the dispatched answer, so changing it
  // later does not affect downloads already asked.
  std::optional<fs::path> destination;  // for every download; absent refuses
  // Seconds between the ask and the answer, through dispatchAfter; zero still answers on a later
  // loop turn.
  double destinationDelay = 0;
  // Keeps each destination completion for the test to call instead.
  bool holdDestinations = false;
  // Completions kept here are never called by the recorder.
  std::vector<DestinationCompletion> heldDestinations;
  // What willPerformHTTPRedirection answers; false refuses the redirect.
  bool followRedirects = true;
  // False: the logic drops each download as it is handed over.
  bool keepDownloads = true;

  // ---- Records ----
  std::vector<NavigationAction> actions;
  std::vector<NavigationResponse> responses;
  // Count of didFinishNavigation calls, so tests compare it with a value taken before an action.
  int finished = 0;
  // The web view's URL at each finish, "" when it has none.
  std::vector<std::string> finishedURLs;
  std::vector<NavigationError> failures;
  int terminations = 0;
  // Actions passed to createWebView. The recorder creates nothing, so the page's view stays the
  // only one.
  std::vector<NavigationAction> newWindows;
  std::vector<ScriptMessage> messages;
  // `fromResponse` tells which of the two members was filled; the other stays default-constructed.
  struct HandOver {
    bool fromResponse;
    NavigationAction action;
    NavigationResponse response;
  };
  std::vector<HandOver> handOvers;
  // Holding these pointers keeps the downloads reachable, so a test can call cancel() on one.
  std::vector<std::shared_ptr<Download>> downloads;
  std::vector<std::string> suggestedNames;
  // Weak pointers, so recording an ask never keeps a download alive.
  std::vector<std::weak_ptr<Download>> askedDownloads;
  int repeatedAsks = 0;  // destinations asked again for the same download
  std::vector<std::optional<std::string>> redirects;
  int downloadsFinished = 0;
  std::vector<DownloadError> downloadFailures;
  // Each file input's frame and whether it allows multiple selection.
  std::vector<std::pair<FrameInfo, bool>> fileInputs;

  void applicationDidFinishLaunching() override {
    window = platform->createWindow({{800, 600}, "Quintark", {400, 300}});
    WebViewConfiguration configuration;
    // Only these three names receive messages; a handler removed later stops its messages.
    configuration.messageHandlerNames = {"chooseFirmware", "themeChanged", "installUpdate"};
    configuration.messageHandler = weak_from_this();
    // The user script counts its runs in window.seeded, which the script test reads back to count
    // where and how often it ran.
    configuration.userScripts.push_back({"window.seeded = (window.seeded || 0) + 1", true, true});
    // Flexible width and height make the web view follow the container's size.
    webView = window->addWebView(configuration, window->containerBounds(), flexibleWidth | flexibleHeight);
    // Each delegate is a weak pointer, so the platform never keeps the recorder alive.
    webView->setNavigationDelegate(weak_from_this());
    webView->setUIDelegate(weak_from_this());
    window->setDelegate(weak_from_this());
    window->makeKeyAndOrderFront();
  }
  // The last window closing ends the application, and termination is granted at once.
  bool applicationShouldTerminateAfterLastWindowClosed() override { return true; }
  TerminateReply applicationShouldTerminate() override { return TerminateReply::now; }
  void applicationWillTerminate() override {}
  void about() override {}
  void openSettings() override {}
  void openAccount() override {}
  bool windowShouldClose() override { return true; }

  NavigationPolicy decidePolicyForNavigationAction(const NavigationAction& action) override {
    // Recorded before deciding, so a test sees actions the policy cancels too.
    actions.push_back(action);
    return actionPolicy(action);
  }
  NavigationPolicy decidePolicyForNavigationResponse(const NavigationResponse& response) override {
    responses.push_back(response);
    return responsePolicy(response);
  }
  void didFinishNavigation() override {
    ++finished;
    finishedURLs.push_back(webView->currentURL().value_or(""));
  }
  void didFailProvisionalNavigation(const NavigationError& error) override { failures.push_back(error); }
  void webContentProcessDidTerminate() override { ++terminations; }
  void navigationActionDidBecomeDownload(const NavigationAction& action, std::shared_ptr<Download> download) override {
    handOvers.push_back({false, action, {}});
    // Both hand-over paths go through accept, so keepDownloads governs them alike.
    accept(download);
  }
  void navigationResponseDidBecomeDownload(const NavigationResponse& response,
                                           std::shared_ptr<Download> download) override {
    handOvers.push_back({true, {}, response});
    accept(download);
  }
  void accept(const std::shared_ptr<Download>& download) {
    // Neither storing the pointer nor setting a delegate is how the logic drops a download here.
    if (!keepDownloads) return;
    downloads.push_back(download);
    // With the delegate set, destination asks, redirects, finishes and failures reach this
    // recorder.
    download->setDelegate(weak_from_this());
  }
  void createWebView(const NavigationAction& action) override { newWindows.push_back(action); }
  std::vector<bool> decideContextMenu(const ContextMenu& menu) override {
    // Allows every item of any context menu.
    return std::vector<bool>(menu.items.size(), true);
  }
  void runOpenPanel(const OpenPanelParameters& parameters, const FrameInfo& frame,
                    OpenPanelCompletion completion) override {
    fileInputs.emplace_back(frame, parameters.allowsMultipleSelection);
    // Answered at once with nothing chosen, which the page sees as a cancelled choice.
    completion(std::nullopt);
  }
  void didReceiveScriptMessage(const ScriptMessage& message) override { messages.push_back(message); }

  void decideDestination(std::shared_ptr<Download> download, const std::string& suggestedFilename,
                         DestinationCompletion completion) override {
    suggestedNames.push_back(suggestedFilename);
    // Two pointers that are not ordered either way by owner_before share one owner, so this is the
    // same download. This still holds after the download has expired.
    for (const std::weak_ptr<Download>& asked : askedDownloads)
      if (!asked.owner_before(download) && !download.owner_before(asked)) ++repeatedAsks;
    askedDownloads.push_back(download);
    // The completion is kept for the test and never dispatched; returning the void push_back just
    // ends the call.
    if (holdDestinations) return heldDestinations.push_back(std::move(completion));
    // `destination` is copied into the lambda now, so the answer is the path that was current at
    // the ask.
    platform->mainThread().dispatchAfter(destinationDelay,
                                         [completion, path = destination] { completion(path); });
  }
  bool willPerformHTTPRedirection(std::shared_ptr<Download>, const std::optional<std::string>& url) override {
    redirects.push_back(url);
    // A refused redirect makes the download fail as cancelled, as ARedirectedDownload… expects.
    return followRedirects;
  }
  void downloadDidFinish(std::shared_ptr<Download>) override { ++downloadsFinished; }
  void downloadDidFail(std::shared_ptr<Download>, const DownloadError& error) override {
    downloadFailures.push_back(error);
  }
};

class PlatformTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { allowRunningWithoutSandboxWhereItCannotWork(); }

  void SetUp() override {
    // `other` is the second origin, the target of /hop-out; it serves only the file.
    other.http.Get("/file.bin", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(kFileBody, "application/octet-stream");
    });
    other.start();
    // The main page is built by page() on each request.
    server.http.Get("/", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(page(), "text/html; charset=utf-8");
    });
    server.http.Get("/child", [](const httplib::Request&, httplib::Response& res) {
      // The child frame carries its own download link and outside link, for checks of the source
      // frame.
      res.set_content(R"(<!doctype html><a id="dl" href="/file.bin" download>x</a>
                         <a id="out" href="https://example.org/">out</a>)",
                      "text/html; charset=utf-8");
    });
    server.http.Get("/file.bin", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(kFileBody, "application/octet-stream");
    });
    server.http.Get("/attach", [](const httplib::Request&, httplib::Response& res) {
      // Served as text/html, which can be shown. The attachment header is the only reason the
      // default response policy turns it into a download.
      res.set_header("Content-Disposition", "attachment; filename=\"from-response.ipa\"");
      res.set_content(kFileBody, "text/html");
    });
    server.http.Get("/denied", [](const httplib::Request&, httplib::Response& res) {
      // A plain page whose response the failure tests cancel.
      res.set_content("denied", "text/html");
    });
    // Same-origin redirect to the file; /hop-out goes to the other origin instead.
    server.http.Get("/hop", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/file.bin"); });
    server.http.Get("/hop-out", [this](const httplib::Request&, httplib::Response& res) {
      res.set_redirect(other.origin() + "file.bin");
    });
    // Answers only once the test lets it (or the hang limit passed).
    server.http.Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
      // The handler runs on a server thread; the mutex guards the count and the flag that the test
      // thread reads and sets.
      std::unique_lock lock(slowMutex);
      ++slowRequests;
      slowChanged.notify_all();
      // The predicate ends the wait once released; otherwise the hang limit does, so a server
      // thread never waits forever.
      slowChanged.wait_for(lock, std::chrono::duration<double>(kHangLimitSeconds), [this] { return slowReleased; });
      res.set_content("slow", "text/html");
    });
    server.start();

    // The platform is made after both servers are listening.
    makePlatform();
    // Set before setDelegate, because applicationDidFinishLaunching uses it.
    recorder->platform = platform.get();
    platform->application().setDelegate(recorder);
  }

  // Whatever a test did, the logic was asked for each download's destination once at most.
  void TearDown() override {
    EXPECT_EQ(recorder->repeatedAsks, 0);
    // Releasing here lets any server thread blocked in /slow answer, so the LocalServer
    // destructors can stop and join.
    releaseSlowAnswers();
  }

  int slowRequestsSeen() {
    std::lock_guard lock(slowMutex);
    return slowRequests;
  }
  void releaseSlowAnswers() {
    std::lock_guard lock(slowMutex);
    slowReleased = true;
    slowChanged.notify_all();
  }

  // Defaults and Info.plist live in the test's temporary folder; the web extension directory comes
  // from the build definition.
  void makePlatform() {
    platform::gtk::GtkPlatformOptions options;
    options.applicationID = "local.quintark.gui-platform-test";
    options.webExtensionsDirectory = fs::path(QUINTARK_WEB_EXTENSION_DIR);
    options.userDefaultsFile = dir.path() / "defaults.ini";
    options.infoPlist = dir.path() / "Info.plist";
    platform = platform::gtk::createGtkPlatform(options);
  }

  std::string page() const {
    // Each element serves one test: `dl` has the download attribute with a name, `attach` gets a
    // disposition, `hop` and `hop-out` redirect, `blank` targets a new window, and `child` is a
    // same-origin iframe.
    return R"(<!doctype html><body>
      <a id="dl" href="/file.bin" download="named.bin">download</a>
      <a id="attach" href="/attach">attachment</a>
      <a id="denied" href="/denied">denied</a>
      <a id="hop" href="/hop" download>hop</a>
      <a id="hop-out" href="/hop-out" download>hop out</a>
      <a id="out" href="https://example.org/">outside</a>
      <a id="blank" href="https://example.org/new" target="_blank">new window</a>
      <input id="file" type="file" multiple>
      <iframe id="child" src="/child"></iframe>
    </body>)";
  }

  void loadPage() {
    recorder->webView->load({server.origin()});
    // The first finish is the main document's; the iframe may still be loading.
    ASSERT_TRUE(runUntil([&] { return recorder->finished >= 1; }));
    // The child frame too.
    ASSERT_TRUE(runUntil([&] { return evaluate(view(), "document.getElementById('child').contentDocument.readyState") ==
                                     "complete"; }));
  }

  // The WebKit view beneath the platform's web view, for direct WebKit calls and evaluate.
  WebKitWebView* view() const { return platform::gtk::nativeWebView(*recorder->webView); }

  const NavigationAction* actionFor(const std::string& url) const {
    // Walks newest first, so the latest action for a URL is returned. The pointer is invalidated
    // when `actions` grows or is cleared.
    for (auto it = recorder->actions.rbegin(); it != recorder->actions.rend(); ++it)
      if (it->requestURL == url) return &*it;
    return nullptr;
  }

  // These four are shared with the server threads and used only under slowMutex.
  std::mutex slowMutex;
  std::condition_variable slowChanged;
  int slowRequests = 0;
  bool slowReleased = false;

  TempDir dir;
  LocalServer server;
  LocalServer other;
  std::unique_ptr<Platform> platform;
  // Created with the fixture, so it is shared-owned before SetUp hands it to the platform.
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
};

TEST_F(PlatformTest, LinkActionsCarryTheirSourceFrameAndDownloadAttribute) {
  // Cancelling link activations keeps the page in place, so each later click runs in the same
  // document.
  recorder->actionPolicy = [](const NavigationAction& a) {
    // Keep the page: only the documents themselves load.
    return a.type == NavigationType::linkActivated ? NavigationPolicy::cancel : NavigationPolicy::allow;
  };
  runApplication(*platform, [&] {
    loadPage();
    const std::string root = server.origin();
    // Clicks by script, waits for an action to the URL, and returns a copy, because the vector may
    // grow while the test goes on.
    const auto click = [&](const std::string& script, const std::string& url) {
      evaluate(view(), script);
      EXPECT_TRUE(runUntil([&] { return actionFor(url) != nullptr; })) << url;
      return actionFor(url) ? *actionFor(url) : NavigationAction{};
    };

    NavigationAction main = click("document.getElementById('out').click()", "https://example.org/");
    EXPECT_EQ(main.type, NavigationType::linkActivated);
    // A main-frame source whose URL is the page's, which is the server's root.
    EXPECT_EQ(main.sourceFrame, (FrameInfo{true, root}));
    EXPECT_FALSE(main.shouldPerformDownload);

    NavigationAction download = click("document.getElementById('dl').click()", root + "file.bin");
    EXPECT_EQ(download.sourceFrame, (FrameInfo{true, root}));
    EXPECT_TRUE(download.shouldPerformDownload);

    // Cleared so that actionFor finds the framed click and not the earlier main-frame one to the
    // same URL.
    recorder->actions.clear();
    NavigationAction framed = click("document.getElementById('child').contentDocument.getElementById('out').click()",
                                    "https://example.org/");
    EXPECT_EQ(framed.sourceFrame, (FrameInfo{false, root + "child"}));

    // Script navigations are not link activations and have no known source.
    recorder->actions.clear();
    NavigationAction script = click("location.href = 'https://example.org/'", "https://example.org/");
    EXPECT_EQ(script.type, NavigationType::other);
    EXPECT_EQ(script.sourceFrame, std::nullopt);

    // A new-window link is decided like any link; nothing else is created.
    NavigationAction blank = click("document.getElementById('blank').click()", "https://example.org/new");
    EXPECT_EQ(blank.sourceFrame, (FrameInfo{true, root}));
    // After the round trip, a createWebView call the click could have caused would already be
    // recorded.
    roundTrip(view());
    EXPECT_TRUE(recorder->newWindows.empty());
    EXPECT_EQ(webkit_web_view_get_uri(view()), root);
  });
}

TEST_F(PlatformTest, ANewWindowTheLogicAllowsIsReportedAndNeverCreated) {
  runApplication(*platform, [&] {
    loadPage();
    // The link is built and clicked by script, yet it still counts as a link activation with the
    // main frame as source.
    evaluate(view(), "const a = document.createElement('a'); a.href = '/denied'; a.target = '_blank';"
                     "document.body.append(a); a.click()");
    // The default policy allows it; the action is only recorded, and the page stays put.
    ASSERT_TRUE(runUntil([&] { return !recorder->newWindows.empty(); }));
    EXPECT_EQ(recorder->newWindows[0].requestURL, server.origin() + "denied");
    EXPECT_EQ(recorder->newWindows[0].type, NavigationType::linkActivated);
    EXPECT_EQ(recorder->newWindows[0].sourceFrame, (FrameInfo{true, server.origin()}));
    roundTrip(view());
    EXPECT_EQ(webkit_web_view_get_uri(view()), server.origin());
  });
}

TEST_F(PlatformTest, AnActionDownloadWaitsForItsDestinationAndLandsThere) {
  recorder->destination = dir.path() / "saved.bin";
  // The destination comes half a second later, so the download has to wait for it.
  recorder->destinationDelay = 0.5;
  runApplication(*platform, [&] {
    loadPage();
    const int finishedBefore = recorder->finished;
    evaluate(view(), "document.getElementById('dl').click()");
    // Waits for either outcome, so a failure ends the wait without running into the hang limit.
    ASSERT_TRUE(runUntil([&] { return recorder->downloadsFinished + recorder->downloadFailures.size() > 0; }));
    ASSERT_EQ(recorder->handOvers.size(), 1u);
    EXPECT_FALSE(recorder->handOvers[0].fromResponse);
    EXPECT_EQ(recorder->handOvers[0].action.requestURL, server.origin() + "file.bin");
    EXPECT_TRUE(recorder->handOvers[0].action.shouldPerformDownload);
    // The suggested name comes from the download attribute's value.
    EXPECT_EQ(recorder->suggestedNames, std::vector<std::string>{"named.bin"});
    EXPECT_TRUE(recorder->redirects.empty());
    EXPECT_EQ(recorder->downloadsFinished, 1);
    EXPECT_TRUE(recorder->downloadFailures.empty());
    EXPECT_EQ(readFile(dir.path() / "saved.bin"), kFileBody);
    // The page stays and no load failed or finished on the way.
    EXPECT_TRUE(recorder->failures.empty());
    EXPECT_EQ(recorder->finished, finishedBefore);
    EXPECT_EQ(webkit_web_view_get_uri(view()), server.origin());
  });
}

TEST_F(PlatformTest, AResponseDownloadIsHandedOverWithoutAFailedLoad) {
  recorder->destination = dir.path() / "response.ipa";
  runApplication(*platform, [&] {
    loadPage();
    const int finishedBefore = recorder->finished;
    evaluate(view(), "document.getElementById('attach').click()");
    // The download came from the response, so the action policy had allowed the link and the
    // response policy turned it into a download.
    ASSERT_TRUE(runUntil([&] { return recorder->downloadsFinished > 0; }));
    ASSERT_EQ(recorder->handOvers.size(), 1u);
    EXPECT_TRUE(recorder->handOvers[0].fromResponse);
    const NavigationResponse& response = recorder->handOvers[0].response;
    EXPECT_EQ(response.url, server.origin() + "attach");
    EXPECT_TRUE(response.isHTTP);
    EXPECT_EQ(response.contentDisposition, "attachment; filename=\"from-response.ipa\"");
    // text/html can be shown; only the disposition made this a download.
    EXPECT_TRUE(response.canShowMIMEType);
    EXPECT_EQ(recorder->suggestedNames, std::vector<std::string>{"from-response.ipa"});
    EXPECT_EQ(readFile(dir.path() / "response.ipa"), kFileBody);
    EXPECT_EQ(recorder->finished, finishedBefore);
    EXPECT_EQ(webkit_web_view_get_uri(view()), server.origin());

    // Only that interruption is passed over: a response refused later still
    // fails, and it is the first failure reported, so WebKit's "interrupted by
    // a policy change" for the document above never was one.
    recorder->responsePolicy = [](const NavigationResponse& r) {
      // Cancels only the response for /denied; every other response is allowed.
      return r.url && r.url->ends_with("/denied") ? NavigationPolicy::cancel : NavigationPolicy::allow;
    };
    evaluate(view(), "document.getElementById('denied').click()");
    ASSERT_TRUE(runUntil([&] { return !recorder->failures.empty(); }));
    EXPECT_EQ(recorder->failures.size(), 1u);
    EXPECT_EQ(recorder->failures[0].code, 102);
    EXPECT_EQ(recorder->finished, finishedBefore);
  });
}

TEST_F(PlatformTest, ACancelledResponseIsAFailedProvisionalLoadThatIsNotACancellation) {
  // Cancelling the /denied response makes that load fail while it is still provisional.
  recorder->responsePolicy = [](const NavigationResponse& r) {
    return r.url && r.url->ends_with("/denied") ? NavigationPolicy::cancel : NavigationPolicy::allow;
  };
  runApplication(*platform, [&] {
    loadPage();
    evaluate(view(), "document.getElementById('denied').click()");
    ASSERT_TRUE(runUntil([&] { return !recorder->failures.empty(); }));
    EXPECT_NE(recorder->failures[0].code, kCancelledErrorCode);
    EXPECT_EQ(recorder->failures[0].code, 102);
  });
}

TEST_F(PlatformTest, ARedirectedDownloadIsPutToTheLogicAtItsFinalURLBeforeAnyByte) {
  recorder->destination = dir.path() / "hop.bin";
  // With the redirect refused, no destination is asked and no byte is written.
  recorder->followRedirects = false;
  runApplication(*platform, [&] {
    loadPage();
    evaluate(view(), "document.getElementById('hop').click()");
    // Ends once the refused download has failed.
    ASSERT_TRUE(runUntil([&] { return !recorder->downloadFailures.empty(); }));
    // The redirect reported is the final, absolute URL.
    EXPECT_EQ(recorder->redirects, std::vector<std::optional<std::string>>{server.origin() + "file.bin"});
    EXPECT_TRUE(recorder->suggestedNames.empty());
    EXPECT_EQ(recorder->downloadFailures[0].code, kCancelledErrorCode);
    EXPECT_EQ(recorder->downloadsFinished, 0);
    EXPECT_FALSE(fs::exists(dir.path() / "hop.bin"));

    // Followed, the download goes on to its destination.
    recorder->followRedirects = true;
    // Cleared so that only the second click's redirect is compared.
    recorder->redirects.clear();
    evaluate(view(), "document.getElementById('hop').click()");
    ASSERT_TRUE(runUntil([&] { return recorder->downloadsFinished > 0; }));
    EXPECT_EQ(recorder->redirects, std::vector<std::optional<std::string>>{server.origin() + "file.bin"});
    EXPECT_EQ(readFile(dir.path() / "hop.bin"), kFileBody);
  });
}

TEST_F(PlatformTest, ADownloadRedirectedToAnotherOriginEndsAsCancelledWithNothingWritten) {
  recorder->destination = dir.path() / "out.bin";
  runApplication(*platform, [&] {
    loadPage();
    // WebKit drops the download attribute's download itself and turns to a
    // plain navigation, which the logic decides again.
    evaluate(view(), "document.getElementById('hop-out').click()");
    // The download fails as cancelled; the navigation that follows is a new action to the other
    // origin.
    ASSERT_TRUE(runUntil([&] { return !recorder->downloadFailures.empty(); }));
    EXPECT_EQ(recorder->downloadFailures[0].code, kCancelledErrorCode);
    EXPECT_TRUE(recorder->suggestedNames.empty());
    ASSERT_TRUE(runUntil([&] { return actionFor(other.origin() + "file.bin") != nullptr; }));
    EXPECT_FALSE(fs::exists(dir.path() / "out.bin"));
  });
}

TEST_F(PlatformTest, RefusedDestinationsAndCancelledDownloadsFailAsCancelled) {
  // Refusing every destination makes the first download fail as cancelled.
  recorder->destination = std::nullopt;
  runApplication(*platform, [&] {
    loadPage();
    evaluate(view(), "document.getElementById('dl').click()");
    ASSERT_TRUE(runUntil([&] { return !recorder->downloadFailures.empty(); }));
    EXPECT_EQ(recorder->downloadFailures[0].code, kCancelledErrorCode);
    EXPECT_EQ(recorder->downloadsFinished, 0);

    // Cancelled while it waits for its destination.
    recorder->destination = dir.path() / "never.bin";
    // A five-second delay, so the cancel below lands while the download still waits.
    recorder->destinationDelay = 5;
    evaluate(view(), "document.getElementById('dl').click()");
    // Two names mean the second download has been asked for its destination.
    ASSERT_TRUE(runUntil([&] { return recorder->suggestedNames.size() == 2; }));
    // The second download; the first is still in the vector as well.
    recorder->downloads.back()->cancel();
    ASSERT_TRUE(runUntil([&] { return recorder->downloadFailures.size() == 2; }));
    EXPECT_EQ(recorder->downloadFailures[1].code, kCancelledErrorCode);
    EXPECT_FALSE(fs::exists(dir.path() / "never.bin"));

    // A download the logic drops as it is handed over is cancelled: nobody is
    // asked for its destination and WebKit writes it nowhere.
    recorder->downloads.clear();
    recorder->destinationDelay = 0;
    // The third download is handed over but neither kept nor given a delegate.
    recorder->keepDownloads = false;
    evaluate(view(), "document.getElementById('dl').click()");
    // Three hand-overs mean the dropped download has reached the logic.
    ASSERT_TRUE(runUntil([&] { return recorder->handOvers.size() == 3; }));
    // The next download, asked for and written, proves the dropped one would
    // have been asked by now.
    recorder->keepDownloads = true;
    recorder->destination = dir.path() / "next.bin";
    evaluate(view(), "document.getElementById('dl').click()");
    // Two cancelled failures plus the next download's finish make three outcomes.
    ASSERT_TRUE(runUntil([&] { return recorder->downloadsFinished + recorder->downloadFailures.size() >= 3; }));
    EXPECT_EQ(recorder->downloadsFinished, 1);
    EXPECT_EQ(readFile(dir.path() / "next.bin"), kFileBody);
    // Three names, not four, show the dropped download was never asked.
    EXPECT_EQ(recorder->suggestedNames.size(), 3u);  // the first two and the next one
    EXPECT_FALSE(fs::exists(dir.path() / "never.bin"));
  });
}

TEST_F(PlatformTest, ADestinationGivenAfterTheCancelWritesNothing) {
  // Completions are kept, so the test decides when the destination arrives.
  recorder->holdDestinations = true;
  runApplication(*platform, [&] {
    loadPage();
    evaluate(view(), "document.getElementById('dl').click()");
    ASSERT_TRUE(runUntil([&] { return recorder->heldDestinations.size() == 1; }));
    // The logic cancels, then its save panel's answer arrives before WebKit has
    // reported the cancellation.
    recorder->downloads.back()->cancel();
    // The destination is given only after cancel() was called on the download.
    recorder->heldDestinations.back()(dir.path() / "late.bin");
    ASSERT_TRUE(runUntil([&] { return !recorder->downloadFailures.empty(); }));
    // A next download that lands proves nothing more came of the first.
    recorder->holdDestinations = false;
    recorder->destination = dir.path() / "next.bin";
    evaluate(view(), "document.getElementById('dl').click()");
    // The cancelled first download and the finished next one make two outcomes.
    ASSERT_TRUE(runUntil([&] { return recorder->downloadsFinished + recorder->downloadFailures.size() >= 2; }));
    // Exactly one failure, so the late destination made no second download that failed.
    ASSERT_EQ(recorder->downloadFailures.size(), 1u);
    EXPECT_EQ(recorder->downloadFailures[0].code, kCancelledErrorCode);
    EXPECT_EQ(recorder->downloadsFinished, 1);
    EXPECT_EQ(readFile(dir.path() / "next.bin"), kFileBody);
    EXPECT_FALSE(fs::exists(dir.path() / "late.bin"));
  });
}

TEST_F(PlatformTest, LoadFailuresCarryTheirCodesAndNeverFinish) {
  runApplication(*platform, [&] {
    // Nothing listens on a port just freed.
    LocalServer closed;
    // Starting binds a free port and stopping frees it, so the origin points at a closed port.
    closed.start();
    const std::string refused = closed.origin();
    closed.stop();
    recorder->webView->load({refused});
    ASSERT_TRUE(runUntil([&] { return !recorder->failures.empty(); }));
    EXPECT_NE(recorder->failures[0].code, kCancelledErrorCode);
    EXPECT_EQ(recorder->failures[0].domain, "g-io-error-quark");

    // A load replaced by another is cancelled; the second one finishes.
    recorder->failures.clear();
    // The /slow request blocks in the server; waiting until the server has seen it proves the load
    // is in flight when the next one replaces it.
    recorder->webView->load({server.origin() + "slow"});
    ASSERT_TRUE(runUntil([&] { return slowRequestsSeen() == 1; }));
    recorder->webView->load({server.origin()});
    // No loadPage ran in this test, so this is the first finish.
    ASSERT_TRUE(runUntil([&] { return recorder->finished == 1; }));
    ASSERT_EQ(recorder->failures.size(), 1u);
    EXPECT_EQ(recorder->failures[0].code, kCancelledErrorCode);
    EXPECT_EQ(recorder->webView->currentURL(), server.origin());

    // A request that outlives its timeout fails, and not as a cancellation.
    recorder->failures.clear();
    // The second field of the load request is its timeout in seconds, well below the blocked
    // answer.
    recorder->webView->load({server.origin() + "slow", 0.3});
    ASSERT_TRUE(runUntil([&] { return !recorder->failures.empty(); }));
    EXPECT_EQ(recorder->failures[0].domain, "g-io-error-quark");
    EXPECT_EQ(recorder->failures[0].code, G_IO_ERROR_TIMED_OUT);

    // The slow answers arrive now, too late; a last load that finishes proves
    // that neither failed load finished after all.
    releaseSlowAnswers();
    // A query makes this URL differ from the first finished one.
    recorder->webView->load({server.origin() + "?last"});
    ASSERT_TRUE(runUntil([&] { return recorder->finished == 2; }));
    // Only two finishes, so neither /slow load finished after its release.
    EXPECT_EQ(recorder->finishedURLs, (std::vector<std::string>{server.origin(), server.origin() + "?last"}));
    EXPECT_EQ(recorder->failures.size(), 1u);
  });
}

TEST_F(PlatformTest, EndedWebProcessIsReportedAndTheNextLoadWorks) {
  runApplication(*platform, [&] {
    loadPage();
    // Ending the web process directly through WebKit.
    webkit_web_view_terminate_web_process(view());
    ASSERT_TRUE(runUntil([&] { return recorder->terminations == 1; }));
    recorder->webView->load({server.origin()});
    // Two finishes: loadPage's and the reload after the termination.
    ASSERT_TRUE(runUntil([&] { return recorder->finished >= 2; }));
  });
}

TEST_F(PlatformTest, ScriptsMessagesAndSnapshots) {
  runApplication(*platform, [&] {
    loadPage();
    // The user script ran once, in the main frame only.
    EXPECT_EQ(evaluate(view(), "window.seeded"), 1);
    EXPECT_EQ(evaluate(view(), "document.getElementById('child').contentWindow.seeded === undefined"), true);

    // Shared with the callback, so it outlives run even if the answer arrives after a hang.
    struct Result {
      bool done = false;
      ScriptResult value;
    };
    // Goes through the platform's evaluateJavaScript, unlike evaluate, which calls WebKit
    // directly.
    const auto run = [&](const std::string& script) {
      auto result = std::make_shared<Result>();
      recorder->webView->evaluateJavaScript(script, [result](ScriptResult value) {
        result->value = std::move(value);
        result->done = true;
      });
      EXPECT_TRUE(runUntil([&] { return result->done; })) << script;
      return result->value;
    };
    EXPECT_EQ(run("1 + 1"), nlohmann::json(2));
    EXPECT_EQ(run("document.body !== null"), nlohmann::json(true));
    EXPECT_EQ(run("({a: [1, 'б'], b: null})"), (nlohmann::json{{"a", {1, "б"}}, {"b", nullptr}}));
    // undefined comes back as JSON null, not as an error.
    EXPECT_EQ(run("undefined"), nlohmann::json());
    ScriptResult thrown = run("throw new Error('boom')");
    ASSERT_FALSE(thrown.has_value());
    EXPECT_EQ(thrown.error().code, 699);
    EXPECT_NE(thrown.error().message.find("boom"), std::string::npos);

    // A string, an empty object, and a call with no argument, whose body is null.
    evaluate(view(), "webkit.messageHandlers.themeChanged.postMessage('dark');"
                     "webkit.messageHandlers.chooseFirmware.postMessage({});"
                     "webkit.messageHandlers.installUpdate.postMessage();");
    ASSERT_TRUE(runUntil([&] { return recorder->messages.size() == 3; }));
    EXPECT_EQ(recorder->messages[0].name, "themeChanged");
    EXPECT_EQ(recorder->messages[0].body, "dark");
    EXPECT_EQ(recorder->messages[0].frame, (FrameInfo{true, server.origin()}));
    EXPECT_EQ(recorder->messages[1].body, nlohmann::json::object());
    EXPECT_TRUE(recorder->messages[2].body.is_null());

    recorder->webView->removeScriptMessageHandler("themeChanged");
    evaluate(view(), "webkit.messageHandlers.themeChanged.postMessage('light');"
                     "webkit.messageHandlers.installUpdate.postMessage(true);");
    // The message after the removed handler's one is the proof that it did not come.
    ASSERT_TRUE(runUntil([&] { 
      return recorder->messages.size() > 3 && recorder->messages.back().name == "installUpdate";
    }));
    ASSERT_EQ(recorder->messages.size(), 4u);
    EXPECT_EQ(recorder->messages[3].name, "installUpdate");

    std::optional<std::string> png;
    bool snapped = false;
    recorder->webView->takeSnapshotPNG([&](std::optional<std::string> image) {
      png = std::move(image);
      snapped = true;
    });
    ASSERT_TRUE(runUntil([&] { return snapped; }));
    ASSERT_TRUE(png);
    // A PNG image starts with these eight signature bytes.
    EXPECT_TRUE(png->starts_with("\x89PNG\r\n\x1a\n"));
  });
}

TEST_F(PlatformTest, AFileInputIsReportedWithItsFrame) {
  runApplication(*platform, [&] {
    loadPage();
    evaluate(view(), "document.getElementById('file').click()");
    ASSERT_TRUE(runUntil([&] { return !recorder->fileInputs.empty(); }));
    EXPECT_EQ(recorder->fileInputs[0].first, (FrameInfo{true, server.origin()}));
    EXPECT_TRUE(recorder->fileInputs[0].second);
    // The page saw a cancelled choice.
    EXPECT_EQ(evaluate(view(), "document.getElementById('file').files.length"), 0);
  });
}

TEST_F(PlatformTest, LabelsAndButtonsFollowTheContainerAsItResizes) {
  runApplication(*platform, [&] {
    // Frames count y from the bottom. In an 800×600 container the label's margins are 40 on each
    // side, and its centre 270 + 30 = 300 sits at half the height.
    auto status = recorder->window->addLabel(
        {"Открываем Quintark…", 16, true, {40, 270, 720, 60}, flexibleWidth | flexibleBottomMargin | flexibleTopMargin});
    int pressed = 0;
    // The button's centre is 310 + 90 = 400, half the width. Its top lies 600 − 230 − 32 = 338
    // from the top of the container.
    auto retry = recorder->window->addButton(
        {"Открыть снова", {310, 230, 180, 32}, flexibleLeftMargin | flexibleRightMargin | flexibleBottomMargin |
                                                  flexibleTopMargin, false},
        [&] { ++pressed; });
    GtkWindow* window = platform::gtk::nativeWindow(*recorder->window);
    GtkWidget* labelWidget = GTK_WIDGET(labelIn(window));
    GtkWidget* buttonWidget = GTK_WIDGET(buttonIn(window));
    GtkWidget* overlay = gtk_widget_get_parent(labelWidget);
    // Waits for the first layout, before which widths are zero.
    ASSERT_TRUE(runUntil([&] { return gtk_widget_get_width(labelWidget) > 0; }));

    // The container at its first size and at a larger one.
    for (const auto& [width, height] : {std::pair{800, 600}, std::pair{1000, 800}}) {
      const GtkAllocation allocation{0, 0, width, height};
      // The overlay is given a size directly, which sizes its children without resizing the
      // window.
      gtk_widget_size_allocate(overlay, &allocation, -1);
      graphene_rect_t label{};
      graphene_rect_t button{};
      ASSERT_TRUE(gtk_widget_compute_bounds(labelWidget, overlay, &label));
      ASSERT_TRUE(gtk_widget_compute_bounds(buttonWidget, overlay, &button));
      // The label keeps its side margins and stays centred vertically.
      EXPECT_EQ(label.origin.x, 40);
      // For a width of 1000, the label is 1000 − 80 = 920 wide.
      EXPECT_EQ(label.size.width, width - 80);
      EXPECT_NEAR(label.origin.y + 30, height / 2.0, 1.0);
      // The button keeps its size and its place relative to the centre; its
      // margins share the change in proportion (230 below, 338 above).
      EXPECT_EQ(button.size.width, 180);
      EXPECT_GE(button.size.height, 32);  // never below its minimum height
      EXPECT_NEAR(button.origin.x + 90, width / 2.0, 1.0);
      // For a height of 800, the bottom margin grows to 230 + 200 × 230 / 568 ≈ 311, so the top is
      // about 800 − 311 − 32 = 457.
      const double buttonBottom = 230 + (height - 600) * 230.0 / (230 + 338);
      EXPECT_NEAR(button.origin.y, height - buttonBottom - 32, 1.0);
    }

    status->setText("Не удалось");
    EXPECT_EQ(status->text(), "Не удалось");
    status->setHidden(true);
    EXPECT_TRUE(status->isHidden());
    EXPECT_FALSE(gtk_widget_get_visible(labelWidget));
    // Emitting clicked directly calls the callback without any pointer input.
    g_signal_emit_by_name(buttonWidget, "clicked");
    EXPECT_EQ(pressed, 1);
  });
}

TEST_F(PlatformTest, FileChooserDialogsAnswerTheirPanels) {
  runApplication(*platform, [&] {
    // The real file chooser panels, not ScriptedPanels, so real GTK dialogs appear.
    auto panels = platform::gtk::makeFileChooserPanels();
    GtkWindow* parent = platform::gtk::nativeWindow(*recorder->window);
    // Finds the first visible file chooser dialog among the toplevels.
    const auto dialog = [] {
      GListModel* toplevels = gtk_window_get_toplevels();
      for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
        auto* window = static_cast<GtkWindow*>(g_list_model_get_item(toplevels, i));
        g_object_unref(window);
        if (GTK_IS_FILE_CHOOSER_DIALOG(window) && gtk_widget_get_visible(GTK_WIDGET(window))) return window;
      }
      return static_cast<GtkWindow*>(nullptr);
    };

    const fs::path firmware = dir.path() / "iPhone.IPSW";
    std::ofstream(firmware) << "x";
    // The outer optional tells whether the completion has run; the inner one tells whether files
    // were chosen.
    std::optional<std::optional<std::vector<fs::path>>> opened;
    panels->runOpenPanel(parent, {"Выберите прошивку IPSW", true, false, false, {"ipsw"}},
                         [&](std::optional<std::vector<fs::path>> files) { opened = files; });
    ASSERT_TRUE(runUntil([&] { return dialog() != nullptr; }));
    GtkWindow* open = dialog();
    EXPECT_STREQ(gtk_window_get_title(open), "Выберите прошивку IPSW");
    EXPECT_TRUE(gtk_window_get_modal(open));
    EXPECT_EQ(gtk_window_get_transient_for(open), parent);
    EXPECT_FALSE(gtk_file_chooser_get_select_multiple(GTK_FILE_CHOOSER(open)));
    GtkFileFilter* filter = gtk_file_chooser_get_filter(GTK_FILE_CHOOSER(open));
    ASSERT_NE(filter, nullptr);
    EXPECT_STREQ(gtk_file_filter_get_name(filter), "*.ipsw");
    GFile* file = g_file_new_for_path(firmware.c_str());
    ASSERT_TRUE(gtk_file_chooser_set_file(GTK_FILE_CHOOSER(open), file, nullptr));
    g_object_unref(file);
    // The loop keeps running while the dialog is up.
    bool ticked = false;
    // A task dispatched while the dialog is up still runs, so the panel does not block the loop.
    recorder->platform->mainThread().dispatch([&] { ticked = true; });
    ASSERT_TRUE(runUntil([&] { return ticked; }));
    EXPECT_FALSE(opened);
    // The dialog holds back OK until its folder has loaded and the file is selected.
    ASSERT_TRUE(runUntil(
        [&] {
          // The response is sent again on each loop turn until the completion has run.
          if (!opened) gtk_dialog_response(GTK_DIALOG(open), GTK_RESPONSE_ACCEPT);
          return opened.has_value();
        }));
    // Accepted, so the inner optional holds the chosen files.
    ASSERT_TRUE(*opened);
    EXPECT_EQ(**opened, std::vector<fs::path>{firmware});

    std::optional<std::optional<fs::path>> saved;
    panels->runSavePanel(parent, {"Сохранить IPA", "Sample.ipa", {"ipa"}, true},
                         [&](std::optional<fs::path> path) { saved = path; });
    ASSERT_TRUE(runUntil([&] { return dialog() != nullptr; }));
    GtkWindow* save = dialog();
    EXPECT_STREQ(gtk_window_get_title(save), "Сохранить IPA");
    gchar* name = gtk_file_chooser_get_current_name(GTK_FILE_CHOOSER(save));
    EXPECT_STREQ(name, "Sample.ipa");
    g_free(name);
    EXPECT_TRUE(gtk_file_chooser_get_create_folders(GTK_FILE_CHOOSER(save)));
    // A cancel answers the save panel with no path.
    gtk_dialog_response(GTK_DIALOG(save), GTK_RESPONSE_CANCEL);
    ASSERT_TRUE(runUntil([&] { return saved.has_value(); }));
    EXPECT_FALSE(*saved);
  });
}

}  // namespace
}  // namespace quintark::gui_test
