#include "shell/window/window_mode.h"

#include "shell/window/window_delegate.h"

namespace quintark {

int runWindowMode(platform::Platform& platform, std::shared_ptr<Engine> engine) {
  // Kept for the life of the event loop: the platform holds it only weakly.
  auto delegate = std::make_shared<WindowDelegate>(platform, std::move(engine));
  platform.application().setDelegate(delegate);
  platform.application().run();
  return 0;
}

}  // namespace quintark
