/*
 * Holds fixed tables of products and platform suffixes and answers lookups over them by linear
 * search. productFor returns a copy of a Product, whose requiredResources span points into a
 * namespace-scope array here and so stays valid for the program's life.
 */
#include "updater/release/products.h"

#include <array>

namespace updater {
namespace {

// The required resources of the macOS-only product, in the order they are checked in each
// candidate.
constexpr std::array<std::string_view, 7> kQuintarkResources{
    "USBTools/bin/idevice_id",     "USBTools/bin/ideviceinfo", "USBTools/bin/idevicebackup2",
    "USBTools/bin/idevicerestore", "USBTools/bin/irecovery",   "library.html",
    "quintark-integrity.json",
};

constexpr std::array kProducts{
    Product{"morvane", "Morvane", "Morvane.app", "Morvane", "org.morvane.desktop", false, false, {}, ""},
    Product{"quintark", "Quintark", "Quintark.app", "Quintark", "local.quintark.app", true, true, kQuintarkResources,
            "QuintarkEngine"},
};

struct PlatformSuffix {
  std::string_view platformKey;
  std::string_view suffix;
};

// Only these three platform keys have a release file name; the description check skips any other
// key, and verifiedPayload refuses it.
constexpr std::array kPlatformSuffixes{
    PlatformSuffix{"windows-x64", "Windows-x64.exe"},
    PlatformSuffix{"macos-x64", "macOS-x86_64.dmg"},
    PlatformSuffix{"macos-arm64", "macOS-arm64.dmg"},
};

}  // namespace

std::optional<Product> productFor(std::string_view key) {
  // The default is applied before the search, so "" and the default key give the same product.
  if (key.empty()) key = kDefaultProduct;
  for (const Product& product : kProducts) {
    if (product.key == key) return product;
  }
  return std::nullopt;
}

std::optional<std::string_view> platformSuffix(std::string_view platformKey) {
  for (const PlatformSuffix& entry : kPlatformSuffixes) {
    if (entry.platformKey == platformKey) return entry.suffix;
  }
  return std::nullopt;
}

std::vector<std::string_view> platformKeys() {
  std::vector<std::string_view> keys;
  for (const PlatformSuffix& entry : kPlatformSuffixes) keys.push_back(entry.platformKey);
  return keys;
}

}  // namespace updater
