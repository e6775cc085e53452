/*
 * Checks that a staged candidate bundle is the verified release before it is swapped in.
 * validateCandidate runs the checks in a fixed order and returns the first failure: the archive
 * comparison for ".zip" artifacts, the bundle and identifier, the short version, the code
 * signature, the processor architecture and the required components. Each check reads the bundle
 * at the job's Candidate path afresh.
 */
#include "updater/install/candidate.h"

#include <sys/stat.h>

#include <cerrno>

#include "updater/archive/zip.h"
#include "updater/install/bundle.h"
#include "updater/system/command.h"
#include "updater/system/paths.h"
#include "updater/system/settings.h"

namespace updater {
namespace {

Result<> checkVersion(const job& work) {
  const auto shortVersion = bundleValue(work.Candidate, "CFBundleShortVersionString");
  // An exact string comparison; a value that cannot be read also counts as a mismatch.
  if (!shortVersion || *shortVersion != work.Release.Version) return fail(ErrorCode::versionMismatch);
  return {};
}

Result<> checkSignature(const job& work) {
  // Only whether codesign succeeded is used: any failure of the run gives signatureInvalid.
  if (!command(toolPath("/usr/bin/codesign"), {"--verify", "--deep", "--strict", work.Candidate})) {
    return fail(ErrorCode::signatureInvalid);
  }
  return {};
}

Result<> checkArchitecture(const job& work) {
  const std::string executable = joinPath({work.Candidate, "Contents", "MacOS", work.ReleaseProduct.executable});
  const auto architectures = command(toolPath("/usr/bin/lipo"), {"-archs", executable});
  // Built by appending: GCC 12 at -O3 reports a false -Wrestrict for chained
  // string concatenation.
  std::string wanted(1, ' ');
  wanted.append(buildSettings().architecture).push_back(' ');
  std::string listed(1, ' ');
  if (architectures) listed.append(*architectures).push_back(' ');
  if (!architectures || listed.find(wanted) == std::string::npos) return fail(ErrorCode::wrongProcessor);
  return {};
}

// Links are followed: a component may be a link to a regular file.
Result<> checkComponents(const job& work) {
  const Product& product = work.ReleaseProduct;
  const std::string resources = joinPath({work.Candidate, "Contents", "Resources"});
  for (std::string_view component : product.requiredResources) {
    struct stat status {};
    const std::string path = joinPath({resources, component});
    // Each resource must lead, after links, to a regular file; a folder or a missing name gives
    // componentsMissing.
    if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return fail(ErrorCode::componentsMissing);
  }
  if (product.requiredHelper.empty()) return {};
  const std::string helper = joinPath({work.Candidate, "Contents", "MacOS", product.requiredHelper});
  struct stat status {};
  // The helper only has to exist, and a failure reports the stat error itself rather than
  // componentsMissing.
  if (::stat(helper.c_str(), &status) != 0) return std::unexpected(systemError("stat", helper, errno));
  return {};
}

}  // namespace

Result<> validateCandidate(const job& work, const ExtractedTree* extracted) {
  if (work.Plan.Artifact.ends_with(".zip")) {
    auto same = extracted ? verifyCandidateExtracted(*extracted, work.Candidate)
                          : verifyCandidateArchive(work.Plan.Artifact, work.Candidate);
    if (!same) return same;
  }
  // The destination check is reused for the candidate: ".app" extension, a real folder, the
  // product's identifier.
  if (auto bundle = validateDestination(work.Candidate, work.ReleaseProduct); !bundle) return bundle;
  if (auto shortVersion = checkVersion(work); !shortVersion) return shortVersion;
  if (auto signature = checkSignature(work); !signature) return signature;
  if (auto architecture = checkArchitecture(work); !architecture) return architecture;
  return checkComponents(work);
}

}  // namespace updater
