// The shell's executable carries no window stack: GTK and WebKit come only
// with the window module, which window mode loads from the bundle.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "tests/support/subprocess.h"

namespace quintark {
namespace {

namespace fs = std::filesystem;
using testing::ProcessResult;
using testing::runProcess;
using testing::TempDir;
using testing::writeTextFile;

TEST(WindowStack, TheExecutableLoadsNoGtkOrWebKit) {
  // The dynamic loader lists every library the executable needs, directly or
  // through another library, and stops before main.
  const ProcessResult r = runProcess({QUINTARK_SHELL_PATH}, {{"LD_TRACE_LOADED_OBJECTS", "1"}});
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  ASSERT_NE(r.out.find("libc.so"), std::string::npos) << r.out;
  // Nor an HTTP client library, nor ICU (the window module's export names need it).
  for (const char* library : {"libgtk", "libgdk", "libwebkit", "libjavascriptcore", "libsoup", "libcurl", "libicu"})
    EXPECT_EQ(r.out.find(library), std::string::npos) << library << " in\n" << r.out;
}

TEST(WindowStack, TheBackendCheckLoadsNothingBeyondTheExecutable) {
  // The dynamic loader's account of every object each process of the run
  // loads, at start and later (dlopen), one file per process.
  TempDir dir;
  const fs::path data = dir / "data";
  fs::create_directory(data);
  ::chmod(data.c_str(), 0700);
  const ProcessResult r = runProcess({QUINTARK_SHELL_PATH, "--wrapper-backend-check"},
                                     {{"QUINTARK_DATA_DIR", data.string()},
                                      {"QUINTARK_ENGINE_FAULT", std::nullopt},
                                      {"LD_DEBUG", "files"},
                                      {"LD_DEBUG_OUTPUT", dir / "loader"}});
  ASSERT_EQ(r.out, "{\"backend_check\":true,\"graceful_exit\":true}\n") << r.err;

  // The shell's own account: the one whose objects the shell needs.
  const std::string neededByShell = std::string("needed by ") + QUINTARK_SHELL_PATH + " ";
  std::string shellLoads;  // its "file=" lines, one object each
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    if (!entry.path().filename().string().starts_with("loader.")) continue;
    std::ifstream in(entry.path());
    std::stringstream text;
    text << in.rdbuf();
    if (text.str().find(neededByShell) == std::string::npos) continue;
    for (std::string line; std::getline(text, line);) {
      if (line.find("file=") != std::string::npos && line.find("generating link map") != std::string::npos)
        shellLoads += line + "\n";
    }
  }
  ASSERT_FALSE(shellLoads.empty()) << "no loader account of the shell";
  // The probe speaks HTTP itself: no client library, no module of the bundle.
  for (const char* library : {"libcurl", "libquintark", "libgtk", "libwebkit", "libsoup", "libicu"})
    EXPECT_EQ(shellLoads.find(library), std::string::npos) << library << " in\n" << shellLoads;
}

// Processes whose command line mentions `path`.
int processesRunning(const std::string& path) {
  int count = 0;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "cmdline");
    std::string commandLine((std::istreambuf_iterator<char>(in)), {});
    if (commandLine.find(path) != std::string::npos) ++count;
  }
  return count;
}

TEST(WindowStack, WindowModeWithoutItsModuleStopsTheEngineItStarted) {
  // A bundle whose Frameworks folder lacks the module: window mode fails with
  // status 1 and asks the engine, already started, to stop.
  TempDir dir;
  const fs::path macOS = dir / "Quintark.app/Contents/MacOS";
  fs::create_directories(macOS);
  fs::copy_file(QUINTARK_SHELL_PATH, macOS / "Quintark");
  ::chmod((macOS / "Quintark").c_str(), 0755);
  // Runs until it is told to stop; nothing in it ever ends it by itself.
  writeTextFile(macOS / "QuintarkEngine", "#!/bin/sh\nwhile :; do sleep 0.05; done\n", 0755);
  const fs::path data = dir / "data";
  fs::create_directory(data);
  ::chmod(data.c_str(), 0700);

  const ProcessResult r = runProcess({(macOS / "Quintark").string()}, {{"QUINTARK_DATA_DIR", data.string()}});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_NE(r.err.find("window module"), std::string::npos) << r.err;
  EXPECT_TRUE(r.out.empty()) << r.out;
  EXPECT_EQ(processesRunning((macOS / "QuintarkEngine").string()), 0);
}

}  // namespace
}  // namespace quintark
