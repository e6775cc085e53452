/* The smallest start there is: the baseline for a diagnostic mode's own start. */
#include <stdio.h>

int main(void) {
  puts("{}");
  return 0;
}
