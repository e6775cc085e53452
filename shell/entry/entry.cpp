#include "shell/entry/entry.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "shell/common/app_instance.h"
#include "shell/session/private_session.h"
#include "shell/diagnostics/backend_check.h"
#include "shell/engine/engine_location.h"
#include "shell/engine/strays.h"
#include "shell/common/output_line.h"
#include "shell/common/standard_descriptors.h"
#include "shell/diagnostics/self_test.h"
#include "shell/entry/launch_mode.h"

namespace quintark {

namespace {

int unsupportedArguments() {
  printOutputLine("{\"unsupported_launch_arguments\":true}");  // status 1 either way
  return 1;
}

// Replaces the process with the engine; returns only when that failed.
int forwardToEngine(const std::vector<std::string>& arguments) {
  auto engine = engineURL();
  if (engine) {
    std::vector<std::string> copies;
    copies.reserve(arguments.size() + 1);
    copies.push_back(engine->string());
    copies.insert(copies.end(), arguments.begin(), arguments.end());
    std::vector<char*> vector;
    for (std::string& copy : copies) vector.push_back(copy.data());
    vector.push_back(nullptr);
    std::fflush(stdout);
    ::execv(engine->c_str(), vector.data());
  }
  printOutputLine("{\"runtime_error\":true}");  // status 1 either way
  return 1;
}

// How long a start waits for a shell that holds the data directory and is
// quitting (its downloads and its engine may take 15 seconds to end).
constexpr std::chrono::seconds kClaimPatience{20};

// Claims the data directory for this process (app_instance.h). `window`: a
// window start, which listens for later ones and asks a running shell to come
// forward; a diagnostic run only tries once. A data directory the session
// rules refuse claims nothing: the engine's start reports it as before.
app_instance::ClaimResult claimDataDirectory(bool window) {
  // A diagnostic run without a data directory of its own touches none.
  if (!window && !std::getenv("QUINTARK_DATA_DIR")) return {};
  const auto dataDirectory = privateDataURL();
  if (!dataDirectory) return {};
  return app_instance::claim(app_instance::ClaimRequest{
      .dataDirectory = *dataDirectory,
      .listen = window,
      .askToComeForward = window,
      .patience = window ? std::chrono::milliseconds(kClaimPatience) : std::chrono::milliseconds(0),
  });
}

}  // namespace

int shellEntry(int argc, char** argv, const WindowModeRunner& runWindowMode) {
  // First of all: whatever we open next (the engine's pipes, GTK's files) must
  // not land on a standard descriptor that the caller left closed.
  if (!openNullOnClosedStandardDescriptors()) return 1;

  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);

  // Before any mode runs, so the engine and a forwarded engine inherit it.
  ::umask(077);

  const LaunchMode mode = chooseLaunchMode(arguments, std::getenv("QUINTARK_DATA_DIR"));
  switch (mode.kind) {
    case LaunchMode::Kind::wrapperSelfTest:
      return wrapperSelfTest();
    case LaunchMode::Kind::backendCheck:
      strays::becomeReaper();
      // Its engine never joins one that a running shell serves.
      if (claimDataDirectory(false).claim == app_instance::Claim::held) {
        printOutputLine("{\"backend_check\":false}");
        return 1;
      }
      return backendCheck();
    case LaunchMode::Kind::forwardToEngine:
      return forwardToEngine(mode.arguments);
    case LaunchMode::Kind::window: {
      // One shell per data directory: a later start brings the running window
      // forward and ends. The UI smoke run answers for its own start only.
      LaunchOptions options = mode.options;
      const app_instance::ClaimResult claimed = claimDataDirectory(!options.uiSmokeOutput);
      switch (claimed.claim) {
        case app_instance::Claim::activated:
          return 0;
        case app_instance::Claim::held:
          std::fputs("Quintark: another Quintark holds the data directory and does not answer.\n", stderr);
          return 1;
        case app_instance::Claim::first:
        case app_instance::Claim::unclaimed:
          break;
      }
      options.activationListener = claimed.listener;
      // The engine's helpers that leave its process group come back to us (not
      // to init), to be ended with the engine. Not before forwarding: the engine
      // would keep the role across exec.
      strays::becomeReaper();
      return runWindowMode(options);
    }
    case LaunchMode::Kind::refusedReadyPath:
      return 1;
    case LaunchMode::Kind::unsupported:
      break;
  }
  return unsupportedArguments();
}

}  // namespace quintark
