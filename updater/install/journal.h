#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

#include "updater/system/error.h"

namespace updater {

// A bundle folder named for good: renames keep device and inode, so the
// journal can tell which version sits under which name after any move.
struct BundleIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const BundleIdentity&) const = default;
};

// The identity of the folder at `path` (not following a link); nothing when
// nothing is there.
std::optional<BundleIdentity> identityAt(const std::string& path);

// What "--apply" is about to do, recorded in the job directory before each
// step that moves a bundle or starts the new version. A run that is killed
// leaves it behind for the next "--apply" of the job to recover from.
struct journalRecord {
  // "install"  about to swap the candidate in
  // "start"    swapped; about to start the new version
  // "wait"     started (`Pid`, `PidStart`); waiting for its confirmation
  // "rollback" the start failed (`Cause`); about to stop it and move the bundles back
  // "restart"  moved back; about to restart the previous version
  std::string Step;
  BundleIdentity New;                      // the new bundle
  std::optional<BundleIdentity> Previous;  // the installed bundle; none for a first installation
  std::int64_t Pid = 0;                    // the started new version, once there is one
  std::uint64_t PidStart = 0;              // its start time, so a reused identifier is never taken for it
  std::string Cause;                       // why the start failed
};

inline constexpr const char* kJournalName = "journal.json";

// Writes the record atomically into the job directory and makes its name
// durable. A ".part" left there by a killed run of this job is removed first.
Result<> writeJournal(const std::string& jobDirectory, const journalRecord& record);

// The journal of the job directory: nothing when there is none; an error when
// one is there but cannot be read.
Result<std::optional<journalRecord>> readJournal(const std::string& jobDirectory);

}  // namespace updater
