#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "updater/cli.h"
#include "updater/system/interrupt.h"
#include "updater/system/os.h"

int main(int argc, char** argv) {
  // Tools and started applications are waited for; a caller that ignored
  // SIGCHLD would have them reaped away before their status is read.
  ::signal(SIGCHLD, SIG_DFL);
  // Output pipes for tools must never land on descriptors 0-2: fill any that
  // the caller left closed.
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) < 0) ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
  }
  // A termination request ends the running step as a failure that undoes
  // what it began, instead of ending the updater midway.
  updater::catchInterruptions();
  // What a started application or tool leaves running (in a session of its
  // own, say) comes back to the updater when its parent ends, so it can be
  // ended too.
  updater::os::becomeChildReaper();
  return updater::runUpdater(std::vector<std::string>(argv + 1, argv + argc));
}
