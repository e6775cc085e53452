// A saved export on a file system that forgets what was not flushed: the
// power goes off after each operation of one save (its staging folder, the
// download written into it, the identity check, the placement, the staging
// folder's removal), the machine reboots, and then the destination holds the
// old file or the whole new one (the new one whenever the save had reported
// success), and the next export leaves nothing but the destination behind.
// A sample of the cut points in the everyday suite, all of them in
// `make faults`.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <optional>
#include <string>
#include <vector>

#include "shell/export/export_files.h"
#include "tests/support/crash_fs.h"
#include "tests/support/power_cut_sweep.h"
#include "tests/support/subprocess.h"
#include "tests/support/temp_dir.h"

namespace quintark {
namespace {

namespace fs = std::filesystem;
using testing::CrashFs;
using testing::CutSurvival;

constexpr auto kPowerOffLimit = std::chrono::seconds(60);  // only ends a hung test

// Bytes that show where a partial or mixed file came from.
std::string pattern(std::size_t size, unsigned char seed) {
  std::string bytes(size, '\0');
  for (std::size_t at = 0; at < size; ++at) bytes[at] = static_cast<char>((at * 131 + seed) & 0xff);
  return bytes;
}

std::optional<std::string> contentOf(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> namesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

struct SaveCase {
  const char* name;
  std::optional<std::string> old;  // what the destination held when it was chosen; absent: nothing
  CutSurvival survival;
};

void PrintTo(const SaveCase& scenario, std::ostream* out) {
  *out << scenario.name << ", " << testing::describe(scenario.survival);
}

// What a destination holds, in a word a failure message can show.
std::string whichContent(const std::optional<std::string>& content, const std::optional<std::string>& old,
                         const std::string& fresh) {
  if (!content) return "nothing";
  if (content == fresh) return "the new file";
  if (content == old) return "the old file";
  return std::to_string(content->size()) + " bytes of neither";
}

class ExportPowerCut : public ::testing::TestWithParam<SaveCase> {
 protected:
  fs::path folder() const { return crash_ / "exports"; }
  fs::path destination() const { return folder() / "app.ipa"; }

  // The destination's folder as the user left it, all of it on disk.
  void freshState() {
    std::error_code ignored;
    fs::remove_all(folder(), ignored);
    fs::create_directory(folder());
    if (GetParam().old) std::ofstream(destination(), std::ios::binary) << *GetParam().old;
    crash_.sync();
  }

  int save(const std::string& bytes) {
    const std::string source = sources_ / "download";
    std::ofstream(source, std::ios::binary | std::ios::trunc) << bytes;
    return testing::runProcess({SAVE_EXPORT_TOOL, destination(), source}).exitStatus;
  }

  CrashFs crash_;
  testing::TempDir sources_;  // outside the crash file system
  // Several writes, a size no old file has.
  const std::string new_ = pattern(3 * 64 * 1024 + 1000, 7);
};

TEST_P(ExportPowerCut, TheDestinationIsTheOldFileOrTheWholeNewOneAfterEveryCut) {
  const SaveCase& scenario = GetParam();
  const std::optional<std::string> old = scenario.old;

  // An undisturbed save, counted; once it has reported success, a cut keeps it.
  freshState();
  const testing::CrashFsStatus start = crash_.status();
  ASSERT_EQ(save(new_), 0);
  const testing::CrashFsStatus end = crash_.status();
  const std::uint64_t count = end.operations - start.operations;
  crash_.cut();
  EXPECT_EQ(whichContent(contentOf(destination()), old, new_), "the new file") << "a finished save is lost by a cut";

  const std::vector<std::uint64_t> points = testing::cutPointsToTry(count);
  testing::reportCutPoints(std::string("export, ") + scenario.name + ", " + testing::describe(scenario.survival),
                           count, points.size(), testing::operationsBetween(start.counts, end.counts));
  for (const std::uint64_t point : points) {
    SCOPED_TRACE("power cut after operation " + std::to_string(point) + " of " + std::to_string(count));
    freshState();
    const std::uint64_t before = crash_.status().operations;
    crash_.cutAfter(point, scenario.survival == CutSurvival::everythingUpToTheCut
                               ? std::optional<std::uint64_t>(before + point)
                               : std::nullopt);
    const int status = save(new_);
    ASSERT_TRUE(crash_.waitForPowerOff(kPowerOffLimit));
    crash_.remount();

    const std::string after = whichContent(contentOf(destination()), old, new_);
    if (status == 0) {
      EXPECT_EQ(after, "the new file") << "the save reported success";
    } else {
      EXPECT_TRUE(after == "the new file" || after == (old ? "the old file" : "nothing")) << "it holds " << after;
    }

    // The next export after the reboot cleans what the cut left.
    const std::string next = pattern(1000, 99);
    ASSERT_EQ(save(next), 0);
    EXPECT_EQ(contentOf(destination()), next);
    EXPECT_EQ(namesIn(folder()), std::vector<std::string>{"app.ipa"});
  }
}

const std::string kOldExport = pattern(100 * 1024 + 17, 201);

INSTANTIATE_TEST_SUITE_P(
    Saves, ExportPowerCut,
    ::testing::Values(SaveCase{"NewFile", std::nullopt, CutSurvival::nothingUnflushed},
                      SaveCase{"NewFile", std::nullopt, CutSurvival::everythingUpToTheCut},
                      SaveCase{"ReplacedFile", kOldExport, CutSurvival::nothingUnflushed},
                      SaveCase{"ReplacedFile", kOldExport, CutSurvival::everythingUpToTheCut}),
    [](const ::testing::TestParamInfo<SaveCase>& info) {
      return std::string(info.param.name) +
             (info.param.survival == CutSurvival::nothingUnflushed ? "_NothingUnflushedSurvives"
                                                                   : "_EverythingUpToTheCutSurvives");
    });

}  // namespace
}  // namespace quintark
