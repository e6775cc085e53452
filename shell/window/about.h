#pragma once

namespace quintark {

// The About panel's informative text: what the application is for, and the
// version the build was configured with (QUINTARK_SHORT_VERSION).
extern const char* const kAboutInformativeText;

}  // namespace quintark
