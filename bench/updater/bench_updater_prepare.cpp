// "--prepare" of a 1 GB online release on the real updater (the test build,
// with the stand-in macOS tools) against what the same work costs done by
// hand: "openssl dgst -sha256" of the archive, "unzip -q" of it and "cp -a" of
// the bundle, in one shell. Two releases: the large file deflated
// (compressible text) and stored (random bytes). Rounds alternate which side
// goes first; before each side earlier writes are flushed, so that they do
// not land in the measurement. Everything lives in one temporary folder
// (about 5 GiB at the peak), removed at the end.
//
// With QUINTARK_BENCH_UPDATER_BEFORE naming another updater build (an
// earlier one, say), that one runs as a third side in the same rounds.
//
//   bench_updater_prepare   (QUINTARK_BENCH_ROUNDS, at least 5;
//                            QUINTARK_BENCH_PREPARE_MB, default 1000:
//                            the artifact may be at most 1 GiB;
//                            QUINTARK_BENCH_PREPARE_SHAPES, a subset of
//                            "deflated,stored")
//
// Goals: deflated at most 1.1 times the tools' time, stored at most 0.9 times.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench/common/judge.h"
#include "tests/updater/support/fake_bundle.h"
#include "tests/updater/support/files.h"
#include "tests/updater/support/run_program.h"
#include "tests/updater/support/signed_release.h"

namespace fs = std::filesystem;
using namespace updater::testing;

namespace {

double secondsOf(const std::vector<std::string>& argv, std::string* output = nullptr) {
  const auto begun = std::chrono::steady_clock::now();
  const ProgramRun run = runProgram(argv);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
  if (run.exitStatus != 0) {
    std::fprintf(stderr, "%s failed: %s %s\n", argv[0].c_str(), run.out.c_str(), run.err.c_str());
    return -1;
  }
  if (output) *output = run.out;
  return seconds;
}

// `megabytes` of text that deflates well, or of random bytes that do not.
void writeLargeFile(const std::string& path, std::uint64_t megabytes, bool compressible) {
  static const char* const words[] = {"update ", "bundle ", "Quintark ", "firmware ", "device ",  "restore ",
                                      "backup ", "engine ", "session ",  "library ",  "resource\n", "0x1f2e3d "};
  std::ofstream out(path, std::ios::binary);
  std::string block(1 << 20, '\0');
  std::uint64_t state = 0x9e3779b97f4a7c15ull;
  for (std::uint64_t m = 0; m < megabytes; ++m) {
    std::size_t i = 0;
    while (i < block.size()) {
      state ^= state << 13, state ^= state >> 7, state ^= state << 17;
      if (compressible) {
        const std::string_view word = words[state % 12];
        const std::size_t n = std::min(word.size(), block.size() - i);
        block.replace(i, n, word.substr(0, n));
        i += n;
      } else {
        for (int b = 0; b < 8 && i < block.size(); ++b) block[i++] = static_cast<char>(state >> (8 * b));
      }
    }
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
}

struct Shape {
  const char* title;
  bool deflated;
  double goal;
};

bool measureShape(const Shape& shape, std::uint64_t megabytes, int rounds, bench::Verdicts& verdicts) {
  ReleaseScenario scenario;
  const std::string root = scenario.root();
  const std::string source = root + "/archive-source";
  makeFakeApp(source + "/Quintark.app", FakeApp{}, root + "/launches.log");
  writeLargeFile(source + "/Quintark.app/Contents/Resources/payload.bin", megabytes, shape.deflated);
  signBundle(source + "/Quintark.app");
  const std::string archive = root + "/Downloads/Quintark-1.4.0-macOS-x86_64-online.zip";
  fs::create_directories(root + "/Downloads");
  const char* level = shape.deflated ? "-6" : "-0";
  if (secondsOf({"/bin/sh", "-c", "cd \"$0\" && zip -qry " + std::string(level) + " \"$1\" Quintark.app", source,
                 archive}) < 0)
    return false;
  fs::remove_all(source);
  std::string digest;
  if (secondsOf({"/bin/sh", "-c", "sha256sum \"$0\" | cut -d' ' -f1", archive}, &digest) < 0) return false;
  digest.resize(64);
  scenario.artifact = archive;
  scenario.description["platforms"]["macos-x64"] = {
      {"url", releaseUrl("Quintark", "1.4.0", "macOS-x86_64-online.zip")},
      {"sha256", digest},
      {"size", static_cast<std::int64_t>(fs::file_size(archive))}};
  scenario.plan["artifact"] = archive;
  scenario.writePlan();

  const std::string byHand = root + "/by-hand";
  const auto clearJob = [&] {
    for (const auto& entry : fs::directory_iterator(scenario.jobDirectory)) {
      if (entry.path().filename() != "plan.json") fs::remove_all(entry.path());
    }
    fs::remove_all(scenario.candidate);
  };
  const char* beforeSetting = std::getenv("QUINTARK_BENCH_UPDATER_BEFORE");
  const std::string before = beforeSetting ? beforeSetting : "";
  std::vector<double> updater, tools, earlier;
  const auto prepareWith = [&](const std::string& program, std::vector<double>& times) {
    return [&, program] {
      clearJob();
      ::sync();
      const double s = secondsOf({program, "--prepare", scenario.planPath, "--quiet"});
      times.push_back(s);
      return s > 0;
    };
  };
  std::vector<std::function<bool()>> sides{
      prepareWith(UPDATER_FOR_BENCH, updater),
      [&] {
        fs::remove_all(byHand);
        fs::create_directories(byHand + "/app");
        ::sync();
        const double s = secondsOf({"/bin/sh", "-c",
                                    "openssl dgst -sha256 \"$0\" >/dev/null && unzip -q \"$0\" -d \"$1/unzipped\" && "
                                    "cp -a \"$1/unzipped/Quintark.app\" \"$1/app/\"",
                                    archive, byHand});
        tools.push_back(s);
        return s > 0;
      },
  };
  if (!before.empty()) sides.push_back(prepareWith(before, earlier));
  const bool ran = bench::alternate(rounds, sides);
  clearJob();
  fs::remove_all(byHand);
  if (!ran) return false;
  std::printf("%s (%llu MiB, archive %.0f MiB): median of %d rounds\n", shape.title,
              static_cast<unsigned long long>(megabytes), static_cast<double>(fs::file_size(archive)) / 1048576.0,
              rounds);
  std::printf("  updater --prepare                        %8.3f s\n", bench::median(updater));
  std::printf("  openssl dgst + unzip -q + cp -a          %8.3f s\n", bench::median(tools));
  if (!earlier.empty()) {
    std::printf("  the other updater --prepare              %8.3f s  (%.3fx the tools)\n", bench::median(earlier),
                bench::median(earlier) / bench::median(tools));
  }
  verdicts.atMost(std::string(shape.title) + ": --prepare / (openssl dgst + unzip -q + cp -a)",
                  bench::median(updater) / bench::median(tools), shape.goal);
  return true;
}

}  // namespace

int main() {
  const int rounds = bench::roundsFromEnvironment(5);
  const char* size = std::getenv("QUINTARK_BENCH_PREPARE_MB");
  const std::uint64_t megabytes = size && *size ? std::strtoull(size, nullptr, 10) : 1000;
  bench::Verdicts verdicts;
  const char* shapesSetting = std::getenv("QUINTARK_BENCH_PREPARE_SHAPES");
  const std::string shapes = shapesSetting && *shapesSetting ? shapesSetting : "deflated,stored";
  for (const Shape& shape : {Shape{"deflated", true, 1.1}, Shape{"stored", false, 0.9}}) {
    if (shapes.find(shape.title) == std::string::npos) continue;
    if (!measureShape(shape, megabytes, rounds, verdicts)) return 1;
  }
  verdicts.summary();
  return 0;
}
