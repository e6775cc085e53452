#include <cstdio>

#include "shell/entry.h"

int main(int argc, char** argv) {
  return quintark::shellEntry(argc, argv, [] {
    std::fputs("Quintark: the window is not built yet in this version.\n", stderr);
    return 1;
  });
}
