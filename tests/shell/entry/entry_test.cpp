// The built shell run as a subprocess: launch modes, status lines, forwarding.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/files.h"
#include "tests/support/subprocess.h"

namespace quintark {
namespace {

namespace fs = std::filesystem;
using testing::ProcessResult;
using testing::runProcess;
using testing::TempDir;
using testing::writeTextFile;

// Whole standard output the shell prints when it refuses an argument list; tests compare the full
// text, so the trailing newline is part of the match.
const std::string kUnsupported = "{\"unsupported_launch_arguments\":true}\n";
// Whole standard output expected, with status 1, when the shell cannot start the engine planted
// beside it.
const std::string kRuntimeError = "{\"runtime_error\":true}\n";

// A copy of the shell in a folder of its own, so each test decides what
// stands beside it as "QuintarkEngine".
class ShellCopy : public ::testing::Test {
 public:
  // Each test gets its own copy of the built shell in a fresh folder, so the engine path beside it
  // starts empty and a test plants whatever it needs there.
  void SetUp() override {
    shell = dir / "Quintark";
    // QUINTARK_SHELL_PATH is a build-time define naming the built shell; chmod then makes the copy
    // executable whatever modes the copy carried.
    fs::copy_file(QUINTARK_SHELL_PATH, shell);
    ::chmod(shell.c_str(), 0755);
    // Only names the path; nothing exists there until a test plants it, so by default the engine
    // is missing.
    engine = dir / "QuintarkEngine";
  }

  // An engine that reports what it was started with, and creates a file.
  void plantRecordingEngine() {
    // The script writes its $0 and each argument on a line of its own into "seen" beside itself,
    // creates a file and a folder whose modes a test checks, prints one line and exits 7, so tests
    // can tell the engine's status and output passed through the shell.
    writeTextFile(engine,
                  "#!/bin/sh\n"
                  "printf '%s\\n' \"$0\" \"$@\" > \"$(dirname \"$0\")/seen\"\n"
                  "echo created > \"$(dirname \"$0\")/created-by-engine\"\n"
                  "mkdir \"$(dirname \"$0\")/folder-by-engine\"\n"
                  "echo engine-output\n"
                  "exit 7\n",
                  0755);
  }

  // Puts the shell copy's path in front as argv[0]; the list is taken by value because it is
  // changed here.
  ProcessResult run(std::vector<std::string> arguments,
                    const std::map<std::string, std::optional<std::string>>& env = {}) {
    arguments.insert(arguments.begin(), shell);
    return runProcess(arguments, env);
  }

  // Whole recording left by the planted engine; if the engine never ran the file cannot be opened
  // and the result is an empty string.
  std::string seen() {
    std::ifstream in(dir / "seen");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Holds the shell copy, the planted engine and everything the engine writes beside itself.
  TempDir dir;
  std::string shell, engine;
};

// Lists the shell refuses: unknown flags, extra words after a flag that takes none or one, a flag
// missing its path, a relative ui-smoke output, and words after a serial-number argument.
// QUINTARK_DATA_DIR is absolute, so no refusal here comes from the data-directory rule.
TEST_F(ShellCopy, UnsupportedArgumentListsPrintTheLineAndExit1) {
  const std::vector<std::vector<std::string>> lists = {
      {"--foo"},
      {"--self-test", "extra"},
      {"--wrapper-self-test", "extra"},
      {"--wrapper-backend-check", "x"},
      {"--post-update-ready"},
      {"--post-update-ready", "/tmp/update-1/ready.json", "--smoke-ui"},
      {"--smoke-ui"},
      {"--ui-smoke", "/tmp/out", "extra"},
      {"--ui-smoke", "relative/out"},
      {"-psn_0_1", "--open"},
      {"x", "--no-open"},
  };
  for (const auto& list : lists) {
    ProcessResult r = run(list, {{"QUINTARK_DATA_DIR", "/tmp/quintark-data"}});
    // Labels a failure with its list, e.g. {"--foo"} shows "--foo ".
    std::string joined;
    for (const auto& a : list) joined += a + " ";
    EXPECT_EQ(r.exitStatus, 1) << joined;
    EXPECT_EQ(r.out, kUnsupported) << joined;
  }
}

// An absolute --ui-smoke output alone is not enough: with no data directory value, a relative one
// or an empty one, the shell gives the same status 1 and line as for a bad argument list.
TEST_F(ShellCopy, UiSmokeNeedsAnAbsoluteDataDirectory) {
  for (std::optional<std::string> data : {std::optional<std::string>{}, std::optional<std::string>{"rel"},
                                          std::optional<std::string>{""}}) {
    ProcessResult r = run({"--ui-smoke", "/tmp/out"}, {{"QUINTARK_DATA_DIR", data}});
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.out, kUnsupported);
  }
}

// Refused ready paths: relative, wrong case in the file or folder name, wrong folder prefix, an
// extra suffix, a ".." step into another folder, and the root. Unlike refused lists, these end
// silently. "../other" is refused while "../update-2" is accepted in the next test, so the check
// looks at where the path leads, not its text alone.
TEST_F(ShellCopy, RefusedReadyPathsEndWithStatus1AndNoOutput) {
  for (const char* path : {"tmp/update-1/ready.json", "/tmp/update-1/Ready.json", "/tmp/update-1/ready.JSON",
                           "/tmp/updates-1/ready.json", "/tmp/Update-1/ready.json", "/tmp/update-1/ready.json.x",
                           "/tmp/update-1/../other/ready.json", "/ready.json"}) {
    ProcessResult r = run({"--post-update-ready", path});
    EXPECT_EQ(r.exitStatus, 1) << path;
    EXPECT_EQ(r.out, "") << path;
  }
}

// Accepted window-mode launches reach the window runner, which in this build
// has no window and says so on standard error.
TEST_F(ShellCopy, AcceptedWindowModeLaunchesReachTheWindow) {
  // Only the absence of the unsupported line is checked; the window runner's own status and output
  // are not part of this test.
  const std::vector<std::vector<std::string>> lists = {
      {},
      {"-psn_0_12345"},
      {"--post-update-ready", "/tmp/update-1/../update-2/ready.json"},
      {"--post-update-ready", "/tmp/update-abc/ready.json"},
      {"--ui-smoke", "/tmp/run/smoke"},
  };
  for (const auto& list : lists) {
    ProcessResult r = run(list, {{"QUINTARK_DATA_DIR", "/tmp/quintark-data"}, {"DISPLAY", std::nullopt},
                                 {"WAYLAND_DISPLAY", std::nullopt}});
    EXPECT_EQ(r.out.find("unsupported_launch_arguments"), std::string::npos);
  }
}

// Serial-number arguments are removed wherever they stand, leaving just --wrapper-self-test, which
// the shell answers itself with status 0; kept, they would make a three-word list, refused like
// {"--wrapper-self-test", "extra"}.
TEST_F(ShellCopy, SerialNumberArgumentsAreDroppedBeforeTheModeIsChosen) {
  ProcessResult r = run({"-psn_0_1", "--wrapper-self-test", "-psn_9"});
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_NE(r.out.find("\"origin_guard\":true"), std::string::npos);
}

// Each list reaches the engine, whose status 7 and output come back unchanged; the empty and "with
// space" arguments check that words travel as separate argv entries.
TEST_F(ShellCopy, ForwardsToTheEngineWithArgumentsUnchanged) {
  plantRecordingEngine();
  const std::vector<std::vector<std::string>> lists = {
      {"--self-test"},
      {"--no-open"},
      {"--no-open", "--port", "0", "", "with space", "--self-test"},
      {"-psn_0_1", "--no-open", "-x"},
  };
  for (const auto& list : lists) {
    ProcessResult r = run(list);
    EXPECT_EQ(r.exitStatus, 7);
    EXPECT_EQ(r.out, "engine-output\n");
    // The engine sees its own path, found from the shell's executable file (links resolved).
    std::string expected = fs::canonical(engine).string() + "\n";
    for (const auto& a : list) {
      if (!a.starts_with("-psn_")) expected += a + "\n";
    }
    EXPECT_EQ(seen(), expected);
    // The engine's plain mkdir fails when the folder already exists, so each run must start
    // without it.
    fs::remove_all(dir / "folder-by-engine");
  }
}

// The engine is the one beside the shell's executable file however the shell
// was started: never one that argv[0] points to, nor one in the folder the
// shell was started from.
TEST_F(ShellCopy, ForwardsToTheEngineBesideItsExecutableWhateverArgvZeroSays) {
  plantRecordingEngine();
  // A second QuintarkEngine that leaves a "decoy-ran" marker if it is ever started.
  TempDir decoy;
  writeTextFile(decoy / "QuintarkEngine", "#!/bin/sh\necho decoy > \"$(dirname \"$0\")/decoy-ran\"\necho decoy\n", 0755);
  struct Launch {
    const char* what;
    std::vector<std::string> argv;
    std::string workingDirectory;
  };
  // First launch: sh finds Quintark through PATH while working in the decoy's folder. Second:
  // bash's exec -a runs the real copy ($0) with argv[0] set to a path in the decoy's folder ($1).
  const Launch launches[] = {
      {"found through PATH from a folder that holds an engine", {"/bin/sh", "-c", "exec Quintark --no-open"},
       decoy.path()},
      {"argv[0] in another folder", {"/bin/bash", "-c", "exec -a \"$1\" \"$0\" --no-open", shell, decoy / "Quintark"},
       ""},
  };
  for (const Launch& launch : launches) {
    SCOPED_TRACE(launch.what);
    // PATH puts the shell copy's folder first, so the bare name Quintark resolves to it.
    const ProcessResult r = runProcess(launch.argv, {{"PATH", dir.path().string() + ":/usr/bin:/bin"}}, launch.workingDirectory);
    EXPECT_EQ(r.exitStatus, 7);
    EXPECT_EQ(r.out, "engine-output\n");
    EXPECT_EQ(seen(), fs::canonical(engine).string() + "\n--no-open\n");
    EXPECT_FALSE(fs::exists(decoy / "decoy-ran"));
    fs::remove_all(dir / "folder-by-engine");
    // Removed so a later launch that never reached the engine cannot pass on this one's record.
    fs::remove(dir / "seen");
  }
}

// The script chooses no modes for what it creates, so the missing group and other bits must come
// from how the shell starts the engine.
TEST_F(ShellCopy, WhatTheForwardedEngineCreatesIsPrivate) {
  plantRecordingEngine();
  run({"--no-open"});
  struct stat file{}, folder{};
  ASSERT_EQ(::stat((dir / "created-by-engine").c_str(), &file), 0);
  ASSERT_EQ(::stat((dir / "folder-by-engine").c_str(), &folder), 0);
  EXPECT_EQ(file.st_mode & 077, 0u);
  EXPECT_EQ(folder.st_mode & 077, 0u);
}

// Each case leaves something other than a usable regular executable at the engine path. A link is
// refused even though its target is a working engine.
TEST_F(ShellCopy, RefusesAnEngineThatIsNotARegularExecutableFile) {
  struct Case {
    const char* what;
    std::function<void(ShellCopy&)> plant;
  } cases[] = {
      {"missing", [](ShellCopy&) {}},
      {"not executable",
       [](ShellCopy& t) { writeTextFile(t.engine, "#!/bin/sh\necho engine-output\n", 0644); }},
      {"a directory", [](ShellCopy& t) { ::mkdir(t.engine.c_str(), 0700); }},
      {"a link to an engine",
       [](ShellCopy& t) {
         writeTextFile(t.dir / "real-engine", "#!/bin/sh\necho engine-output\n", 0755);
         ::symlink((t.dir / "real-engine").c_str(), t.engine.c_str());
       }},
      {"not startable", [](ShellCopy& t) { writeTextFile(t.engine, "\x7f" "ELF garbage", 0755); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the previous case's file, folder or link, so each case starts from nothing at the
    // engine path.
    fs::remove_all(engine);
    c.plant(*this);
    ProcessResult r = run({"--no-open"});
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.out, kRuntimeError);
  }
}

}  // namespace
}  // namespace quintark
