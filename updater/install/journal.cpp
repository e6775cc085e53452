#include "updater/install/journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "updater/install/job_files.h"
#include "updater/system/json_input.h"
#include "updater/system/small_file.h"

namespace updater {
namespace {

constexpr std::size_t kMaxJournalBytes = 8192;

Json identityJson(const BundleIdentity& identity) {
  return Json{{"device", identity.device}, {"inode", identity.inode}, {"info_sha256", identity.infoDigest}};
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
  const Json& digest = member(value, "info_sha256");
  if (!device.is_number_unsigned() || !inode.is_number_unsigned()) return false;
  if (!digest.is_null() && !digest.is_string()) return false;
  identity = {device.get<std::uint64_t>(), inode.get<std::uint64_t>(),
              digest.is_string() ? digest.get<std::string>() : std::string()};
  return true;
}

}  // namespace

Result<> writeJournal(int jobFolder, const std::string& directory, const journalRecord& record) {
  Json value{{"attempt", record.Attempt}, {"step", record.Step}, {"new", identityJson(record.New)}};
  value["previous"] = record.Previous ? identityJson(*record.Previous) : Json(nullptr);
  if (record.Pid > 0) {
    value["pid"] = record.Pid;
    value["pid_start"] = record.PidStart;
  }
  if (!record.Cause.empty()) value["cause"] = record.Cause;
  if (finished(record)) {
    value["ok"] = record.Ok;
    if (record.RestartedPid > 0) value["restarted_pid"] = record.RestartedPid;
  }
  return writeJobFile(jobFolder, directory, kJournalName, value);
}

Result<std::optional<journalRecord>> readJournal(int jobFolder) {
  struct stat status {};
  if (::fstatat(jobFolder, kJournalName, &status, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return std::optional<journalRecord>{};
    return std::unexpected(systemError("lstat", kJournalName, errno));
  }
  const auto text = readSmallRegularFileAt(jobFolder, kJournalName, kMaxJournalBytes);
  const auto document = text ? parseJson(*text) : std::nullopt;
  journalRecord record;
  std::int64_t pidStart = 0;
  const bool decoded = document && document->is_object() &&
                       decodeObject(*document, {{"attempt", into(record.Attempt)},
                                                {"step", into(record.Step)},
                                                {"pid", into(record.Pid)},
                                                {"pid_start", into(pidStart)},
                                                {"cause", into(record.Cause)},
                                                {"ok", into(record.Ok)},
                                                {"restarted_pid", into(record.RestartedPid)}}) &&
                       identityFrom(member(*document, "new"), record.New);
  if (!decoded) return fail(ErrorCode::journalDamaged);
  record.PidStart = static_cast<std::uint64_t>(pidStart);
  const Json& previous = member(*document, "previous");
  if (!previous.is_null()) {
    BundleIdentity identity;
    if (!identityFrom(previous, identity)) return fail(ErrorCode::journalDamaged);
    record.Previous = identity;
  }
  return std::optional<journalRecord>{record};
}

}  // namespace updater
