#include "shell/backend_check.h"

#include <cstdio>

namespace quintark {

// Placeholder until the engine controller lands.
int backendCheck() {
  std::fputs("{\"backend_check\":false}\n", stdout);
  return 1;
}

}  // namespace quintark
