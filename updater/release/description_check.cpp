/*
 * Applies the publisher-side rules to a release description before it is signed. It decodes with
 * the updater's own decodePayload, then checks schema, channel, version and product in turn, then
 * every platform entry whose key has a known suffix and suits the product. The first broken rule
 * returns a message written for the publisher; success returns the decoded description.
 */
#include "updater/release/description_check.h"

#include <string>

#include "updater/release/products.h"
#include "updater/release/version.h"

namespace updater {
namespace {

// The reason becomes the error text word for word, so each message below reaches the publisher as
// written.
std::unexpected<Error> refused(std::string reason) { return fail(verbatimError(std::move(reason))); }

std::string inQuotes(std::string_view text) { return "\"" + std::string(text) + "\""; }

Result<> checkEntry(const std::string& platformKey, const releaseFile& file, const Product& product,
                    std::string_view releaseVersion, std::string_view suffix) {
  const std::string where = "\"platforms\"." + platformKey;
  bool named = false;
  // An entry is named when its address ends in "/" plus any accepted file name; any base URL may
  // come before it, unlike the updater's exact address match.
  for (const std::string& name : releaseFileNames(product, releaseVersion, suffix)) {
    named = named || file.URL.ends_with("/" + name);
  }
  if (!named) {
    std::string expected;
    for (const std::string& name : releaseFileNames(product, releaseVersion, suffix)) {
      expected += expected.empty() ? inQuotes(name) : " or " + inQuotes(name);
    }
    return refused(where + ".url must end in /" + expected + ", not " + inQuotes(file.URL));
  }
  if (file.Size < kMinReleaseSize || file.Size > kMaxReleaseSize) {
    return refused(where + ".size must be from 512 to 1073741824 bytes, not " + std::to_string(file.Size));
  }
  if (!isReleaseDigest(file.SHA256)) {
    return refused(where + ".sha256 must be 64 lowercase hexadecimal digits, not " + inQuotes(file.SHA256));
  }
  return {};
}

}  // namespace

Result<payload> checkReleaseDescription(std::string_view bytes) {
  if (bytes.size() > kMaxPayloadBytes) {
    return refused("longer than " + std::to_string(kMaxPayloadBytes) + " bytes");
  }
  auto release = decodePayload(bytes);
  if (!release) {
    return refused(
        "not a release description: one strict JSON object (no repeated key, nothing after it) whose "
        "\"schema\" and \"platforms\".*.size are integers, \"product\", \"channel\", \"version\" and "
        "\"platforms\".*.url and .sha256 strings, \"platforms\" an object of objects");
  }
  if (release->Schema != 1) return refused("\"schema\" must be 1, not " + std::to_string(release->Schema));
  if (release->Channel != "stable") return refused("\"channel\" must be \"stable\", not " + inQuotes(release->Channel));
  if (!version(release->Version)) {
    return refused("\"version\" must be three numbers of one to four digits joined by dots, not " +
                   inQuotes(release->Version));
  }
  // productFor treats an empty key as the default product, so a missing "product" passes here.
  const auto product = productFor(release->Product);
  if (!product) {
    return refused("\"product\" must be \"quintark\" or \"morvane\" (missing or empty means \"morvane\"), not " +
                   inQuotes(release->Product));
  }

  // served becomes true only for an entry that was checked and passed; entries skipped for an
  // unknown key or an unsuitable platform neither count nor fail.
  bool served = false;
  for (const auto& [platformKey, file] : release->Platforms) {
    const auto suffix = platformSuffix(platformKey);
    if (!suffix) continue;  // no updater reads it
    if (product->macOSOnly && !platformKey.starts_with("macos-")) continue;
    // Platforms is a std::map, so entries are checked in key order, and the reported entry is the
    // first failing one in that order.
    if (auto entry = checkEntry(platformKey, file, *product, release->Version, *suffix); !entry) {
      return std::unexpected(entry.error());
    }
    served = true;
  }
  if (!served) {
    std::string keys;
    // The message lists only the keys this product can use; e.g. for a macOS-only product it lists
    // just the two "macos-" keys.
    for (std::string_view key : platformKeys()) {
      if (product->macOSOnly && !key.starts_with("macos-")) continue;
      keys += keys.empty() ? inQuotes(key) : ", " + inQuotes(key);
    }
    return refused("\"platforms\" has no entry an updater of " + inQuotes(product->key) + " reads (" + keys + ")");
  }
  return std::move(*release);
}

}  // namespace updater
