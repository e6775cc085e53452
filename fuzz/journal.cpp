// The install journal a killed "--apply" leaves for the next one: whatever
// the file holds, reading it never fails other than as a value, and a record
// it accepts is written back and read again unchanged.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "fuzz/support/check.h"
#include "fuzz/support/sandbox.h"
#include "updater/install/journal.h"

namespace {

int folder() {
  static const int fd = ::open(quintark::fuzz::sandbox().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) std::abort();
  return fd;
}

bool same(const updater::journalRecord& a, const updater::journalRecord& b) {
  return a.Attempt == b.Attempt && a.Step == b.Step && a.New == b.New && a.Previous == b.Previous &&
         a.Pid == b.Pid && (a.Pid <= 0 || a.PidStart == b.PidStart) && a.Cause == b.Cause &&
         (!updater::finished(a) || (a.Ok == b.Ok && (a.RestartedPid <= 0 || a.RestartedPid == b.RestartedPid)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quintark::fuzz;
  const std::string path = sandbox() + "/" + updater::kJournalName;
  if (!writeFile(path, std::string_view(reinterpret_cast<const char*>(data), size))) std::abort();
  const auto read = updater::readJournal(folder());
  if (!read) {
    FUZZ_CHECK(read.error().code == updater::ErrorCode::journalDamaged, "a journal that cannot be read says so");
    return 0;
  }
  FUZZ_CHECK(read->has_value(), "a journal that is there is read");
  const updater::journalRecord& record = **read;
  FUZZ_CHECK(updater::writeJournal(folder(), sandbox(), record).has_value(), "an accepted record can be written");
  const auto again = updater::readJournal(folder());
  FUZZ_CHECK(again && *again && same(record, **again), "an accepted record reads back unchanged");
  return 0;
}
