#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/updater/support/files.h"
#include "updater/system/json_input.h"

namespace updater::testing {

// The address the test updater expects for a release file.
std::string releaseUrl(const std::string& prefix, const std::string& version, const std::string& suffix);

// A release description of one file for "macos-x64".
Json releaseDescription(const std::string& product, const std::string& version, const std::string& url,
                        const std::string& sha256, std::int64_t size);

// The plan's "payload" and "signature" for exactly `bytes`, signed with the
// test release key.
struct SignedText {
  std::string payload;
  std::string signature;
};
SignedText signWithTestKey(const std::string& bytes);

// One update as a caller would set it up, under a private temporary folder:
// an artifact in Downloads, a destination in Applications, a job directory
// and its plan. Tests change the description or the plan, then write them.
class ReleaseScenario {
 public:
  // Quintark 1.4.0 over 1.3.4 from a disk image, by default.
  explicit ReleaseScenario(const std::string& product = "quintark", const std::string& version = "1.4.0");

  std::string root() const { return root_.path(); }

  // Places `bytes` at `artifactPath` and makes the description's entry
  // describe them, at `url`.
  void setArtifact(const std::string& bytes, const std::string& url);
  void setArtifact(const std::string& bytes, const std::string& url, const std::string& artifactPath);

  // Signs the description as serialized by `dump()` and writes "plan.json".
  void writePlan();
  // Writes "plan.json" with the given description bytes signed as they are.
  void writePlanSigning(const std::string& descriptionBytes);

  Json description;  // the release description to sign
  Json plan;         // the plan without "payload" and "signature"
  std::string jobDirectory;
  std::string planPath;
  std::string artifact;
  std::string destination;
  std::string candidate;  // where prepare stages the bundle for this job
  std::string backup;

 private:
  TempDir root_;
};

}  // namespace updater::testing
