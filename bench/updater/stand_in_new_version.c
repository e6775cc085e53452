/* The new version for the wait benchmark: as small a program as there is, so
 * that its start is the updater's doing and not its own loading. It notes its
 * start and its pid in the stamp file the environment names, waits a moment
 * (so that the two measurements do not overlap), puts the ready file in place
 * in one step, notes the moment of that rename, and stays up until killed.
 *   Quintark --post-update-ready READY_PATH   (QUINTARK_BENCH_STAMPS=FILE) */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static long long nowNs(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}

static int note(const char* stamps, const char* word, long long value) {
  FILE* file = fopen(stamps, "a");
  if (file == NULL) return 0;
  fprintf(file, "%s %lld\n", word, value);
  return fclose(file) == 0;
}

int main(int argc, char** argv) {
  const long long started = nowNs();
  const char* stamps = getenv("QUINTARK_BENCH_STAMPS");
  if (stamps == NULL || argc < 3 || strcmp(argv[1], "--post-update-ready") != 0) return 2;
  if (!note(stamps, "start", started) || !note(stamps, "pid", getpid())) return 1;

  const struct timespec moment = {0, 300 * 1000 * 1000};
  nanosleep(&moment, NULL);
  char part[4096];
  if (snprintf(part, sizeof part, "%s.tmp", argv[2]) >= (int)sizeof part) return 1;
  FILE* file = fopen(part, "w");
  if (file == NULL) return 1;
  fputs("{\"version\":\"1.4.0\"}", file);
  if (fclose(file) != 0) return 1;
  /* The moment of the rename itself: the clock is read right before it. */
  const long long renamed = nowNs();
  if (rename(part, argv[2]) != 0) return 1;
  if (!note(stamps, "ready", renamed)) return 1;
  for (;;) pause();
}
