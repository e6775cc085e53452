/*
 * Stores and reloads the install journal as one JSON object in the job folder. writeJournal turns
 * a journalRecord into that object, leaving out pid, pid_start, cause, ok and restarted_pid when
 * they carry nothing, and writing previous as null for a first installation. readJournal decodes
 * the object field by field and then checks with writable that the writer could have produced it.
 * A missing journal reads as none; any other flaw is an error, journalDamaged for content that
 * does not decode or check.
 */
#include "updater/install/journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <initializer_list>
#include <limits>
#include <string_view>

#include "updater/install/job_files.h"
#include "updater/system/json_input.h"
#include "updater/system/small_file.h"

namespace updater {
namespace {

// The cap passed to readSmallRegularFileAt; a read that yields no text under it leaves the journal
// damaged.
constexpr std::size_t kMaxJournalBytes = 8192;

Json identityJson(const BundleIdentity& identity) {
  return Json{{"device", identity.device}, {"inode", identity.inode}, {"info_sha256", identity.infoDigest}};
}

// A missing key yields one shared null value, so an absent key and an explicit null look the same
// to callers: an absent or null "previous" means no previous bundle, and an absent "new" fails
// identityFrom.
const Json& member(const Json& object, const char* key) {
  static const Json none;
  const auto found = object.find(key);
  return found == object.end() ? none : *found;
}

// Only the keys the writer writes, spelled as it spells them: a record
// another hand wrote is not taken for one of ours.
bool onlyKeys(const Json& object, std::initializer_list<std::string_view> keys) {
  // Only rules out foreign keys; whether the needed keys are present is checked by the callers.
  for (const auto& [key, value] : object.items()) {
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) return false;
  }
  return true;
}

// Reads an identity as identityJson writes it: device and inode must be unsigned integers, so -1
// or 2.5 fails; info_sha256 may be a string, or absent or null, and the last two both give an
// empty digest.
bool identityFrom(const Json& value, BundleIdentity& identity) {
  if (!value.is_object() || !onlyKeys(value, {"device", "inode", "info_sha256"})) return false;
  const Json& device = member(value, "device");
  const Json& inode = member(value, "inode");
  const Json& digest = member(value, "info_sha256");
  if (!device.is_number_unsigned() || !inode.is_number_unsigned()) return false;
  if (!digest.is_null() && !digest.is_string()) return false;
  identity = {device.get<std::uint64_t>(), inode.get<std::uint64_t>(),
              digest.is_string() ? digest.get<std::string>() : std::string()};
  return true;
}

// Whether `writeJournal` could have written the decoded record: recovery
// writes back what it read, so a record the writer cannot reproduce would be
// accepted once and refused as damaged on the retry.
bool writable(const Json& document, const journalRecord& record) {
  if (!onlyKeys(document, {"attempt", "step", "new", "previous", "pid", "pid_start", "cause", "ok",
                           "restarted_pid"})) {
    return false;
  }
  for (const auto& [key, value] : document.items()) {
    // The writer writes null only for "previous", so a null anywhere else, such as "cause": null,
    // is refused.
    if (value.is_null() && key != "previous") return false;
  }
  const auto has = [&document](const char* key) { return document.contains(key); };
  const bool stepKnown = record.Step == "install" || record.Step == "rollback" || record.Step == "restart" ||
                         finished(record);
  // The next attempt is numbered from this one.
  const bool attemptOk = record.Attempt >= 1 && record.Attempt < std::numeric_limits<std::int64_t>::max();
  // A process and its start time come together, and only for a process there is.
  const bool processOk = has("pid") == has("pid_start") && (!has("pid") || record.Pid > 0);
  // Only a "done" record may carry ok and a positive restarted_pid; an earlier step must carry
  // neither, because writeJournal writes them only once the record is finished.
  const bool endOk = finished(record) ? (!has("restarted_pid") || record.RestartedPid > 0)
                                      : !has("ok") && !has("restarted_pid");
  // Cause is written only when non-empty, so an empty "cause" string cannot come from the writer.
  return stepKnown && attemptOk && processOk && endOk && (!has("cause") || !record.Cause.empty());
}

}  // namespace

Result<> writeJournal(int jobFolder, const std::string& directory, const journalRecord& record) {
  Json value{{"attempt", record.Attempt}, {"step", record.Step}, {"new", identityJson(record.New)}};
  // None is written as an explicit null, not left out; the reader accepts either.
  value["previous"] = record.Previous ? identityJson(*record.Previous) : Json(nullptr);
  // Pid and its start time are written together and only for a positive Pid; a PidStart of 0 is
  // still written beside it.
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
  // Only ENOENT means there is no journal; any other failure to examine the name is reported as a
  // system error, not as none.
  if (::fstatat(jobFolder, kJournalName, &status, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return std::optional<journalRecord>{};
    return std::unexpected(systemError("lstat", kJournalName, errno));
  }
  const auto text = readSmallRegularFileAt(jobFolder, kJournalName, kMaxJournalBytes);
  const auto document = text ? parseJson(*text) : std::nullopt;
  journalRecord record;
  // Written unsigned, so read unsigned: a negative start time is no start time.
  const auto intoPidStart = [&record](const Json& value) {
    if (!value.is_number_unsigned()) return false;
    record.PidStart = value.get<std::uint64_t>();
    return true;
  };
  // Each stage short-circuits: an unreadable or unparsable file, a non-object, a field of the
  // wrong type, or a bad "new" identity leaves decoded false, so writable is never reached without
  // a document.
  const bool decoded = document && document->is_object() &&
                       decodeObject(*document, {{"attempt", into(record.Attempt)},
                                                {"step", into(record.Step)},
                                                {"pid", into(record.Pid)},
                                                {"pid_start", intoPidStart},
                                                {"cause", into(record.Cause)},
                                                {"ok", into(record.Ok)},
                                                {"restarted_pid", into(record.RestartedPid)}}) &&
                       identityFrom(member(*document, "new"), record.New);
  // Example: {"attempt":2,"step":"install","new":{…},"previous":null,"ok":true} decodes, but
  // writable refuses it because "ok" belongs only to "done", so readJournal reports
  // journalDamaged.
  if (!decoded || !writable(*document, record)) return fail(ErrorCode::journalDamaged);
  const Json& previous = member(*document, "previous");
  // Decoded on its own after the other checks because null is allowed here and means a first
  // installation.
  if (!previous.is_null()) {
    BundleIdentity identity;
    if (!identityFrom(previous, identity)) return fail(ErrorCode::journalDamaged);
    record.Previous = identity;
  }
  return std::optional<journalRecord>{record};
}

}  // namespace updater
