// The online archive's extraction and the staged tree's check against unzip and
// plain reads, in three shapes, side by side in one run:
//   many small files  a release-like archive: 20000 entries, 300 MB, mostly
//                     small files, some medium, a few large, deflated and stored;
//   a few large files 6 files of 128 MiB, deflated text and stored bytes alternating;
//   one stored 1 GiB  a single 1 GiB file stored as is.
// Goals: extraction <= 1.3x "unzip -q" and the check <= 1.0x "unzip -t" on many
// small files; extraction <= 1.3x "unzip -q" and the check <= 1.2x "unzip -t" on
// a few large files; on the 1 GiB stored file the check <= 1.2x reading both
// sides (archive and staged file) once; peak memory <= 64 MiB throughout.
// Every measured operation runs as its own process; each round alternates
// which side goes first, and the median of the rounds counts.
//
//   bench_zip                          generate, measure, print (the benchmark)
//   bench_zip --extract ARCHIVE JOB / --verify ARCHIVE CANDIDATE / --read-both FILE FILE
//                                      one operation in a fresh process (used by the benchmark)
//
// Environment: QUINTARK_BENCH_ZIP_MB (300) and QUINTARK_BENCH_ZIP_ENTRIES (20000)
// for the first shape, QUINTARK_BENCH_ROUNDS (5, at least 5), QUINTARK_BENCH_ZIP_SHAPES
// (a subset of "small,large,gib"), QUINTARK_BENCH_DIR (a new folder under the
// temporary folder, removed at the end).
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench/common/judge.h"
#include "bench_archive.h"
#include "bench_process.h"
#include "updater/archive/zip.h"
#include "updater/system/error.h"

#include <zip.h>

namespace fs = std::filesystem;
using namespace zipbench;

namespace {

std::uint64_t setting(const char* name, std::uint64_t fallback) {
  const char* value = std::getenv(name);
  return value && *value ? std::strtoull(value, nullptr, 10) : fallback;
}

// Reads each file once, start to end, through one 256 KiB buffer.
int readBoth(const char* first, const char* second) {
  std::vector<char> buffer(256 * 1024);
  for (const char* path : {first, second}) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 1;
    while (::read(fd, buffer.data(), buffer.size()) > 0) {
    }
    ::close(fd);
  }
  return 0;
}

// What opening an archive cost before its declared count was read first:
// the zip library's parse of the whole directory, and every name.
int openOnly(const std::string& archive) {
  int error = 0;
  zip_t* zip = zip_open(archive.c_str(), ZIP_RDONLY, &error);
  if (!zip) return 1;
  std::vector<std::string> names;
  for (zip_int64_t i = 0, count = zip_get_num_entries(zip, 0); i < count; ++i) {
    const char* name = zip_get_name(zip, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    names.emplace_back(name ? name : "");
  }
  zip_discard(zip);
  std::printf("peak_kib=%ld\n", ownPeakKiB());
  return names.empty() ? 1 : 0;
}

int runOne(const std::string& mode, const std::string& first, const std::string& second) {
  if (mode == "--read-both") return readBoth(first.c_str(), second.c_str());
  if (mode == "--open-only") return openOnly(first);
  if (mode == "--refuse") {
    // Succeeds only when the archive is refused for its entry count.
    const auto result = updater::extractOnlineZip(first, second);
    std::printf("peak_kib=%ld\n", ownPeakKiB());
    return !result && result.error().code == updater::ErrorCode::tooManyFiles ? 0 : 1;
  }
  if (mode == "--prepare-archive") {
    // The archive's part of "--prepare": the extraction, then the proof of the
    // extracted tree against its record (the tool runs are other processes).
    auto extracted = updater::extractOnlineZip(first, second);
    const auto result = extracted ? updater::verifyCandidateExtracted(*extracted, second + "/online/Quintark.app")
                                  : updater::Result<>(std::unexpected(extracted.error()));
    std::printf("peak_kib=%ld\n", ownPeakKiB());
    if (!result) std::printf("error: %s\n", result.error().text().c_str());
    return result ? 0 : 1;
  }
  updater::Result<> result;
  if (mode == "--extract") {
    if (auto extracted = updater::extractOnlineZip(first, second); !extracted) result = std::unexpected(extracted.error());
  } else {
    result = updater::verifyCandidateArchive(first, second);
  }
  std::printf("peak_kib=%ld\n", ownPeakKiB());
  if (!result) {
    std::printf("error: %s\n", result.error().text().c_str());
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
  void add(const Run& run) {
    seconds.push_back(run.seconds);
    peakKiB = std::max({peakKiB, run.peakKiB, reportedPeak(run)});
  }
  double median() const { return bench::median(seconds); }
};

std::string self;
int rounds = 5;
bench::Verdicts verdicts;
long peakKiB = 0;

// One measured side: runs `argv` after flushing earlier writes, so that they
// do not land in this measurement.
std::function<bool()> side(Series& series, std::function<std::vector<std::string>()> argv,
                           std::function<void()> after = {}) {
  return [&series, argv = std::move(argv), after = std::move(after)] {
    const std::vector<std::string> args = argv();
    ::sync();
    const Run run = measure(args);
    if (!run.ok) {
      std::fprintf(stderr, "%s %s failed:\n%s\n", args[0].c_str(), args[1].c_str(), run.output.c_str());
      return false;
    }
    series.add(run);
    if (after) after();
    return true;
  };
}

void line(const char* what, const Series& series) {
  std::printf("  %-24s %8.3f s  peak %6.1f MiB\n", what, series.median(), series.peakKiB / 1024.0);
}

// Extraction against "unzip -q", then the check against "unzip -t", each in alternating rounds.
bool extractAndCheck(const fs::path& work, const std::string& archive, const char* shape, double checkGoal) {
  Series extract, unzipExtract, verify, unzipTest;
  const fs::path job = work / "update-job";
  const fs::path unzipped = work / "unzipped";
  const bool ran = bench::alternate(rounds, {
      side(extract, [&] {
        fs::remove_all(job);
        fs::create_directory(job);
        return std::vector<std::string>{self, "--extract", archive, job.string()};
      }),
      side(unzipExtract, [&] {
        fs::remove_all(unzipped);
        return std::vector<std::string>{"unzip", "-q", "-o", archive, "-d", unzipped.string()};
      }),
  });
  if (!ran) return false;
  // The check needs a staged tree: the last extraction's.
  const bool checked = bench::alternate(rounds, {
      side(verify, [&] {
        return std::vector<std::string>{self, "--verify", archive, (job / "online" / "Quintark.app").string()};
      }),
      side(unzipTest, [&] { return std::vector<std::string>{"unzip", "-t", "-q", archive}; }),
  });
  fs::remove_all(job);
  fs::remove_all(unzipped);
  if (!checked) return false;
  std::printf("%s: median of %d rounds\n", shape, rounds);
  line("extractOnlineZip", extract);
  line("unzip -q", unzipExtract);
  line("verifyCandidateArchive", verify);
  line("unzip -t", unzipTest);
  verdicts.atMost(std::string(shape) + ": extraction / unzip -q", extract.median() / unzipExtract.median(), 1.3);
  verdicts.atMost(std::string(shape) + ": check / unzip -t", verify.median() / unzipTest.median(), checkGoal);
  peakKiB = std::max({peakKiB, extract.peakKiB, verify.peakKiB});
  return true;
}

// The check of one large stored file against reading both sides once.
bool checkAgainstReads(const fs::path& work, const std::string& archive, const char* shape) {
  const fs::path job = work / "update-job";
  fs::create_directory(job);
  Series extract, verify, reads, unzipTest;
  if (!side(extract, [&] { return std::vector<std::string>{self, "--extract", archive, job.string()}; })())
    return false;
  const fs::path app = job / "online" / "Quintark.app";
  const fs::path staged = app / "Contents/Resources/large0";
  const bool ran = bench::alternate(rounds, {
      side(verify, [&] { return std::vector<std::string>{self, "--verify", archive, app.string()}; }),
      side(reads, [&] { return std::vector<std::string>{self, "--read-both", archive, staged.string()}; }),
      side(unzipTest, [&] { return std::vector<std::string>{"unzip", "-t", "-q", archive}; }),
  });
  fs::remove_all(job);
  if (!ran) return false;
  std::printf("%s: median of %d rounds (files cached)\n", shape, rounds);
  line("verifyCandidateArchive", verify);
  line("read both sides once", reads);
  line("unzip -t", unzipTest);
  verdicts.atMost(std::string(shape) + ": check / reading both sides", verify.median() / reads.median(), 1.2);
  peakKiB = std::max({peakKiB, extract.peakKiB, verify.peakKiB});
  return true;
}

bool generate(const std::function<ArchiveSummary()>& write);

// A million-entry archive refused against the zip library's bare parse of it
// (the first step of an extraction before the declared count was read).
bool refuseMillion(const fs::path& work) {
  const std::string archive = (work / "million.zip").string();
  const fs::path job = work / "update-job";
  Series refuse, parse;
  const bool ran = bench::alternate(rounds, {
      side(refuse, [&] {
        fs::remove_all(job);
        fs::create_directory(job);
        return std::vector<std::string>{self, "--refuse", archive, job.string()};
      }),
      side(parse, [&] { return std::vector<std::string>{self, "--open-only", archive, archive}; }),
  });
  fs::remove_all(job);
  fs::remove(archive);
  if (!ran) return false;
  std::printf("a million entries: median of %d rounds\n", rounds);
  line("refused (extractOnlineZip)", refuse);
  line("zip_open + names (before)", parse);
  verdicts.atMost("a million entries: refusal time", refuse.median(), 0.1, " s");
  verdicts.atMost("a million entries: refusal peak memory", refuse.peakKiB / 1024.0, 20, " MiB");
  return true;
}

// The archive's part of "--prepare" at 1k, 10k and 50k entries of small
// files: its peak memory should not grow with the entries.
bool peakByEntries(const fs::path& work, const std::string& archive) {
  const fs::path job = work / "update-job";
  std::vector<std::pair<std::uint64_t, long>> peaks;
  for (const std::uint64_t entries : {1000ull, 10000ull, 50000ull}) {
    if (!generate([&] { return writeArchive(archive, ArchiveShape{entries, entries * 2048}); })) return false;
    Series prepare;
    const bool ran = bench::alternate(rounds, {side(prepare, [&] {
      fs::remove_all(job);
      fs::create_directory(job);
      return std::vector<std::string>{self, "--prepare-archive", archive, job.string()};
    })});
    fs::remove_all(job);
    if (!ran) return false;
    std::printf("  %6llu entries: extraction and proof %8.3f s  peak %6.1f MiB\n",
                static_cast<unsigned long long>(entries), prepare.median(), prepare.peakKiB / 1024.0);
    peaks.emplace_back(entries, prepare.peakKiB);
  }
  verdicts.atMost("archive part of --prepare: peak at 50k / at 1k entries",
                  static_cast<double>(peaks.back().second) / static_cast<double>(peaks.front().second), 1.2);
  return true;
}

// Generates in a child, so that this process stays small for the measured ones.
bool generate(const std::function<ArchiveSummary()>& write) {
  std::fflush(stdout);
  const pid_t generator = ::fork();
  if (generator == 0) {
    const auto summary = write();
    std::printf("archive: %llu folders, %llu files (%llu deflated, %llu stored), %llu links; "
                "%.1f MB of data, %.1f MB on disk\n",
                static_cast<unsigned long long>(summary.folders), static_cast<unsigned long long>(summary.files),
                static_cast<unsigned long long>(summary.deflated), static_cast<unsigned long long>(summary.stored),
                static_cast<unsigned long long>(summary.links), summary.bytes / 1048576.0,
                summary.archiveSize / 1048576.0);
    std::fflush(stdout);
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(generator, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && (std::string(argv[1]) == "--extract" || std::string(argv[1]) == "--verify" ||
                    std::string(argv[1]) == "--read-both" || std::string(argv[1]) == "--open-only" ||
                    std::string(argv[1]) == "--refuse" || std::string(argv[1]) == "--prepare-archive"))
    return runOne(argv[1], argv[2], argv[3]);
  if (argc != 1) {
    std::fprintf(stderr, "usage: bench_zip | bench_zip --extract ARCHIVE JOB | bench_zip --verify ARCHIVE CANDIDATE"
                         " | bench_zip --read-both FILE FILE\n");
    return 2;
  }
  self = fs::read_symlink("/proc/self/exe").string();
  rounds = bench::roundsFromEnvironment(5);
  const char* shapesSetting = std::getenv("QUINTARK_BENCH_ZIP_SHAPES");
  const std::string shapes =
      shapesSetting && *shapesSetting ? shapesSetting : "small,large,gib,million,entries";

  const char* folderSetting = std::getenv("QUINTARK_BENCH_DIR");
  const bool ownFolder = !folderSetting || !*folderSetting;
  std::string workPattern = ownFolder ? (fs::temp_directory_path() / "bench-zip-XXXXXX").string()
                                      : std::string(folderSetting);
  if (ownFolder && !::mkdtemp(workPattern.data())) return 1;
  const fs::path work = fs::canonical(workPattern);
  const std::string archive = (work / "Quintark-online.zip").string();

  bool ok = true;
  if (ok && shapes.find("small") != std::string::npos) {
    const ArchiveShape shape{setting("QUINTARK_BENCH_ZIP_ENTRIES", 20000), setting("QUINTARK_BENCH_ZIP_MB", 300) << 20};
    ok = generate([&] { return writeArchive(archive, shape); }) &&
         extractAndCheck(work, archive, "many small files", 1.0);
  }
  if (ok && shapes.find("large") != std::string::npos) {
    ok = generate([&] { return writeLargeFilesArchive(archive, 6, 128ull << 20, false); }) &&
         extractAndCheck(work, archive, "a few large files", 1.2);
  }
  if (ok && shapes.find("gib") != std::string::npos) {
    ok = generate([&] { return writeLargeFilesArchive(archive, 1, 1ull << 30, true); }) &&
         checkAgainstReads(work, archive, "one stored 1 GiB file");
  }
  if (ok && shapes.find("million") != std::string::npos) {
    ok = generate([&] {
      writeManyEntriesArchive((work / "million.zip").string(), 1000000);
      return ArchiveSummary{0, 1000000, 0, 1000000, 0, 0, fs::file_size(work / "million.zip")};
    }) && refuseMillion(work);
  }
  if (ok && shapes.find("entries") != std::string::npos) ok = peakByEntries(work, archive);
  if (ownFolder) fs::remove_all(work);
  if (!ok) return 1;
  if (peakKiB > 0) verdicts.atMost("peak memory of extraction and check", peakKiB / 1024.0, 64, " MiB");
  verdicts.summary();
  return 0;
}
