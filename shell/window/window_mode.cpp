#include "shell/window/window_mode.h"

#include "shell/window/window_delegate.h"

namespace quintark {

int runWindowMode(platform::Platform& platform, std::shared_ptr<Engine> engine, LaunchOptions options) {
  // Kept for the life of the event loop: the platform holds it only weakly.
  auto delegate = std::make_shared<WindowDelegate>(platform, std::move(engine), std::move(options));
  platform.application().setDelegate(delegate);
  platform.application().run();
  return 0;
}

}  // namespace quintark
