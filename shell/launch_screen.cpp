/*
 * Lays out the launch screen's status label and retry button, both placed relative to the centre
 * of the given bounds.
 */
#include "shell/launch_screen.h"

namespace quintark {

using namespace platform;

LabelSpec statusLabelSpec(const Rect& bounds) {
  // With 800 by 600 bounds the label spans (40, 270, 720, 60): centred vertically, 40 in from
  // either side.
  return LabelSpec{
      kOpeningText,
      16,
      true,
      Rect{40, bounds.height * 0.5 - 30, bounds.width - 80, 60},
      flexibleWidth | flexibleBottomMargin | flexibleTopMargin,
  };
}

ButtonSpec retryButtonSpec(const Rect& bounds) {
  // The same 800 by 600 bounds put the 180-wide button at (310, 230), ending at 262, just above
  // the label.
  return ButtonSpec{
      kRetryButtonTitle,
      Rect{bounds.width * 0.5 - 90, bounds.height * 0.5 - 70, 180, 32},
      flexibleLeftMargin | flexibleRightMargin | flexibleBottomMargin | flexibleTopMargin,
      true,
  };
}

}  // namespace quintark
