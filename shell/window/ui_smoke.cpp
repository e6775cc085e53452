// The UI smoke run: the script, its judgement, and the window's steps that run
// it on the trusted page, write its results and end the process.
#include "shell/window/ui_smoke.h"

#include <nlohmann/json.hpp>

#include "shell/window/window_delegate.h"

namespace quintark {

using namespace platform;

namespace {

constexpr double kSmokeEngineStopWaitSeconds = 10.0;
constexpr std::size_t kAnswerCount = 7;

std::filesystem::path withExtension(const std::filesystem::path& base, const char* extension) {
  return std::filesystem::path(base.string() + "." + extension);
}

}  // namespace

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

UISmokeAnswers judgeUISmokeResult(const ScriptResult& result) {
  UISmokeAnswers judged;
  if (!result || !result->is_object()) return judged;
  std::map<std::string, bool> answers;
  for (const auto& [key, value] : result->items()) {
    if (!value.is_boolean()) return judged;  // not a text→boolean mapping at all
    answers[key] = value.get<bool>();
  }
  judged.answers = std::move(answers);
  judged.passed = judged.answers.size() == kAnswerCount;
  for (const auto& [key, value] : judged.answers) judged.passed = judged.passed && value;
  return judged;
}

// ---- The window's steps ---------------------------------------------------------

void WindowDelegate::scheduleUISmoke() {
  std::weak_ptr<WindowDelegate> weak = weak_from_this();
  platform_.mainThread().dispatchAfter(kUISmokeDelaySeconds, [weak] {
    if (std::shared_ptr<WindowDelegate> self = weak.lock()) self->runUISmoke();
  });
}

void WindowDelegate::runUISmoke() {
  if (!launchOptions_.uiSmokeOutput) return;
  std::weak_ptr<WindowDelegate> weak = weak_from_this();
  Platform* platform = &platform_;
  webView_->evaluateJavaScript(kUISmokeScript, [weak, platform](ScriptResult result) {
    std::shared_ptr<WindowDelegate> self = weak.lock();
    // The run ends the process either way: without the window, as failed.
    if (!self) {
      platform->exitProcess(1);
      return;
    }
    self->uiSmokeAnswered(result);
  });
}

void WindowDelegate::uiSmokeAnswered(const ScriptResult& result) {
  const std::filesystem::path base = *launchOptions_.uiSmokeOutput;
  const UISmokeAnswers judged = judgeUISmokeResult(result);
  try {
    platform_.writeFileAtomically(withExtension(base, "json"), nlohmann::json(judged.answers).dump());
  } catch (const nlohmann::json::exception&) {
    // A key that is not UTF-8 cannot be written; the run has failed anyway.
  }
  // The picture, the engine's stop and the process's end follow whatever
  // becomes of the window meanwhile.
  Platform* platform = &platform_;
  webView_->takeSnapshotPNG(
      [platform, engine = engine_, base, passed = judged.passed](std::optional<std::string> png) {
        if (png) platform->writeFileAtomically(withExtension(base, "png"), *png);
        engine->stop();
        engine->waitForStop(kSmokeEngineStopWaitSeconds);
        platform->exitProcess(passed ? 0 : 1);
      });
}

}  // namespace quintark
