#pragma once

#include <string>
#include <vector>

#include "updater/system/error.h"

namespace updater {

// One top-level key of a bundle's Contents/Info.plist, read with PlistBuddy,
// trimmed.
Result<std::string> bundleValue(const std::string& bundle, const std::string& key);

// `path` must end in ".app" and either not exist yet, or be a real folder
// (not a link) holding a bundle of the product: the first of `products`, or
// "morvane" when the list is empty.
Result<> validateDestination(const std::string& path, const std::vector<std::string>& products);

}  // namespace updater
