#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

#include "updater/install/bundle_identity.h"
#include "updater/system/error.h"

namespace updater {

// What "--apply" is about to do, recorded in the job directory before each
// step that moves a bundle or starts the new version, and once more when the
// attempt has ended. A run that is killed (or loses power) leaves an
// unfinished record for the next "--apply" of the job to recover from.
struct journalRecord {
  // Each "--apply" that may move bundles is an attempt of its own, numbered
  // from 1; a recovery finishes the attempt its journal names.
  std::int64_t Attempt = 1;
  // "install"  about to swap the candidate in; the new version's process
  //            (`Pid`, `PidStart`) exists, held back until the swap is done,
  //            then runs and is waited for
  // "rollback" the start failed (`Cause`); about to stop it and move the bundles back
  // "restart"  moved back; about to restart the previous version (never twice)
  // "done"     the attempt ended (`Ok`, `RestartedPid`); its result is written
  std::string Step;
  BundleIdentity New;                      // the new bundle
  std::optional<BundleIdentity> Previous;  // the installed bundle; none for a first installation
  std::int64_t Pid = 0;                    // the new version's process, once there is one
  std::uint64_t PidStart = 0;              // its start time, so a reused identifier is never taken for it
  std::string Cause;                       // why the start failed
  bool Ok = false;                         // "done": the attempt succeeded
  std::int64_t RestartedPid = 0;           // "done": the restart after a rollback
};

inline constexpr const char* kJournalName = "journal.json";

// Whether the record is the end of its attempt.
inline bool finished(const journalRecord& record) { return record.Step == "done"; }

// Writes the record atomically into the job folder held open as `jobFolder`
// (its path `directory`, for error texts) and makes its name durable. A
// ".part" left there by a killed run is removed first.
Result<> writeJournal(int jobFolder, const std::string& directory, const journalRecord& record);

// The journal of the job folder: nothing when there is none; an error when
// one is there but cannot be read.
Result<std::optional<journalRecord>> readJournal(int jobFolder);

}  // namespace updater
