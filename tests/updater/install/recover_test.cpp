// Recovery of an "--apply" that was killed midway, on real folders: from
// every state a killed run can leave, the bundles end where the journal's
// step says, the destination is never emptied by a move once it held a
// version, and the previous version is restarted at most once per attempt.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>

#include "tests/updater/support/errors.h"
#include "tests/updater/support/files.h"
#include "updater/install/bundle_identity.h"
#include "updater/install/recover.h"

namespace updater {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::exists;
using testing::readFile;
using testing::writeFile;

// Where each version is: "old", "new" or "" for nothing.
struct Places {
  std::string destination, candidate, backup;
  bool operator==(const Places&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Places& p) {
  return out << "{D=" << p.destination << " C=" << p.candidate << " B=" << p.backup << "}";
}

class Recovery : public ::testing::Test {
 protected:
  void SetUp() override {
    work.Plan.Destination = dir / "Apps/Quintark.app";
    work.Candidate = dir / "Apps/.Quintark.next-id.app";
    work.Backup = dir / "Apps/.Quintark.previous-id.app";
    work.Directory = testing::makeJobDirectory(dir.path());
    work.Folder = openJobFolder(work.Directory);
    work.Release.Version = "1.4.0";
    fs::create_directories(dir / "Apps");
    // Both versions are made where the journal first saw them, then moved
    // to the state under test.
    makeBundle(work.Plan.Destination, "old");
    makeBundle(work.Candidate, "new");
    record.New = *identityAt(work.Candidate);
    record.Previous = *identityAt(work.Plan.Destination);
    fs::rename(work.Plan.Destination, dir / "Apps/parked-old");
    fs::rename(work.Candidate, dir / "Apps/parked-new");
  }

  static void makeBundle(const std::string& path, const std::string& marker) {
    writeFile(path + "/Contents/Info.plist", "<plist>" + marker + "</plist>\n");
    writeFile(path + "/marker", marker);
  }
  std::string pathOf(char place) const {
    return place == 'D' ? work.Plan.Destination : place == 'C' ? work.Candidate : work.Backup;
  }
  // Puts the versions at the places named ('D', 'C', 'B', or 0 for lost).
  void arrange(char oldAt, char newAt) {
    if (oldAt) fs::rename(dir / "Apps/parked-old", pathOf(oldAt));
    if (newAt) fs::rename(dir / "Apps/parked-new", pathOf(newAt));
  }
  std::string at(const std::string& bundle) const { return exists(bundle) ? readFile(bundle + "/marker") : ""; }
  Places places() const { return {at(work.Plan.Destination), at(work.Candidate), at(work.Backup)}; }

  // The system's moves, each followed by a look at the destination.
  SwapSteps watchedSteps(bool canExchange) {
    SwapSteps steps = systemSwapSteps();
    const auto look = [this] {
      if (!exists(work.Plan.Destination)) ++emptiedDestination;
    };
    steps.rename = [look](const std::string& from, const std::string& to) {
      auto moved = renameSystem(from, to);
      look();
      return moved;
    };
    steps.exchange = [look, canExchange](const std::string& a, const std::string& b) -> Result<os::Exchange> {
      if (!canExchange) return os::Exchange::unsupported;
      auto swapped = os::exchangePaths(a, b);
      look();
      return swapped;
    };
    steps.record = [this](const journalRecord& written) -> Result<> {
      recorded.push_back(written.Step);
      return {};
    };
    return steps;
  }

  std::optional<Error> recover(bool canExchange = true) {
    return testing::errorOf(recoverInterrupted(work, record, [this] { ++restarted; }, watchedSteps(canExchange)));
  }

  TempDir dir;
  job work;
  journalRecord record;
  int emptiedDestination = 0;
  int restarted = 0;
  std::vector<std::string> recorded;
};

const Error kRolledBackAfterInterruption = testing::wrapping(ErrorCode::newVersionNotStarted, ErrorCode::interrupted);

struct KilledState {
  const char* name;
  char oldAt, newAt;  // where the killed run left each version
};

// Every state the swap, the rollback or an earlier recovery can be killed in.
const KilledState kStates[] = {
    {"nothing moved", 'D', 'C'},
    {"exchanged, previous not yet parked", 'C', 'D'},
    {"swapped", 'B', 'D'},
    {"rollback exchanged, new not yet aside", 'D', 'B'},
    {"between two plain renames", 'B', 'C'},
    {"rolled back", 'D', 'C'},
};

TEST_F(Recovery, EveryKilledStateRollsBackWithoutEmptyingTheDestination) {
  for (const bool canExchange : {true, false}) {
    for (const KilledState& state : kStates) {
      SCOPED_TRACE(std::string(state.name) + (canExchange ? "" : ", no exchange"));
      TearDown();
      fs::remove_all(dir / "Apps");
      fs::remove_all(work.Directory);
      emptiedDestination = restarted = 0;
      recorded.clear();
      SetUp();
      arrange(state.oldAt, state.newAt);
      const bool startedEmpty = !exists(work.Plan.Destination);
      record.Step = "install";
      EXPECT_EQ(recover(canExchange), kRolledBackAfterInterruption);
      EXPECT_EQ(places(), (Places{"old", "new", ""}));
      EXPECT_EQ(restarted, 1);
      EXPECT_EQ(recorded, (std::vector<std::string>{"rollback", "restart"}));
      // Without an exchange the two plain renames leave a moment with nothing there.
      if (canExchange && !startedEmpty) {
        EXPECT_EQ(emptiedDestination, 0);
      }
    }
  }
}

TEST_F(Recovery, AConfirmedVersionIsKeptFromEveryStateThatHasItInstalled) {
  for (const char oldAt : {'B', 'C'}) {
    TearDown();
    fs::remove_all(dir / "Apps");
    fs::remove_all(work.Directory);
    SetUp();
    arrange(oldAt, 'D');
    writeFile(work.Directory + "/ready.json", "{\"version\":\"1.4.0\"}", 0600);
    record.Step = "install";
    EXPECT_EQ(recover(), std::nullopt);
    EXPECT_EQ(places(), (Places{"new", "", "old"}));
    EXPECT_EQ(restarted, 0);
    EXPECT_EQ(emptiedDestination, 0);
  }
}

// The killed run recorded the restart before making it: it may have made it,
// so the recovery moves what is left to move and restarts nothing.
TEST_F(Recovery, AfterARecordedRestartThePreviousVersionIsNotStartedAgain) {
  arrange('D', 'C');
  record.Step = "restart";
  record.Cause = testing::coded(ErrorCode::wrongConfirmation).text();
  EXPECT_EQ(recover(), testing::wrapping(ErrorCode::newVersionNotStarted, ErrorCode::wrongConfirmation));
  EXPECT_EQ(places(), (Places{"old", "new", ""}));
  EXPECT_EQ(restarted, 0);
  EXPECT_TRUE(recorded.empty());
}

// After a reboot the volume may come back with another device number (and
// some file systems give new inode numbers): the bundles are still found by
// what is in them.
TEST_F(Recovery, BundlesAreFoundAfterTheirVolumeWasMountedAgain) {
  for (const bool newInodes : {false, true}) {
    TearDown();
    fs::remove_all(dir / "Apps");
    fs::remove_all(work.Directory);
    restarted = 0;
    SetUp();
    arrange('B', 'D');
    record.New.device += 1;
    record.Previous->device += 1;
    if (newInodes) {
      record.New.inode += 1000;
      record.Previous->inode += 1000;
    }
    record.Step = "install";
    EXPECT_EQ(recover(), kRolledBackAfterInterruption);
    EXPECT_EQ(places(), (Places{"old", "new", ""}));
    EXPECT_EQ(restarted, 1);
  }
}

TEST_F(Recovery, AStrangerInAPlaceStopsItWithNothingMoved) {
  arrange('B', 'D');
  makeBundle(work.Candidate, "stranger");
  record.Step = "install";
  EXPECT_EQ(recover(), testing::wrapping(ErrorCode::previousKeptAt, ErrorCode::foldersChanged, work.Backup));
  EXPECT_EQ(places(), (Places{"new", "stranger", "old"}));
  EXPECT_EQ(restarted, 0);
}

TEST(BundleIdentity, LocateTellsBundlesApartByContentWhenDeviceAndInodeDoNotMatch) {
  const BundleIdentity oldOne{1, 10, "aaaa"};
  const BundleIdentity newOne{1, 20, "bbbb"};
  const auto moved = [](BundleIdentity identity, std::uint64_t device, std::uint64_t inode) {
    identity.device = device;
    identity.inode = inode;
    return identity;
  };
  struct Case {
    const char* name;
    PlaceIdentities found;
    Place oldAt, newAt;
  };
  const Case cases[] = {
      {"same device", {newOne, std::nullopt, oldOne}, backup, destination},
      {"remounted", {moved(newOne, 2, 20), std::nullopt, moved(oldOne, 2, 10)}, backup, destination},
      {"remounted, new inodes", {moved(newOne, 2, 7), moved(oldOne, 2, 8), std::nullopt}, candidate, destination},
      {"an inode reused by other content", {BundleIdentity{1, 10, "cccc"}, std::nullopt, std::nullopt}, nowhere, nowhere},
      {"gone", {std::nullopt, std::nullopt, std::nullopt}, nowhere, nowhere},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(locate(oldOne, c.found), c.oldAt);
    EXPECT_EQ(locate(newOne, c.found), c.newAt);
  }
  // A repair: both versions have the same Info.plist; the inode decides, and
  // where it cannot, neither is taken for the other.
  const BundleIdentity sameA{1, 10, "same"};
  const BundleIdentity sameB{1, 20, "same"};
  EXPECT_EQ(locate(sameA, {moved(sameB, 2, 20), moved(sameA, 2, 10), std::nullopt}), candidate);
  EXPECT_EQ(locate(sameA, {moved(sameB, 2, 5), moved(sameA, 2, 6), std::nullopt}), nowhere);
}

// An identity taken ahead (before the wait for the old version) stands for
// the install record while its bundle is described the same way; a bundle
// changed since is identified afresh, so the record names what is there.
TEST(BundleIdentity, ANotedIdentityStandsOnlyWhileItsBundleIsUnchanged) {
  const auto plist = [](const std::string& bundle) { return bundle + "/Contents/Info.plist"; };
  struct Case {
    const char* name;
    std::function<void(const std::string& bundle)> change;
  };
  const Case cases[] = {
      {"unchanged", [](const std::string&) {}},
      {"its Info.plist rewritten", [&](const std::string& bundle) { writeFile(plist(bundle), "<plist>longer</plist>\n"); }},
      {"its Info.plist replaced",
       [&](const std::string& bundle) {
         writeFile(bundle + "/other", "<plist>else</plist>\n");
         fs::rename(bundle + "/other", plist(bundle));
       }},
      {"the bundle replaced",
       [&](const std::string& bundle) {
         fs::rename(bundle, bundle + ".gone");
         writeFile(plist(bundle), "<plist>else</plist>\n");
       }},
      {"the bundle removed", [](const std::string& bundle) { fs::remove_all(bundle); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string bundle = dir / "Quintark.app";
    writeFile(plist(bundle), "<plist>old</plist>\n");
    NotedIdentity noted = noteIdentity(bundle);
    ASSERT_TRUE(noted.identity);
    EXPECT_EQ(noted.identity, identityAt(bundle));
    noted.identity->infoDigest = "as noted";  // tells the noted identity from one taken afresh

    c.change(bundle);
    const auto now = identityAt(bundle, noted);
    if (std::string(c.name) == "unchanged") {
      ASSERT_TRUE(now);
      EXPECT_EQ(now->infoDigest, "as noted");
    } else {
      EXPECT_EQ(now, identityAt(bundle));
    }
  }
}

}  // namespace
}  // namespace updater
