#include "updater/install/prepare.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "updater/release/artifact.h"
#include "updater/install/candidate.h"
#include "updater/install/job_files.h"
#include "updater/install/mount.h"
#include "updater/system/interrupt.h"
#include "updater/system/json_output.h"
#include "updater/system/os.h"
#include "updater/system/small_file.h"
#include "updater/system/tree.h"
#include "updater/system/paths.h"
#include "updater/install/stage.h"

namespace updater {
namespace {

// The candidate is ours to remove even where its folders deny us writing
// (the release's own modes): the next "--prepare" must find the place empty.
void removeCandidate(const std::string& path) { (void)removeTree(path); }

bool absent(const std::string& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) != 0 && errno == ENOENT;
}

constexpr std::size_t kMaxPreparedRecordBytes = 65536;

}  // namespace

bool preparedRecordMatches(const job& work) {
  const auto text = readSmallRegularFileAt(work.folder(), "prepared.json", kMaxPreparedRecordBytes);
  const auto document = text ? parseJson(*text) : std::nullopt;
  std::string candidate, version;
  return document && decodeObject(*document, {{"candidate", into(candidate)}, {"version", into(version)}}) &&
         candidate == work.Candidate && version == work.Release.Version;
}

Result<> prepare(const job& work) {
  detachLeftMount(work);
  if (auto verified = verifyFile(work.Plan.Artifact, work.File.URL, work.File.SHA256, work.File.Size); !verified) {
    return verified;
  }
  if (interrupted()) return fail(ErrorCode::interrupted);
  // Anything already there (or a place that cannot be examined) may be
  // someone else's: never staged over, never removed.
  if (!absent(work.Candidate)) return fail(ErrorCode::candidateExists);

  // An interruption (SIGTERM, SIGINT, SIGHUP) ends the run like a failure of
  // the step it cut short, and wins over that step's own error.
  auto staged = stage(work);
  if (!staged || interrupted()) {
    removeCandidate(work.Candidate);
    if (interrupted()) return fail(ErrorCode::interrupted);
    return std::unexpected(staged.error());
  }
  // The extraction's own record: the archive is decompressed once.
  if (auto valid = validateCandidate(work, *staged ? &**staged : nullptr); !valid || interrupted()) {
    removeCandidate(work.Candidate);
    return interrupted() ? fail(ErrorCode::interrupted) : valid;
  }
  // The copy's data and names reach the disk before anything records the
  // candidate as ready: an install swapped in after a power cut must not be
  // an application of empty files.
  if (auto flushed = os::flushTree(work.Candidate); !flushed) {
    removeCandidate(work.Candidate);
    return flushed;
  }
  // A candidate without its record is one the caller cannot use and a retry
  // would stop at: a failed or interrupted prepare leaves none.
  auto written = writeJobFile(work.folder(), work.Directory, "prepared.json",
                              Json{{"candidate", work.Candidate}, {"version", work.Release.Version}});
  if (interrupted()) {
    if (written) ::unlinkat(work.folder(), "prepared.json", 0);
    removeCandidate(work.Candidate);
    return fail(ErrorCode::interrupted);
  }
  if (!written) removeCandidate(work.Candidate);
  return written;
}

}  // namespace updater
