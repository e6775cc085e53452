#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "updater/cli.h"

int main(int argc, char** argv) {
  // Tools and started applications are waited for; a caller that ignored
  // SIGCHLD would have them reaped away before their status is read.
  ::signal(SIGCHLD, SIG_DFL);
  // Output pipes for tools must never land on descriptors 0-2: fill any that
  // the caller left closed.
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) < 0) ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
  }
  return updater::runUpdater(std::vector<std::string>(argv + 1, argv + argc));
}
