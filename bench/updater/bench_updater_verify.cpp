// Measures the updater's artifact check (size, one streaming SHA-256 pass,
// kind test) on a 1 GiB disk image against a bare libcrypto SHA-256 loop over
// the same file (read in 1 MiB pieces), each run as its own process so that
// wall time and peak memory (ru_maxrss) are the process's own. The file is read
// once beforehand so both read from the page cache; rounds alternate which
// side goes first, and the median round counts.
//
//   bench_updater_verify [--size BYTES] [--rounds N]   (at least 5 rounds)
//
// Goals: throughput at least 0.9 times the bare loop's; peak memory at most 16 MiB.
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

#include <openssl/evp.h>

#include "bench/common/judge.h"
#include "updater/release/artifact.h"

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

// The baseline: SHA-256 of the whole file through libcrypto, nothing else.
int bareLoopMain(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 1;
  std::vector<char> buffer(1 << 20);
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  EVP_DigestInit_ex(context, EVP_sha256(), nullptr);
  for (ssize_t n; (n = ::read(fd, buffer.data(), buffer.size())) > 0;) EVP_DigestUpdate(context, buffer.data(), n);
  unsigned char digest[32];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context, digest, &length);
  EVP_MD_CTX_free(context);
  ::close(fd);
  for (unsigned i = 0; i < length; ++i) std::printf("%02x", digest[i]);
  std::printf("\n");
  return 0;
}

int childMain(char** argv) {
  const auto verified = updater::verifyFile(argv[2], kUrl, argv[3], std::stoll(argv[4]));
  if (!verified) {
    std::fprintf(stderr, "verifyFile: %s\n", verified.error().text().c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--child") return childMain(argv);
  if (argc == 3 && std::string(argv[1]) == "--bare-loop") return bareLoopMain(argv[2]);
  std::int64_t size = kDefaultSize;
  int rounds = 5;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::string(argv[i]) == "--size") size = std::stoll(argv[i + 1]);
    if (std::string(argv[i]) == "--rounds") rounds = std::max(5, std::atoi(argv[i + 1]));
  }

  char folder[] = "/tmp/bench-updater-verify-XXXXXX";
  if (::mkdtemp(folder) == nullptr) return 1;
  const std::string artifact = std::string(folder) + "/Quintark-1.4.0-macOS-x86_64.dmg";
  writeArtifact(artifact, size);

  // The first bare run gives the expected digest and warms the page cache.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const Measured first = measure({self, "--bare-loop", artifact});
  const std::string digest = first.out.substr(0, 64);

  std::vector<double> ours, theirs, ourPeaks;
  bool failed = false;
  bench::alternate(rounds, {
      [&] {
        const Measured check = measure({self, "--child", artifact, digest, std::to_string(size)});
        if (check.exitStatus != 0) return failed = true, false;
        ours.push_back(check.seconds);
        ourPeaks.push_back(check.peakMiB);
        return true;
      },
      [&] {
        const Measured bare = measure({self, "--bare-loop", artifact});
        if (bare.exitStatus != 0 || bare.out.substr(0, 64) != digest) return failed = true, false;
        theirs.push_back(bare.seconds);
        return true;
      },
  });
  std::filesystem::remove_all(folder);
  if (failed) {
    std::fprintf(stderr, "verifyFile or the bare loop failed\n");
    return 1;
  }

  const double throughput = median(theirs) / median(ours);  // ours relative to the bare loop
  const double peak = *std::max_element(ourPeaks.begin(), ourPeaks.end());
  std::printf("artifact: %.0f MiB, %d rounds (median), file cached\n", static_cast<double>(size) / (1 << 20), rounds);
  std::printf("  verifyFile              %.3f s  %.2f GB/s  peak memory %.1f MiB\n", median(ours),
              static_cast<double>(size) / median(ours) / 1e9, peak);
  std::printf("  bare libcrypto SHA-256  %.3f s  %.2f GB/s\n", median(theirs),
              static_cast<double>(size) / median(theirs) / 1e9);
  bench::Verdicts verdicts;
  verdicts.atLeast("verifyFile throughput / bare SHA-256 loop", throughput, 0.9);
  verdicts.atMost("verifyFile peak memory", peak, 16.0, " MiB");
  verdicts.summary();
  return 0;
}
