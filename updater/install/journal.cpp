#include "updater/install/journal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "updater/system/json_input.h"
#include "updater/system/json_output.h"
#include "updater/system/os.h"
#include "updater/system/paths.h"
#include "updater/system/small_file.h"

namespace updater {
namespace {

constexpr std::size_t kMaxJournalBytes = 8192;

Json identityJson(const BundleIdentity& identity) {
  return Json{{"device", identity.device}, {"inode", identity.inode}};
}

const Json& member(const Json& object, const char* key) {
  static const Json none;
  const auto found = object.find(key);
  return found == object.end() ? none : *found;
}

bool identityFrom(const Json& value, BundleIdentity& identity) {
  if (!value.is_object()) return false;
  const Json& device = member(value, "device");
  const Json& inode = member(value, "inode");
  if (!device.is_number_unsigned() || !inode.is_number_unsigned()) return false;
  identity = {device.get<std::uint64_t>(), inode.get<std::uint64_t>()};
  return true;
}

}  // namespace

std::optional<BundleIdentity> identityAt(const std::string& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return std::nullopt;
  return BundleIdentity{static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

Result<> writeJournal(const std::string& jobDirectory, const journalRecord& record) {
  Json value{{"step", record.Step}, {"new", identityJson(record.New)}};
  value["previous"] = record.Previous ? identityJson(*record.Previous) : Json(nullptr);
  if (record.Pid > 0) {
    value["pid"] = record.Pid;
    value["pid_start"] = record.PidStart;
  }
  if (!record.Cause.empty()) value["cause"] = record.Cause;
  const std::string path = joinPath({jobDirectory, kJournalName});
  // Only this updater writes the journal; a ".part" is what a killed run left.
  ::unlink((path + ".part").c_str());
  if (auto written = writeJSON(path, value); !written) return written;
  return os::syncFolder(jobDirectory);
}

Result<std::optional<journalRecord>> readJournal(const std::string& jobDirectory) {
  const std::string path = joinPath({jobDirectory, kJournalName});
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) {
    if (errno == ENOENT) return std::optional<journalRecord>{};
    return std::unexpected(systemError("lstat", path, errno));
  }
  const auto text = readSmallRegularFile(path, kMaxJournalBytes);
  const auto document = text ? parseJson(*text) : std::nullopt;
  journalRecord record;
  std::int64_t pidStart = 0;
  const bool decoded = document && document->is_object() &&
                       decodeObject(*document, {{"step", into(record.Step)},
                                                {"pid", into(record.Pid)},
                                                {"pid_start", into(pidStart)},
                                                {"cause", into(record.Cause)}}) &&
                       identityFrom(member(*document, "new"), record.New);
  if (!decoded) return fail("Журнал установки повреждён");
  record.PidStart = static_cast<std::uint64_t>(pidStart);
  const Json& previous = member(*document, "previous");
  if (!previous.is_null()) {
    BundleIdentity identity;
    if (!identityFrom(previous, identity)) return fail("Журнал установки повреждён");
    record.Previous = identity;
  }
  return std::optional<journalRecord>{record};
}

}  // namespace updater
