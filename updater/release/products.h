#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace updater {

// The desktop products this updater installs.
struct Product {
  std::string_view key;               // "morvane", "quintark"
  std::string_view fileNamePrefix;    // release file names start with it
  std::string_view bundleFolder;      // "Quintark.app"
  std::string_view executable;        // in Contents/MacOS
  std::string_view bundleIdentifier;  // CFBundleIdentifier
  bool macOSOnly;                     // platform keys must begin with "macos-"
  bool onlineArchive;                 // may ship as an online zip archive
  // What the application cannot run without, checked in every candidate:
  // regular files (links followed) under Contents/Resources, in this order,
  // then a helper program in Contents/MacOS ("" for none).
  std::span<const std::string_view> requiredResources;
  std::string_view requiredHelper;
};

inline constexpr std::string_view kDefaultProduct = "morvane";

// The product for a key ("" meaning "morvane"); nothing for other keys.
std::optional<Product> productFor(std::string_view key);

// The release file-name suffix of a platform key ("macOS-x86_64.dmg").
std::optional<std::string_view> platformSuffix(std::string_view platformKey);

// Every platform key that has a suffix, in the table's order.
std::vector<std::string_view> platformKeys();

}  // namespace updater
