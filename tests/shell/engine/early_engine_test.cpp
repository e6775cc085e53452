// An engine started before the window listens: whatever it reported before
// start() reaches the listener at start(), in the order it happened, exactly
// once; a refused launch is start()'s own error.
#include "shell/engine/early_engine.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace quintark {
namespace {

// An engine whose reports the test triggers by hand.
class ScriptedEngine final : public Engine {
 public:
  // Counts every call; when refuse is set it returns invalidEngine before keeping either callback,
  // so a refused engine has nothing it could report through.
  std::expected<void, EngineStartError> start(EngineReady ready, EngineExited exited) override {
    ++starts;
    if (refuse) return std::unexpected(EngineStartError{WindowError::invalidEngine});
    ready_ = std::move(ready);
    exited_ = std::move(exited);
    return {};
  }
  void stop() override { ++stops; }
  bool waitForStop(double) override { return true; }
  bool hasProcess() const override { return true; }
  bool isRunning() const override { return true; }

  // Calls the kept ready callback at once, on the calling thread, with a fixed session whose
  // origin is what the expected lists spell out.
  void reportSession() {
    ready_(SessionAddress(*Url::parse("http://127.0.0.1:4321/"), *Url::parse("http://127.0.0.1:4321/?unlock=k")));
  }
  void reportError() { ready_(std::unexpected(WindowError::unavailable)); }
  void reportExit() { exited_(); }

  // Each test expects starts to stay at 1: begin() launches the inner engine, and no later start()
  // may launch it again.
  int starts = 0;
  int stops = 0;
  bool refuse = false;

 private:
  EngineReady ready_;
  EngineExited exited_;
};

// Each callback it hands out captures this, so a Heard must outlive every report made to it; here
// all reports happen on the test's thread while it is in scope.
struct Heard {
  std::vector<std::string> events;
  EngineReady ready() {
    // A session is written with its origin text, so the expected lists check both the order and
    // which session arrived; every error is just "error".
    return [this](std::expected<SessionAddress, WindowError> outcome) {
      events.push_back(outcome ? "session " + outcome->origin().text() : "error");
    };
  }
  EngineExited exited() {
    return [this] { events.push_back("exited"); };
  }
};

// Each case splits reports into those made before start() and those made after; the heard list
// follows the order they happened, not their kind, e.g. "exit before, error after" is heard as
// exited, then error.
TEST(EarlyEngine, WhatCameBeforeStartIsHandedOverInOrder) {
  const struct {
    const char* title;
    std::vector<std::string> before;  // reported before start()
    std::vector<std::string> after;   // reported after start()
    std::vector<std::string> heard;
  } cases[] = {
      {"nothing yet", {}, {"session", "exit"}, {"session http://127.0.0.1:4321/", "exited"}},
      {"session before", {"session"}, {"exit"}, {"session http://127.0.0.1:4321/", "exited"}},
      {"session and exit before", {"session", "exit"}, {}, {"session http://127.0.0.1:4321/", "exited"}},
      {"error before", {"error"}, {}, {"error"}},
      {"exit before, error after", {"exit"}, {"error"}, {"exited", "error"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    auto inner = std::make_shared<ScriptedEngine>();
    EarlyEngine engine(inner);
    // begin() launches the inner engine before any listener exists, so the reports made next have
    // to be held until start().
    engine.begin();
    EXPECT_EQ(inner->starts, 1);
    auto report = [&](const std::string& what) {
      if (what == "session") inner->reportSession();
      if (what == "error") inner->reportError();
      if (what == "exit") inner->reportExit();
    };
    for (const auto& what : c.before) report(what);
    Heard heard;
    // start() hands the held reports to the listener before it returns, so heard.events can be
    // compared once the after-reports are made, with no waiting.
    ASSERT_TRUE(engine.start(heard.ready(), heard.exited()));
    for (const auto& what : c.after) report(what);
    EXPECT_EQ(heard.events, c.heard);
    EXPECT_EQ(inner->starts, 1);
  }
}

// A launch refused in begin() surfaces as start()'s return value, with the inner WindowError in
// it, and no listener callback runs.
TEST(EarlyEngine, RefusedLaunchIsStartsError) {
  auto inner = std::make_shared<ScriptedEngine>();
  inner->refuse = true;
  EarlyEngine engine(inner);
  engine.begin();
  Heard heard;
  const auto started = engine.start(heard.ready(), heard.exited());
  ASSERT_FALSE(started);
  EXPECT_EQ(std::get<WindowError>(started.error()), WindowError::invalidEngine);
  EXPECT_TRUE(heard.events.empty());
}

// The second start() still succeeds, but only the first listener hears anything, the held session
// as well as the later exit.
TEST(EarlyEngine, OnlyTheFirstListenerHears) {
  auto inner = std::make_shared<ScriptedEngine>();
  EarlyEngine engine(inner);
  engine.begin();
  inner->reportSession();
  Heard first, second;
  ASSERT_TRUE(engine.start(first.ready(), first.exited()));
  ASSERT_TRUE(engine.start(second.ready(), second.exited()));
  inner->reportExit();
  EXPECT_EQ(first.events, (std::vector<std::string>{"session http://127.0.0.1:4321/", "exited"}));
  EXPECT_TRUE(second.events.empty());
  EXPECT_EQ(inner->starts, 1);
}

// 200 rounds give the reporter thread many chances to land at different points of the hand-over.
TEST(EarlyEngine, ReportsRacingTheHandOverKeepTheirOrder) {
  // The engine's threads report while start() hands over: the session always
  // comes before the exit, and each is heard once.
  for (int round = 0; round < 200; ++round) {
    auto inner = std::make_shared<ScriptedEngine>();
    EarlyEngine engine(inner);
    engine.begin();
    std::mutex lock;
    std::vector<std::string> events;
    std::thread reporter([&] {
      inner->reportSession();
      inner->reportExit();
    });
    ASSERT_TRUE(engine.start(
        [&](std::expected<SessionAddress, WindowError>) {
          // The lock is needed because these callbacks may run on the reporter thread while
          // start() runs on the test's thread.
          std::lock_guard guard(lock);
          events.push_back("session");
        },
        [&] {
          std::lock_guard guard(lock);
          events.push_back("exited");
        }));
    // The reporter is joined first so that no callback, which captures events by reference, can
    // still run while events is compared.
    reporter.join();
    EXPECT_EQ(events, (std::vector<std::string>{"session", "exited"})) << "round " << round;
  }
}

}  // namespace
}  // namespace quintark
