#include "updater/prepare.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "updater/artifact.h"
#include "updater/candidate.h"
#include "updater/json_output.h"
#include "updater/paths.h"
#include "updater/stage.h"

namespace updater {
namespace {

void removeTree(const std::string& path) {
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

bool absent(const std::string& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) != 0 && errno == ENOENT;
}

}  // namespace

Result<> prepare(const job& work) {
  if (auto verified = verifyFile(work.Plan.Artifact, work.File.URL, work.File.SHA256, work.File.Size); !verified) {
    return verified;
  }
  // Anything already there (or a place that cannot be examined) may be
  // someone else's: never staged over, never removed.
  if (!absent(work.Candidate)) return fail("Подготовленная версия уже существует; повторите установку");

  if (auto staged = stage(work); !staged) {
    removeTree(work.Candidate);
    return staged;
  }
  if (auto valid = validateCandidate(work); !valid) {
    removeTree(work.Candidate);
    return valid;
  }
  // A candidate without its record is one the caller cannot use and a retry
  // would stop at: a failed prepare leaves none.
  auto recorded = writeJSON(joinPath({work.Directory, "prepared.json"}),
                            Json{{"candidate", work.Candidate}, {"version", work.Release.Version}});
  if (!recorded) removeTree(work.Candidate);
  return recorded;
}

}  // namespace updater
