// Staging folders name their owner process; only an owner known to be gone
// makes a folder anyone else's to remove.
#include "shell/export/staging_name.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "shell/export/process_identity.h"

namespace quintark {
namespace {

const std::string kUuid = "6B29FC40-CA47-4A6E-9E5F-0A1B2C3D4E5F";

TEST(StagingName, RecordsTheOwnerAndReadsOnlyItsOwnForm) {
  EXPECT_EQ(stagingDirectoryName(kUuid, ProcessIdentity{4242, 987654321}),
            ".quintark-export-" + kUuid + ".4242.987654321");
  EXPECT_EQ(stagingDirectoryName(kUuid, std::nullopt), ".quintark-export-" + kUuid);
  EXPECT_EQ(stagingDirectoryOwner(".quintark-export-" + kUuid + ".4242.987654321"),
            (ProcessIdentity{4242, 987654321}));
  EXPECT_EQ(stagingDirectoryOwner(".quintark-export-" + kUuid + ".1.0"), (ProcessIdentity{1, 0}));

  const std::string refused[] = {
      ".quintark-export-" + kUuid,                                    // no owner recorded
      ".quintark-export-" + kUuid + ".4242",                          // no start
      ".quintark-export-" + kUuid + ".4242.",                         // empty start
      ".quintark-export-" + kUuid + "..1",                            // empty id
      ".quintark-export-" + kUuid + ".0.1",                           // no process has id 0
      ".quintark-export-" + kUuid + ".-5.1",                          // signs are not digits
      ".quintark-export-" + kUuid + ".+5.1",
      ".quintark-export-" + kUuid + ".5.1.2",                         // more after the start
      ".quintark-export-" + kUuid + ".5.1 ",
      ".quintark-export-" + kUuid + ".99999999999.1",                 // no process id is that large
      ".quintark-export-" + kUuid + ".5.999999999999999999999",       // nor any start
      ".quintark-export-6b29fc40-ca47-4a6e-9e5f-0a1b2c3d4e5f.5.1",    // lower case
      ".quintark-export-6B29FC40CA47-4A6E-9E5F-0A1B2C3D4E5F0.5.1",    // dash misplaced
      ".quintark-export-6B29FC40-CA47-4A6E-9E5F-0A1B2C3D4E5.5.1",     // short
      ".quintark-export-6B29FC40-CA47-4A6E-9E5F-0A1B2C3D4E5G.5.1",    // not hexadecimal
      "quintark-export-" + kUuid + ".5.1",
      ".quintark-export-" + kUuid + "-5-1",
      "",
  };
  for (const std::string& name : refused) EXPECT_EQ(stagingDirectoryOwner(name), std::nullopt) << name;
}

TEST(ProcessIdentity, ThisProcessItsParentAndOnesThatAreGone) {
  const std::optional<ProcessIdentity>& self = thisProcess();
  ASSERT_TRUE(self);
  EXPECT_EQ(self->pid, ::getpid());
  EXPECT_EQ(processIdentity(::getpid()), self);
  EXPECT_FALSE(processIsGone(*self));
  const std::optional<ProcessIdentity> parent = processIdentity(::getppid());
  ASSERT_TRUE(parent);
  EXPECT_FALSE(processIsGone(*parent));
  // The same id with another start: the id has gone to another process.
  EXPECT_TRUE(processIsGone(ProcessIdentity{self->pid, self->startTime + 1}));

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::pause();
    ::_exit(0);
  }
  const std::optional<ProcessIdentity> running = processIdentity(child);
  ASSERT_TRUE(running);
  EXPECT_GE(running->startTime, self->startTime);
  EXPECT_FALSE(processIsGone(*running));
  ::kill(child, SIGKILL);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  EXPECT_TRUE(processIsGone(*running));
  EXPECT_EQ(processIdentity(child), std::nullopt);
}

}  // namespace
}  // namespace quintark
