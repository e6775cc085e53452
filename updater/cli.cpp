#include "updater/cli.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "updater/install/apply.h"
#include "updater/install/install_lock.h"
#include "updater/install/job.h"
#include "updater/install/job_files.h"
#include "updater/system/interrupt.h"
#include "updater/system/json_output.h"
#include "updater/system/notify.h"
#include "updater/system/paths.h"
#include "updater/install/prepare.h"
#include "updater/install/result.h"

namespace updater {

std::optional<Invocation> parseInvocation(const std::vector<std::string>& arguments) {
  const bool quiet = arguments.size() == 3 && arguments[2] == "--quiet";
  if (arguments.size() != 2 && !quiet) return std::nullopt;
  if (arguments[1] == "--quiet") return std::nullopt;
  if (arguments[0] == "--prepare") return Invocation{Mode::prepare, arguments[1], quiet};
  if (arguments[0] == "--apply") return Invocation{Mode::apply, arguments[1], quiet};
  return std::nullopt;
}

namespace {

// The caller may have stopped reading (it is often the application that is
// quitting): a write into a pipe nobody reads must fail, not end the run
// before its exit status and the failure alert. SIGPIPE is ignored only for
// the write, so the programs started afterwards get the usual disposition.
void printLine(const std::string& text) {
  struct sigaction ignore {}, previous {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  const bool ignoring = ::sigaction(SIGPIPE, &ignore, &previous) == 0;
  const std::string line = text + "\n";
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(STDOUT_FILENO, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  if (ignoring) ::sigaction(SIGPIPE, &previous, nullptr);
}

}  // namespace

int runUpdater(const std::vector<std::string>& arguments) {
  if (arguments.size() == 1 && arguments[0] == "--version") {
    printLine(kUpdaterVersion);
    return 0;
  }
  const auto invocation = parseInvocation(arguments);
  if (!invocation) return 2;

  auto loaded = readJob(invocation->planPath);
  Result<> outcome;
  // One run per destination at a time, from its first check until its result
  // is out; a run that finds another under way touches nothing, not even
  // the result file, which is the other run's to write.
  Result<base::UniqueFd> lock = fail(ErrorCode::installRunning);
  if (loaded) {
    lock = lockInstallation(loaded->Plan.Destination);
    if (!lock) outcome = std::unexpected(lock.error());
  }
  if (loaded && lock) {
    // The bundle check runs a tool: one cut short by an interruption fails in
    // its own words, but the run ends as interrupted, with the plan loaded.
    if (auto bundles = checkJobBundles(*loaded); !bundles) {
      if (interrupted()) {
        outcome = fail(ErrorCode::interrupted);
      } else {
        loaded = std::unexpected(bundles.error());
      }
    }
  }
  if (!loaded) {
    outcome = std::unexpected(loaded.error());
  } else if (outcome) {
    outcome = invocation->mode == Mode::prepare ? prepare(*loaded) : apply(*loaded);
  }

  Json result = resultObject(outcome, loaded ? &*loaded : nullptr);
  if (loaded && lock && invocation->mode == Mode::apply) {
    // The attempt's earlier result is gone already: a caller that finds no
    // file is told so by the printed line, never by an older attempt's file.
    if (!writeJobFile(loaded->folder(), loaded->Directory, "result.json", result)) result["result_file"] = false;
  }
  printLine(serializeJson(result).value_or(R"({"ok":false})"));
  if (loaded && lock && invocation->mode == Mode::apply) finishAttempt(*loaded, outcome);

  if (outcome) return 0;
  if (invocation->mode == Mode::apply && !invocation->quiet) notifyError();
  return 1;
}

}  // namespace updater
