#pragma once

// Starting programs for benchmarks: posix_spawn with standard output on a
// pipe, an environment of our choice, and the time from spawn to a moment the
// caller picks (a line read, the end of the output, the process reaped).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace bench {

using Clock = std::chrono::steady_clock;

inline double millisecondsSince(Clock::time_point begin) {
  return std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
}

// The current environment with `overrides` ("NAME=value") replacing their names.
inline std::vector<std::string> environmentWith(const std::vector<std::string>& overrides) {
  std::vector<std::string> result;
  for (char** entry = environ; *entry; ++entry) {
    const std::string_view text(*entry);
    bool replaced = false;
    for (const auto& o : overrides) replaced = replaced || text.substr(0, text.find('=') + 1) == o.substr(0, o.find('=') + 1);
    if (!replaced) result.emplace_back(text);
  }
  result.insert(result.end(), overrides.begin(), overrides.end());
  return result;
}

class Child {
 public:
  // Starts `argv` in a process group of its own, standard output on a pipe.
  Child(const std::vector<std::string>& argv, const std::vector<std::string>& environment) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    std::vector<char*> args, env;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : environment) env.push_back(const_cast<char*>(e.c_str()));
    env.push_back(nullptr);
    begin = Clock::now();
    const int failed = posix_spawn(&pid, args[0], &actions, &attributes, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(ends[1]);
    output_ = ends[0];
    if (failed) {
      ::close(output_);
      throw std::runtime_error("cannot start " + argv[0]);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (!reaped_) {
      ::kill(-pid, SIGKILL);
      wait();
    }
    if (output_ >= 0) ::close(output_);
  }

  // Reads until the output holds a line feed (true) or ends (false).
  bool readLine() {
    while (output.find('\n') == std::string::npos) {
      if (!readSome()) return false;
    }
    return true;
  }
  // Reads to the end of the output.
  void readAll() {
    while (readSome()) {
    }
  }
  // Reaps the process; its exit status (-1 when it did not exit).
  int wait() {
    if (reaped_) return status_;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return status_;
  }
  // Ends the whole process group (the program and what it started).
  void killGroup(int signal = SIGKILL) { ::kill(-pid, signal); }

  pid_t pid = -1;
  Clock::time_point begin;
  std::string output;

 private:
  bool readSome() {
    char chunk[4096];
    ssize_t n;
    while ((n = ::read(output_, chunk, sizeof chunk)) < 0 && errno == EINTR) {
    }
    if (n <= 0) return false;
    output.append(chunk, static_cast<std::size_t>(n));
    return true;
  }
  int output_ = -1;
  bool reaped_ = false;
  int status_ = -1;
};

// A private folder, removed with everything in it.
class TempFolder {
 public:
  explicit TempFolder(const char* prefix = "quintark-bench") {
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
    path = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  std::filesystem::path path;
};

}  // namespace bench
