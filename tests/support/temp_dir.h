#pragma once

#include <string>

namespace quintark::testing {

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
