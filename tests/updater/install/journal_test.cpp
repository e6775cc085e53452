// The install journal's reader takes only what its writer can write: recovery
// writes back the record it read, so anything else would be accepted once and
// refused as damaged on the next retry.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "base/unique_fd.h"
#include "tests/updater/support/errors.h"
#include "tests/updater/support/files.h"
#include "updater/install/journal.h"

namespace updater {
namespace {

// Each test gets its own temporary folder, and `folder` is a descriptor on it, because readJournal
// and writeJournal find the journal through a directory descriptor.
class Journal : public ::testing::Test {
 protected:
  void SetUp() override {
    // O_DIRECTORY makes the open fail unless the path is a folder, and O_CLOEXEC keeps the
    // descriptor out of any program a test executes.
    folder = base::UniqueFd(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(folder.valid());
  }

  // Writes `text` verbatim as the journal file with mode 0600, then reads it back; the result
  // separates an error, no record (an empty optional) and a record.
  Result<std::optional<journalRecord>> readText(const std::string& text) {
    testing::writeFile((dir.path() / kJournalName).string(), text, 0600);
    return readJournal(folder.get());
  }

  testing::TempDir dir;
  base::UniqueFd folder;
};

// Every text here fails some rule the reader applies: a negative or zero process, a pid without
// pid_start or the reverse, a null, missing, misspelled or wrongly cased step, a field its step
// does not carry, a zero or null attempt, an empty cause, or an unknown key.
TEST_F(Journal, RefusesWhatItsWriterNeverWrites) {
  const char* const refused[] = {
      // A negative start time was read as a huge unsigned one, written above
      // the signed range and then refused.
      R"({"new":{"device":1,"inode":2},"pid":1,"pid_start":-1})",
      // A negative process was read as none.
      R"({"new":{"device":6,"inode":1},"pid":-4})",
      R"({"step":"install","new":{"device":1,"inode":2},"pid":0,"pid_start":5})",
      R"({"step":"install","new":{"device":1,"inode":2},"pid":7})",
      R"({"step":"install","new":{"device":1,"inode":2},"pid_start":7})",
      R"({"step":"install","new":{"device":1,"inode":2},"pid":null,"pid_start":null})",
      R"({"step":"done","new":{"device":1,"inode":2},"restarted_pid":-3})",
      R"({"step":"done","new":{"device":1,"inode":2},"restarted_pid":0})",
      R"({"step":"rollback","new":{"device":1,"inode":2},"ok":true})",
      R"({"step":"restart","new":{"device":1,"inode":2},"restarted_pid":4})",
      R"({"step":"installing","new":{"device":1,"inode":2}})",
      R"({"new":{"device":1,"inode":2}})",
      R"({"attempt":0,"step":"install","new":{"device":1,"inode":2}})",
      R"({"attempt":9223372036854775807,"step":"done","new":{"device":1,"inode":2}})",
      R"({"attempt":null,"step":"install","new":{"device":1,"inode":2}})",
      R"({"step":"install","new":{"device":1,"inode":2},"cause":""})",
      R"({"STEP":"install","new":{"device":1,"inode":2}})",
      R"({"step":"install","new":{"device":1,"inode":2},"note":1})",
      R"({"step":"install","new":{"device":1,"inode":2,"generation":3}})",
  };
  // Streaming the text names the case that slipped through.
  for (const char* text : refused) {
    EXPECT_EQ(testing::codeOf(readText(text)), ErrorCode::journalDamaged) << text;
  }
}

// Each record the reader takes is written back and read again, so a field the writer changes or
// cannot express shows up here; pid_start covers 0 and 18446744073709551615, the top of the
// unsigned 64-bit range.
TEST_F(Journal, WhatItAcceptsReadsBackUnchanged) {
  const char* const accepted[] = {
      R"({"attempt":1,"new":{"device":64768,"info_sha256":"ab","inode":10},"pid":3211,"pid_start":0,)"
      R"("previous":{"device":64768,"info_sha256":"cd","inode":9},"step":"install"})",
      R"({"attempt":2,"cause":"x","new":{"device":1,"inode":2},"ok":false,"previous":null,)"
      R"("restarted_pid":77,"step":"done"})",
      R"({"attempt":3,"new":{"device":1,"inode":2},"previous":{"device":1,"inode":3},"step":"restart","cause":"y"})",
      R"({"step":"rollback","new":{"device":1,"inode":2},"pid":5,"pid_start":18446744073709551615})",
  };
  for (const char* text : accepted) {
    const auto read = readText(text);
    // `read` must hold no error, and `*read` must hold a record rather than an empty optional.
    ASSERT_TRUE(read && *read) << text;
    // writeJournal replaces the very file that was just read, as recovery does.
    ASSERT_TRUE(writeJournal(folder.get(), dir.path().string(), **read)) << text;
    const auto again = readJournal(folder.get());
    // On failure the message shows what the writer actually put in the file.
    ASSERT_TRUE(again && *again) << text << " written as " << testing::readFile((dir.path() / kJournalName).string());
    // Only these six fields are compared; the `new` and `previous` identities are not checked.
    EXPECT_EQ((**again).Pid, (**read).Pid) << text;
    EXPECT_EQ((**again).PidStart, (**read).PidStart) << text;
    EXPECT_EQ((**again).Step, (**read).Step) << text;
    EXPECT_EQ((**again).Attempt, (**read).Attempt) << text;
    EXPECT_EQ((**again).RestartedPid, (**read).RestartedPid) << text;
    EXPECT_EQ((**again).Cause, (**read).Cause) << text;
  }
}

}  // namespace
}  // namespace updater
