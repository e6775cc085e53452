// One shell per data directory: the claim on the folder, and a later start's
// request to the shell that holds it.
#include "shell/common/app_instance.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/support/temp_dir.h"

namespace quintark {
namespace {

namespace fs = std::filesystem;
using app_instance::Claim;
using app_instance::ClaimRequest;
using namespace std::chrono_literals;

// Long enough for a busy machine; only a hung test reaches it.
constexpr auto kPatience = std::chrono::milliseconds(30s);

TEST(AppInstance, TheFirstStartHoldsTheFolderAndALaterOneAsksItToComeForward) {
  testing::TempDir temp;
  const fs::path data = temp / "Application Support" / "Quintark";
  const app_instance::ClaimResult first = app_instance::claim(ClaimRequest{data, true, true, kPatience});
  ASSERT_EQ(first.claim, Claim::first);
  ASSERT_GE(first.listener, 0);
  // Made as the engine makes it.
  struct stat info {};
  ASSERT_EQ(::stat(data.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);

  // The running shell answers the way its event loop does: once a request waits.
  std::atomic<int> cameForward = 0;
  std::thread running([&] {
    while (!app_instance::acceptActivation(first.listener, [&] { ++cameForward; }))
      std::this_thread::sleep_for(5ms);
  });
  // Another path to the same folder meets the same shell.
  const app_instance::ClaimResult later =
      app_instance::claim(ClaimRequest{temp / "Application Support" / "." / "Quintark", true, true, kPatience});
  running.join();
  EXPECT_EQ(later.claim, Claim::activated);
  EXPECT_EQ(later.listener, -1);
  EXPECT_EQ(cameForward, 1);

  // A diagnostic run neither asks nor waits.
  EXPECT_EQ(app_instance::claim(ClaimRequest{data, false, false, 0ms}).claim, Claim::held);
  // Nobody waiting: nothing to accept, and nothing blocks.
  EXPECT_FALSE(app_instance::acceptActivation(first.listener, [&] { ++cameForward; }));
  EXPECT_EQ(cameForward, 1);

  // A shell that no longer listens (it is quitting) is not asked: the later
  // start waits for the claim to end, and gives up at its patience.
  ::close(first.listener);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(app_instance::claim(ClaimRequest{data, true, true, 200ms}).claim, Claim::held);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 200ms);
}

TEST(AppInstance, AFolderThatCannotBeOpenedClaimsNothing) {
  testing::TempDir temp;
  std::ofstream(temp / "file") << "not a folder";
  fs::create_directory(temp / "real");
  fs::create_directory_symlink(temp / "real", temp / "link");
  for (const fs::path& path : {temp / "file", temp / "link", temp / "file" / "below"}) {
    SCOPED_TRACE(path.string());
    EXPECT_EQ(app_instance::claim(ClaimRequest{path, true, true, 0ms}).claim, Claim::unclaimed);
  }
}

}  // namespace
}  // namespace quintark
