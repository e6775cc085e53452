/*
 * Lets release fuzz targets run updater::verifiedPayload and also predict what it should answer.
 * verifyRelease base64-encodes a description into a plan with fixed signature and key bytes.
 * modelVerify reads the same description through modelParse and modelRelease and checks the rules
 * in a fixed order: format and version, then product, then platform, then the file entry. It
 * returns the first failing ErrorCode or the accepted entry. expectedAddresses lists the URLs that
 * an entry's url must equal.
 */
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/support/json_model.h"
#include "fuzz/support/signature_bypass.h"
#include "fuzz/support/version_model.h"
#include "updater/release/base64.h"
#include "updater/release/payload.h"
#include "updater/system/settings.h"

// The rules a signed release description must meet after its signature,
// written out as a table model, and the one call into `verifiedPayload`.
namespace quintark::fuzz {

inline constexpr auto kBadFormatOrOlder = updater::ErrorCode::badFormatOrOlder;
inline constexpr auto kOtherProduct = updater::ErrorCode::otherProduct;
inline constexpr auto kQuintarkNeedsMacOS = updater::ErrorCode::quintarkNeedsMacOS;
inline constexpr auto kNotForThisComputer = updater::ErrorCode::notForThisComputer;

// Targets index this table with two flag bits, which is why it holds exactly four keys.
inline constexpr std::string_view kPlatformKeys[] = {"macos-x64", "macos-arm64", "windows-x64", "linux-x64"};
// An empty product counts as "morvane" in modelVerify, and "Quintark" is a case variant of
// "quintark".
inline constexpr std::string_view kPlanProducts[] = {"", "morvane", "quintark", "Quintark"};

// The one call into the decoder under test: the description's bytes signed
// (as far as the bypassed check can tell) and handed over in a plan.
inline updater::Result<updater::VerifiedRelease> verifyRelease(std::string_view description, std::string_view platformKey,
                                                               updater::plan request) {
  request.Payload = updater::encodeBase64(description);
  request.Signature = updater::encodeBase64(std::string(64, '\x5a'));
  return updater::verifiedPayload(std::string(32, '\x01'), platformKey, std::move(request));
}

struct ModelFile {
  std::string url, sha256;
  std::int64_t size = 0;
};

struct ModelRelease {
  std::int64_t schema = 0;
  std::string product, channel, version;
  std::map<std::string, ModelFile> platforms;
};

inline std::optional<ModelRelease> modelRelease(const Json& document) {
  if (!document.is_object()) return std::nullopt;
  ModelRelease release;
  bool ok = true;
  // Looks each name up regardless of letter case. Two case variants of the name, or a value of the
  // wrong type, clear ok. An absent name leaves the default in place.
  auto field = [&ok](const Json& object, std::string_view key, auto store) {
    const FieldLookup lookup = lookupField(object, key);
    if (lookup.ambiguous) ok = false;
    else if (lookup.value && !store(*lookup.value)) ok = false;
  };
  field(document, "schema", [&](const Json& v) { return modelInteger(v, release.schema); });
  field(document, "product", [&](const Json& v) { return modelString(v, release.product); });
  field(document, "channel", [&](const Json& v) { return modelString(v, release.channel); });
  field(document, "version", [&](const Json& v) { return modelString(v, release.version); });
  field(document, "platforms", [&](const Json& v) {
    if (v.is_null()) return true;
    if (!v.is_object()) return false;
    for (const auto& [key, item] : v.items()) {
      ModelFile file;
      // A null entry becomes a file with url, sha256 and size at their defaults. The platform is
      // then present, but its size of 0 fails the check in modelVerify.
      if (!item.is_null()) {
        if (!item.is_object()) return false;
        field(item, "url", [&](const Json& x) { return modelString(x, file.url); });
        field(item, "sha256", [&](const Json& x) { return modelString(x, file.sha256); });
        field(item, "size", [&](const Json& x) { return modelInteger(x, file.size); });
      }
      // Platform keys are stored as written, and modelVerify looks them up byte for byte, unlike
      // field names.
      release.platforms[key] = file;
    }
    return true;
  });
  if (!ok) return std::nullopt;
  return release;
}

inline bool lowercaseHex64(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// The addresses at which `product` may publish `version` for `platformKey`.
inline std::vector<std::string> expectedAddresses(std::string_view product, std::string_view version,
                                                  std::string_view platformKey) {
  std::string_view suffix;
  // Any other key, such as "linux-x64", gets no addresses, so no entry for it can be accepted.
  if (platformKey == "windows-x64") suffix = "Windows-x64.exe";
  else if (platformKey == "macos-x64") suffix = "macOS-x86_64.dmg";
  else if (platformKey == "macos-arm64") suffix = "macOS-arm64.dmg";
  else return {};
  // Every product other than "quintark" publishes under the "Morvane" prefix.
  const std::string prefix = product == "quintark" ? "Quintark" : "Morvane";
  const std::string stem =
      std::string(updater::buildSettings().releaseBaseUrl) + prefix + "-" + std::string(version) + "-";
  std::vector<std::string> addresses{stem + std::string(suffix)};
  if (product == "quintark") {
    std::string_view image = suffix;
    if (image.ends_with(".dmg")) image.remove_suffix(4);
    // "quintark" also gets an online zip. For example, version 1.4.0 on macos-arm64 gives the base
    // plus "Quintark-1.4.0-macOS-arm64.dmg" and "Quintark-1.4.0-macOS-arm64-online.zip".
    addresses.push_back(stem + std::string(image) + "-online.zip");
  }
  return addresses;
}

// What verifiedPayload must answer for a description that the model can read:
// the failure's code, or the accepted file entry.
struct ModelOutcome {
  std::optional<updater::ErrorCode> failure;  // nothing when accepted
  ModelFile file;
};

inline ModelOutcome modelVerify(const ModelDocument& document, std::string_view platformKey,
                                const updater::plan& request) {
  // Every format failure and every version that is too old share one code, so the order of these
  // checks does not change that answer.
  if (!document.valid() || document.repeatedKey) return {kBadFormatOrOlder, {}};
  auto release = modelRelease(document.tree);
  if (!release || release->schema != 1 || release->channel != "stable") return {kBadFormatOrOlder, {}};
  // A repair plan may also reinstall the current version, as long as that version parses.
  const bool versionAccepted =
      modelNewer(release->version, request.CurrentVersion) ||
      (request.Repair && release->version == request.CurrentVersion && modelVersion(release->version));
  if (!versionAccepted) return {kBadFormatOrOlder, {}};
  // An empty product, on either the plan side or the description side, counts as "morvane" before
  // the two are compared.
  const std::string planProduct = request.Product.empty() ? "morvane" : request.Product;
  const std::string product = release->product.empty() ? "morvane" : release->product;
  if (product != planProduct || (product != "morvane" && product != "quintark")) return {kOtherProduct, {}};
  if (product == "quintark" && !platformKey.starts_with("macos-")) return {kQuintarkNeedsMacOS, {}};
  const auto entry = release->platforms.find(std::string(platformKey));
  if (entry == release->platforms.end()) return {kNotForThisComputer, {}};
  const ModelFile& file = entry->second;
  bool addressAccepted = false;
  for (const std::string& address : expectedAddresses(product, release->version, platformKey)) {
    if (file.url == address) addressAccepted = true;
  }
  // The size must lie from 512 bytes up to 1 GiB inclusive, and the digest must be 64 lowercase
  // hex digits. Every failure here shares one code with a missing platform.
  if (!addressAccepted || file.size < 512 || file.size > 1073741824 || !lowercaseHex64(file.sha256)) {
    return {kNotForThisComputer, {}};
  }
  return {std::nullopt, file};
}

}  // namespace quintark::fuzz
