// How the real window looks to the desktop from launch to quit: the
// application's icon, a launch screen in the user's stored appearance, and a
// quit that leaves the screen before the engine has finished stopping.

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "tests/gui/window_fixture.h"
#include "tests/gui/x11_display.h"

namespace quintark::gui_test {
namespace {

namespace fs = std::filesystem;

const std::string kOpening = "Открываем Quintark…";

// The mean brightness (0..1) of the window's content as GTK draws it.
std::optional<double> drawnBrightness(GtkWindow* window, const fs::path& scratch) {
  if (!saveWindowPNG(window, scratch)) return std::nullopt;
  GdkTexture* texture = gdk_texture_new_from_filename(scratch.c_str(), nullptr);
  if (!texture) return std::nullopt;
  const int width = gdk_texture_get_width(texture);
  const int height = gdk_texture_get_height(texture);
  std::vector<guchar> pixels(static_cast<size_t>(width) * height * 4);
  gdk_texture_download(texture, pixels.data(), static_cast<gsize>(width) * 4);
  g_object_unref(texture);
  double sum = 0;
  size_t count = 0;
  // The lower half: the launch screen's background, below any menu bar.
  for (int y = height / 2; y < height; y += 7) {
    for (int x = 0; x < width; x += 7) {
      const guchar* p = &pixels[(static_cast<size_t>(y) * width + x) * 4];  // B G R A in memory
      sum += (0.0722 * p[0] + 0.7152 * p[1] + 0.2126 * p[2]) / 255.0;
      ++count;
    }
  }
  return count ? std::optional(sum / count) : std::nullopt;
}

// How many colours GTK draws in the window's content below the menu bar.
std::optional<std::size_t> drawnColours(GtkWindow* window, const fs::path& scratch) {
  if (!saveWindowPNG(window, scratch)) return std::nullopt;
  GdkTexture* texture = gdk_texture_new_from_filename(scratch.c_str(), nullptr);
  if (!texture) return std::nullopt;
  const int width = gdk_texture_get_width(texture);
  const int height = gdk_texture_get_height(texture);
  std::vector<guchar> pixels(static_cast<size_t>(width) * height * 4);
  gdk_texture_download(texture, pixels.data(), static_cast<gsize>(width) * 4);
  g_object_unref(texture);
  std::set<std::uint32_t> colours;
  for (int y = height / 8; y < height; y += 3) {
    for (int x = 0; x < width; x += 3) {
      const guchar* p = &pixels[(static_cast<size_t>(y) * width + x) * 4];
      colours.insert(static_cast<std::uint32_t>(p[0]) << 16 | static_cast<std::uint32_t>(p[1]) << 8 | p[2]);
    }
  }
  return colours.size();
}

class LaunchWindowTest : public WindowFixture {
 protected:
  void SetUp() override {
    WindowFixture::SetUp();
    configure = [](platform::gtk::GtkPlatformOptions& options) {
      options.resourcesDirectory = fs::path(QUINTARK_BUNDLE_RESOURCES);
    };
  }

  void storeAppearance(const std::string& value) {
    fs::create_directories(defaultsFile().parent_path());
    std::ofstream(defaultsFile()) << "[Defaults]\nQuintarkAppearance=" << value << "\n";
  }
};

TEST_F(LaunchWindowTest, TheLaunchScreenFollowsTheStoredAppearance) {
  // The engine never answers: the launch screen stays.
  setenv("QUINTARK_ENGINE_FAULT", "no-origin", 1);
  struct Case {
    std::optional<std::string> stored;
    bool dark;
  };
  for (const Case& c : {Case{"dark", true}, Case{std::nullopt, false}, Case{"Dark", false}}) {
    SCOPED_TRACE(c.stored.value_or("(none)"));
    fs::remove(defaultsFile());
    if (c.stored) storeAppearance(*c.stored);
    launch([&] {
      GtkWindow* window = applicationWindow();
      ASSERT_NE(window, nullptr);
      ASSERT_TRUE(runUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(window)); }, kHang));
      EXPECT_EQ(gtk_label_get_text(labelIn(window)), kOpening);
      std::optional<double> brightness;
      // The first frame may still be on its way.
      ASSERT_TRUE(runUntil(
          [&] { return (brightness = drawnBrightness(window, dir.path() / "launch.png")).has_value(); }, kHang));
      if (c.dark)
        EXPECT_LT(*brightness, 0.35) << "a light launch screen for a dark-theme user";
      else
        EXPECT_GT(*brightness, 0.65);
    });
  }
}

TEST_F(LaunchWindowTest, TheWindowAndTheDesktopShowTheApplicationsIcon) {
  setenv("QUINTARK_ENGINE_FAULT", "no-origin", 1);
  launch([&] {
    GtkWindow* window = applicationWindow();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(runUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(window)); }, kHang));
    const char* name = gtk_window_get_icon_name(window);
    ASSERT_NE(name, nullptr) << "the window has no icon";
    // Found in the bundle's resources.
    GtkIconTheme* theme = gtk_icon_theme_get_for_display(gtk_widget_get_display(GTK_WIDGET(window)));
    EXPECT_TRUE(gtk_icon_theme_has_icon(theme, name)) << name;
    GtkIconPaintable* icon =
        gtk_icon_theme_lookup_icon(theme, name, nullptr, 64, 1, GTK_TEXT_DIR_NONE, GTK_ICON_LOOKUP_FORCE_REGULAR);
    ASSERT_NE(icon, nullptr);
    GFile* file = gtk_icon_paintable_get_file(icon);
    ASSERT_NE(file, nullptr) << "the icon is not a file of the bundle";
    gchar* path = g_file_get_path(file);
    EXPECT_TRUE(std::string(path).starts_with(QUINTARK_BUNDLE_RESOURCES "/")) << path;
    g_free(path);
    g_object_unref(file);
    g_object_unref(icon);
    // What the desktop reads: the window's icon images (width, height, pixels...).
    const std::vector<unsigned long> images = windowProperty(window, "_NET_WM_ICON");
    ASSERT_GE(images.size(), 2u) << "the desktop sees no icon";
    EXPECT_GT(images[0], 0u);
    EXPECT_EQ(images.size() >= 2 + images[0] * images[1], true);
  });
}

// The engine refuses the unlock key (403): the load commits a page of its
// own, never the trusted document, and the launch still ends on the error
// screen, long before any limit.
TEST_F(LaunchWindowTest, ARefusedUnlockEndsTheLaunchOnTheErrorScreen) {
  setenv("QUINTARK_ENGINE_FAULT", "refuse-unlock", 1);
  launch([&] {
    GtkWindow* window = applicationWindow();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(runUntil([&] { return gtk_label_get_text(labelIn(window)) != kOpening; }, kHang))
        << "the launch screen waited on";
    EXPECT_STREQ(gtk_label_get_text(labelIn(window)),
                 "Не удалось открыть Quintark.\nЗакройте приложение и попробуйте ещё раз.");
    EXPECT_FALSE(visible(GTK_WIDGET(buttonIn(window))));
    EXPECT_FALSE(visible(GTK_WIDGET(view())));
    // A launch that never showed a page does not keep its engine.
    EXPECT_TRUE(controller->waitForStop(kHang));
  });
}

// The page takes the launch label's place only once it has been drawn: at
// that moment the window shows the page, never a blank view.
TEST_F(LaunchWindowTest, ThePageReplacesTheLaunchLabelOnlyOnceItHasBeenDrawn) {
  launch([&] {
    GtkWindow* window = applicationWindow();
    ASSERT_NE(window, nullptr);
    bool labelGoneEarly = false;
    ASSERT_TRUE(runUntil([&] {
      if (pageShown()) return true;
      if (!visible(GTK_WIDGET(labelIn(window)))) labelGoneEarly = true;
      return false;
    }, kHang)) << "the page never showed";
    EXPECT_FALSE(labelGoneEarly) << "the launch label left before the page was shown";
    // The first frame GTK draws with the page in place already holds the
    // page's text, buttons and fields: far more than the few colours of a
    // view that has not drawn yet.
    ASSERT_TRUE(waitForFramesDrawn(GTK_WIDGET(window), 1));
    const std::optional<std::size_t> colours = drawnColours(window, dir.path() / "shown.png");
    ASSERT_TRUE(colours.has_value());
    EXPECT_GT(*colours, 16u) << "the page was shown before it was drawn";
  });
}

TEST_F(LaunchWindowTest, QuittingHidesTheWindowBeforeWaitingForTheEngine) {
  setenv("QUINTARK_ENGINE_FAULT", "stop-slowly", 1);
  launch([&] {
    waitForPage();
    GtkWindow* window = applicationWindow();
    ASSERT_EQ(mappedOnServer(window), true);
    std::optional<bool> mappedWhileWaiting;
    bool engineRanWhileWaiting = false;
    engine->beforeWait = [&] {
      mappedWhileWaiting = mappedOnServer(window);
      engineRanWhileWaiting = controller->isRunning();
    };
    activateMenuAction("quit");
    ASSERT_TRUE(runUntil([&] { return applicationWindow() == nullptr; }, kHang)) << "the application kept running";
    ASSERT_TRUE(mappedWhileWaiting.has_value()) << "the shell never waited for the engine";
    EXPECT_TRUE(engineRanWhileWaiting);
    EXPECT_FALSE(*mappedWhileWaiting) << "the window stayed on screen while the engine stopped";
  });
}

}  // namespace
}  // namespace quintark::gui_test
