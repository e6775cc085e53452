#include "updater/install/recover.h"

#include <signal.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <optional>
#include <thread>

#include "updater/system/interrupt.h"
#include "updater/system/paths.h"
#include "updater/install/ready.h"

namespace updater {
namespace {

enum Place { destination, candidate, backup, nowhere };

struct Places {
  std::array<std::string, 3> paths;
  std::array<std::optional<BundleIdentity>, 3> found;

  explicit Places(const job& work) : paths{work.Plan.Destination, work.Candidate, work.Backup} {
    for (std::size_t i = 0; i < paths.size(); ++i) found[i] = identityAt(paths[i]);
  }
  Place of(const BundleIdentity& identity) const {
    for (std::size_t i = 0; i < found.size(); ++i) {
      if (found[i] == identity) return static_cast<Place>(i);
    }
    return nowhere;
  }
};

// Ends the new version the killed run started, if it still runs: the journal
// names it by identifier and start time, so a reused identifier is left alone.
// It is not this process's child; its exit is awaited, not reaped.
void stopRecordedProcess(const journalRecord& record) {
  if (record.Pid <= 0 || record.PidStart == 0) return;
  const auto pid = static_cast<pid_t>(record.Pid);
  if (os::processStartTime(pid) != record.PidStart) return;
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (os::processStartTime(pid) == record.PidStart && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

struct Bundle {
  BundleIdentity identity;
  Place target;
};

// Moves the bundles to their targets with the swap's own moves: a rename into
// a free name, or an exchange where two bundles must trade names (through the
// free third name where the file system cannot exchange).
Result<> settle(const job& work, const std::vector<Bundle>& bundles, const SwapSteps& steps) {
  for (int round = 0; round < 4; ++round) {
    const Places now(work);
    bool settled = true;
    for (const Bundle& bundle : bundles) {
      const Place at = now.of(bundle.identity);
      if (at == nowhere) return fail("Папки установки изменены; восстановить их нельзя");
      if (at == bundle.target) continue;
      settled = false;
      const std::string& from = now.paths[at];
      const std::string& to = now.paths[bundle.target];
      if (!now.found[bundle.target]) {
        if (auto moved = steps.rename(from, to); !moved) return moved;
        break;
      }
      const auto swapped = steps.exchange(from, to);
      if (!swapped) return std::unexpected(swapped.error());
      if (*swapped == os::Exchange::unsupported) {
        // The third name is free: two bundles, three names.
        std::size_t free = 0;
        while (free < now.found.size() && now.found[free]) ++free;
        if (free == now.found.size()) return fail("Папки установки изменены; восстановить их нельзя");
        if (auto moved = steps.rename(to, now.paths[free]); !moved) return moved;
      }
      break;
    }
    if (settled) return {};
  }
  return fail("Папки установки изменены; восстановить их нельзя");
}

}  // namespace

Result<> recoverInterrupted(const job& work, const journalRecord& record, const RestartFn& restart,
                            const SwapSteps& steps) {
  // What the killed run was writing is its own, and would block the result.
  for (const char* name : {"result.json.part", "journal.json.part"}) {
    ::unlink(joinPath({work.Directory, name}).c_str());
  }
  const Places found(work);
  const bool started = record.Step == "start" || record.Step == "wait";
  const bool keep = started && found.of(record.New) == destination &&
                    readyFileConfirms(readyFilePath(work), work.Release.Version);
  const std::string folder = dirName(work.Plan.Destination);
  if (keep) {
    std::vector<Bundle> bundles{{record.New, destination}};
    if (record.Previous) bundles.push_back({*record.Previous, backup});
    const auto settled = settle(work, bundles, steps);
    steps.syncFolder(folder);
    return settled;
  }

  stopRecordedProcess(record);
  journalRecord rollback = record;
  rollback.Step = "rollback";
  if (rollback.Cause.empty()) rollback.Cause = kInterruptedText;
  (void)steps.record(rollback);
  std::vector<Bundle> bundles{{record.New, candidate}};
  if (record.Previous) bundles.push_back({*record.Previous, destination});
  const auto settled = settle(work, bundles, steps);
  steps.syncFolder(folder);
  if (!settled) return std::unexpected(wrap("Предыдущая версия сохранена в " + work.Backup, settled.error()));
  rollback.Step = "restart";
  (void)steps.record(rollback);
  restart();
  return std::unexpected(wrap("Новая версия не запустилась; восстановлена предыдущая", Error{rollback.Cause}));
}

}  // namespace updater
