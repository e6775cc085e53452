/* The descriptors through which the updater holds a started process back and
 * lets it go (spawn.cpp), as the held-start program (held_start.c) finds them.
 * Plain C: the program is C, so that it is as small as a program gets. */
#pragma once

enum {
  /* One byte read here lets the process run its program; the end of the
   * pipe (the updater ended or gave up) ends it without running anything. */
  kHeldGateFd = 3,
  /* Closes when the program runs; carries the errno when it cannot. */
  kHeldStatusFd = 4
};
