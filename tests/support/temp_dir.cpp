/*
 * Makes a uniquely named private folder under TMPDIR, or /tmp, on construction, and on destruction
 * deletes it with all it contains, ignoring every error so the destructor never throws.
 */
#include "tests/support/temp_dir.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace quintark::testing {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset; mkdtemp replaces the six X's in place and creates the folder
  // with mode 0700.
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/quintark-test-XXXXXX";
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Tests may leave read-only or mode-000 folders behind; open them up first.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    // Each folder is opened up when it is visited, before the iterator descends into it; symlinks
    // are skipped so that chmod never changes a folder outside the tree.
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) ::chmod(it->path().c_str(), 0700);
  }
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace quintark::testing
