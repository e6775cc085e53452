/*
 * Moves a view's frame as its container resizes, one axis at a time. Each axis is split into low
 * margin, length and high margin, taken from the original container. The change in container size
 * is shared among the flexible parts only. topLeftFrame then flips the result into GTK's top-left
 * coordinates.
 */
#include "shell/platform/gtk/autoresizing.h"

namespace quintark::platform::gtk {

namespace {

struct Span {
  double position;
  double length;
};

// One axis: the low margin, the length and the high margin, each maybe flexible.
Span resizeAxis(Span span, double originalContainer, double currentContainer, bool lowFlexible,
                bool lengthFlexible, bool highFlexible) {
  const double delta = currentContainer - originalContainer;
  const double low = span.position;
  // The high margin comes from the original container, so the three parts add up to its length.
  const double high = originalContainer - span.position - span.length;
  const double parts[3] = {low, span.length, high};
  const bool flexible[3] = {lowFlexible, lengthFlexible, highFlexible};

  double total = 0;
  int count = 0;
  for (int i = 0; i < 3; ++i) {
    if (!flexible[i]) continue;
    // A negative part, such as a view that overhangs the container, weighs as zero.
    total += parts[i] > 0 ? parts[i] : 0;
    ++count;
  }
  // With nothing flexible, the frame stays as it is whatever the container does.
  if (count == 0) return span;
  double share[3] = {0, 0, 0};
  for (int i = 0; i < 3; ++i) {
    if (!flexible[i]) continue;
    // Example: a container goes from 100 to 150, the view is at 10 with length 60, and the length
    // and high margin are flexible. total is 90, the length gains 50*60/90 ≈ 33.3 and the high
    // margin 16.7. When every flexible part is zero, each gets delta/count.
    share[i] = total > 0 ? delta * (parts[i] > 0 ? parts[i] : 0) / total : delta / count;
  }
  // The high margin's share needs no return: position and length fix it.
  return {span.position + share[0], span.length + share[1]};
}

}  // namespace

Rect autoresizedFrame(const Rect& frame, unsigned resizing, Size original, Size current) {
  const Span x = resizeAxis({frame.x, frame.width}, original.width, current.width,
                            resizing & flexibleLeftMargin, resizing & flexibleWidth,
                            resizing & flexibleRightMargin);
  const Span y = resizeAxis({frame.y, frame.height}, original.height, current.height,
                            resizing & flexibleBottomMargin, resizing & flexibleHeight,
                            resizing & flexibleTopMargin);
  return {x.position, y.position, x.length, y.length};
}

Rect topLeftFrame(const Rect& frame, double containerHeight) {
  // Example: in a 400-high container, a frame at y 10 with height 50 gets a top of 340.
  return {frame.x, containerHeight - frame.y - frame.height, frame.width, frame.height};
}

}  // namespace quintark::platform::gtk
