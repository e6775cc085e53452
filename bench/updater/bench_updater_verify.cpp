// Measures the updater's artifact check (size, one streaming SHA-256 pass,
// kind test) on a 1 GiB disk image against "openssl dgst -sha256" on the same
// file, each run as its own process so that wall time and peak memory
// (ru_maxrss) are the process's own. Rounds alternate, the file is read once
// beforehand so both read from the page cache, and the median round counts.
//
//   bench_updater_verify [--size BYTES] [--rounds N]
//
// Goals: wall time at most 1.15 times openssl's; peak memory at most 16 MiB.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "updater/artifact.h"

extern char** environ;

namespace {

constexpr std::int64_t kDefaultSize = 1LL << 30;
const std::string kUrl = "https://releases.example.test/files/Quintark-1.4.0-macOS-x86_64.dmg";

struct Measured {
  double seconds = 0;
  double peakMiB = 0;
  int exitStatus = -1;
  std::string out;
};

// Runs argv to completion; wall time, the child's own peak memory, its output.
Measured measure(std::vector<std::string> argv) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) std::exit(1);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);

  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) {
    std::fprintf(stderr, "cannot start %s\n", args[0]);
    std::exit(1);
  }
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  Measured result;
  char buffer[4096];
  for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) result.out.append(buffer, n);
  ::close(pipeFds[0]);
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  result.peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on this system
  result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// A disk image of pseudo-random bytes with the trailer signature in place.
void writeArtifact(const std::string& path, std::int64_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) std::exit(1);
  std::vector<std::uint64_t> block(1 << 17);  // 1 MiB
  std::uint64_t state = 0x9E3779B97F4A7C15ULL;
  for (std::int64_t written = 0; written < size;) {
    for (auto& word : block) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      word = state;
    }
    const auto chunk = static_cast<std::size_t>(std::min<std::int64_t>(size - written, block.size() * 8));
    if (::write(fd, block.data(), chunk) != static_cast<ssize_t>(chunk)) std::exit(1);
    written += static_cast<std::int64_t>(chunk);
  }
  if (::pwrite(fd, "koly", 4, size - 512) != 4) std::exit(1);
  ::close(fd);
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

int childMain(char** argv) {
  const auto verified = updater::verifyFile(argv[2], kUrl, argv[3], std::stoll(argv[4]));
  if (!verified) {
    std::fprintf(stderr, "verifyFile: %s\n", verified.error().text.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--child") return childMain(argv);
  std::int64_t size = kDefaultSize;
  int rounds = 5;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::string(argv[i]) == "--size") size = std::stoll(argv[i + 1]);
    if (std::string(argv[i]) == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
  }

  char folder[] = "/tmp/bench-updater-verify-XXXXXX";
  if (::mkdtemp(folder) == nullptr) return 1;
  const std::string artifact = std::string(folder) + "/Quintark-1.4.0-macOS-x86_64.dmg";
  writeArtifact(artifact, size);

  // The first openssl run gives the expected digest and warms the page cache.
  const Measured first = measure({"/usr/bin/openssl", "dgst", "-sha256", "-r", artifact});
  const std::string digest = first.out.substr(0, 64);
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();

  std::vector<double> ours, theirs, ourPeaks;
  for (int round = 0; round < rounds; ++round) {
    const Measured check = measure({self, "--child", artifact, digest, std::to_string(size)});
    if (check.exitStatus != 0) {
      std::fprintf(stderr, "verifyFile failed\n");
      std::filesystem::remove_all(folder);
      return 1;
    }
    ours.push_back(check.seconds);
    ourPeaks.push_back(check.peakMiB);
    theirs.push_back(measure({"/usr/bin/openssl", "dgst", "-sha256", "-r", artifact}).seconds);
  }
  std::filesystem::remove_all(folder);

  const double ratio = median(ours) / median(theirs);
  const double peak = *std::max_element(ourPeaks.begin(), ourPeaks.end());
  std::printf("artifact: %.0f MiB, %d rounds (median)\n", static_cast<double>(size) / (1 << 20), rounds);
  std::printf("verifyFile          %.3f s  peak memory %.1f MiB\n", median(ours), peak);
  std::printf("openssl dgst -sha256 %.3f s\n", median(theirs));
  std::printf("ratio %.3f (goal <= 1.15): %s\n", ratio, ratio <= 1.15 ? "met" : "NOT MET");
  std::printf("peak memory %.1f MiB (goal <= 16): %s\n", peak, peak <= 16.0 ? "met" : "NOT MET");
  return 0;
}
