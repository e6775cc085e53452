// The page's three messages and its file inputs. Only the trusted root
// document, in the main frame, is listened to; everything else is dropped
// without a trace.
#include "shell/window/page_bridge.h"

#include <nlohmann/json.hpp>

#include "shell/window/appearance.h"
#include "shell/common/ascii.h"
#include "shell/window/window_delegate.h"

namespace quintark {

using namespace platform;

namespace {

constexpr const char* kFirmwarePanelTitle = "Выберите прошивку IPSW";
constexpr const char* kIpaPanelTitle = "Выберите IPA";

constexpr const char* kFirmwareScriptHead = "(()=>{const p=";
constexpr const char* kFirmwareScriptTail =
    "[0];const n=document.getElementById('firmware-path');if(n&&!n.disabled){n.value=p;"
    "n.dispatchEvent(new Event('input',{bubbles:true}));n.dispatchEvent(new Event('change',{bubbles:true}));}})()";

}  // namespace

std::optional<std::string> firmwareResultScript(const std::filesystem::path& path) {
  std::string array;
  try {
    // ensure_ascii: every non-ASCII character, U+2028 and U+2029 among them,
    // becomes a \u escape, so the literal is plain ASCII in any script engine.
    array = nlohmann::json::array({path.string()}).dump(-1, ' ', true);
  } catch (const nlohmann::json::exception&) {  // not valid UTF-8
    return std::nullopt;
  }
  return kFirmwareScriptHead + array + kFirmwareScriptTail;
}

void WindowDelegate::didReceiveScriptMessage(const ScriptMessage& message) {
  if (!message.frame.isMainFrame) return;
  if (!session_) return;
  if (!session_->trustedDocument(message.frame.requestURL)) return;
  if (!session_->trustedDocument(webView_->currentURL())) return;
  if (closing_) return;

  const nlohmann::json& body = message.body;
  if (message.name == kInstallUpdateMessage) {
    // Goes through quit approval like a quit from the menu.
    if (body.is_boolean() && body.get<bool>()) platform_.application().terminate();
  } else if (message.name == kThemeChangedMessage) {
    if (body.is_string() && (body == "light" || body == "dark"))
      platform_.userDefaults().setString(kAppearanceDefaultsKey, body.get<std::string>());
  } else if (message.name == kChooseFirmwareMessage) {
    if (body.is_object() && body.empty()) openFirmwarePanel();
  }
}

void WindowDelegate::openFirmwarePanel() {
  OpenPanelOptions options{kFirmwarePanelTitle, true, false, false, FileTypeFilter{"ipsw"}};
  std::weak_ptr<WindowDelegate> weak = weak_from_this();
  window_->runOpenPanel(options, [weak](std::optional<std::vector<std::filesystem::path>> chosen) {
    if (std::shared_ptr<WindowDelegate> self = weak.lock()) self->firmwareChosen(chosen);
  });
}

void WindowDelegate::firmwareChosen(const std::optional<std::vector<std::filesystem::path>>& chosen) {
  if (!chosen || chosen->empty()) return;
  const std::filesystem::path& path = chosen->front();
  // Whatever the panel's filter let through.
  if (asciiLowercase(path.extension().string()) != ".ipsw") return;
  // The page may have navigated away while the panel was open.
  if (!session_ || !session_->trustedDocument(webView_->currentURL())) return;
  if (std::optional<std::string> script = firmwareResultScript(path)) webView_->evaluateJavaScript(*script);
}

void WindowDelegate::runOpenPanel(const OpenPanelParameters& parameters, const FrameInfo& initiatingFrame,
                                  OpenPanelCompletion completion) {
  if (!initiatingFrame.isMainFrame || !session_ || !session_->trustedDocument(initiatingFrame.requestURL) ||
      closing_) {
    completion(std::nullopt);
    return;
  }
  OpenPanelOptions options{kIpaPanelTitle, true, false, parameters.allowsMultipleSelection, FileTypeFilter{"ipa"}};
  // The choice goes back to the page as the panel returns it; nothing is tested again.
  window_->runOpenPanel(options, std::move(completion));
}

}  // namespace quintark
