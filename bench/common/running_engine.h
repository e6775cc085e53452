#pragma once

// A stand-in engine started for a benchmark and ready: its bootstrap URL read
// from the session file it wrote. Ended with its group.
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/common/spawn.h"

namespace bench {

struct RunningEngine {
  // `macOS`: the bundle's executables folder; `data`: the engine's data
  // directory, which `environment` names.
  RunningEngine(const std::string& macOS, const std::filesystem::path& data, const std::vector<std::string>& environment)
      : child({macOS + "/QuintarkEngine", "--no-open", "--port", "0"}, environment) {
    if (!child.readLine()) throw std::runtime_error("engine gave no origin line");
    std::ifstream file(data / "session" / ".access.json");
    const auto session = nlohmann::json::parse(file);
    bootstrap = "http://127.0.0.1:" + std::to_string(session.at("port").get<int>()) +
                "/?unlock=" + session.at("bootstrap_key").get<std::string>();
  }
  RunningEngine(const RunningEngine&) = delete;
  RunningEngine& operator=(const RunningEngine&) = delete;
  ~RunningEngine() {
    child.killGroup(SIGTERM);
    child.wait();
  }
  Child child;
  std::string bootstrap;
};

}  // namespace bench
