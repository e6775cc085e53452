#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quintark::testing {

struct ProcessResult {
  int exitStatus = -1;  // -1 when killed by a signal
  std::string out;
  std::string err;
};

// Runs `argv` (argv[0] is the program path) to completion. `environment`
// entries are set (a nullopt value unsets the variable) on top of the
// current environment.
ProcessResult runProcess(const std::vector<std::string>& argv,
                         const std::map<std::string, std::optional<std::string>>& environment = {},
                         const std::string& workingDirectory = {});

// A fresh private directory under the system's temporary directory, removed
// with everything in it when the object dies.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

void writeTextFile(const std::string& path, const std::string& text, unsigned mode = 0600);

}  // namespace quintark::testing
