/*
 * Tests loadJob, which reads plan.json from a job folder and returns a job holding the release,
 * the file, the plan and the candidate and backup paths derived from the destination. Each test
 * builds a fresh ReleaseScenario, changes its plan or files, writes the plan and compares the
 * resulting error code, with std::nullopt meaning the plan loaded. The cases cover the plan path's
 * form, the plan file's type, size and bytes, who may write the folder and the plan, the schema
 * and process list, the application paths and the product's bundles, and which check wins when
 * several fail.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <functional>
#include <iostream>

#include "tests/updater/support/errors.h"
#include "tests/updater/support/signed_release.h"
#include "updater/install/job.h"
#include "updater/release/products.h"

namespace updater {
namespace {

using testing::ReleaseScenario;
using testing::readFile;
using testing::writeFile;

constexpr auto kBadJobFolder = ErrorCode::badJobFolder;
constexpr auto kBadPlan = ErrorCode::badPlan;
constexpr auto kBadProcess = ErrorCode::badProcess;
constexpr auto kBadAppFolder = ErrorCode::badApplicationPath;

// Reduces loadJob's result to its error code, or std::nullopt on success, so each case compares a
// single value.
std::optional<ErrorCode> loadError(const std::string& planPath) { return testing::codeOf(loadJob(planPath)); }

// value() assumes productFor knows the quintark product; the identifier is then used to write
// matching or mismatching bundles.
std::string quintarkIdentifier() { return std::string(productFor("quintark").value().bundleIdentifier); }

// A minimal Info.plist with only the bundle identifier and short version keys, which is all the
// bundle cases below vary.
std::string infoPlist(const std::string& identifier, const std::string& version) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
         "\t<key>CFBundleIdentifier</key>\n\t<string>" + identifier + "</string>\n"
         "\t<key>CFBundleShortVersionString</key>\n\t<string>" + version + "</string>\n</dict>\n</plist>\n";
}

TEST(LoadJob, BuildsTheJobAndItsPaths) {
  ReleaseScenario scenario;
  scenario.writePlan();
  const auto loaded = loadJob(scenario.planPath);
  ASSERT_TRUE(loaded) << loaded.error().text();
  EXPECT_EQ(loaded->Directory, scenario.jobDirectory);
  EXPECT_EQ(loaded->Release.Version, "1.4.0");
  EXPECT_EQ(loaded->File.Size, 1024);
  EXPECT_EQ(loaded->Plan.Destination, scenario.destination);
  // Candidate and backup are hidden siblings in the destination's folder, both tagged with the
  // same 32 hex digits.
  EXPECT_EQ(loaded->Candidate, scenario.root() + "/Applications/.Quintark.next-0123456789abcdef0123456789abcdef.app");
  EXPECT_EQ(loaded->Backup, scenario.root() + "/Applications/.Quintark.previous-0123456789abcdef0123456789abcdef.app");
  // A freshly loaded job has restarted no process, so RestartedPID starts at 0.
  EXPECT_EQ(loaded->RestartedPID, 0);
}

TEST(LoadJob, DerivedPathsStayInTheDestinationFolder) {
  // siblingPath strips the final .app, prefixes a dot, appends the tag and the id, then restores
  // .app: "Quintark.app" with ".next-" and "ab" gives ".Quintark.next-ab.app".
  EXPECT_EQ(siblingPath("/Applications/Quintark.app", ".next-", "ab"), "/Applications/.Quintark.next-ab.app");
  EXPECT_EQ(siblingPath("/Applications/Quintark.app", ".previous-", "ab"), "/Applications/.Quintark.previous-ab.app");
  // Only the last .app counts as the extension, so the inner dot of "My.Tool" is kept.
  EXPECT_EQ(siblingPath("/A/My.Tool.app", ".next-", "ab"), "/A/.My.Tool.next-ab.app");
  // A bundle at the root keeps "/" as its folder without a doubled slash.
  EXPECT_EQ(siblingPath("/Q.app", ".next-", "ab"), "/.Q.next-ab.app");
}

TEST(LoadJob, PlanPathMustNamePlanJsonInAJobFolder) {
  ReleaseScenario scenario;
  scenario.writePlan();
  const std::string parent = scenario.root();
  // Each path breaks one rule: relative, wrong case of the name, an extra suffix, no file name,
  // upper-case hex, 31 or 33 hex digits, wrong separator, extra prefix, dot segments, or no job
  // folder at all.
  const std::string refused[] = {
      "relative/update-0123456789abcdef0123456789abcdef/plan.json",
      parent + "/update-0123456789abcdef0123456789abcdef/Plan.json",
      parent + "/update-0123456789abcdef0123456789abcdef/plan.json.bak",
      parent + "/update-0123456789abcdef0123456789abcdef",
      parent + "/update-0123456789ABCDEF0123456789abcdef/plan.json",
      parent + "/update-0123456789abcdef0123456789abcde/plan.json",
      parent + "/update-0123456789abcdef0123456789abcdef0/plan.json",
      parent + "/update_0123456789abcdef0123456789abcdef/plan.json",
      parent + "/xupdate-0123456789abcdef0123456789abcdef/plan.json",
      parent + "/update-0123456789abcdef0123456789abcdef/./plan.json/..",
      "/plan.json",
  };
  // Every one fails with badJobFolder, including paths where no file exists, such as the relative
  // one.
  for (const std::string& path : refused) EXPECT_EQ(loadError(path), kBadJobFolder) << path;
}

TEST(LoadJob, PlanFileMustBeASmallRegularFileNotALink) {
  ReleaseScenario scenario;
  scenario.writePlan();
  const std::string real = scenario.root() + "/real-plan.json";
  std::filesystem::rename(scenario.planPath, real);
  // The plan's name becomes a symbolic link to the intact plan moved aside; a valid plan reached
  // through a link is still refused.
  ASSERT_EQ(::symlink(real.c_str(), scenario.planPath.c_str()), 0);
  EXPECT_EQ(loadError(scenario.planPath), kBadPlan) << "a link to a valid plan";

  std::filesystem::remove(scenario.planPath);
  EXPECT_EQ(loadError(scenario.planPath), kBadPlan) << "missing";

  // A folder at the plan's name is refused as badPlan too, then removed so the size cases can
  // write a file there.
  std::filesystem::create_directory(scenario.planPath);
  EXPECT_EQ(loadError(scenario.planPath), kBadPlan) << "a folder";
  std::filesystem::remove(scenario.planPath);

  // Padding with white space keeps the plan valid; only the size changes.
  const std::string text = readFile(real);
  // Trailing spaces pad the file to exactly kMaxPlanBytes, the largest size accepted, as the
  // messages state with 131072; one more byte is refused.
  writeFile(scenario.planPath, text + std::string(kMaxPlanBytes - text.size(), ' '));
  EXPECT_EQ(loadError(scenario.planPath), std::nullopt) << "exactly 131072 bytes";
  writeFile(scenario.planPath, text + std::string(kMaxPlanBytes + 1 - text.size(), ' '));
  EXPECT_EQ(loadError(scenario.planPath), kBadPlan) << "131073 bytes";
}

TEST(LoadJob, PlanIsExactlyTheBytesInTheFile) {
  ReleaseScenario scenario;
  scenario.writePlan();
  const std::string text = readFile(scenario.planPath);
  // The whole file is parsed, so a NUL followed by more text makes it invalid instead of ending
  // the plan at the NUL.
  writeFile(scenario.planPath, text + std::string(1, '\0') + R"({"pids":[1]})");
  EXPECT_EQ(loadError(scenario.planPath), kBadPlan);
}

// The job folder and the plan are trusted only when nobody but this user can
// have written or changed them.
TEST(LoadJob, JobFolderAndPlanMustBeThisUsersAlone) {
  // Used only as a user and group other than the test's own; giving a file to it needs root.
  constexpr uid_t kOtherUser = 65534;
  struct Case {
    const char* title;
    // arrange changes the scenario after its plan is written; outcome is the expected code, or
    // std::nullopt when the plan must load.
    std::function<void(ReleaseScenario&)> arrange;
    std::optional<ErrorCode> outcome;
    bool needsRoot = false;
  };
  // Returns an arrange step that sets the job folder's mode; chmodPlan does the same for the plan
  // file.
  const auto chmodJob = [](mode_t mode) {
    return [mode](ReleaseScenario& s) { ASSERT_EQ(::chmod(s.jobDirectory.c_str(), mode), 0); };
  };
  const auto chmodPlan = [](mode_t mode) {
    return [mode](ReleaseScenario& s) { ASSERT_EQ(::chmod(s.planPath.c_str(), mode), 0); };
  };
  // Read access for others is allowed, but any write bit for group or others, a link, another
  // owner or a second hard link is refused. The last case breaks every plan rule too and still
  // reports badJobFolder, so the folder is checked first.
  const Case cases[] = {
      {"private folder and plan", [](ReleaseScenario&) {}, std::nullopt},
      {"folder readable by all", chmodJob(0755), std::nullopt},
      {"plan readable by all", chmodPlan(0644), std::nullopt},
      {"plan read-only", chmodPlan(0400), std::nullopt},
      {"folder writable by all", chmodJob(0777), kBadJobFolder},
      {"folder writable by the group", chmodJob(0770), kBadJobFolder},
      {"folder writable by others", chmodJob(0703), kBadJobFolder},
      {"folder is a link to a private folder",
       [](ReleaseScenario& s) {
         const std::string real = s.root() + "/real-job";
         std::filesystem::rename(s.jobDirectory, real);
         // The job folder's path becomes a symbolic link to the real folder, which is itself
         // private.
         std::filesystem::create_directory_symlink(real, s.jobDirectory);
       },
       kBadJobFolder},
      {"folder of another user",
       [](ReleaseScenario& s) { ASSERT_EQ(::chown(s.jobDirectory.c_str(), kOtherUser, kOtherUser), 0); },
       kBadJobFolder, true},
      {"plan writable by all", chmodPlan(0666), kBadPlan},
      {"plan writable by the group", chmodPlan(0620), kBadPlan},
      {"plan writable by others", chmodPlan(0602), kBadPlan},
      {"plan with a second link",
       [](ReleaseScenario& s) { ASSERT_EQ(::link(s.planPath.c_str(), (s.root() + "/other-name").c_str()), 0); },
       kBadPlan},
      {"plan of another user",
       [](ReleaseScenario& s) { ASSERT_EQ(::chown(s.planPath.c_str(), kOtherUser, kOtherUser), 0); }, kBadPlan,
       true},
      {"open folder of another user with an open, linked plan",
       [](ReleaseScenario& s) {
         ASSERT_EQ(::chmod(s.planPath.c_str(), 0666), 0);
         ASSERT_EQ(::link(s.planPath.c_str(), (s.root() + "/other-name").c_str()), 0);
         ASSERT_EQ(::chmod(s.jobDirectory.c_str(), 0777), 0);
         ASSERT_EQ(::chown(s.jobDirectory.c_str(), kOtherUser, kOtherUser), 0);
       },
       kBadJobFolder, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    // Without root the cases that give files away are skipped with a printed note, and the others
    // still run.
    if (c.needsRoot && ::geteuid() != 0) {
      std::cout << "skipped (giving files away needs root): " << c.title << "\n";
      continue;
    }
    // Each case gets its own scenario, so one case's modes or links never carry into the next.
    ReleaseScenario scenario;
    scenario.writePlan();
    c.arrange(scenario);
    EXPECT_EQ(loadError(scenario.planPath), c.outcome);
  }
}

TEST(LoadJob, SchemaAndProcessCount) {
  // Each change is merged into a valid plan. The schema must stay as written, and pids must be an
  // array of one or two entries; the count is checked before the values, so three entries give
  // badPlan even when one names this process.
  const std::pair<Json, std::optional<ErrorCode>> cases[] = {
      {Json{{"schema", 2}}, kBadPlan},
      {Json{{"schema", nullptr}}, kBadPlan},
      {Json{{"pids", Json::array()}}, kBadPlan},
      {Json{{"pids", {5, 6, 7}}}, kBadPlan},
      {Json{{"pids", {5, 6, static_cast<int>(::getpid())}}}, kBadPlan},  // the count comes first
      {Json{{"pids", "5"}}, kBadPlan},
      {Json{{"pids", {0}}}, kBadProcess},
      {Json{{"pids", {-1}}}, kBadProcess},
      {Json{{"pids", {5, static_cast<int>(::getpid())}}}, kBadProcess},
      {Json{{"pids", {static_cast<std::int64_t>(INT_MAX) + 1}}}, kBadProcess},
      {Json{{"pids", {5, 6}}}, std::nullopt},
  };
  // Values must be positive, fit in an int (INT_MAX + 1 is refused) and not name the calling
  // process, otherwise badProcess.
  for (const auto& [change, outcome] : cases) {
    ReleaseScenario scenario;
    scenario.plan.update(change);
    scenario.writePlan();
    EXPECT_EQ(loadError(scenario.planPath), outcome) << change.dump();
  }
}

TEST(LoadJob, ProcessesAreCheckedBeforePaths) {
  ReleaseScenario scenario;
  // Both the pids and the artifact path are wrong; getting badProcess shows the processes are
  // checked first.
  scenario.plan["pids"] = {0};
  scenario.plan["artifact"] = "relative";
  scenario.writePlan();
  EXPECT_EQ(loadError(scenario.planPath), kBadProcess);
}

TEST(LoadJob, ApplicationPathsMustBeAbsoluteAndClean) {
  for (const char* key : {"artifact", "destination", "original"}) {
    // Each suffix adds a dot segment, an empty segment or a trailing slash, so the path is
    // absolute but not in plain form.
    for (const std::string suffix : {"/../x.app", "/./x.app", "//x.app", "/x.app/", "/x.app/."}) {
      ReleaseScenario scenario;
      scenario.plan[key] = scenario.root() + suffix;
      scenario.writePlan();
      EXPECT_EQ(loadError(scenario.planPath), kBadAppFolder) << key << ": " << suffix;
    }
    ReleaseScenario scenario;
    // A relative path is refused for each of the three keys as well.
    scenario.plan[key] = "Applications/Quintark.app";
    scenario.writePlan();
    EXPECT_EQ(loadError(scenario.planPath), kBadAppFolder) << key << " relative";
  }
}

TEST(LoadJob, ReleaseErrorsComeThroughUnchanged) {
  ReleaseScenario scenario;
  // A current version equal to the release's 1.4.0 fails in the release layer, and its code
  // badFormatOrOlder reaches the caller as is.
  scenario.plan["current_version"] = "1.4.0";
  scenario.writePlan();
  EXPECT_EQ(loadError(scenario.planPath), ErrorCode::badFormatOrOlder);

  ReleaseScenario unsigned_;
  unsigned_.writePlan();
  Json plan = Json::parse(readFile(unsigned_.planPath));
  // Copying the payload over the signature leaves a well-formed plan whose signature does not
  // match, giving notAuthentic.
  plan["signature"] = plan["payload"];
  writeFile(unsigned_.planPath, plan.dump());
  EXPECT_EQ(loadError(unsigned_.planPath), ErrorCode::notAuthentic);
}

TEST(LoadJob, DestinationAndOriginalMustBeTheProductsBundles) {
  struct Case {
    const char* key;
    std::function<void(ReleaseScenario&, const std::string&)> arrange;
    std::optional<ErrorCode> outcome;
  };
  // The first case is the unchanged plan, which loads; each other case changes only its named key
  // or the bundle that key points to.
  const Case cases[] = {
      {"destination", [](ReleaseScenario&, const std::string&) {}, std::nullopt},
      {"destination",
       [](ReleaseScenario& s, const std::string& key) { s.plan[key] = s.root() + "/Applications/Quintark"; },
       ErrorCode::chooseApplication},
      {"original",
       [](ReleaseScenario& s, const std::string& key) { s.plan[key] = s.root() + "/Applications/Quintark.APP"; },
       ErrorCode::chooseApplication},
      {"destination",
       [](ReleaseScenario& s, const std::string&) {
         // A bundle declaring this product's identifier loads, while another product's identifier
         // or a lengthened one gives otherApplication.
         writeFile(s.destination + "/Contents/Info.plist", infoPlist(quintarkIdentifier(), "1.3.4"));
       },
       std::nullopt},
      {"destination",
       [](ReleaseScenario& s, const std::string&) {
         writeFile(s.destination + "/Contents/Info.plist",
                   infoPlist(std::string(productFor("morvane").value().bundleIdentifier), "1.3.4"));
       },
       ErrorCode::otherApplication},
      {"original",
       [](ReleaseScenario& s, const std::string& key) {
         const std::string other = s.root() + "/Other.app";
         writeFile(other + "/Contents/Info.plist", infoPlist(quintarkIdentifier() + ".other", "1.3.4"));
         s.plan[key] = other;
       },
       ErrorCode::otherApplication},
      {"original",
       [](ReleaseScenario& s, const std::string& key) {
         const std::string real = s.root() + "/Real.app";
         writeFile(real + "/Contents/Info.plist", infoPlist(quintarkIdentifier(), "1.3.4"));
         const std::string link = s.root() + "/Link.app";
         // A link to a genuine bundle of this product is refused as applicationFolderUnavailable
         // rather than followed.
         std::filesystem::create_directory_symlink(real, link);
         s.plan[key] = link;
       },
       ErrorCode::applicationFolderUnavailable},
      {"destination",
       [](ReleaseScenario& s, const std::string&) { writeFile(s.destination, "a file"); },
       ErrorCode::applicationFolderUnavailable},
  };
  for (const Case& c : cases) {
    ReleaseScenario scenario;
    // Here arrange runs before writePlan, so changes to plan keys reach the written plan.
    c.arrange(scenario, c.key);
    scenario.writePlan();
    EXPECT_EQ(loadError(scenario.planPath), c.outcome) << c.key << " " << scenario.plan[c.key];
  }
}

}  // namespace
}  // namespace updater
