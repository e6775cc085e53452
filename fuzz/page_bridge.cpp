// The page's script messages as the window's bridge dispatches them:
// "<flags><name>\n<frame URL>\n<body JSON>".
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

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
  const std::size_t panelsBefore = platform.window()->openPanels.size();
  const auto defaultsBefore = platform.defaults.values;

  // The one call into the dispatcher under test.
  delegate->didReceiveScriptMessage(ScriptMessage{name, body, frame});
  platform.main.runUntilIdle();

  const SessionAddress session(*Url::parse(kOrigin), *Url::parse(kOrigin + "?unlock=x"));
  const bool trusted = frame.isMainFrame && session.trustedDocument(frame.requestURL);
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
  return 0;
}
