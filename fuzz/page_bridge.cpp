// The page's script messages as the window's bridge dispatches them:
// "<flags><name>\n<frame URL>\n<body JSON>". The flags also pick the document
// the view shows (the trusted root, or another page), whether the window is
// already closing, and for the firmware panel the answer (the frame line as
// the chosen path) and whether the page moves on while the panel is open.
// Only the trusted root document, in the main frame, of a view that shows it
// and a window that is not closing, is heard; the chosen firmware reaches the
// page as exactly the script a separate JSON escaper writes.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/support/check.h"
#include "fuzz/support/input.h"
#include "shell/engine/engine.h"
#include "shell/platform/fake/fake_platform.h"
#include "shell/session/session_address.h"
#include "shell/window/window_delegate.h"

namespace {

using namespace quintark;
using platform::FrameInfo;
using platform::ScriptMessage;
using platform::fake::FakePlatform;

const std::string kOrigin = "http://127.0.0.1:54321/";

// An engine that has reported its session and keeps running.
class ReadyEngine final : public Engine {
 public:
  std::expected<void, EngineStartError> start(EngineReady ready, EngineExited) override {
    ready_ = std::move(ready);
    return {};
  }
  void stop() override {}
  bool waitForStop(double) override { return true; }
  bool hasProcess() const override { return true; }
  bool isRunning() const override { return true; }
  void report() {
    ready_(SessionAddress(*Url::parse(kOrigin),
                          *Url::parse(kOrigin + "?unlock=AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA")));
  }

 private:
  EngineReady ready_;
};

// What the page may name as the posting frame's document.
std::optional<std::string> frameURL(std::uint8_t choice, std::string_view written) {
  switch (choice % 4) {
    case 0: return kOrigin;
    case 1: return std::nullopt;
    case 2: return kOrigin + "#top";
    default: return std::string(written);
  }
}

// What the view shows when the message arrives.
std::string pageURL(std::uint8_t choice, std::string_view written) {
  switch (choice % 4) {
    case 0: return kOrigin;
    case 1: return kOrigin + "#top";
    case 2: return kOrigin + "api/page";
    default: return std::string(written);
  }
}

// The script for a chosen firmware file, written without the JSON library:
// the path as one JSON string in an array, every character from U+007F up and
// every control character escaped, in lower-case hex; nothing for a path that
// is not UTF-8.
std::optional<std::string> modelFirmwareScript(std::string_view path) {
  std::string literal = "[\"";
  char buffer[8];
  for (std::size_t i = 0; i < path.size();) {
    const auto lead = static_cast<unsigned char>(path[i]);
    const int length = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 0;
    if (length == 0 || i + length > path.size()) return std::nullopt;
    char32_t c = length == 1 ? lead : lead & (0x7F >> length);
    for (int k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(path[i + k]);
      if ((next & 0xC0) != 0x80) return std::nullopt;
      c = c << 6 | (next & 0x3F);
    }
    static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < kSmallest[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
    i += length;
    if (c == '"') literal += "\\\"";
    else if (c == '\\') literal += "\\\\";
    else if (c == '\b') literal += "\\b";
    else if (c == '\f') literal += "\\f";
    else if (c == '\n') literal += "\\n";
    else if (c == '\r') literal += "\\r";
    else if (c == '\t') literal += "\\t";
    else if (c >= 0x20 && c < 0x7F) literal += static_cast<char>(c);
    else if (c < 0x10000) {
      std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(c));
      literal += buffer;
    } else {
      const char32_t v = c - 0x10000;
      std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(0xD800 + (v >> 10)));
      literal += buffer;
      std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(0xDC00 + (v & 0x3FF)));
      literal += buffer;
    }
  }
  literal += "\"]";
  return "(()=>{const p=" + literal +
         "[0];const n=document.getElementById('firmware-path');if(n&&!n.disabled){n.value=p;"
         "n.dispatchEvent(new Event('input',{bubbles:true}));n.dispatchEvent(new Event('change',{bubbles:true}));}})()";
}

bool endsWithIpsw(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.size() <= 5 || name == "..") return false;  // ".ipsw" alone is a name without an extension
  std::string tail(name.substr(name.size() - 5));
  for (char& c : tail) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return tail == ".ipsw";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::InputCutter input(data, size);
  const std::uint8_t flags = input.byte();
  const std::string name(input.line());
  const std::string_view writtenFrame = input.line();
  const std::string_view bodyText = input.rest();
  const FrameInfo frame{static_cast<bool>(flags & 1), frameURL(static_cast<std::uint8_t>(flags >> 1), writtenFrame)};
  // The page's value as the web view hands it over: none when it is not JSON.
  nlohmann::json body = nlohmann::json::parse(bodyText.begin(), bodyText.end(), nullptr, false);
  if (body.is_discarded()) body = nullptr;

  // A launched window showing the trusted page.
  FakePlatform platform;
  auto engine = std::make_shared<ReadyEngine>();
  auto delegate = std::make_shared<WindowDelegate>(platform, engine);
  platform.app.setDelegate(delegate);
  platform.app.run();
  engine->report();
  platform.main.runUntilIdle();
  platform.webView()->finishNavigation(kOrigin);
  const std::string shown = pageURL(static_cast<std::uint8_t>(flags >> 3), writtenFrame);
  if (shown != kOrigin) platform.webView()->finishNavigation(shown);
  platform.main.runUntilIdle();
  const bool closing = flags & 0x20;
  if (closing) delegate->applicationWillTerminate();
  platform.main.runUntilIdle();
  const std::size_t panelsBefore = platform.window()->openPanels.size();
  const std::size_t scriptsBefore = platform.webView()->evaluations.size();
  const auto defaultsBefore = platform.defaults.values;

  // The one call into the dispatcher under test.
  delegate->didReceiveScriptMessage(ScriptMessage{name, body, frame});
  platform.main.runUntilIdle();

  const SessionAddress session(*Url::parse(kOrigin), *Url::parse(kOrigin + "?unlock=x"));
  const bool trusted = frame.isMainFrame && session.trustedDocument(frame.requestURL) &&
                       session.trustedDocument(platform.webView()->currentURL()) && !closing;
  const bool install = trusted && name == "installUpdate" && body == true;
  const bool theme = trusted && name == "themeChanged" && (body == "light" || body == "dark");
  const bool firmware = trusted && name == "chooseFirmware" && body.is_object() && body.empty();

  FUZZ_CHECK((platform.app.terminateRequests == 1) == install, "only installUpdate with true asks to quit");
  FUZZ_CHECK(platform.app.terminateRequests <= 1, "one message asks to quit at most once");
  auto expectedDefaults = defaultsBefore;
  if (theme) expectedDefaults["QuintarkAppearance"] = body;
  FUZZ_CHECK(platform.defaults.values == expectedDefaults, "only themeChanged with light or dark is stored");
  FUZZ_CHECK(platform.window()->openPanels.size() == panelsBefore + (firmware ? 1 : 0),
             "only chooseFirmware with an empty object opens the panel");
  if (!firmware) return 0;

  // The panel's answer: the frame line as the chosen path, or nothing.
  const bool movesOn = flags & 0x80;
  if (movesOn) platform.webView()->finishNavigation(kOrigin + "api/other");
  platform.main.runUntilIdle();
  const std::string chosen(writtenFrame);
  if (flags & 0x40) {
    platform.window()->answerOpenPanel(std::vector<std::filesystem::path>{chosen});
  } else {
    platform.window()->answerOpenPanel(std::nullopt);
  }
  platform.main.runUntilIdle();
  const auto& evaluations = platform.webView()->evaluations;
  const std::optional<std::string> script = modelFirmwareScript(chosen);
  const bool written = (flags & 0x40) && !movesOn && endsWithIpsw(chosen) && script;
  FUZZ_CHECK(evaluations.size() == scriptsBefore + (written ? 1 : 0),
             "a chosen .ipsw file reaches the page that asked, once, and only that page");
  if (written) FUZZ_CHECK(evaluations.back().script == *script, "the path enters the page only as an escaped string");
  return 0;
}
