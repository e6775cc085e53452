// The GTK platform's own files on a file system that forgets what was not
// flushed: the appearance setting (the user defaults file, its folder made by
// the first write) and the ready file the new version writes after an update.
// The power goes off after each operation of the writes, the machine reboots,
// and then each file holds a whole old or new content; whatever a write had
// reported done is still there. Needs no display. A sample of the cut points
// in the everyday suite, all of them in `make faults`.
#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>

#include "shell/platform/gtk/gtk_platform.h"
#include "shell/platform/gtk/key_file_user_defaults.h"
#include "tests/support/crash_fs.h"
#include "tests/support/power_cut_sweep.h"

namespace quintark::platform::gtk {
namespace {

namespace fs = std::filesystem;
using quintark::testing::CrashFs;
using quintark::testing::CutSurvival;

constexpr auto kPowerOffLimit = std::chrono::seconds(60);  // only ends a hung test
constexpr const char* kAppearanceKey = "QuintarkAppearance";

std::optional<std::string> contentOf(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What the defaults file holds after the reboot: absent when there is no
// file; a file that does not parse, or lacks the key, fails the test (every
// write of it carried the key).
std::optional<std::string> storedAppearance(const fs::path& file) {
  if (!fs::exists(file)) return std::nullopt;
  GKeyFile* keys = g_key_file_new();
  GError* error = nullptr;
  std::optional<std::string> value;
  if (g_key_file_load_from_file(keys, file.c_str(), G_KEY_FILE_NONE, &error)) {
    if (gchar* text = g_key_file_get_string(keys, "Defaults", kAppearanceKey, nullptr)) {
      value = text;
      g_free(text);
    }
  } else {
    ADD_FAILURE() << "the defaults file does not parse: " << error->message;
    g_error_free(error);
  }
  g_key_file_free(keys);
  if (!value) ADD_FAILURE() << "the defaults file holds no appearance: " << contentOf(file).value_or("");
  return value;
}

std::optional<std::uint64_t> keepFor(CutSurvival survival, std::uint64_t through) {
  if (survival == CutSurvival::everythingUpToTheCut) return through;
  return std::nullopt;
}

class GtkFilesPowerCut : public ::testing::TestWithParam<CutSurvival> {
 protected:
  CrashFs crash_;
};

// The user's config folder exists; the shell's own folder in it is made by
// the first write. Two values are stored one after the other, as two
// "themeChanged" messages far enough apart would store them.
TEST_P(GtkFilesPowerCut, TheAppearanceSettingIsAWholeOldOrNewValueAfterEveryCut) {
  const fs::path config = crash_ / "config";
  const fs::path file = config / "quintark" / "user-defaults.ini";
  const auto freshState = [&] {
    std::error_code ignored;
    fs::remove_all(config, ignored);
    fs::create_directory(config);
    crash_.sync();
  };
  // Which writes had returned while the power was still on.
  const auto storeBoth = [&] {
    int done = 0;
    KeyFileUserDefaults defaults(file);
    defaults.setString(kAppearanceKey, "light");
    defaults.flush();
    if (crash_.status().powered) done = 1;
    defaults.setString(kAppearanceKey, "dark");
    defaults.flush();
    if (crash_.status().powered) done = 2;
    return done;
  };

  freshState();
  const quintark::testing::CrashFsStatus start = crash_.status();
  ASSERT_EQ(storeBoth(), 2);
  const quintark::testing::CrashFsStatus end = crash_.status();
  const std::uint64_t count = end.operations - start.operations;
  crash_.remount();
  EXPECT_EQ(storedAppearance(file), "dark") << "a stored setting is lost by a cut";

  const std::vector<std::uint64_t> points = quintark::testing::cutPointsToTry(count);
  quintark::testing::reportCutPoints("appearance setting, " + quintark::testing::describe(GetParam()), count,
                                     points.size(), quintark::testing::operationsBetween(start.counts, end.counts));
  for (const std::uint64_t point : points) {
    SCOPED_TRACE("power cut after operation " + std::to_string(point) + " of " + std::to_string(count));
    freshState();
    const std::uint64_t before = crash_.status().operations;
    crash_.cutAfter(point, keepFor(GetParam(), before + point));
    const int done = storeBoth();
    ASSERT_TRUE(crash_.waitForPowerOff(kPowerOffLimit));
    crash_.remount();
    const std::optional<std::string> stored = storedAppearance(file);
    const std::set<std::optional<std::string>> allowed[] = {
        {std::nullopt, "light", "dark"}, {"light", "dark"}, {"dark"}};
    EXPECT_TRUE(allowed[done].contains(stored))
        << "holds " << stored.value_or("(no file)") << " after " << done << " writes had returned";
  }
}

// The new version's confirmation of an update: once written, a cut must not
// take it back (the updater would roll back a version that started).
TEST_P(GtkFilesPowerCut, TheReadyFileIsWholeOrAbsentAndStaysOnceWritten) {
  const fs::path job = crash_ / "update-0123456789abcdef0123456789abcdef";
  const fs::path ready = job / "ready.json";
  const std::string text = R"({"version":"1.4.0"})";
  GtkPlatformOptions options;
  options.userDefaultsFile = fs::path(::testing::TempDir()) / "unused-user-defaults.ini";
  options.infoPlist = fs::path(::testing::TempDir()) / "no-Info.plist";
  std::unique_ptr<Platform> platform = createGtkPlatform(options);
  const auto freshState = [&] {
    std::error_code ignored;
    fs::remove_all(job, ignored);
    fs::create_directory(job);
    crash_.sync();
  };

  freshState();
  const quintark::testing::CrashFsStatus start = crash_.status();
  ASSERT_TRUE(platform->writeFileAtomically(ready, text));
  const quintark::testing::CrashFsStatus end = crash_.status();
  const std::uint64_t count = end.operations - start.operations;
  crash_.remount();
  EXPECT_EQ(contentOf(ready), text) << "a written ready file is lost by a cut";

  const std::vector<std::uint64_t> points = quintark::testing::cutPointsToTry(count);
  quintark::testing::reportCutPoints("ready file, " + quintark::testing::describe(GetParam()), count,
                                     points.size(), quintark::testing::operationsBetween(start.counts, end.counts));
  for (const std::uint64_t point : points) {
    SCOPED_TRACE("power cut after operation " + std::to_string(point) + " of " + std::to_string(count));
    freshState();
    const std::uint64_t before = crash_.status().operations;
    crash_.cutAfter(point, keepFor(GetParam(), before + point));
    const bool written = platform->writeFileAtomically(ready, text) && crash_.status().powered;
    ASSERT_TRUE(crash_.waitForPowerOff(kPowerOffLimit));
    crash_.remount();
    const std::optional<std::string> after = contentOf(ready);
    if (written)
      EXPECT_EQ(after, text) << "the write returned, and the cut took the file back";
    else
      EXPECT_TRUE(!after || after == text) << "a partial ready file: " << after.value_or("");
  }
}

INSTANTIATE_TEST_SUITE_P(Cuts, GtkFilesPowerCut,
                         ::testing::Values(CutSurvival::nothingUnflushed, CutSurvival::everythingUpToTheCut),
                         [](const ::testing::TestParamInfo<CutSurvival>& info) {
                           return info.param == CutSurvival::nothingUnflushed ? "NothingUnflushedSurvives"
                                                                              : "EverythingUpToTheCutSurvives";
                         });

}  // namespace
}  // namespace quintark::platform::gtk
