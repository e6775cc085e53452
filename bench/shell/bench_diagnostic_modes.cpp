// The diagnostic modes against what they cannot avoid, side by side in one run:
//   --wrapper-backend-check (to its exit) against the stand-in engine's own
//     start to its origin line: goal check <= engine + 150 ms;
//   --wrapper-self-test (to its exit) against a trivial C program's start to
//     its exit: goal self-test <= trivial + 15 ms.
// Each goal is printed as a ratio: measured / (baseline + allowance) <= 1.
// Every round runs both sides, alternating which goes first, each with a
// fresh data folder. QUINTARK_BENCH_ROUNDS sets the rounds (at least 5; 15).
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/common/judge.h"
#include "bench/common/spawn.h"

namespace {

// QUINTARK_BENCH_MACOS points at another build's Contents/MacOS (to compare builds).
const std::string kMacOS = std::getenv("QUINTARK_BENCH_MACOS") ? std::getenv("QUINTARK_BENCH_MACOS")
                                                                : QUINTARK_BUNDLE_MACOS;
const std::string kTrivial = QUINTARK_TRIVIAL_PROGRAM;

std::vector<std::string> withDataFolder(const std::filesystem::path& data) {
  return bench::environmentWith({"QUINTARK_DATA_DIR=" + data.string(), "QUINTARK_ENGINE_FAULT="});
}

}  // namespace

int main() {
  const int rounds = bench::roundsFromEnvironment(15);
  std::vector<double> engine, check, trivial, selfTest;
  bool failed = false;
  auto fail = [&](const std::string& what, const std::string& output) {
    std::fprintf(stderr, "%s failed: %s\n", what.c_str(), output.c_str());
    failed = true;
    return false;
  };

  const bool ran = bench::alternate(rounds, {
      [&] {
        bench::TempFolder temp;
        bench::Child child({kMacOS + "/QuintarkEngine", "--no-open", "--port", "0"}, withDataFolder(temp.path / "data"));
        const bool line = child.readLine();
        const double elapsed = bench::millisecondsSince(child.begin);
        if (!line || !child.output.starts_with("http://127.0.0.1:")) return fail("engine", child.output);
        engine.push_back(elapsed);
        child.killGroup(SIGTERM);
        child.wait();
        return true;
      },
      [&] {
        bench::TempFolder temp;
        bench::Child child({kMacOS + "/Quintark", "--wrapper-backend-check"}, withDataFolder(temp.path / "data"));
        child.readAll();
        const int status = child.wait();
        const double elapsed = bench::millisecondsSince(child.begin);
        if (status != 0) return fail("--wrapper-backend-check", child.output);
        check.push_back(elapsed);
        return true;
      },
      [&] {
        bench::Child child({kTrivial}, bench::environmentWith({}));
        child.readAll();
        const int status = child.wait();
        const double elapsed = bench::millisecondsSince(child.begin);
        if (status != 0) return fail("trivial program", child.output);
        trivial.push_back(elapsed);
        return true;
      },
      [&] {
        bench::TempFolder temp;
        bench::Child child({kMacOS + "/Quintark", "--wrapper-self-test"}, withDataFolder(temp.path / "data"));
        child.readAll();
        const int status = child.wait();
        const double elapsed = bench::millisecondsSince(child.begin);
        if (status != 0) return fail("--wrapper-self-test", child.output);
        selfTest.push_back(elapsed);
        return true;
      },
  });
  if (!ran || failed) return 1;

  const double engineMs = bench::median(engine), checkMs = bench::median(check);
  const double trivialMs = bench::median(trivial), selfTestMs = bench::median(selfTest);
  std::printf("median of %d rounds, wall time from spawn\n", rounds);
  std::printf("  engine start -> origin line      %8.1f ms\n", engineMs);
  std::printf("  --wrapper-backend-check          %8.1f ms  (+%.1f ms)\n", checkMs, checkMs - engineMs);
  std::printf("  trivial C program                %8.1f ms\n", trivialMs);
  std::printf("  --wrapper-self-test              %8.1f ms  (+%.1f ms)\n", selfTestMs, selfTestMs - trivialMs);
  bench::Verdicts verdicts;
  verdicts.atMost("backend check / (engine start + 150 ms)", checkMs / (engineMs + 150), 1.0);
  verdicts.atMost("self-test / (trivial program + 15 ms)", selfTestMs / (trivialMs + 15), 1.0);
  verdicts.summary();
  return 0;
}
