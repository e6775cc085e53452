#pragma once

#include "shell/platform/geometry.h"
#include "shell/platform/window.h"

namespace quintark {

// The window and the launch screen shown over the hidden web view until the
// trusted page has loaded (or in place of it after a failure).
inline constexpr const char* kWindowTitle = "Quintark";
inline constexpr platform::Size kInitialContentSize{1220, 820};
inline constexpr platform::Size kMinimumWindowSize{860, 620};

inline constexpr const char* kOpeningText = "Открываем Quintark…";
inline constexpr const char* kLaunchErrorText =
    "Не удалось открыть Quintark.\nЗакройте приложение и попробуйте ещё раз.";
inline constexpr const char* kRetryButtonTitle = "Открыть снова";

// How long the page request may take.
inline constexpr double kPageRequestTimeoutSeconds = 60;
// How long a loaded trusted page may take to draw its first frame before it
// is shown anyway.
inline constexpr double kFirstPaintWaitSeconds = 2;

// The status label and the retry button, laid out in the container's bounds
// as they are when the controls are created.
platform::LabelSetup statusLabelSetup(const platform::Rect& bounds);
platform::ButtonSetup retryButtonSetup(const platform::Rect& bounds);

}  // namespace quintark
