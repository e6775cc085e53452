/* updater-held-start PROGRAM [ARGUMENT...]
 *
 * The new version's process before its bundle is in place: it exists (its
 * identifier, its process group and its standard descriptors are already
 * set) but runs nothing until the updater lets it go, then becomes PROGRAM
 * (argv[0] PROGRAM, the environment it was given). It lives beside the
 * updater's executable. A program of its own, and a tiny one, so that
 * holding the process keeps no copy of the updater and costs the final exec
 * nothing but the exec: the time between the old version's exit and the new
 * one's start. */
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "updater/system/held_start.h"

extern char** environ;

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  char go = 0;
  ssize_t got = 0;
  do {
    got = read(kHeldGateFd, &go, 1);
  } while (got < 0 && errno == EINTR);
  if (got != 1) _exit(127);
  close(kHeldGateFd);
  /* The status descriptor must close with the exec: that is the success. */
  if (fcntl(kHeldStatusFd, F_SETFD, FD_CLOEXEC) == 0) execve(argv[1], argv + 1, environ);
  const int error = errno;
  if (write(kHeldStatusFd, &error, sizeof error) < 0) _exit(127);
  _exit(127);
}
