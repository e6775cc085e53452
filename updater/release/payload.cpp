/*
 * Decodes the signed release description and decides whether an updater accepts it.
 * verifiedPayload base64-decodes the plan's payload and signature, verifies the Ed25519 signature
 * over the exact decoded bytes, and only then parses the JSON. It goes on to check schema,
 * channel, the version against the plan, the product and finally this platform's file entry.
 * payloadFields and releaseFileFields bind JSON keys to struct members, and both decoding and the
 * key lists read them.
 */
#include "updater/release/payload.h"

#include <exception>

#include "updater/release/base64.h"
#include "updater/release/ed25519.h"
#include "updater/system/json_input.h"
#include "updater/release/products.h"
#include "updater/system/settings.h"
#include "updater/release/version.h"

namespace updater {
namespace {

// The one list of each record's keys: decoding and the key lists both read it.
std::vector<JsonField> releaseFileFields(releaseFile& target) {
  return {
      {"url", into(target.URL)},
      {"sha256", into(target.SHA256)},
      {"size", into(target.Size)},
  };
}

// Serves as the decoder for each value under "platforms", so every platform value must itself
// decode as a file record.
bool decodeReleaseFile(const Json& value, releaseFile& file) { return decodeObject(value, releaseFileFields(file)); }

std::vector<JsonField> payloadFields(payload& target) {
  return {
      {"schema", into(target.Schema)},
      {"product", into(target.Product)},
      {"channel", into(target.Channel)},
      {"version", into(target.Version)},
      {"platforms", into(target.Platforms, &decodeReleaseFile)},
  };
}

std::vector<std::string_view> keysOf(const std::vector<JsonField>& fields) {
  std::vector<std::string_view> keys;
  for (const JsonField& field : fields) keys.push_back(field.key);
  return keys;
}

// A repair admits the same version only when that version string parses; otherwise the release
// must be newer than the plan's current version.
bool versionAccepted(const payload& release, const plan& request) {
  if (newer(release.Version, request.CurrentVersion)) return true;
  return request.Repair && release.Version == request.CurrentVersion && version(release.Version).has_value();
}

// The one or two addresses at which this release may be published.
bool addressAccepted(std::string_view url, const Product& product, std::string_view releaseVersion,
                     std::string_view suffix) {
  for (const std::string& name : releaseFileNames(product, releaseVersion, suffix)) {
    // The address must equal the build's base URL followed directly by a file name, so any other
    // host or path fails.
    if (url == std::string(buildSettings().releaseBaseUrl) + name) return true;
  }
  return false;
}

Result<releaseFile> releaseFileFor(const payload& release, const Product& product, std::string_view platformKey) {
  const auto entry = release.Platforms.find(std::string(platformKey));
  const auto suffix = platformSuffix(platformKey);
  // A missing entry and a platform key without a suffix both give notForThisComputer.
  if (entry == release.Platforms.end() || !suffix) return fail(ErrorCode::notForThisComputer);
  const releaseFile& file = entry->second;
  if (!addressAccepted(file.URL, product, release.Version, *suffix) || file.Size < kMinReleaseSize ||
      file.Size > kMaxReleaseSize || !isReleaseDigest(file.SHA256)) {
    return fail(ErrorCode::notForThisComputer);
  }
  return file;
}

}  // namespace

// The try around the whole body turns any standard exception from parsing or decoding into
// nothing, which keeps the noexcept promise.
std::optional<payload> decodePayload(std::string_view text) noexcept try {
  const auto document = parseJson(text);
  if (!document) return std::nullopt;
  payload decoded;
  if (!decodeObject(*document, payloadFields(decoded))) return std::nullopt;
  return decoded;
} catch (const std::exception&) {
  return std::nullopt;
}

std::vector<std::string_view> payloadKeys() {
  // scratch only gives the field table members to bind to; its values are never read.
  payload scratch;
  return keysOf(payloadFields(scratch));
}

std::vector<std::string_view> releaseFileKeys() {
  releaseFile scratch;
  return keysOf(releaseFileFields(scratch));
}

bool isReleaseDigest(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::vector<std::string> releaseFileNames(const Product& product, std::string_view releaseVersion,
                                          std::string_view suffix) {
  std::string stem(product.fileNamePrefix);
  stem += '-';
  stem += releaseVersion;
  stem += '-';
  // E.g. with prefix P, version "1.2.3" and suffix "macOS-arm64.dmg", the names are
  // "P-1.2.3-macOS-arm64.dmg" and, for a product with an online archive,
  // "P-1.2.3-macOS-arm64-online.zip".
  std::vector<std::string> names{stem + std::string(suffix)};
  if (product.onlineArchive) {
    std::string_view withoutImage = suffix;
    if (withoutImage.ends_with(".dmg")) withoutImage.remove_suffix(4);
    names.push_back(stem + std::string(withoutImage) + "-online.zip");
  }
  return names;
}

Result<VerifiedRelease> verifiedPayload(std::string_view publicKey, std::string_view platformKey, plan request) {
  const auto signedBytes = decodeBase64(request.Payload);
  const auto signature = decodeBase64(request.Signature);
  // The size limit applies to the decoded bytes, and the signature is verified before any JSON is
  // parsed, so unsigned text never reaches the decoder.
  if (!signedBytes || !signature || signedBytes->size() > kMaxPayloadBytes ||
      !verifyEd25519(publicKey, *signedBytes, *signature)) {
    return fail(ErrorCode::notAuthentic);
  }

  auto release = decodePayload(*signedBytes);
  // A valid signature proves only who wrote the text; schema, channel and version still have to
  // suit this updater and this plan.
  if (!release || release->Schema != 1 || release->Channel != "stable" || !versionAccepted(*release, request)) {
    return fail(ErrorCode::badFormatOrOlder);
  }

  // Both sides are defaulted before they are compared, so an empty product matches the default
  // product's key. request is a copy, so the caller's plan stays unchanged.
  if (request.Product.empty()) request.Product = kDefaultProduct;
  if (release->Product.empty()) release->Product = kDefaultProduct;
  const auto product = productFor(release->Product);
  if (release->Product != request.Product || !product) return fail(ErrorCode::otherProduct);
  // This check comes before the entry lookup, so a macOS-only product on another platform gets its
  // own error instead of notForThisComputer.
  if (product->macOSOnly && !platformKey.starts_with("macos-")) return fail(ErrorCode::quintarkNeedsMacOS);

  auto file = releaseFileFor(*release, *product, platformKey);
  if (!file) return std::unexpected(file.error());
  return VerifiedRelease{std::move(*release), std::move(*file), *product};
}

}  // namespace updater
