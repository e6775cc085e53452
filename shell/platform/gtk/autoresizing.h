#pragma once

#include "shell/platform/geometry.h"

namespace quintark::platform::gtk {

// The frame a view takes when its container goes from `original` to `current`
// size, following its Resizing bits the way the interface defines them: each
// flexible part (margin or size) of an axis takes a share of the change in
// proportion to its original length, or an equal share when all of them are
// zero. Frames have their origin at the bottom left.
Rect autoresizedFrame(const Rect& frame, unsigned resizing, Size original, Size current);

// The same frame with its origin at the top left, as GTK lays out.
Rect topLeftFrame(const Rect& frame, double containerHeight);

}  // namespace quintark::platform::gtk
