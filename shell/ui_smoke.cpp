// The UI smoke mode: after the trusted page has loaded, exercise its hooks,
// record the answers and a picture, stop the engine and end the process.
#include "shell/ui_smoke.h"

#include "shell/launch_state.h"
#include "shell/window_delegate.h"

namespace quintark {

using namespace platform;

namespace {

// Must match the number of r. keys the script sets, because uiSmokePassed fails any run whose
// answer count differs; adding a check to the script means raising this.
constexpr std::size_t kSmokeAnswerCount = 7;
constexpr double kEngineStopWaitSeconds = 10;

// Appends instead of replacing, so the base "out/run.v1" gives "out/run.v1.json", not
// "out/run.json".
std::filesystem::path withExtension(const std::filesystem::path& base, const char* extension) {
  std::filesystem::path path = base;
  path += std::string(".") + extension;
  return path;
}

}  // namespace

const std::string& uiSmokeScript() {
  static const std::string script =
      "(()=>{const r={};"
      "r.settings_button=!!document.getElementById('qk-settings-button');"
      "r.account_button=!!document.getElementById('qk-account-button');"
      "qkShowSettings();"
      "r.update_controls_hidden=getComputedStyle(document.getElementById('qk-update-download')).display==='none';"
      "r.settings_dialog=document.getElementById('qk-settings-dialog').open;"
      "r.platform_detected=window.QUINTARK_PLATFORM?.os==='macos';"
      "r.library_path=document.getElementById('qk-library-path').textContent===window.QUINTARK_PLATFORM?.library_"
      "path;"
      "applyTheme('dark');"
      "r.dark_theme=document.documentElement.getAttribute('data-theme')==='dark';"
      "document.getElementById('qk-settings-dialog').close();"
      "return r;})()";
  return script;
}

// A single non-boolean value empties the whole answer, as does a non-object result, so a partly
// broken page reports {} and then fails the size check.
nlohmann::json uiSmokeAnswers(const nlohmann::json& result) {
  nlohmann::json answers = nlohmann::json::object();
  if (!result.is_object()) return answers;
  for (const auto& [key, value] : result.items())
    if (!value.is_boolean()) return nlohmann::json::object();
  return result;
}

// An extra key fails as surely as a false one: eight true answers give a size of 8, not 7.
bool uiSmokePassed(bool evaluationFailed, const nlohmann::json& answers) {
  if (evaluationFailed || !answers.is_object() || answers.size() != kSmokeAnswerCount) return false;
  for (const auto& [key, value] : answers.items())
    if (!value.is_boolean() || !value.get<bool>()) return false;
  return true;
}

void WindowDelegate::runUISmoke() {
  if (!nativeUISmokeOutput) return;
  const std::filesystem::path base = *nativeUISmokeOutput;
  // The reply may arrive after the window is gone; the run then ends with status 1 and writes
  // nothing.
  std::weak_ptr<WindowDelegate> weak = weak_from_this();
  Platform& platform = platform_;
  webView_->evaluateJavaScript(uiSmokeScript(), [weak, base, &platform](ScriptResult result) {
    std::shared_ptr<WindowDelegate> self = weak.lock();
    if (!self) {
      platform.exitProcess(1);
      return;
    }
    nlohmann::json answers = result ? uiSmokeAnswers(*result) : nlohmann::json::object();
    bool passed = uiSmokePassed(!result, answers);
    // nlohmann's objects keep their keys sorted. A failed write is not reported.
    try {
      platform.writeFileAtomically(withExtension(base, "json"), answers.dump());
    } catch (const nlohmann::json::exception&) {
    }
    // Held by value so the snapshot callback can stop the engine without touching the delegate
    // again.
    std::shared_ptr<Engine> engine = self->engine_;
    self->webView_->takeSnapshotPNG([base, passed, engine, &platform](std::optional<std::string> png) {
      // Without a picture the run still ends, with the exit status already decided.
      if (png) platform.writeFileAtomically(withExtension(base, "png"), *png);
      engine->stop();
      engine->waitForStop(kEngineStopWaitSeconds);
      platform.exitProcess(passed ? 0 : 1);
    });
  });
}

}  // namespace quintark
