#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace ziptest {

// A private folder laid out like the updater's surroundings:
//   root/artifact.zip              the archive under test
//   root/secret.txt                a file beside the parents
//   root/outer/update-<32 hex>/    the job directory
//   root/outer/neighbour.txt, root/outer/other/   the job directory's siblings
// Its path is fully resolved, so that only the links a test makes are links.
class Sandbox {
  quintark::testing::TempDir folder_;  // first: the paths below lie in it

 public:
  Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  const std::filesystem::path root;
  const std::filesystem::path job;
  const std::filesystem::path archive;
  std::filesystem::path online() const { return job / "online"; }
  std::filesystem::path app() const { return online() / "Quintark.app"; }

  // Everything under the root except the extraction folder: type, permission
  // bits, link text and content of each entry.
  std::map<std::string, std::string> outsideExtraction() const;
};

// Every entry below `folder` described as above, keyed by relative path.
std::map<std::string, std::string> describeTree(const std::filesystem::path& folder,
                                                const std::filesystem::path& skip = {});

using quintark::testing::readFile;
void writeFile(const std::filesystem::path& path, const std::string& content);

}  // namespace ziptest
