// Saving exports: hand-over, destination, staging next to the chosen file,
// identity-checked placement, alerts and clean-up, on the real file system.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "shell/export/process_identity.h"
#include "shell/export/staging_name.h"
#include "tests/shell/window/window_fixture.h"
#include "tests/support/files.h"

namespace quintark::window_test {
namespace {

namespace fs = std::filesystem;
using platform::FrameInfo;
using platform::NavigationAction;
using platform::NavigationResponse;
using platform::NavigationType;

// The expected alert texts, compared verbatim. kDestinationRefused follows a refused save-panel
// choice, kSaveFailed a placement that left a changed destination alone, and kDownloadFailed a
// transfer that failed without being cancelled.
const std::string kDestinationRefused = "Выберите другой файл для сохранения IPA.";
const std::string kSaveFailed = "Не удалось сохранить IPA. Повторите экспорт и выберите другой файл.";
const std::string kDownloadFailed = "Не удалось скачать IPA. Проверьте доступ к приложению и повторите сохранение.";

// Reads the whole file as bytes. A file that cannot be opened reads as an empty string, because
// the stream iterator starts at its end.
std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// lstat is used so that a symlink reports its own mode, not its target's. The 07777 mask keeps the
// permission and special bits and drops the file type; for example, a regular file with st_mode
// 0100600 gives 0600.
unsigned modeOf(const fs::path& path) {
  struct stat status{};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

// Every test starts with the window launched and the page shown, so the session is known and
// downloads on its origin are taken.
class ExportFlow : public WindowFixture {
 public:
  void SetUp() override {
    launch();
    showPage();
  }

  // Gives a path inside this test's temporary folder, where destinations and staging folders are
  // created.
  fs::path at(const std::string& name) { return fs::path(dir / name); }

  // An export link of the page became a download; the shell took it.
  std::shared_ptr<FakeDownload> startExport() {
    // A link activation in the main frame on the session origin, with the download reporting on
    // the main queue. This is the shape of download the hand-over test below accepts.
    auto download = webView().downloadFromAction(
        NavigationAction{kOrigin + "api/export/app.ipa", NavigationType::linkActivated, FrameInfo{true, kOrigin}, true},
        platform.main);
    // Being listed in delegate->downloads() is the sign that the shell took the download.
    EXPECT_TRUE(delegate->downloads().contains(download.get()));
    return download;
  }
  // The user picks `destination` in the save panel for a suggested "app.ipa".
  std::shared_ptr<FakeDownload> exportTo(const fs::path& destination) {
    auto download = startExport();
    // The download asks for a destination, which opens the save panel, and answerSavePanel then
    // completes that request with the user's choice.
    download->requestDestination("app.ipa");
    window().answerSavePanel(destination);
    return download;
  }
  // Every ".quintark-export-" entry left in `where`.
  std::vector<fs::path> stagingLeft(const fs::path& where) {
    std::vector<fs::path> left;
    // Only the direct entries of `where` are listed. Any entry whose name has the staging prefix
    // is counted, whether or not it is a folder.
    for (const auto& entry : fs::directory_iterator(where))
      if (entry.path().filename().string().starts_with(".quintark-export-")) left.push_back(entry.path());
    return left;
  }
  // The download ends; its placement runs on the placement worker, and the
  // main thread hears the outcome.
  void finishAndPlace(FakeDownload& download) {
    // Placement runs on a worker thread, so the main queue is drained repeatedly until the
    // delegate counts no placement in flight. The 60-second deadline turns a hung worker into a
    // failure instead of an endless loop. Because the ASSERT is inside a void helper, a failure
    // returns from this helper only.
    download.finish();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (true) {
      platform.main.runUntilIdle();
      if (delegate->placementsInFlight() == 0) return;
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the placement never reported";
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  // The state every finished flow must reach: no tracked download, no pending export and no
  // staging folder left in dir.
  void expectNothingInFlight() {
    platform.main.runUntilIdle();
    EXPECT_TRUE(delegate->downloads().empty());
    EXPECT_TRUE(delegate->exports().empty());
    EXPECT_TRUE(stagingLeft(dir.path()).empty());
  }

  quintark::testing::TempDir dir;
};

// ---- Hand-over ------------------------------------------------------------------

TEST_F(ExportFlow, TakesOnlyDownloadsOfTheSessionOrigin) {
  // fromAction selects whether the download comes from a navigation action or from a navigation
  // response.
  struct Row {
    std::optional<std::string> url;
    bool fromAction;
    bool accepted;
  };
  const std::string blob = "blob:" + kOrigin + "0b4e";
  // A download is accepted only when its URL is on the session origin exactly. Another port, the
  // same host under another name, https instead of http, or user info in the URL is refused. A
  // blob URL of the origin is taken only from an action, and a missing URL is never taken.
  const Row rows[] = {
      {kOrigin + "api/export/app.ipa", true, true},
      {blob, true, true},
      {kOrigin + "api/export/app.ipa", false, true},
      {blob, false, false},  // a response is never taken as a blob
      {"http://127.0.0.1:54322/app.ipa", true, false},
      {"http://localhost:54321/app.ipa", true, false},
      {"https://127.0.0.1:54321/app.ipa", false, false},
      {"http://user@127.0.0.1:54321/app.ipa", false, false},
      {"blob:http://127.0.0.1:54322/0b4e", true, false},
      {std::nullopt, true, false},
      {std::nullopt, false, false},
  };
  for (const Row& row : rows) {
    // Labels each row's failures with its URL and source.
    SCOPED_TRACE(row.url.value_or("(none)") + (row.fromAction ? " action" : " response"));
    auto download = row.fromAction
                        ? webView().downloadFromAction({row.url, NavigationType::other, std::nullopt, true}, platform.main)
                        : webView().downloadFromResponse({row.url, true, "attachment", false, 200, false}, platform.main);
    // An accepted download is registered, gets the window's delegate and is not cancelled. A
    // refused one has none of these and is cancelled.
    EXPECT_EQ(delegate->downloads().contains(download.get()), row.accepted);
    EXPECT_EQ(download->delegate() == delegate, row.accepted);
    EXPECT_EQ(download->cancelled, !row.accepted);
  }
}

using ExportBeforeSession = WindowFixture;

// Before the engine reports its address there is no origin to compare with, so even a link in the
// form of the session origin is cancelled and never registered.
TEST_F(ExportBeforeSession, ADownloadBeforeTheAddressIsKnownIsCancelled) {
  launch();
  auto download = webView().downloadFromAction({kOrigin + "a.ipa", NavigationType::linkActivated, std::nullopt, true},
                                               platform.main);
  EXPECT_TRUE(download->cancelled);
  EXPECT_TRUE(delegate->downloads().empty());
}

// ---- Destination ----------------------------------------------------------------

TEST_F(ExportFlow, OffersOnlySafeNamesInTheSavePanel) {
  // 236 'a' characters plus ".ipa" are offered, and one more character is refused. 236 accented
  // letters, each an 'e' followed by a combining mark, are still offered, so the limit is not
  // counted in bytes or code points. The rows also show that only the last path component is kept,
  // that a trailing slash is dropped, that ".ipa" must end the name in any letter case, that tab
  // and newline are refused while DEL is kept, and that an empty name is refused.
  const std::string stem236(236, 'a');
  std::string marked;
  for (int i = 0; i < 236; ++i) marked += "e\u0301";
  const std::pair<std::string, std::optional<std::string>> rows[] = {
      {"app.ipa", "app.ipa"},
      {"APP.IPA", "APP.IPA"},
      {"App.Ipa", "App.Ipa"},
      {"../../x.ipa", "x.ipa"},
      {"exports/2024/app.ipa", "app.ipa"},
      {stem236 + ".ipa", stem236 + ".ipa"},
      {marked + ".ipa", marked + ".ipa"},
      {"a\x7f.ipa", "a\x7f.ipa"},
      {stem236 + "a.ipa", std::nullopt},
      {"a\tb.ipa", std::nullopt},
      {"a\nb.ipa", std::nullopt},
      {"app.ipa.zip", std::nullopt},
      {"app", std::nullopt},
      {"dir/app.ipa/", "app.ipa"},
      {"", std::nullopt},
  };
  for (const auto& [suggested, offered] : rows) {
    SCOPED_TRACE(suggested);
    auto download = startExport();
    // The panel count is taken first, so the test can tell whether this request opened a panel.
    std::size_t panels = window().savePanels.size();
    download->requestDestination(suggested);
    if (offered) {
      ASSERT_EQ(window().savePanels.size(), panels + 1);
      // The panel carries the title, the offered name, ".ipa" as the only allowed extension and a
      // flag the test expects to be true.
      EXPECT_EQ(window().savePanels.back().options,
                (platform::SavePanelOptions{"Сохранить IPA", *offered, {"ipa"}, true}));
      // While the panel is open the request stays undecided, and it is decided only when the panel
      // is answered.
      EXPECT_FALSE(download->destinationDecided);
      // The panel is cancelled, so every row ends without a destination.
      window().answerSavePanel(std::nullopt);
    } else {
      EXPECT_EQ(window().savePanels.size(), panels);
    }
    // Both paths end decided and with no destination. A refused name is answered at once, without
    // any panel.
    EXPECT_TRUE(download->destinationDecided);
    EXPECT_FALSE(download->destination);
  }
  EXPECT_TRUE(window().alerts.empty());
  expectNothingInFlight();
}

// A download the delegate never registered is answered synchronously with no destination, and no
// panel opens.
TEST_F(ExportFlow, AnUnregisteredDownloadGetsNoDestination) {
  auto stranger = std::make_shared<FakeDownload>(platform.main);
  // The outer optional records whether the completion ran at all, and the inner one holds the
  // chosen path.
  std::optional<std::optional<fs::path>> answer;
  delegate->decideDestination(stranger, "app.ipa", [&](std::optional<fs::path> chosen) { answer = chosen; });
  ASSERT_TRUE(answer);
  EXPECT_FALSE(*answer);
  EXPECT_TRUE(window().savePanels.empty());
}

TEST_F(ExportFlow, ACancelledPanelOrAnotherExtensionGivesNoDestinationAndNoAlert) {
  // A cancelled panel, a ".zip" name, "app.ipa.zip" and a bare "ipa" with no extension all end
  // with no destination and, unlike the refusals in the next test, without an alert.
  for (const std::optional<fs::path>& chosen : {std::optional<fs::path>{}, std::optional<fs::path>{at("app.zip")},
                                                std::optional<fs::path>{at("app.ipa.zip")},
                                                std::optional<fs::path>{at("ipa")}}) {
    auto download = startExport();
    download->requestDestination("app.ipa");
    window().answerSavePanel(chosen);
    EXPECT_TRUE(download->destinationDecided);
    EXPECT_FALSE(download->destination);
  }
  expectNothingInFlight();
  EXPECT_TRUE(window().alerts.empty());
}

// The refused choices are a symlink to a file, a directory named like an IPA, a path under a
// missing folder, and a path under a regular file.
TEST_F(ExportFlow, ALinkADirectoryOrAnUnusableFolderIsRefusedWithAnAlert) {
  quintark::testing::writeTextFile(at("target.ipa"), "keep");
  fs::create_symlink(at("target.ipa"), at("link.ipa"));
  fs::create_directory(at("folder.ipa"));
  quintark::testing::writeTextFile(at("file"), "x");
  // We run as root, so an unwritable folder cannot be made; a folder that is
  // missing, or is a file, refuses the staging directory the same way.
  const fs::path refused[] = {at("link.ipa"), at("folder.ipa"), at("missing/app.ipa"), at("file/app.ipa")};
  for (const fs::path& chosen : refused) {
    SCOPED_TRACE(chosen);
    window().alerts.clear();
    auto download = startExport();
    // The completion comes before the alert.
    std::size_t alertsAtCompletion = 99;
    // decideDestination is called directly so the test can observe what the completion sees when
    // it runs.
    delegate->decideDestination(download, "app.ipa", [&](std::optional<fs::path> answer) {
      alertsAtCompletion = window().alerts.size();
      EXPECT_FALSE(answer);
    });
    window().answerSavePanel(chosen);
    // The completion ran while no alert had been shown yet, so the refusal alert comes only after
    // the download has its answer.
    EXPECT_EQ(alertsAtCompletion, 0u);
    EXPECT_EQ(alertTexts(), std::vector<std::string>{kDestinationRefused});
    // The cancelled code is used to end the refused download. The other tests show that this code
    // raises no alert, so each iteration expects exactly one alert.
    download->fail(platform::kCancelledErrorCode);  // the platform ends the refused download
  }
  // None of the refused targets was written to or replaced, and no missing parent folder was
  // created.
  EXPECT_EQ(readAll(at("target.ipa")), "keep");
  EXPECT_TRUE(fs::is_symlink(at("link.ipa")));
  EXPECT_TRUE(fs::is_empty(at("folder.ipa")));
  EXPECT_FALSE(fs::exists(at("missing")));
  expectNothingInFlight();
}

// ---- Placement ------------------------------------------------------------------

TEST_F(ExportFlow, ANewFileIsCreatedPrivatelyAndTheStagingDirectoryGoes) {
  // For a new file, the web engine is given "download.ipa" inside a staging folder that sits next
  // to the destination, carries the staging prefix and has mode 0700.
  auto download = exportTo(at("new.ipa"));
  ASSERT_TRUE(download->destination);
  const fs::path staged = *download->destination;
  EXPECT_EQ(staged.filename(), "download.ipa");
  EXPECT_EQ(staged.parent_path().parent_path(), dir.path());
  EXPECT_TRUE(staged.parent_path().filename().string().starts_with(".quintark-export-"));
  EXPECT_EQ(modeOf(staged.parent_path()), 0700u);
  const PendingExport& pending = delegate->exports().at(download.get());
  // The pending export records the chosen destination, the staged file and its folder. Its last
  // field is nullopt because no file existed at the destination when it was chosen.
  EXPECT_EQ(pending, (PendingExport{at("new.ipa"), staged, staged.parent_path(), std::nullopt}));

  ASSERT_TRUE(download->writeData("IPA-DATA"));
  // Data goes only to the staged file until the download finishes.
  EXPECT_FALSE(fs::exists(at("new.ipa"))) << "nothing is written straight into the destination";
  finishAndPlace(*download);
  EXPECT_EQ(readAll(at("new.ipa")), "IPA-DATA");
  // The placed file ends up with mode 0600.
  EXPECT_EQ(modeOf(at("new.ipa")), 0600u);
  EXPECT_TRUE(window().alerts.empty());
  expectNothingInFlight();
}

TEST_F(ExportFlow, AnUntouchedExistingFileIsReplaced) {
  // The existing file has mode 0644, and after placement the file has 0600, which shows the new
  // file replaced the old one rather than rewriting it in place.
  quintark::testing::writeTextFile(at("app.ipa"), "old contents", 0644);
  auto download = exportTo(at("app.ipa"));
  // The existing field is set because a file was at the destination when it was chosen.
  EXPECT_TRUE(delegate->exports().at(download.get()).existing);
  download->writeData("new");
  finishAndPlace(*download);
  EXPECT_EQ(readAll(at("app.ipa")), "new");
  EXPECT_EQ(modeOf(at("app.ipa")), 0600u);
  EXPECT_TRUE(window().alerts.empty());
  expectNothingInFlight();
}

// Whatever happened to the destination meanwhile, it keeps what it holds now.
TEST_F(ExportFlow, AChangedDestinationIsKeptAndTheDataDiscarded) {
  // change runs after the data is written and before the download finishes. check runs after
  // placement. Every case must end with the destination as the change left it and with the
  // save-failed alert.
  struct Case {
    const char* what;
    bool existedWhenChosen;
    std::function<void(ExportFlow&)> change;
    std::function<void(ExportFlow&)> check;
  };
  // The destination still holds `text` with the untouched mode 0644, so no replacement took place.
  auto keepsText = [](const char* text) {
    return [text](ExportFlow& t) {
      EXPECT_EQ(readAll(t.at("app.ipa")), text);
      EXPECT_EQ(modeOf(t.at("app.ipa")), 0644u);
    };
  };
  const Case cases[] = {
      {"touched", true,
       [](ExportFlow& t) {
         // Only the timestamps change here and the content stays "old", yet placement is still
         // refused, so the destination's timestamps take part in the check.
         struct timespec times[2] = {{1000, 0}, {1000, 0}};
         ::utimensat(AT_FDCWD, t.at("app.ipa").c_str(), times, 0);
       },
       keepsText("old")},
      {"rewritten with the same length", true,
       [](ExportFlow& t) {
         // Same length, different content and new timestamps, including a nonzero nanosecond part.
         std::ofstream(t.at("app.ipa"), std::ios::binary) << "OLD";
         struct timespec times[2] = {{2000, 7}, {2000, 7}};
         ::utimensat(AT_FDCWD, t.at("app.ipa").c_str(), times, 0);
       },
       keepsText("OLD")},
      {"replaced by another file", true,
       [](ExportFlow& t) {
         quintark::testing::writeTextFile(t.at("other"), "theirs", 0644);
         // The rename puts a different file under the same name.
         fs::rename(t.at("other"), t.at("app.ipa"));
       },
       keepsText("theirs")},
      {"removed", true, [](ExportFlow& t) { fs::remove(t.at("app.ipa")); },
       [](ExportFlow& t) { EXPECT_FALSE(fs::exists(fs::symlink_status(t.at("app.ipa")))); }},
      {"appeared under a new name", false,
       [](ExportFlow& t) { quintark::testing::writeTextFile(t.at("app.ipa"), "theirs", 0644); },
       keepsText("theirs")},
      {"became a link", true,
       [](ExportFlow& t) {
         // The destination is replaced by a symlink. The check then shows that neither the link
         // nor the file it points to is written.
         fs::remove(t.at("app.ipa"));
         quintark::testing::writeTextFile(t.at("target"), "target", 0644);
         fs::create_symlink(t.at("target"), t.at("app.ipa"));
       },
       [](ExportFlow& t) {
         EXPECT_TRUE(fs::is_symlink(t.at("app.ipa")));
         EXPECT_EQ(readAll(t.at("target")), "target");
         EXPECT_EQ(modeOf(t.at("target")), 0644u);
       }},
      {"a link appeared under a new name", false,
       [](ExportFlow& t) { fs::create_symlink(t.at("nowhere"), t.at("app.ipa")); },
       [](ExportFlow& t) {
         EXPECT_TRUE(fs::is_symlink(t.at("app.ipa")));
         EXPECT_FALSE(fs::exists(t.at("nowhere")));
       }},
      {"became a directory", false, [](ExportFlow& t) { fs::create_directory(t.at("app.ipa")); },
       [](ExportFlow& t) { EXPECT_TRUE(fs::is_empty(t.at("app.ipa"))); }},
  };
  // Each case starts from a clean state. remove_all clears whatever the previous case left at
  // these names, whether a file, a link or a folder.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    window().alerts.clear();
    fs::remove_all(at("app.ipa"));
    fs::remove_all(at("target"));
    if (c.existedWhenChosen) {
      quintark::testing::writeTextFile(at("app.ipa"), "old", 0644);
      // Fixed timestamps are set when the file is chosen, so the "touched" case's {1000, 0} is a
      // real change of both seconds and nanoseconds.
      struct timespec times[2] = {{5000, 3}, {5000, 3}};
      ::utimensat(AT_FDCWD, at("app.ipa").c_str(), times, 0);
    }
    auto download = exportTo(at("app.ipa"));
    ASSERT_TRUE(download->destination);
    download->writeData("downloaded");
    // The change falls between the choice of destination and the placement.
    c.change(*this);
    finishAndPlace(*download);
    c.check(*this);
    EXPECT_EQ(alertTexts(), std::vector<std::string>{kSaveFailed});
    expectNothingInFlight();
  }
}

// ---- Failures and redirects ----------------------------------------------------------

TEST_F(ExportFlow, AFailedDownloadCleansUpAndAlertsUnlessCancelled) {
  // A failure with any code other than the cancelled one raises the download-failed alert. Nothing
  // appears at the destination, and the staging folder goes.
  auto failed = exportTo(at("a.ipa"));
  failed->writeData("part");
  failed->fail(-1005, "NSURLErrorDomain");
  EXPECT_EQ(alertTexts(), std::vector<std::string>{kDownloadFailed});
  EXPECT_FALSE(fs::exists(at("a.ipa")));
  expectNothingInFlight();

  window().alerts.clear();
  auto cancelled = exportTo(at("b.ipa"));
  // With the cancelled code there is no alert, whatever the error domain.
  cancelled->fail(platform::kCancelledErrorCode, "any domain");
  EXPECT_TRUE(window().alerts.empty());
  expectNothingInFlight();

  // Before any destination was granted the failure is still reported.
  auto early = startExport();
  // A failure that comes before any destination was granted still raises the alert.
  early->fail(404);
  EXPECT_EQ(alertTexts(), std::vector<std::string>{kDownloadFailed});
  expectNothingInFlight();
}

// With no destination granted there is nothing to place. The download is only dropped, and no
// alert is shown.
TEST_F(ExportFlow, AFinishWithoutADestinationOnlyForgetsTheDownload) {
  auto download = startExport();
  download->finish();
  EXPECT_TRUE(window().alerts.empty());
  expectNothingInFlight();
}

// redirect returns whether the redirect is allowed. Only the session origin passes; another host,
// another port or a missing URL is refused.
TEST_F(ExportFlow, RedirectsStayOnTheOrigin) {
  auto download = startExport();
  EXPECT_TRUE(download->redirect(kOrigin + "api/export/final.ipa"));
  EXPECT_FALSE(download->redirect("http://example.com/app.ipa"));
  EXPECT_FALSE(download->redirect("http://127.0.0.1:54322/app.ipa"));
  EXPECT_FALSE(download->redirect(std::nullopt));
}

// The download fails while the panel is open. The alert that failure raises is cleared, so the
// empty check covers only the late answer, which then gets no destination and creates no staging
// folder.
TEST_F(ExportFlow, ADownloadThatEndsWhileThePanelIsOpenCreatesNothing) {
  auto download = startExport();
  download->requestDestination("app.ipa");
  download->fail(-1005);
  window().alerts.clear();
  window().answerSavePanel(at("app.ipa"));
  EXPECT_FALSE(download->destination);
  EXPECT_TRUE(window().alerts.empty());
  expectNothingInFlight();
}

TEST_F(ExportFlow, APanelThatReturnsAfterTheDelegateIsGoneCreatesNothing) {
  auto download = startExport();
  download->requestDestination("app.ipa");
  // The window is kept alive here so its panel can still be answered after the delegate has been
  // destroyed.
  std::shared_ptr<FakeWindow> win = platform.window();
  delegate.reset();
  win->answerSavePanel(at("app.ipa"));
  EXPECT_TRUE(download->destinationDecided);
  EXPECT_FALSE(download->destination);
  // The late answer decides the request with nothing and leaves no staging folder.
  EXPECT_TRUE(stagingLeft(dir.path()).empty());
}

// ---- Termination ------------------------------------------------------------------------

TEST_F(ExportFlow, QuittingWhileExportsRunLeavesNothingBehindAndShowsNoAlert) {
  // One export is writing into its staging folder while a second waits on its panel. Only the
  // first has a staging folder so far, which is why exactly one is expected.
  auto running = exportTo(at("running.ipa"));
  running->writeData("partial");
  auto choosing = startExport();
  choosing->requestDestination("app.ipa");
  ASSERT_EQ(stagingLeft(dir.path()).size(), 1u);
  // The web engine is at work in the staging folder until it reports the end.
  std::optional<bool> stagingThereAtEnd;
  // The hook records whether the staging folder still existed at the moment the running download
  // reported its end.
  running->beforeEnd = [&] { stagingThereAtEnd = !stagingLeft(dir.path()).empty(); };

  // Termination closes the open panel and then waits on the page: it completes only after the
  // pending script is answered, here with false.
  platform.app.terminate();
  // The quit ended the open panel as cancelled.
  EXPECT_EQ(window().unansweredSavePanels(), 0u);
  EXPECT_TRUE(choosing->destinationDecided);
  EXPECT_FALSE(choosing->destination);
  webView().answerScript(nlohmann::json(false));
  ASSERT_TRUE(platform.app.terminated);
  EXPECT_TRUE(running->cancelled);
  // Termination waited for the ends, and removed the folder only after them.
  EXPECT_TRUE(running->ended);
  // The staging folder was still there when the download ended, so its removal waited for that
  // end.
  EXPECT_EQ(stagingThereAtEnd, true) << "removed before the platform let go of it";
  EXPECT_TRUE(delegate->downloads().empty());
  EXPECT_TRUE(stagingLeft(dir.path()).empty());
  EXPECT_EQ(engine->stops, 1);

  // A finish that arrives after termination must place nothing and raise no alert.
  running->finish();  // a platform may still report a finish
  platform.main.runUntilIdle();
  EXPECT_FALSE(fs::exists(at("running.ipa")));
  EXPECT_FALSE(fs::exists(at("late.ipa")));
  EXPECT_TRUE(window().alerts.empty());
  expectNothingInFlight();
}

// With endsWhenCancelled false, the cancelled transfer never reports its end. On the fake clock,
// termination then proceeds exactly 5.0 seconds after the script answer. The staging folder is
// removed anyway, while the download stays registered because it never ended.
TEST_F(ExportFlow, ATransferThatNeverReportsItsEndHoldsTheQuitForFiveSecondsAtMost) {
  auto silent = exportTo(at("silent.ipa"));
  silent->endsWhenCancelled = false;
  platform.app.terminate();
  const double asked = platform.main.now();
  webView().answerScript(nlohmann::json(false));
  ASSERT_TRUE(platform.app.terminated);
  EXPECT_DOUBLE_EQ(platform.main.now() - asked, 5.0);
  // Removed anyway, and the engine still stopped.
  EXPECT_TRUE(stagingLeft(dir.path()).empty());
  EXPECT_EQ(engine->stops, 1);
  EXPECT_EQ(delegate->downloads().size(), 1u);
}

TEST_F(ExportFlow, TheNextExportToAFolderRemovesStagingFoldersWhoseOwnerIsGone) {
  // A process that has ended (and been reaped): its id names no process now.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  // A staging name carries its owner's identity, a pid together with a start time. The parent's
  // identity serves as a running owner.
  const std::optional<ProcessIdentity> parent = processIdentity(::getppid());
  ASSERT_TRUE(parent);
  const std::string uuid = "0F3C2B1A-9D8E-4F70-A6B5-C4D3E2F10A9B";
  struct Leftover {
    const char* what;
    std::string name;
    bool removed;
  };
  // Folders whose owner has ended, or whose pid now has a different start time, are removed.
  // Folders whose owner is running or unknown, and names not in the staging form, are kept.
  const Leftover leftovers[] = {
      {"owner ended", stagingDirectoryName(uuid, ProcessIdentity{child, 1}), true},
      {"owner's id now another process's", stagingDirectoryName("1" + uuid.substr(1), ProcessIdentity{parent->pid, parent->startTime + 1}), true},
      {"owner running", stagingDirectoryName("2" + uuid.substr(1), parent), false},
      {"owner unknown", stagingDirectoryName("3" + uuid.substr(1), std::nullopt), false},
      {"not a staging name", ".quintark-export-" + uuid + ".x." + std::to_string(child), false},
  };
  for (const Leftover& leftover : leftovers) {
    fs::create_directory(at(leftover.name));
    quintark::testing::writeTextFile(at(leftover.name) / "download.ipa.wkdownload", "partial");
  }
  // Names of an ended owner on what is not a folder of ours.
  const std::string fileName = stagingDirectoryName("4" + uuid.substr(1), ProcessIdentity{child, 1});
  quintark::testing::writeTextFile(at(fileName), "a file");
  fs::create_directory(at("target"));
  quintark::testing::writeTextFile(at("target") / "kept", "kept");
  const std::string linkName = stagingDirectoryName("5" + uuid.substr(1), ProcessIdentity{child, 1});
  fs::create_directory_symlink(at("target"), at(linkName));

  // The sweep happens when the next export takes a destination in this folder.
  auto download = exportTo(at("app.ipa"));
  ASSERT_TRUE(download->destination);
  for (const Leftover& leftover : leftovers) EXPECT_EQ(!fs::exists(at(leftover.name)), leftover.removed) << leftover.what;
  EXPECT_EQ(readAll(at(fileName)), "a file");
  EXPECT_TRUE(fs::is_symlink(at(linkName)));
  EXPECT_EQ(readAll(at("target") / "kept"), "kept");
  // This export's own folder, and its owner is this process.
  EXPECT_EQ(stagingDirectoryOwner(download->destination->parent_path().filename().string()), thisProcess());
}

// Once termination has begun, a destination request is answered at once with nothing, and no panel
// opens.
TEST_F(ExportFlow, NoPanelOpensWhileTerminating) {
  auto download = startExport();
  delegate->applicationWillTerminate();
  std::optional<std::optional<fs::path>> answer;
  delegate->decideDestination(download, "app.ipa", [&](std::optional<fs::path> chosen) { answer = chosen; });
  ASSERT_TRUE(answer);
  EXPECT_FALSE(*answer);
  EXPECT_TRUE(window().savePanels.empty());
}

}  // namespace
}  // namespace quintark::window_test
