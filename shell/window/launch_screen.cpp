/*
 * Places the launch screen's status label across the container's vertical centre and the retry
 * button just above it, with flexible margins so both stay put as the window resizes.
 */
#include "shell/window/launch_screen.h"

namespace quintark {

using namespace platform;

LabelSetup statusLabelSetup(const Rect& bounds) {
  return LabelSetup{
      kOpeningText,
      16,
      true,
      Rect{40, bounds.height * 0.5 - 30, bounds.width - 80, 60},
      flexibleWidth | flexibleBottomMargin | flexibleTopMargin,
  };
}

ButtonSetup retryButtonSetup(const Rect& bounds) {
  return ButtonSetup{
      kRetryButtonTitle,
      Rect{bounds.width * 0.5 - 90, bounds.height * 0.5 - 70, 180, 32},
      flexibleLeftMargin | flexibleRightMargin | flexibleBottomMargin | flexibleTopMargin,
      true,
  };
}

}  // namespace quintark
