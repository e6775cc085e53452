// The shell's executable carries no window stack: GTK and WebKit come only
// with the window module, which window mode loads from the bundle, and the
// HTTP client only with the backend check's module.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "tests/support/files.h"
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

TEST(WindowStack, TheBackendCheckLoadsOnlyItsHttpClientModuleBeyondTheExecutable) {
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
  std::string shellAccount;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    if (!entry.path().filename().string().starts_with("loader.")) continue;
    std::ifstream in(entry.path());
    std::stringstream text;
    text << in.rdbuf();
    if (text.str().find(neededByShell) != std::string::npos) shellAccount = text.str();
  }
  ASSERT_FALSE(shellAccount.empty()) << "no loader account of the shell";
  std::string shellLoads;  // its "file=" lines, one object each
  std::istringstream lines(shellAccount);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("file=") != std::string::npos && line.find("generating link map") != std::string::npos)
      shellLoads += line + "\n";
  }

  // The HTTP client comes with the bundle's module, loaded at run time; the
  // executable itself needs none of it.
  const fs::path module = fs::path(QUINTARK_SHELL_PATH).parent_path().parent_path() / "Frameworks/libquintark_probe.so";
  // (Loaded by the shell, or by the sanitizer's dlopen in its name.)
  EXPECT_NE(shellAccount.find("file=" + module.string() + " [0];  dynamically loaded by "), std::string::npos)
      << shellAccount;
  EXPECT_NE(shellAccount.find("file=libcurl.so.4 [0];  needed by " + module.string()), std::string::npos)
      << shellAccount;
  EXPECT_EQ(shellAccount.find(std::string("file=libcurl.so.4 [0];  needed by ") + QUINTARK_SHELL_PATH), std::string::npos)
      << shellAccount;
  for (const char* library : {"libquintark_gtk", "libgtk", "libwebkit", "libsoup", "libicu"})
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
