#pragma once

#include <map>
#include <memory>
#include <string>

#include "shell/engine/engine.h"
#include "shell/platform/platform.h"

namespace quintark {

// The page check run in UI smoke mode: one function returning seven booleans.
extern const char* const kUISmokeScript;

// What the script answered: its text→boolean mapping (empty when the result
// is anything else or the evaluation failed), and whether the run passed.
struct UISmokeAnswers {
  std::map<std::string, bool> answers;
  bool passed = false;
};
UISmokeAnswers judgeUISmokeResult(const platform::ScriptResult& result);

// Everything a smoke run touches. `owner` stands for the window delegate: when
// it is gone by the time the script answers, the process ends with status 1.
struct UISmokeContext {
  platform::Platform* platform = nullptr;
  std::weak_ptr<void> owner;
  std::shared_ptr<platform::WebView> webView;
  std::shared_ptr<Engine> engine;
};

// Evaluates the script, writes "<base>.json" and "<base>.png" next to the
// smoke output base, stops the engine (waiting up to 10 s) and ends the
// process: 0 when all seven answers are true, 1 otherwise. Does nothing when
// no smoke output was requested.
void runUISmoke(const UISmokeContext& context);

// Schedules runUISmoke 3 seconds from now on the main thread; the scheduled
// work holds the owner weakly and does nothing once it is gone.
void scheduleUISmoke(const UISmokeContext& context);

}  // namespace quintark
