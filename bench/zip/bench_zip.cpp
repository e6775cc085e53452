// Extraction and comparison of an online archive against unzip on the same
// archive: about 20000 entries and 300 MB, mixed sizes, deflated and stored.
//
//   bench_zip                       generate, measure, print (the benchmark)
//   bench_zip --extract ARCHIVE JOB / --verify ARCHIVE CANDIDATE
//                                   one operation in a fresh process (used by the benchmark)
//
// Environment: QUINTARK_BENCH_ZIP_MB (300), QUINTARK_BENCH_ZIP_ENTRIES (20000),
// QUINTARK_BENCH_ZIP_RUNS (3), QUINTARK_BENCH_DIR (a new folder under the
// temporary folder, removed at the end).
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_archive.h"
#include "bench_process.h"
#include "updater/archive_zip.h"

namespace fs = std::filesystem;
using namespace zipbench;

namespace {

std::uint64_t setting(const char* name, std::uint64_t fallback) {
  const char* value = std::getenv(name);
  return value && *value ? std::strtoull(value, nullptr, 10) : fallback;
}

int runOne(const std::string& mode, const std::string& archive, const std::string& path) {
  const auto result = mode == "--extract" ? updater::extractOnlineZip(archive, path)
                                          : updater::verifyCandidateArchive(archive, path);
  std::printf("peak_kib=%ld\n", ownPeakKiB());
  if (!result) {
    std::printf("error: %s\n", result.error().text.c_str());
    return 1;
  }
  return 0;
}

long reportedPeak(const Run& run) {
  const auto at = run.output.find("peak_kib=");
  return at == std::string::npos ? -1 : std::stol(run.output.substr(at + 9));
}

struct Series {
  std::vector<double> seconds;
  long peakKiB = 0;
  long reportedKiB = -1;
  void add(const Run& run) {
    seconds.push_back(run.seconds);
    peakKiB = std::max(peakKiB, run.peakKiB);
    reportedKiB = std::max(reportedKiB, reportedPeak(run));
  }
  double median() const {
    auto sorted = seconds;
    std::sort(sorted.begin(), sorted.end());
    return sorted.empty() ? 0 : sorted[sorted.size() / 2];
  }
};

bool require(const Run& run, const char* what) {
  if (run.ok) return true;
  std::fprintf(stderr, "%s failed:\n%s\n", what, run.output.c_str());
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && (std::string(argv[1]) == "--extract" || std::string(argv[1]) == "--verify"))
    return runOne(argv[1], argv[2], argv[3]);
  if (argc != 1) {
    std::fprintf(stderr, "usage: bench_zip | bench_zip --extract ARCHIVE JOB | bench_zip --verify ARCHIVE CANDIDATE\n");
    return 2;
  }

  char self[PATH_MAX];
  const ssize_t selfLength = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (selfLength <= 0) return 1;
  self[selfLength] = '\0';

  const ArchiveShape shape{setting("QUINTARK_BENCH_ZIP_ENTRIES", 20000), setting("QUINTARK_BENCH_ZIP_MB", 300) << 20};
  const int runs = static_cast<int>(std::max<std::uint64_t>(1, setting("QUINTARK_BENCH_ZIP_RUNS", 3)));
  const bool ownFolder = !std::getenv("QUINTARK_BENCH_DIR");
  std::string workPattern = ownFolder ? (fs::temp_directory_path() / "bench-zip-XXXXXX").string()
                                      : std::string(std::getenv("QUINTARK_BENCH_DIR"));
  if (ownFolder && !::mkdtemp(workPattern.data())) return 1;
  const fs::path work = fs::canonical(workPattern);
  const std::string archive = (work / "Quintark-online.zip").string();

  // Generate in a child, so that this process stays small for the measured ones.
  std::fflush(stdout);
  const pid_t generator = ::fork();
  if (generator == 0) {
    const auto summary = writeArchive(archive, shape);
    std::printf("archive: %llu entries (%llu folders, %llu files: %llu deflated, %llu stored; %llu links), "
                "%.1f MB of data, %.1f MB on disk\n",
                static_cast<unsigned long long>(summary.folders + summary.files + summary.links),
                static_cast<unsigned long long>(summary.folders), static_cast<unsigned long long>(summary.files),
                static_cast<unsigned long long>(summary.deflated), static_cast<unsigned long long>(summary.stored),
                static_cast<unsigned long long>(summary.links), summary.bytes / 1048576.0,
                summary.archiveSize / 1048576.0);
    std::fflush(stdout);
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(generator, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return 1;

  Series extract, unzipExtract, verify, unzipTest;
  bool ok = true;
  for (int run = 0; run < runs && ok; ++run) {
    const fs::path job = work / ("update-" + std::to_string(run));
    const fs::path unzipped = work / ("unzip-" + std::to_string(run));
    fs::create_directory(job);
    // Alternate which side goes first; flush earlier writes so they do not land
    // in the next measurement.
    auto ours = [&] {
      ::sync();
      const Run r = measure({self, "--extract", archive, job.string()});
      ok = ok && require(r, "extractOnlineZip");
      extract.add(r);
    };
    auto theirs = [&] {
      ::sync();
      const Run r = measure({"unzip", "-q", "-o", archive, "-d", unzipped.string()});
      ok = ok && require(r, "unzip -q");
      unzipExtract.add(r);
    };
    if (run % 2 == 0) ours(), theirs(); else theirs(), ours();
    if (!ok) break;

    auto ourCheck = [&] {
      ::sync();
      const Run r = measure({self, "--verify", archive, (job / "online" / "Quintark.app").string()});
      ok = ok && require(r, "verifyCandidateArchive");
      verify.add(r);
    };
    auto theirCheck = [&] {
      ::sync();
      const Run r = measure({"unzip", "-t", "-q", archive});
      ok = ok && require(r, "unzip -t");
      unzipTest.add(r);
    };
    if (run % 2 == 0) ourCheck(), theirCheck(); else theirCheck(), ourCheck();
    fs::remove_all(job);
    fs::remove_all(unzipped);
  }
  if (ownFolder) fs::remove_all(work);
  if (!ok) return 1;

  const double extractRatio = extract.median() / unzipExtract.median();
  const double verifyRatio = verify.median() / unzipTest.median();
  const double goalMiB = 64;
  std::printf("median of %d runs (wall time; peak resident set of the process)\n", runs);
  std::printf("  extractOnlineZip        %7.3f s  %6.1f MiB (own VmHWM %.1f MiB)\n", extract.median(),
              extract.peakKiB / 1024.0, extract.reportedKiB / 1024.0);
  std::printf("  unzip -q                %7.3f s  %6.1f MiB\n", unzipExtract.median(), unzipExtract.peakKiB / 1024.0);
  std::printf("  verifyCandidateArchive  %7.3f s  %6.1f MiB (own VmHWM %.1f MiB)\n", verify.median(),
              verify.peakKiB / 1024.0, verify.reportedKiB / 1024.0);
  std::printf("  unzip -t                %7.3f s  %6.1f MiB\n", unzipTest.median(), unzipTest.peakKiB / 1024.0);
  std::printf("extract / unzip -q   = %.2fx (goal <= 1.3x) %s\n", extractRatio, extractRatio <= 1.3 ? "met" : "MISSED");
  std::printf("verify  / unzip -t   = %.2fx (goal <= 2x)   %s\n", verifyRatio, verifyRatio <= 2.0 ? "met" : "MISSED");
  const double peak = std::max(extract.peakKiB, verify.peakKiB) / 1024.0;
  std::printf("peak memory          = %.1f MiB (goal <= %.0f MiB) %s\n", peak, goalMiB, peak <= goalMiB ? "met" : "MISSED");
  return 0;
}
