#include "updater/install/candidate.h"

#include <sys/stat.h>

#include <array>
#include <cerrno>

#include "updater/archive/zip.h"
#include "updater/install/bundle.h"
#include "updater/system/command.h"
#include "updater/system/paths.h"
#include "updater/release/products.h"
#include "updater/system/settings.h"

namespace updater {
namespace {

constexpr std::array<std::string_view, 7> kQuintarkComponents{
    "USBTools/bin/idevice_id",   "USBTools/bin/ideviceinfo", "USBTools/bin/idevicebackup2",
    "USBTools/bin/idevicerestore", "USBTools/bin/irecovery", "library.html",
    "quintark-integrity.json",
};

Result<> checkVersion(const job& work) {
  const auto shortVersion = bundleValue(work.Candidate, "CFBundleShortVersionString");
  if (!shortVersion || *shortVersion != work.Release.Version) {
    return fail("Версия в образе не совпадает с подписанным выпуском");
  }
  return {};
}

Result<> checkSignature(const job& work) {
  if (!command(toolPath("/usr/bin/codesign"), {"--verify", "--deep", "--strict", work.Candidate})) {
    return fail("Подпись приложения macOS не прошла проверку");
  }
  return {};
}

Result<> checkArchitecture(const job& work, const Product& product) {
  const auto architectures =
      command(toolPath("/usr/bin/lipo"), {"-archs", joinPath({work.Candidate, "Contents", "MacOS", product.executable})});
  // Built by appending: GCC 12 at -O3 reports a false -Wrestrict for chained
  // string concatenation.
  std::string wanted(1, ' ');
  wanted.append(buildSettings().architecture).push_back(' ');
  std::string listed(1, ' ');
  if (architectures) listed.append(*architectures).push_back(' ');
  if (!architectures || listed.find(wanted) == std::string::npos) {
    return fail("Обновление не подходит для процессора этого Mac");
  }
  return {};
}

// Links are followed: a component may be a link to a regular file.
Result<> checkQuintarkComponents(const job& work) {
  const std::string resources = joinPath({work.Candidate, "Contents", "Resources"});
  for (std::string_view component : kQuintarkComponents) {
    struct stat status {};
    const std::string path = joinPath({resources, component});
    if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
      return fail("В обновлении отсутствуют компоненты Quintark");
    }
  }
  const std::string engine = joinPath({work.Candidate, "Contents", "MacOS", "QuintarkEngine"});
  struct stat status {};
  if (::stat(engine.c_str(), &status) != 0) return std::unexpected(systemError("stat", engine, errno));
  return {};
}

}  // namespace

Result<> validateCandidate(const job& work) {
  const auto product = productFor(work.Release.Product);
  if (!product) return fail("Обновление предназначено для другого приложения");

  if (work.Plan.Artifact.ends_with(".zip")) {
    if (auto same = verifyCandidateArchive(work.Plan.Artifact, work.Candidate); !same) return same;
  }
  if (auto bundle = validateDestination(work.Candidate, {work.Release.Product}); !bundle) return bundle;
  if (auto shortVersion = checkVersion(work); !shortVersion) return shortVersion;
  if (auto signature = checkSignature(work); !signature) return signature;
  if (auto architecture = checkArchitecture(work, *product); !architecture) return architecture;
  if (product->key == "quintark") return checkQuintarkComponents(work);
  return {};
}

}  // namespace updater
