// The shell's window on the real GTK platform and WebKitGTK, against the
// stand-in engine and its page: what the user sees and does, end to end.
// Panels and the default browser are scripted; everything else is the
// product's own code.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "shell/export/staging_name.h"
#include "tests/gui/window_fixture.h"

namespace quintark::gui_test {
namespace {

namespace fs = std::filesystem;

// Status text of the launch screen; tests compare the label against it to tell the launch screen
// from the error screen, which shows kLaunchError instead.
const std::string kOpening = "Открываем Quintark…";
const std::string kLaunchError = "Не удалось открыть Quintark.\nЗакройте приложение и попробуйте ещё раз.";
const std::string kQuitRefused = "Дождитесь завершения операции с iPhone, прежде чем закрывать Quintark.";

// The engine child of this process, found by name among our children.
std::optional<pid_t> enginePid() {
  // Walks /proc and skips every entry whose name is not all digits, since only those name
  // processes; each process's stat line holds its command name in parentheses, then its state and
  // its parent's pid.
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    // If the process ended between the listing and the read, the stream fails, the line stays
    // empty, no ')' is found, and the entry is skipped.
    std::getline(stat, line);
    // The last ')' is used because a command name may itself hold spaces or parentheses; the
    // fields after it are always state then parent, e.g. "4321 (QuintarkEngine) S 4000 ..." gives
    // "S 4000 ...", so state 'S' and parent 4000.
    const auto close = line.rfind(')');
    if (close == std::string::npos || line.find("(QuintarkEngine)") == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    // A killed engine that has not been reaped yet still lists this process as its parent with
    // state 'Z'; skipping it means only a live engine is reported.
    if (parent == getpid() && state != 'Z') return static_cast<pid_t>(std::stoi(name));
  }
  return std::nullopt;
}

using WindowTest = WindowFixture;

TEST_F(WindowTest, LaunchScreenGivesWayToThePageAndQuitEndsTheEngine) {
  launch([&] {
    GtkWindow* window = applicationWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_STREQ(gtk_window_get_title(window), "Quintark");
    // The content below the menu bar is 1220 x 820.
    GtkWidget* content = gtk_window_get_child(window);
    // The content has no size until GTK has laid the window out, so its height is awaited before
    // the exact 1220 x 820 is checked.
    ASSERT_TRUE(runUntil([&] { return gtk_widget_get_height(content) > 0; }));
    EXPECT_EQ(gtk_widget_get_width(content), 1220);
    EXPECT_EQ(gtk_widget_get_height(content), 820);
    int minimumWidth = 0, minimumHeight = 0;
    // A for-size of -1 asks for the window's minimum with no constraint on the other axis; the
    // window must not shrink below 860 x 620.
    gtk_widget_measure(GTK_WIDGET(window), GTK_ORIENTATION_HORIZONTAL, -1, &minimumWidth, nullptr, nullptr, nullptr);
    gtk_widget_measure(GTK_WIDGET(window), GTK_ORIENTATION_VERTICAL, -1, &minimumHeight, nullptr, nullptr, nullptr);
    EXPECT_GE(minimumWidth, 860);
    EXPECT_GE(minimumHeight, 620);

    // The menus as data, with their shortcuts on the primary modifier.
    GtkApplication* app = gtk_window_get_application(window);
    GMenuModel* bar = gtk_application_get_menubar(app);
    ASSERT_NE(bar, nullptr);
    // Exactly two top-level menus: the application menu, then the edit menu.
    ASSERT_EQ(g_menu_model_get_n_items(bar), 2);
    gchar* first = nullptr;
    gchar* second = nullptr;
    g_menu_model_get_item_attribute(bar, 0, G_MENU_ATTRIBUTE_LABEL, "s", &first);
    g_menu_model_get_item_attribute(bar, 1, G_MENU_ATTRIBUTE_LABEL, "s", &second);
    EXPECT_STREQ(first, "Quintark");
    EXPECT_STREQ(second, "Правка");
    g_free(first);
    g_free(second);
    // GTK reads the primary modifier back as Control on this platform.
    const std::vector<std::pair<const char*, const char*>> shortcuts = {
        {"app.quit", "<Control>q"}, {"app.settings", "<Control>comma"}, {"app.hide", "<Control>h"},
        {"app.undo", "<Control>z"}, {"app.cut", "<Control>x"},          {"app.copy", "<Control>c"},
        {"app.paste", "<Control>v"}, {"app.select-all", "<Control>a"}};
    // Only the first accelerator of each action is compared; the null check comes first so that
    // STREQ never reads past an empty list.
    for (const auto& [action, accelerator] : shortcuts) {
      gchar** accels = gtk_application_get_accels_for_action(app, action);
      ASSERT_NE(accels[0], nullptr) << action;
      EXPECT_STREQ(accels[0], accelerator) << action;
      g_strfreev(accels);
    }
    // About has no shortcut, so GTK returns an empty list whose first element is null.
    gchar** none = gtk_application_get_accels_for_action(app, "app.about");
    EXPECT_EQ(none[0], nullptr);
    g_strfreev(none);

    // The launch screen first: the status over a hidden web view.
    GtkLabel* status = labelIn(window);
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(gtk_label_get_text(status), kOpening);
    EXPECT_TRUE(visible(GTK_WIDGET(status)));
    EXPECT_FALSE(visible(GTK_WIDGET(buttonIn(window))));
    EXPECT_FALSE(visible(GTK_WIDGET(view())));

    // Blocks until the delegate reports the load, the web view is visible and the launch label is
    // hidden.
    waitForPage();
    // The page shown is the session's own origin, not a redirect or an error page.
    EXPECT_EQ(webkit_web_view_get_uri(view()), origin());
    EXPECT_EQ(evaluate(view(), "document.body.textContent.includes('Quintark')"), true);
    // No stored appearance: the page was seeded with the light theme.
    EXPECT_EQ(evaluate(view(), "localStorage.getItem('quintark-theme')"), "light");
    // The web view fills the window's content.
    EXPECT_GE(gtk_widget_get_width(GTK_WIDGET(view())), 1200);

    // What the user sees: the whole window as drawn. Kept when asked for.
    ASSERT_TRUE(waitForFramesDrawn(GTK_WIDGET(window)));
    const fs::path picture = dir.path() / "window.png";
    ASSERT_TRUE(saveWindowPNG(window, picture));
    GdkTexture* texture = gdk_texture_new_from_filename(picture.c_str(), nullptr);
    ASSERT_NE(texture, nullptr);
    // The saved picture is the whole window, menu bar included, so it is at least as large as the
    // content.
    EXPECT_GE(gdk_texture_get_width(texture), 1220);
    EXPECT_GE(gdk_texture_get_height(texture), 820);
    g_object_unref(texture);
    // The copy is kept only when the variable is set, and overwrites the one from an earlier run.
    if (const char* keep = std::getenv("QUINTARK_GUI_SCREENSHOT_DIR"))
      fs::copy_file(picture, fs::path(keep) / "quintark-window.png", fs::copy_options::overwrite_existing);

    // The page reports no firmware operation, so the menu's quit ends the application.
    activateMenuAction("quit");
    // waitForQuit also checks that the delegate took the closing path, and the engine must be
    // stopped by the time the window is gone.
    waitForQuit();
    EXPECT_FALSE(engine->isRunning());
  });
}

TEST_F(WindowTest, OutsideLinkGoesToTheBrowserOnlyFromTheMainDocument) {
  launch([&] {
    waitForPage();
    const std::string root = origin();

    // A link clicked inside the frame must navigate the frame only; roundTrip makes sure any
    // request the click caused has reached the shell before opened is checked.
    evaluate(view(), "document.getElementById('qk-news-frame').contentDocument"
                     ".getElementById('qk-frame-help-link').click()");
    roundTrip();
    // gtest builds this message only when the check fails, so front() is read only when opened is
    // not empty.
    EXPECT_TRUE(opened.empty()) << opened.front();
    EXPECT_EQ(evaluate(view(), "document.getElementById('qk-news-frame').contentWindow.location.href"),
              root + "frame");

    // The main document's link, decided after the frame's, is the only one opened.
    evaluate(view(), "document.getElementById('qk-help-link').click()");
    // The hand-off to the browser happens after the click's script returns, so it is awaited
    // instead of checked at once.
    ASSERT_TRUE(runUntil([&] { return !opened.empty(); }));
    EXPECT_EQ(opened, std::vector<std::string>{"https://example.org/"});
    roundTrip();
    // The main view stays on the origin: the outside link went to the browser rather than
    // replacing the page.
    EXPECT_EQ(webkit_web_view_get_uri(view()), root);
    EXPECT_TRUE(pageShown());
  });
}

TEST_F(WindowTest, ThemeFromTheMainDocumentIsStoredAndSeedsTheNextLaunch) {
  launch([&] {
    waitForPage();
    // The frame's own handler object reports the frame: ignored.
    evaluate(view(), "document.getElementById('qk-news-frame').contentWindow"
                     ".webkit.messageHandlers.themeChanged.postMessage('dark')");
    // The frame's message has been handled by the time roundTrip returns, so an empty store here
    // means the shell ignored it rather than that it had not arrived yet.
    roundTrip();
    EXPECT_EQ(storedAppearance(), std::nullopt);

    // The user picks the dark theme in the page's settings.
    evaluate(view(), "qkShowSettings(); document.querySelector('input[name=theme][value=dark]').click()");
    // The store changes only after the page's message is handled, so it is polled.
    ASSERT_TRUE(runUntil([&] { return storedAppearance() == "dark"; }));
    // The file follows off the main thread.
    EXPECT_TRUE(runUntil([&] { return fs::exists(defaultsFile()); }));
  });

  // Same test directory, so the defaults file written above is read back; the new page must get
  // "dark" both in its local storage and on its root element.
  launch([&] {
    waitForPage();
    EXPECT_EQ(evaluate(view(), "localStorage.getItem('quintark-theme')"), "dark");
    EXPECT_EQ(evaluate(view(), "document.documentElement.getAttribute('data-theme')"), "dark");
  });
}

TEST_F(WindowTest, ChosenFirmwarePathReachesThePageWithInputAndChangeEvents) {
  // The folder name mixes a double quote, an apostrophe, a backslash, spaces and Cyrillic, and the
  // extension is upper case; the page must receive this path unchanged.
  const fs::path firmware = dir.path() / "Прошивки \"бета\" it's \\ новые" / "iPhone 13 Pro.IPSW";
  fs::create_directories(firmware.parent_path());
  std::ofstream(firmware) << "firmware";
  // Queued before launch; the scripted panel gives this answer to the next open request.
  panels->openAnswers.push_back(std::vector<fs::path>{firmware});

  launch([&] {
    waitForPage();
    evaluate(view(), "window.seen = []; const n = document.getElementById('firmware-path');"
                     "n.addEventListener('input', e => seen.push(e.type + ':' + e.bubbles));"
                     "n.addEventListener('change', e => seen.push(e.type + ':' + e.bubbles)); true");
    evaluate(view(), "document.getElementById('qk-choose-firmware').click()");
    // Both events must arrive: input first, then change, and both bubbling, as a typed value would
    // produce.
    ASSERT_TRUE(runUntil([&] { return evaluate(view(), "window.seen.length") == 2; }));
    EXPECT_EQ(evaluate(view(), "document.getElementById('firmware-path').value"), firmware.string());
    EXPECT_EQ(evaluate(view(), "window.seen"), nlohmann::json({"input:true", "change:true"}));

    ASSERT_EQ(panels->openRequests.size(), 1u);
    EXPECT_EQ(panels->openRequests[0].title, "Выберите прошивку IPSW");
    EXPECT_EQ(panels->openRequests[0].allowedType.fileExtension, "ipsw");
    EXPECT_FALSE(panels->openRequests[0].allowsMultipleSelection);
    // The panel is attached to the application's window, not shown as a free-standing dialog.
    EXPECT_EQ(panels->parents[0], applicationWindow());
  });
}

TEST_F(WindowTest, IpaFileInputGetsThePanelsChoice) {
  const std::vector<fs::path> chosen = {dir.path() / "Первое.ipa", dir.path() / "second.ipa"};
  for (const fs::path& file : chosen) std::ofstream(file) << "ipa";
  // Two files in one answer, to check that the IPA input allows multiple selection while the
  // firmware chooser does not.
  panels->openAnswers.push_back(chosen);

  launch([&] {
    waitForPage();
    evaluate(view(), "document.getElementById('ipa-input').click()");
    ASSERT_TRUE(runUntil([&] { return evaluate(view(), "document.getElementById('ipa-input').files.length") == 2; }));
    EXPECT_EQ(evaluate(view(), "Array.from(document.getElementById('ipa-input').files, f => f.name)"),
              nlohmann::json({"Первое.ipa", "second.ipa"}));
    ASSERT_EQ(panels->openRequests.size(), 1u);
    EXPECT_EQ(panels->openRequests[0].title, "Выберите IPA");
    EXPECT_EQ(panels->openRequests[0].allowedType.fileExtension, "ipa");
    EXPECT_TRUE(panels->openRequests[0].allowsMultipleSelection);
  });
}

TEST_F(WindowTest, ExportLandsThroughAStagingFolderBesideTheChosenFile) {
  const fs::path folder = dir.path() / "Экспорт";
  fs::create_directories(folder);
  const fs::path destination = folder / "Моё приложение.ipa";
  panels->saveAnswers.push_back(destination);
  struct Staging {
    std::string name;
    fs::perms permissions;
  };
  std::vector<Staging> staging;
  // Runs right after the scripted panel answers, before any data is written, so the listing
  // catches the staging folder on its own.
  panels->afterSaveAnswer = [&] {
    for (const auto& entry : fs::directory_iterator(folder))
      staging.push_back({entry.path().filename().string(), entry.status().permissions()});
  };

  launch([&] {
    waitForPage();
    evaluate(view(), "document.getElementById('qk-export-ipa').click()");
    // The destination can appear before the shell has finished its bookkeeping; waiting until no
    // download or placement is pending ensures the staging folder is gone before the folder is
    // listed again.
    ASSERT_TRUE(runUntil([&] {
      return fs::exists(destination) && delegate->downloads().empty() && delegate->placementsInFlight() == 0;
    }));

    ASSERT_EQ(panels->saveRequests.size(), 1u);
    EXPECT_EQ(panels->saveRequests[0].title, "Сохранить IPA");
    EXPECT_EQ(panels->saveRequests[0].initialName, "Sample.ipa");
    EXPECT_EQ(panels->saveRequests[0].allowedType.fileExtension, "ipa");

    // While the transfer ran, the data went to a private folder next to the destination.
    ASSERT_EQ(staging.size(), 1u);
    EXPECT_TRUE(staging[0].name.starts_with(".quintark-export-")) << staging[0].name;
    // Its name says that this process owns it.
    const std::optional<ProcessIdentity> owner = stagingDirectoryOwner(staging[0].name);
    ASSERT_TRUE(owner) << staging[0].name;
    EXPECT_EQ(owner->pid, getpid());
    // owner_all alone is mode 0700: no group or other access while the transfer runs.
    EXPECT_EQ(staging[0].permissions, fs::perms::owner_all);

    struct stat info {};
    ASSERT_EQ(::stat(destination.c_str(), &info), 0);
    // Masking with 07777 keeps the setuid, setgid and sticky bits, so the file must be exactly
    // 0600 with none of them set.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    // An IPA is a ZIP archive, so the file must start with the ZIP local-header signature.
    EXPECT_TRUE(readFile(destination).starts_with("PK\x03\x04"));
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder)) left.push_back(entry.path().filename().string());
    // Only the chosen file is left in the folder: the staging folder was removed after the data
    // was moved out.
    EXPECT_EQ(left, std::vector<std::string>{destination.filename().string()});
    EXPECT_TRUE(messageDialogs().empty());
  });
}

TEST_F(WindowTest, QuitIsRefusedDuringAFirmwareOperationAndGoesAheadAfterIt) {
  launch([&] {
    waitForPage();
    EXPECT_EQ(evaluate(view(), "document.getElementById('qk-firmware-start').click();"
                               "QuintarkHasActiveFirmwareOperation()"),
              true);

    activateMenuAction("quit");
    ASSERT_TRUE(runUntil([&] { return !messageDialogs().empty(); })) << "no alert";
    // Exactly one alert, titled with the application's name and carrying the refusal text.
    EXPECT_EQ(messageDialogs(), (std::vector<std::pair<std::string, std::string>>{{"Quintark", kQuitRefused}}));
    EXPECT_NE(applicationWindow(), nullptr);
    EXPECT_FALSE(delegate->closing());
    EXPECT_TRUE(engine->isRunning());
    // The alert is modal on the window and goes away with its button.
    GListModel* toplevels = gtk_window_get_toplevels();
    // g_list_model_get_item returns a new reference, hence the unref at the end of each pass.
    for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
      auto* window = static_cast<GtkWindow*>(g_list_model_get_item(toplevels, i));
      if (GTK_IS_MESSAGE_DIALOG(window)) {
        EXPECT_TRUE(gtk_window_get_modal(window));
        EXPECT_EQ(gtk_window_get_transient_for(window), applicationWindow());
        // Any response dismisses the alert; the window must survive it and the engine keep
        // running.
        gtk_dialog_response(GTK_DIALOG(window), 0);
      }
      g_object_unref(window);
    }
    ASSERT_TRUE(runUntil([&] { return messageDialogs().empty(); }));

    EXPECT_EQ(evaluate(view(), "document.getElementById('qk-firmware-stop').click();"
                               "QuintarkHasActiveFirmwareOperation()"),
              false);
    // The window's close button takes the same way as the menu.
    gtk_window_close(applicationWindow());
    waitForQuit();
    EXPECT_FALSE(engine->isRunning());
  });
}

TEST_F(WindowTest, EndedWebProcessShowsTheRetryButtonAndRetryBringsThePageBack) {
  launch([&] {
    waitForPage();
    // Ends only the page's process; the engine keeps running, which is why a retry is offered.
    webkit_web_view_terminate_web_process(view());
    GtkWindow* window = applicationWindow();
    ASSERT_TRUE(runUntil([&] { return visible(GTK_WIDGET(buttonIn(window))); }));
    EXPECT_EQ(gtk_label_get_text(labelIn(window)), kLaunchError);
    EXPECT_TRUE(visible(GTK_WIDGET(labelIn(window))));
    EXPECT_FALSE(visible(GTK_WIDGET(view())));
    EXPECT_STREQ(gtk_button_get_label(buttonIn(window)), "Открыть снова");
    if (const char* keep = std::getenv("QUINTARK_GUI_SCREENSHOT_DIR")) {
      waitForFramesDrawn(GTK_WIDGET(window));
      saveWindowPNG(window, fs::path(keep) / "quintark-retry.png");
    }

    g_signal_emit_by_name(buttonIn(window), "clicked");
    // Checked right after the emit, with no loop turn in between: the click itself hides the
    // button and restores the launch text.
    EXPECT_FALSE(visible(GTK_WIDGET(buttonIn(window))));
    EXPECT_EQ(gtk_label_get_text(labelIn(window)), kOpening);
    waitForPage();
    EXPECT_EQ(webkit_web_view_get_uri(view()), origin());
    EXPECT_TRUE(engine->isRunning());
    // The new web process has the shell's extension again.
    EXPECT_EQ(evaluate(view(), "typeof window.webkit.messageHandlers.themeChanged.postMessage"), "function");
  });
}

TEST_F(WindowTest, EngineExitShowsTheErrorWithoutTheRetryButton) {
  launch([&] {
    waitForPage();
    const std::optional<pid_t> pid = enginePid();
    ASSERT_TRUE(pid);
    ::kill(*pid, SIGKILL);
    GtkWindow* window = applicationWindow();
    ASSERT_TRUE(runUntil([&] { return std::string(gtk_label_get_text(labelIn(window))) == kLaunchError; }));
    EXPECT_TRUE(visible(GTK_WIDGET(labelIn(window))));
    EXPECT_FALSE(visible(GTK_WIDGET(view())));
    // The page's process still answers, and no retry was offered on the way.
    roundTrip();
    EXPECT_FALSE(visible(GTK_WIDGET(buttonIn(window))));
  });
}

TEST_F(WindowTest, ReadyFileIsWrittenOnceAfterTheTrustedPageLoadsAndNotAgainOnReload) {
  const fs::path jobDir = dir.path() / "update-0123456789abcdef0123456789abcdef";
  fs::create_directory(jobDir);
  const fs::path ready = jobDir / "ready.json";
  launchOptions.postUpdateReady = ready;
  // Set before launch so that the ready file's 0600 mode proves the shell writes under the
  // process's mask; an ASSERT inside the lambda only returns from the lambda, so the old mask is
  // still restored.
  const mode_t previousMask = ::umask(077);  // as the shell's entry sets it
  launch([&] {
    ASSERT_TRUE(runUntil([&] { return fs::exists(ready); })) << "no ready file";
    EXPECT_TRUE(pageShown());
    std::ifstream in(ready);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Exact content: a single JSON object holding the build's short version.
    EXPECT_EQ(text, "{\"version\":\"" QUINTARK_SHORT_VERSION "\"}");
    struct stat status {};
    ASSERT_EQ(::stat(ready.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u) << "written under the process's creation mask";

    // A reload shows the trusted page again; the confirmation is not repeated.
    fs::remove(ready);
    webkit_web_view_reload(view());
    // Waits for the reload to start first; otherwise the next wait could pass at once on the
    // previous load's finished state.
    ASSERT_TRUE(runUntil([&] { return webkit_web_view_is_loading(view()); }));
    ASSERT_TRUE(runUntil([&] { return !webkit_web_view_is_loading(view()) && pageShown(); }));
    roundTrip();
    // The file removed before the reload is not written again, because it is written only after
    // the first trusted load.
    EXPECT_FALSE(fs::exists(ready));
  });
  ::umask(previousMask);
}

}  // namespace
}  // namespace quintark::gui_test
