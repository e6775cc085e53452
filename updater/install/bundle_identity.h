#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "updater/install/bundle.h"

namespace updater {

// Which bundle folder is which, across moves, kills and reboots. Renames keep
// device and inode, so those tell at once; but a volume mounted again after a
// reboot may get another device number (and some file systems new inode
// numbers), so each bundle is also known by what is in it: the digest of its
// Contents/Info.plist, which carries its version.
struct BundleIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::string infoDigest;  // SHA-256 of Contents/Info.plist, hex; "" when it could not be read
  bool operator==(const BundleIdentity&) const = default;
};

// The identity of the folder at `path` (not following a link); nothing when
// nothing is there.
std::optional<BundleIdentity> identityAt(const std::string& path);

// An identity taken ahead of the moment it is recorded (before the wait for
// the old version, say), with what the file system said of the bundle folder
// and of its Info.plist just before: as long as both are described the same
// way (the same objects, sizes, modification and change times), nothing has
// changed what the identity was taken from.
struct NotedIdentity {
  DestinationSnapshot described;
  std::optional<BundleIdentity> identity;
};
NotedIdentity noteIdentity(const std::string& path);

// The identity of the bundle at `path` now: the noted one while the folder
// and its Info.plist are described as when it was noted, else taken afresh.
std::optional<BundleIdentity> identityAt(const std::string& path, const NotedIdentity& noted);

// The three names an install moves bundles between, in this order.
enum Place : std::size_t { destination = 0, candidate = 1, backup = 2, nowhere = 3 };
using PlaceIdentities = std::array<std::optional<BundleIdentity>, 3>;

// Where `wanted` is among `found`: the place with its device and inode (and,
// where both are known, its digest); failing that, after a remount, the one
// place with its digest, or among several such the one with its inode.
// `nowhere` when no place, or no single place, fits.
Place locate(const BundleIdentity& wanted, const PlaceIdentities& found);

}  // namespace updater
