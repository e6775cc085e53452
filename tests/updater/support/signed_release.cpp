#include "tests/updater/support/signed_release.h"

#include <filesystem>
#include <stdexcept>

#include "updater/release/products.h"
#include "updater/release/release_signing.h"

namespace updater::testing {

std::string releaseUrl(const std::string& prefix, const std::string& version, const std::string& suffix) {
  return std::string(UPDATER_TEST_BASE_URL) + prefix + "-" + version + "-" + suffix;
}

Json releaseDescription(const std::string& product, const std::string& version, const std::string& url,
                        const std::string& sha256, std::int64_t size) {
  return Json{{"schema", 1},
              {"product", product},
              {"channel", "stable"},
              {"version", version},
              {"platforms", {{"macos-x64", {{"url", url}, {"sha256", sha256}, {"size", size}}}}}};
}

SignedText signWithTestKey(const std::string& bytes) {
  auto signedRelease = signing::signBytes(UPDATER_TEST_KEY_FILE, bytes);
  if (!signedRelease) throw std::runtime_error(signedRelease.error().text());
  return {signedRelease->payload, signedRelease->signature};
}

ReleaseScenario::ReleaseScenario(const std::string& product, const std::string& version) {
  const Product entry = productFor(product).value();
  const std::string prefix(entry.fileNamePrefix);
  const std::string bundleStem = std::filesystem::path(entry.bundleFolder).stem();
  jobDirectory = makeJobDirectory(root_.path());
  planPath = jobDirectory + "/plan.json";
  destination = root() + "/Applications/" + std::string(entry.bundleFolder);
  candidate = root() + "/Applications/." + bundleStem + ".next-0123456789abcdef0123456789abcdef.app";
  backup = root() + "/Applications/." + bundleStem + ".previous-0123456789abcdef0123456789abcdef.app";
  std::filesystem::create_directories(root() + "/Applications");
  plan = Json{{"schema", 1},
              {"product", product},
              {"current_version", "1.3.4"},
              {"destination", destination},
              {"original", destination},
              {"pids", {1}}};
  description = releaseDescription(product, version, "", "", 0);
  setArtifact(diskImageBytes(1024), releaseUrl(prefix, version, "macOS-x86_64.dmg"));
}

void ReleaseScenario::setArtifact(const std::string& bytes, const std::string& url) {
  const std::string name = url.substr(url.rfind('/') + 1);
  setArtifact(bytes, url, root() + "/Downloads/" + name);
}

void ReleaseScenario::setArtifact(const std::string& bytes, const std::string& url, const std::string& artifactPath) {
  artifact = artifactPath;
  writeFile(artifact, bytes);
  description["platforms"]["macos-x64"] = {
      {"url", url}, {"sha256", sha256Of(bytes)}, {"size", static_cast<std::int64_t>(bytes.size())}};
  plan["artifact"] = artifact;
}

void ReleaseScenario::writePlan() { writePlanSigning(description.dump()); }

void ReleaseScenario::writePlanSigning(const std::string& descriptionBytes) {
  const SignedText signedText = signWithTestKey(descriptionBytes);
  Json full = plan;
  full["payload"] = signedText.payload;
  full["signature"] = signedText.signature;
  writeFile(planPath, full.dump(), 0600);
}

}  // namespace updater::testing
