#include "shell/window/about.h"

namespace quintark {

// QUINTARK_SHORT_VERSION comes from the build settings (shell/window/CMakeLists.txt).
const char* const kAboutInformativeText = "Приложения и восстановление iPhone\nВерсия " QUINTARK_SHORT_VERSION;

}  // namespace quintark
