#pragma once

#include <sys/types.h>

#include <string>

#include "updater/release/products.h"
#include "updater/system/error.h"

namespace updater {

// One top-level key of a bundle's Contents/Info.plist, read with PlistBuddy,
// trimmed.
Result<std::string> bundleValue(const std::string& bundle, const std::string& key);

// `path` must end in ".app" and either not exist yet, or be a real folder
// (not a link) holding a bundle with `product`'s identifier.
Result<> validateDestination(const std::string& path, const Product& product);

// What validateDestination reads, as the file system describes it: the bundle
// folder itself and the file its Contents/Info.plist path leads to. Any write
// to either, or another file put in their place, gives another snapshot, so an
// equal one means an earlier check still holds.
struct DestinationSnapshot {
  struct Item {
    int error = 0;  // errno of the stat, 0 when it succeeded
    dev_t device = 0;
    ino_t inode = 0;
    mode_t mode = 0;
    off_t size = 0;
    long long modifiedNs = 0;
    long long changedNs = 0;
    friend bool operator==(const Item&, const Item&) = default;
  };
  Item bundle;
  Item infoPlist;
  friend bool operator==(const DestinationSnapshot&, const DestinationSnapshot&) = default;
};
DestinationSnapshot snapshotDestination(const std::string& path);

}  // namespace updater
