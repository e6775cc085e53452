// The job folder's records of the updater's own runs, each read back by a
// later run: the install journal a killed "--apply" leaves for the next one
// (whatever the file holds, reading it never fails other than as a value; it
// accepts exactly the records its writer can write, a model of them below,
// and a record it accepts is written back and read again unchanged), and the
// record a complete "--prepare" leaves, {"candidate", "version"}, which names
// this job's candidate and release exactly when the strict reading (keys
// matched under Unicode case folding) says so. The input is each in turn.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <set>

#include "fuzz/support/check.h"
#include "fuzz/support/json_model.h"
#include "fuzz/support/sandbox.h"
#include "updater/install/job.h"
#include "updater/install/journal.h"
#include "updater/install/prepare.h"

namespace {

using quintark::fuzz::Json;

constexpr std::size_t kMaxJournalBytes = 8192;

int folder() {
  static const int fd = ::open(quintark::fuzz::sandbox().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) std::abort();
  return fd;
}

bool same(const updater::journalRecord& a, const updater::journalRecord& b) {
  return a.Attempt == b.Attempt && a.Step == b.Step && a.New == b.New && a.Previous == b.Previous &&
         a.Pid == b.Pid && a.PidStart == b.PidStart && a.Cause == b.Cause && a.Ok == b.Ok &&
         a.RestartedPid == b.RestartedPid;
}

bool onlyKeys(const Json& object, const std::set<std::string>& keys) {
  for (const auto& [key, value] : object.items()) {
    if (!keys.contains(key)) return false;
  }
  return true;
}

// A whole number the writer writes as a signed 64-bit value.
bool signedInteger(const Json& value) {
  return value.is_number_integer() &&
         (!value.is_number_unsigned() ||
          value.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
}

bool modelIdentity(const Json& value) {
  if (!value.is_object() || !onlyKeys(value, {"device", "inode", "info_sha256"})) return false;
  const auto digest = value.find("info_sha256");
  return value.contains("device") && value["device"].is_number_unsigned() && value.contains("inode") &&
         value["inode"].is_number_unsigned() && (digest == value.end() || digest->is_null() || digest->is_string());
}

// What writeJournal can write: its keys, spelled as it spells them; "new"
// always, "previous" an identity or null; a process (above 0) together with
// its start time (unsigned); a cause only when there is one; the end's "ok"
// and restarted process (above 0) only in "done"; attempts from 1, with room
// for the next one.
bool modelAccepts(std::string_view text) {
  if (text.size() > kMaxJournalBytes) return false;
  const quintark::fuzz::ModelDocument document = quintark::fuzz::modelParse(text);
  if (!document.valid() || document.repeatedKey || !document.tree.is_object()) return false;
  const Json& record = document.tree;
  if (!onlyKeys(record, {"attempt", "step", "new", "previous", "pid", "pid_start", "cause", "ok", "restarted_pid"})) {
    return false;
  }
  for (const auto& [key, value] : record.items()) {
    if (value.is_null() && key != "previous") return false;
  }
  const auto has = [&record](const char* key) { return record.contains(key); };
  if (!has("step") || !record["step"].is_string()) return false;
  const std::string step = record["step"].get<std::string>();
  if (step != "install" && step != "rollback" && step != "restart" && step != "done") return false;
  if (has("attempt") && !(signedInteger(record["attempt"]) && record["attempt"].get<std::int64_t>() >= 1 &&
                          record["attempt"].get<std::int64_t>() < std::numeric_limits<std::int64_t>::max())) {
    return false;
  }
  if (!has("new") || !modelIdentity(record["new"])) return false;
  if (has("previous") && !record["previous"].is_null() && !modelIdentity(record["previous"])) return false;
  if (has("pid") != has("pid_start")) return false;
  if (has("pid") && !(signedInteger(record["pid"]) && record["pid"].get<std::int64_t>() > 0 &&
                      record["pid_start"].is_number_unsigned())) {
    return false;
  }
  if (has("cause") && !(record["cause"].is_string() && !record["cause"].get<std::string>().empty())) return false;
  if (step != "done" && (has("ok") || has("restarted_pid"))) return false;
  if (has("ok") && !record["ok"].is_boolean()) return false;
  if (has("restarted_pid") &&
      !(signedInteger(record["restarted_pid"]) && record["restarted_pid"].get<std::int64_t>() > 0)) {
    return false;
  }
  return true;
}

constexpr std::size_t kMaxRecordBytes = 65536;

const updater::job& work() {
  static const updater::job job = [] {
    updater::job made;
    made.Candidate = "/Applications/.Quintark.next-0123456789abcdef0123456789abcdef.app";
    made.Release.Version = "1.4.0";
    made.Folder = std::make_shared<const base::UniqueFd>(
        ::open(quintark::fuzz::sandbox().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!made.Folder->valid()) std::abort();
    return made;
  }();
  return job;
}

bool modelMatches(std::string_view text) {
  if (text.size() > kMaxRecordBytes) return false;
  const quintark::fuzz::ModelDocument document = quintark::fuzz::modelParse(text);
  if (!document.valid() || document.repeatedKey || !document.tree.is_object()) return false;
  std::string candidate, version;
  for (const auto& [field, out] : {std::pair{"candidate", &candidate}, std::pair{"version", &version}}) {
    const quintark::fuzz::FieldLookup lookup = quintark::fuzz::lookupField(document.tree, field);
    if (lookup.ambiguous || (lookup.value && !quintark::fuzz::modelString(*lookup.value, *out))) return false;
  }
  return candidate == work().Candidate && version == work().Release.Version;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quintark::fuzz;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!writeFile(sandbox() + "/prepared.json", text)) std::abort();
  FUZZ_CHECK(updater::preparedRecordMatches(work()) == modelMatches(text),
             "the prepared record matches exactly when it names this candidate and release");

  const std::string path = sandbox() + "/" + updater::kJournalName;
  if (!writeFile(path, text)) std::abort();
  const auto read = updater::readJournal(folder());
  const bool expected = modelAccepts(text);
  if (!read) {
    FUZZ_CHECK(read.error().code == updater::ErrorCode::journalDamaged, "a journal that cannot be read says so");
    FUZZ_CHECK(!expected, "a record the writer can write is read");
    return 0;
  }
  FUZZ_CHECK(read->has_value(), "a journal that is there is read");
  FUZZ_CHECK(expected, "only a record the writer can write is read");
  const updater::journalRecord& record = **read;
  FUZZ_CHECK(updater::writeJournal(folder(), sandbox(), record).has_value(), "an accepted record can be written");
  const auto again = updater::readJournal(folder());
  FUZZ_CHECK(again && *again && same(record, **again), "an accepted record reads back unchanged");
  return 0;
}
