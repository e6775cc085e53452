// The two programs' command lines, which whoever starts them chooses. The
// shell's: the mode is exactly the one the table of launch modes gives, with
// the process serial number dropped first; the ready path is stored
// standardised, the UI smoke output as given. The updater's: the arguments
// are accepted exactly when the usage grammar accepts them (anything else is
// exit status 2 and nothing else), and readJob fails with the first rule the
// plan path or the decoded plan breaks, in the documented order: the job
// folder's name, the plan's schema and process count, the processes, the
// three absolute clean paths. The first input byte picks the program.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/support/check.h"
#include "fuzz/support/input.h"
#include "fuzz/support/sandbox.h"
#include "shell/entry/launch_mode.h"
#include "updater/cli.h"
#include "updater/install/job.h"
#include "updater/release/plan.h"

namespace {

using quintark::LaunchMode;
using Kind = LaunchMode::Kind;
using updater::ErrorCode;

// Lexical standardisation of an absolute path: no "." or "..", no doubled
// or trailing "/"; ".." at the root stays at the root.
std::string modelClean(std::string_view path) {
  std::vector<std::string_view> kept;
  std::size_t at = 0;
  while (at <= path.size()) {
    const std::size_t slash = std::min(path.find('/', at), path.size());
    const std::string_view element = path.substr(at, slash - at);
    if (element == "..") {
      if (!kept.empty()) kept.pop_back();
    } else if (!element.empty() && element != ".") {
      kept.push_back(element);
    }
    at = slash + 1;
  }
  std::string clean;
  for (std::string_view element : kept) clean += "/" + std::string(element);
  return clean.empty() ? "/" : clean;
}

LaunchMode model(std::vector<std::string> arguments, const char* dataDir) {
  std::erase_if(arguments, [](const std::string& argument) { return argument.rfind("-psn_", 0) == 0; });
  LaunchMode mode;
  const std::size_t count = arguments.size();
  if (count == 1 && arguments[0] == "--wrapper-self-test") {
    mode.kind = Kind::wrapperSelfTest;
  } else if (count == 1 && arguments[0] == "--wrapper-backend-check") {
    mode.kind = Kind::backendCheck;
  } else if ((count == 1 && arguments[0] == "--self-test") || (count >= 1 && arguments[0] == "--no-open")) {
    mode.kind = Kind::forwardToEngine;
    mode.arguments = arguments;
  } else if (count == 0) {
    mode.kind = Kind::window;
  } else if (count == 2 && arguments[0] == "--post-update-ready") {
    const std::string& path = arguments[1];
    mode.kind = Kind::refusedReadyPath;
    if (path.starts_with('/')) {
      const std::string ready = modelClean(path);
      const std::size_t slash = ready.rfind('/');
      const std::string parent = ready.substr(0, slash);
      const std::string parentName = parent.substr(parent.rfind('/') + 1);
      if (ready.substr(slash + 1) == "ready.json" && parentName.starts_with("update-")) {
        mode.kind = Kind::window;
        mode.options.postUpdateReady = ready;
      }
    }
  } else if (count == 2 && arguments[0] == "--ui-smoke" && dataDir && dataDir[0] == '/' &&
             arguments[1].starts_with('/')) {
    mode.kind = Kind::window;
    mode.options.uiSmokeOutput = arguments[1];
  } else {
    mode.kind = Kind::unsupported;
  }
  return mode;
}

constexpr std::string_view kJobName = "update-0123456789abcdef0123456789abcdef";

const std::string& jobFolder() {
  static const std::string path = [] {
    std::string made = quintark::fuzz::sandbox() + "/" + std::string(kJobName);
    if (::mkdir(made.c_str(), 0700) != 0) std::abort();
    return made;
  }();
  return path;
}

// Usage: "--prepare" or "--apply", a plan path, and "--quiet" only as the
// third and last argument.
bool modelUsage(const std::vector<std::string>& arguments) {
  const std::size_t count = arguments.size();
  if (count != 2 && count != 3) return false;
  if (arguments[0] != "--prepare" && arguments[0] != "--apply") return false;
  if (arguments[1] == "--quiet") return false;
  return count == 2 || arguments[2] == "--quiet";
}

// The last element, trailing "/" ignored.
std::string_view lastElement(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path.substr(path.rfind('/') + 1);
}

bool absoluteAndClean(const std::string& path) { return path.starts_with('/') && modelClean(path) == path; }

// The first rule broken before the release is verified; nothing when all hold.
std::optional<ErrorCode> modelReadJob(const std::string& planPath, std::string_view planText) {
  const auto jobName = [](std::string_view name) {
    if (!name.starts_with("update-") || name.size() != 7 + 32) return false;
    for (char c : name.substr(7)) {
      if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
  };
  if (!planPath.starts_with('/') || lastElement(planPath) != "plan.json") return ErrorCode::badJobFolder;
  const std::string folder = modelClean(planPath.substr(0, planPath.rfind('/') + 1));
  if (!jobName(lastElement(folder))) return ErrorCode::badJobFolder;
  if (folder != jobFolder()) return ErrorCode::badJobFolder;  // no such folder
  if (planText.size() > updater::kMaxPlanBytes) return ErrorCode::badPlan;
  // The plan's decoding has a target and a model of its own (plan.cpp).
  const auto plan = updater::decodePlan(planText);
  if (!plan || plan->Schema != 1 || plan->PIDs.empty() || plan->PIDs.size() > 2) return ErrorCode::badPlan;
  for (std::int64_t pid : plan->PIDs) {
    if (pid <= 0 || pid > INT_MAX || pid == ::getpid()) return ErrorCode::badProcess;
  }
  for (const std::string* path : {&plan->Artifact, &plan->Destination, &plan->Original}) {
    if (!absoluteAndClean(*path)) return ErrorCode::badApplicationPath;
  }
  return std::nullopt;
}

void shellCommandLine(quintark::fuzz::InputCutter& input, std::uint8_t flags) {
  // No argument or variable of a process holds a NUL: the text ends there.
  const std::string dataDirValue(input.line());
  const char* dataDir = flags & 8 ? dataDirValue.c_str() : nullptr;
  std::vector<std::string> arguments(flags & 7);
  for (std::string& argument : arguments) argument = std::string(input.line()).c_str();

  const LaunchMode chosen = quintark::chooseLaunchMode(arguments, dataDir);
  const LaunchMode expected = model(arguments, dataDir);
  FUZZ_CHECK(chosen.kind == expected.kind, "the mode is the one the table gives");
  FUZZ_CHECK(chosen.arguments == expected.arguments, "the engine gets the arguments in order, serial number dropped");
  FUZZ_CHECK(chosen.options.postUpdateReady == expected.options.postUpdateReady,
             "the ready file is the standardised path");
  FUZZ_CHECK(chosen.options.uiSmokeOutput == expected.options.uiSmokeOutput, "the smoke output is the path as given");
}

void updaterCommandLine(quintark::fuzz::InputCutter& input, std::uint8_t flags) {
  std::vector<std::string> arguments(flags % 5);
  for (std::string& argument : arguments) {
    // No argument of a process holds a NUL: the text ends there.
    argument = std::string(input.line()).c_str();
    // "@" at the front stands for this process's sandbox, where the one job
    // folder is.
    if (argument.starts_with('@')) argument = quintark::fuzz::sandbox() + argument.substr(1);
  }
  const std::string_view planText = input.rest();

  const auto invocation = updater::parseInvocation(arguments);
  FUZZ_CHECK(invocation.has_value() == modelUsage(arguments), "the arguments are accepted exactly by the grammar");
  if (!invocation) {
    const bool version = arguments.size() == 1 && arguments[0] == "--version";
    if (!version) FUZZ_CHECK(updater::runUpdater(arguments) == 2, "wrong usage is exit status 2");
    return;
  }
  FUZZ_CHECK(invocation->planPath == arguments[1] && invocation->quiet == (arguments.size() == 3) &&
                 (invocation->mode == updater::Mode::prepare) == (arguments[0] == "--prepare"),
             "the invocation holds what the arguments say");

  if (!quintark::fuzz::writeFile(jobFolder() + "/plan.json", planText)) std::abort();
  const auto loaded = updater::readJob(invocation->planPath);
  const std::optional<ErrorCode> expected = modelReadJob(invocation->planPath, planText);
  if (expected) {
    FUZZ_CHECK(!loaded && loaded.error().code == *expected, "the job fails with the first rule it breaks");
  } else if (!loaded) {
    for (ErrorCode early : {ErrorCode::badJobFolder, ErrorCode::badPlan, ErrorCode::badProcess,
                            ErrorCode::badApplicationPath}) {
      FUZZ_CHECK(loaded.error().code != early, "a plan that passes every rule fails only at the release");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quintark::fuzz::InputCutter input(data, size);
  const std::uint8_t flags = input.byte();
  if (flags & 0x80) {
    updaterCommandLine(input, flags & 0x7f);
  } else {
    shellCommandLine(input, flags);
  }
  return 0;
}
