// QuintarkEngine, the stand-in engine: serves the page on 127.0.0.1 behind a
// bootstrap key, announces its origin on standard output and ends on SIGTERM
// or when its parent is gone. QUINTARK_ENGINE_FAULT switches on misbehaviours
// for tests (engine/README.md).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <span>

#include "engine/data_directory.h"
#include "engine/engine_options.h"
#include "engine/faults.h"
#include "engine/leaving_helpers.h"
#include "engine/lifetime.h"
#include "engine/origin_output.h"
#include "engine/session_file.h"
#include "engine/web_server.h"

using namespace quintark::engine;

namespace {

int fail(const std::string& message) {
  std::fprintf(stderr, "QuintarkEngine: %s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = parseEngineOptions(std::span<const char* const>(argv + 1, argc > 0 ? argc - 1 : 0));
  if (!options) {
    std::fprintf(stderr, "QuintarkEngine: %s\n%s", options.error().c_str(), kEngineUsage);
    return 2;
  }
  if (options->help) {
    std::fputs(kEngineUsage, stdout);
    return 0;
  }
  // Before any mode, the self-test included: a mistyped fault never passes silently.
  const auto faults = Faults::fromEnvironment();
  if (!faults) {
    std::fprintf(stderr, "QuintarkEngine: unknown fault in QUINTARK_ENGINE_FAULT: %s\n%s", faults.error().c_str(),
                 kEngineUsage);
    return 2;
  }
  if (options->selfTest) {
    std::fputs("{\"engine_self_test\":true,\"engine\":\"stand-in\"}\n", stdout);
    return 0;
  }
  if (faults->has(Fault::exitEarly)) return 1;
  const bool parentIsOurs = options->parentPid && *options->parentPid == ::getppid();

  takeOverTerminationSignals();
  // Before any thread exists, so the fork copies nothing half-done.
  if (faults->has(Fault::stubbornHelper)) startStubbornHelper();

  const auto data = dataDirectory();
  if (!data) return fail(data.error());
  if (auto prepared = prepareDataDirectory(*data); !prepared) return fail(prepared.error());
  // Still before any thread exists; the helpers' ids are on file before the origin line.
  const LeavingHelpers leaving{.setsidHelper = faults->has(Fault::setsidHelper),
                               .doubleForkHelper = faults->has(Fault::doubleForkHelper),
                               .doubleForkThatEnds = faults->has(Fault::doubleForkHelperEnds)};
  if (auto started = startLeavingHelpers(leaving, *data); !started) return fail(started.error());

  const std::string bootstrapKey = randomToken();
  WebServer server({
      .bootstrapKey = bootstrapKey,
      .sessionToken = randomToken(),
      .libraryPath = (*data / "Library").string(),
      .faults = *faults,
  });
  const auto port = server.bind(options->port);
  if (!port) return fail(port.error());
  server.start();

  if (!faults->has(Fault::noSessionFile)) {
    if (auto written = writeSessionFile(*data, *port, bootstrapKey, *faults); !written) return fail(written.error());
  }
  announceOrigin(*port, *faults);

  waitForEndRequest(faults->has(Fault::ignoreParentPid) ? std::nullopt : options->parentPid, parentIsOurs,
                    faults->has(Fault::ignoreSigterm));
  // Like an engine that finishes its work before it goes.
  if (faults->has(Fault::stopSlowly)) ::sleep(3);
  // Open connections are not waited for: the engine ends at once.
  std::fflush(nullptr);
  ::_exit(0);
}
