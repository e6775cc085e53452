/*
 * Identifies bundle folders by device, inode and the SHA-256 of their Info.plist, and finds which
 * of the three install places holds a given bundle. noteIdentity pairs an identity with a
 * destination snapshot; the two-argument identityAt reuses it while a fresh snapshot compares
 * equal. locate matches by device and inode first and falls back to digests only when that fails.
 */
#include "updater/install/bundle_identity.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "base/unique_fd.h"
#include "updater/release/sha256.h"
#include "updater/system/paths.h"

namespace updater {
namespace {

std::string infoDigestOf(const std::string& bundle) {
  // O_NOFOLLOW gives no digest for a link named Info.plist; O_NONBLOCK keeps the open from waiting
  // on a FIFO, which the regular-file check then refuses. Any failure yields "".
  const base::UniqueFd file(
      ::open(joinPath({bundle, "Contents", "Info.plist"}).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat status {};
  if (!file.valid() || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) return {};
  return sha256Hex(file.get()).value_or(std::string());
}

bool sameDigest(const BundleIdentity& a, const BundleIdentity& b) {
  // An empty digest never matches, not even another empty one, so two unreadable plists are never
  // taken for the same bundle.
  return !a.infoDigest.empty() && a.infoDigest == b.infoDigest;
}

}  // namespace

std::optional<BundleIdentity> identityAt(const std::string& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return std::nullopt;
  return BundleIdentity{static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino),
                        S_ISDIR(status.st_mode) ? infoDigestOf(path) : std::string()};
}

NotedIdentity noteIdentity(const std::string& path) {
  // Described first: a change while the identity is taken shows later.
  NotedIdentity noted;
  noted.described = snapshotDestination(path);
  noted.identity = identityAt(path);
  return noted;
}

std::optional<BundleIdentity> identityAt(const std::string& path, const NotedIdentity& noted) {
  if (snapshotDestination(path) == noted.described) return noted.identity;
  return identityAt(path);
}

Place locate(const BundleIdentity& wanted, const PlaceIdentities& found) {
  for (std::size_t i = 0; i < found.size(); ++i) {
    const auto& at = found[i];
    if (!at || at->device != wanted.device || at->inode != wanted.inode) continue;
    // The same inode with other content is another bundle that got a freed number.
    if (wanted.infoDigest.empty() || at->infoDigest.empty() || at->infoDigest == wanted.infoDigest) {
      return static_cast<Place>(i);
    }
  }
  Place byDigest = nowhere;
  int digestMatches = 0;
  Place byDigestAndInode = nowhere;
  int inodeMatches = 0;
  // Example: the wanted digest is found at destination and backup (one version in both), and only
  // backup has the wanted inode, so digestMatches is 2, inodeMatches is 1 and backup is returned.
  for (std::size_t i = 0; i < found.size(); ++i) {
    if (!found[i] || !sameDigest(*found[i], wanted)) continue;
    byDigest = static_cast<Place>(i);
    ++digestMatches;
    if (found[i]->inode == wanted.inode) {
      byDigestAndInode = static_cast<Place>(i);
      ++inodeMatches;
    }
  }
  if (digestMatches == 1) return byDigest;
  if (inodeMatches == 1) return byDigestAndInode;
  return nowhere;
}

}  // namespace updater
