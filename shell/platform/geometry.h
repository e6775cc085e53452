#pragma once

namespace quintark::platform {

// Points, origin at the bottom left of the container (y grows upwards).
struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;

  friend bool operator==(const Rect&, const Rect&) = default;
};

struct Size {
  double width = 0;
  double height = 0;

  friend bool operator==(const Size&, const Size&) = default;
};

// How a view follows its container's size (bit set).
enum Resizing : unsigned {
  resizeNone = 0,
  flexibleLeftMargin = 1,
  flexibleWidth = 2,
  flexibleRightMargin = 4,
  flexibleBottomMargin = 8,
  flexibleHeight = 16,
  flexibleTopMargin = 32,
};

}  // namespace quintark::platform
