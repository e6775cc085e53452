/*
 * Records termination signals in a flag and makes a pipe readable at the first one, so that waits
 * polling interruptHandle wake. catchInterruptions creates the pipe once, then installs
 * onInterruption with SA_RESTART.
 */
#include "updater/system/interrupt.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>

#include "base/os.h"

namespace updater {
namespace {

volatile sig_atomic_t arrived = 0;
int wakeRead = -1;
int wakeWrite = -1;

void onInterruption(int) {
  // errno is saved and restored because the write here may change it under the interrupted code.
  const int saved = errno;
  arrived = 1;
  if (wakeWrite >= 0) {
    const char byte = 1;
    (void)::write(wakeWrite, &byte, 1);  // a full pipe is already readable
  }
  errno = saved;
}

}  // namespace

void catchInterruptions() {
  if (wakeRead < 0) {
    if (const auto ends = base::os::closeOnExecPipe(true)) {
      wakeRead = (*ends)[0];
      wakeWrite = (*ends)[1];
    }
  }
  struct sigaction action {};
  action.sa_handler = onInterruption;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signal, &action, nullptr);
}

bool interrupted() { return arrived != 0; }

int interruptHandle() { return wakeRead; }

}  // namespace updater
