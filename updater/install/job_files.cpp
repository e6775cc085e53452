/*
 * Writes and removes the updater's own files in a job folder through the open folder descriptor,
 * syncing the folder after each change so the new or removed name survives a crash.
 */
#include "updater/install/job_files.h"

#include <fcntl.h>

#include <cerrno>
#include <unistd.h>

#include "updater/system/json_output.h"
#include "updater/system/os.h"

namespace updater {

Result<> writeJobFile(int jobFolder, const std::string& directory, const std::string& name, const Json& value) {
  ::unlinkat(jobFolder, (name + ".part").c_str(), 0);
  if (auto written = writeJSONAt(jobFolder, name, value, directory); !written) return written;
  return os::syncFolder(jobFolder, directory);
}

Result<> removeJobFile(int jobFolder, const std::string& directory, const std::string& name) {
  if (::unlinkat(jobFolder, name.c_str(), 0) != 0) {
    // A missing file is success and needs no sync.
    if (errno == ENOENT) return {};
    return std::unexpected(systemError("unlink", directory + "/" + name, errno));
  }
  return os::syncFolder(jobFolder, directory);
}

}  // namespace updater
