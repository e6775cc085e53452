// What the backend check costs on top of the engine itself: each iteration
// times the stand-in engine from launch to its origin line, then the whole
// "Quintark --wrapper-backend-check" run (engine start, session, HTTP probe,
// stop), each with a fresh data directory. Goal: overhead_ms at most 100.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>

#include "shell/child_process.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

const std::string kMacOS = QUINTARK_BUNDLE_MACOS;

class TempDir {
 public:
  TempDir() {
    std::string pattern = std::filesystem::temp_directory_path() / "quintark-bench-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

std::vector<std::string> environmentWithDataDir(const std::string& data) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    if (!text.starts_with("QUINTARK_DATA_DIR=") && !text.starts_with("QUINTARK_ENGINE_FAULT=")) {
      environment.emplace_back(text);
    }
  }
  environment.push_back("QUINTARK_DATA_DIR=" + data);
  return environment;
}

// Runs `executable` with a pipe on its standard output; returns once `until`
// says the output so far is enough (or at end of file), with the output.
struct Run {
  std::string output;
  Clock::duration elapsed{};
  std::unique_ptr<quintark::ChildProcess> process;
};

template <typename Enough>
Run run(const std::string& executable, std::vector<std::string> arguments, const std::string& data, Enough enough) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  Run result;
  result.process = std::make_unique<quintark::ChildProcess>();
  const auto begin = Clock::now();
  const auto launched = result.process->launch({.executable = executable,
                                                .arguments = std::move(arguments),
                                                .environment = environmentWithDataDir(data),
                                                .standardOutput = ends[1]});
  ::close(ends[1]);
  if (!launched) throw std::runtime_error("cannot launch " + executable);
  char chunk[4096];
  while (!enough(result.output)) {
    const ssize_t count = ::read(ends[0], chunk, sizeof chunk);
    if (count <= 0) break;
    result.output.append(chunk, static_cast<std::size_t>(count));
  }
  result.elapsed = Clock::now() - begin;
  ::close(ends[0]);
  return result;
}

void waitUntilEnded(const quintark::ChildProcess& process) {
  while (process.isRunning()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

double milliseconds(Clock::duration duration) {
  return std::chrono::duration<double, std::milli>(duration).count();
}

void BM_BackendCheckOverEngineStart(benchmark::State& state) {
  double engineTotal = 0;
  double checkTotal = 0;
  for (auto _ : state) {
    {
      TempDir temp;
      Run engine = run(kMacOS + "/QuintarkEngine", {"--no-open", "--port", "0"}, temp.path() + "/data",
                       [](const std::string& output) { return output.find('\n') != std::string::npos; });
      if (!engine.output.starts_with("http://127.0.0.1:")) state.SkipWithError("engine gave no origin line");
      engineTotal += milliseconds(engine.elapsed);
      engine.process->terminate();
      waitUntilEnded(*engine.process);
    }
    {
      TempDir temp;
      // Up to end of file: the check's output ends when the shell does.
      Run check = run(kMacOS + "/Quintark", {"--wrapper-backend-check"}, temp.path() + "/data",
                      [](const std::string&) { return false; });
      waitUntilEnded(*check.process);
      if (check.output != "{\"backend_check\":true,\"graceful_exit\":true}\n") {
        state.SkipWithError("the backend check failed");
      }
      checkTotal += milliseconds(check.elapsed);
      state.SetIterationTime(std::chrono::duration<double>(check.elapsed).count());
    }
  }
  const double iterations = static_cast<double>(state.iterations());
  state.counters["engine_origin_ms"] = engineTotal / iterations;
  state.counters["check_ms"] = checkTotal / iterations;
  state.counters["overhead_ms"] = (checkTotal - engineTotal) / iterations;
}

BENCHMARK(BM_BackendCheckOverEngineStart)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
