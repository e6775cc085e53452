#pragma once

#include <map>
#include <string>

#include "shell/platform/web_view.h"

namespace quintark {

// The UI smoke run checks the trusted page this long after it was shown, so
// that the page has settled. The window runs it (WindowDelegate, ui_smoke.cpp).
inline constexpr double kUISmokeDelaySeconds = 3.0;

// The page check run in UI smoke mode: one function returning seven booleans.
extern const char* const kUISmokeScript;

// What the script answered: its text→boolean mapping (empty when the result
// is anything else or the evaluation failed), and whether the run passed.
struct UISmokeAnswers {
  std::map<std::string, bool> answers;
  bool passed = false;
};
UISmokeAnswers judgeUISmokeResult(const platform::ScriptResult& result);

}  // namespace quintark
