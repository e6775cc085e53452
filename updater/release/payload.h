#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "updater/system/error.h"
#include "updater/release/plan.h"
#include "updater/release/products.h"

namespace updater {

// One downloadable release file, as signed by the publisher.
struct releaseFile {
  std::string URL;        // "url": must be the expected address exactly
  std::string SHA256;     // "sha256": 64 lowercase hexadecimal digits
  std::int64_t Size = 0;  // "size": 512 to 1073741824 bytes
};

// The signed release description.
struct payload {
  std::int64_t Schema = 0;                        // "schema": must be 1
  std::string Product;                            // "product": empty means "morvane"
  std::string Channel;                            // "channel": must be "stable"
  std::string Version;                            // "version"
  std::map<std::string, releaseFile> Platforms;   // "platforms": platform key -> file
};

// The release description in exactly the bytes of `text`, or nothing when
// they are not one. Never throws.
std::optional<payload> decodePayload(std::string_view text) noexcept;

// The keys decodePayload reads: of the description, and of each platform's
// file entry (for the caller's reference).
std::vector<std::string_view> payloadKeys();
std::vector<std::string_view> releaseFileKeys();

struct VerifiedRelease {
  payload release;   // product defaulted, never empty
  releaseFile file;  // the entry for this build's platform
  Product product;   // the release's product
};

inline constexpr std::size_t kMaxPayloadBytes = 65536;
inline constexpr std::int64_t kMinReleaseSize = 512;
inline constexpr std::int64_t kMaxReleaseSize = 1073741824;

// A release file's "sha256": 64 lowercase hexadecimal digits.
bool isReleaseDigest(std::string_view text);

// The file names under which a release of `product` at `releaseVersion` may be
// published for the platform whose suffix is `suffix` ("macOS-x86_64.dmg"):
// the full one, and for a product with an online archive the archive's.
std::vector<std::string> releaseFileNames(const Product& product, std::string_view releaseVersion,
                                          std::string_view suffix);

// Accepts the plan's release description only when its signature verifies
// under `publicKey` over exactly the decoded bytes, and the description is a
// stable, newer (or repair) release of the plan's product with a well-formed
// file entry for `platformKey` at the address built from this build's
// release base URL.
Result<VerifiedRelease> verifiedPayload(std::string_view publicKey, std::string_view platformKey, plan request);

}  // namespace updater
