/*
 * Runs a one-shot UI smoke check. After a delay on the main thread, it evaluates a script that
 * opens settings, applies the dark theme and returns named booleans. It writes the judged answers
 * as JSON and a PNG snapshot next to the output base, then stops the engine and exits with 0 or 1.
 * The scheduled start does nothing once the owner is gone; a script answer arriving after the
 * owner is gone ends the process with status 1.
 */
#include "shell/diagnostics/ui_smoke.h"

#include <nlohmann/json.hpp>

#include "shell/common/launch_state.h"

namespace quintark {

namespace {

constexpr double kSmokeDelaySeconds = 3.0;
constexpr double kEngineStopWaitSeconds = 10.0;
// The number of keys the script returns; a result with fewer or more never passes.
constexpr std::size_t kAnswerCount = 7;

std::filesystem::path withExtension(const std::filesystem::path& base, const char* extension) {
  // Appends to the whole name rather than replacing an extension: "out.v1" becomes "out.v1.json".
  return std::filesystem::path(base.string() + "." + extension);
}

void finish(const UISmokeContext& context, bool passed) {
  // The engine is stopped, and the stop is waited on for up to 10 seconds, before the exit,
  // whatever the verdict.
  context.engine->stop();
  context.engine->waitForStop(kEngineStopWaitSeconds);
  context.platform->exitProcess(passed ? 0 : 1);
}

}  // namespace

// The elements are looked up without checks, so a missing one makes the script throw rather than
// answer false.
const char* const kUISmokeScript =
    "(()=>{"
    "const settings_button=!!document.getElementById('qk-settings-button');"
    "const account_button=!!document.getElementById('qk-account-button');"
    "qkShowSettings();"
    "const update_controls_hidden=getComputedStyle(document.getElementById('qk-update-download')).display==='none';"
    "const settings_dialog=document.getElementById('qk-settings-dialog').open;"
    "const platform_detected=window.QUINTARK_PLATFORM?.os==='macos';"
    "const library_path=document.getElementById('qk-library-path').textContent===window.QUINTARK_PLATFORM?.library_"
    "path;"
    "applyTheme('dark');"
    "const dark_theme=document.documentElement.getAttribute('data-theme')==='dark';"
    "document.getElementById('qk-settings-dialog').close();"
    "return {settings_button,account_button,update_controls_hidden,settings_dialog,platform_detected,library_path,"
    "dark_theme};"
    "})()";

UISmokeAnswers judgeUISmokeResult(const platform::ScriptResult& result) {
  UISmokeAnswers judged;
  // A failed evaluation or a non-object leaves the answers empty and passed false.
  if (!result || !result->is_object()) return judged;
  std::map<std::string, bool> answers;
  for (const auto& [key, value] : result->items()) {
    // A single non-boolean value discards the whole answer set, not just that key.
    if (!value.is_boolean()) return judged;  // not a text→boolean mapping at all
    answers[key] = value.get<bool>();
  }
  judged.answers = std::move(answers);
  // Passing needs exactly seven keys, all true; seven with dark_theme false, or six true ones,
  // both fail.
  judged.passed = judged.answers.size() == kAnswerCount;
  for (const auto& [key, value] : judged.answers) judged.passed = judged.passed && value;
  return judged;
}

void runUISmoke(const UISmokeContext& context) {
  if (!nativeUISmokeOutput) return;
  const std::filesystem::path base = *nativeUISmokeOutput;
  context.webView->evaluateJavaScript(kUISmokeScript, [context, base](platform::ScriptResult result) {
    if (context.owner.expired()) {
      context.platform->exitProcess(1);
      return;
    }
    UISmokeAnswers judged = judgeUISmokeResult(result);
    try {
      context.platform->writeFileAtomically(withExtension(base, "json"), nlohmann::json(judged.answers).dump());
    } catch (const nlohmann::json::exception&) {
      // A key that is not UTF-8 cannot be written; the run has failed anyway.
    }
    // The snapshot is taken even when the answers failed. A missing PNG is simply not written, and
    // finish still runs with the verdict from the answers.
    context.webView->takeSnapshotPNG([context, base, passed = judged.passed](std::optional<std::string> png) {
      if (png) context.platform->writeFileAtomically(withExtension(base, "png"), *png);
      finish(context, passed);
    });
  });
}

void scheduleUISmoke(const UISmokeContext& context) {
  // The copy holds the owner only weakly, so pending work does not keep the window delegate alive.
  UISmokeContext weakContext = context;
  context.platform->mainThread().dispatchAfter(kSmokeDelaySeconds, [weakContext] {
    if (weakContext.owner.expired()) return;
    runUISmoke(weakContext);
  });
}

}  // namespace quintark
