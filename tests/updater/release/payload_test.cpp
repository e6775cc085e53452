/*
 * Drives verifiedPayload, which takes a public key, a platform key and a plan whose Payload and
 * Signature hold a signed release description in base64. It returns the release together with its
 * file entry for that platform, or an error code. planSigning signs the bytes with the test key,
 * and testKey decodes the build's release public key, so the tests pass only while the two form a
 * pair. Signature failures, bad base64 and payloads over 65536 bytes give notAuthentic. Malformed
 * or not-newer descriptions give badFormatOrOlder, product mismatches give otherProduct, and a bad
 * address, size, digest or missing platform entry gives notForThisComputer.
 */
#include <gtest/gtest.h>

#include "tests/updater/support/errors.h"
#include "tests/updater/support/signed_release.h"
#include "updater/release/base64.h"
#include "updater/release/payload.h"
#include "updater/system/settings.h"

namespace updater {
namespace {

using testing::releaseDescription;
using testing::releaseUrl;
using testing::signWithTestKey;

constexpr auto kNotAuthentic = ErrorCode::notAuthentic;
constexpr auto kBadFormatOrOlder = ErrorCode::badFormatOrOlder;
constexpr auto kOtherProduct = ErrorCode::otherProduct;
constexpr auto kNotForThisComputer = ErrorCode::notForThisComputer;
// An empty optional, which outcomeOf returns when the release is accepted.
constexpr std::optional<ErrorCode> kAccepted;
// The digest's form is checked but no file is fetched, so any 64 lowercase hex digits work.
const std::string kDigest(64, 'a');

// value() throws if the build's key is not valid base64, failing every test that calls this.
std::string testKey() { return decodeBase64(buildSettings().releasePublicKey).value(); }

// Defaults to quintark 1.4.0 with its macOS x86_64 image at the expected address, digest kDigest
// and size 4096.
Json quintarkDescription(const std::string& version = "1.4.0") {
  return releaseDescription("quintark", version, releaseUrl("Quintark", version, "macOS-x86_64.dmg"), kDigest, 4096);
}

plan planSigning(const std::string& bytes, const std::string& product = "quintark",
                 const std::string& current = "1.3.4", bool repair = false) {
  const auto signedText = signWithTestKey(bytes);
  plan request;
  request.Schema = 1;
  request.Product = product;
  request.CurrentVersion = current;
  request.Repair = repair;
  // Payload and Signature are the base64 texts produced by signing.
  request.Payload = signedText.payload;
  request.Signature = signedText.signature;
  return request;
}

// The outcome's code, or nothing when the release was accepted.
std::optional<ErrorCode> outcomeOf(const plan& request, const std::string& platformKey = "macos-x64") {
  // Drops the accepted release so each case compares a single optional code.
  return testing::codeOf(verifiedPayload(testKey(), platformKey, request));
}

TEST(VerifiedPayload, AcceptsASignedReleaseAndReturnsItsFile) {
  const Json description = quintarkDescription();
  const auto verified = verifiedPayload(testKey(), "macos-x64", planSigning(description.dump()));
  ASSERT_TRUE(verified) << verified.error().text();
  EXPECT_EQ(verified->release.Version, "1.4.0");
  EXPECT_EQ(verified->release.Product, "quintark");
  // The URL comes back as signed, beginning with UPDATER_TEST_BASE_URL.
  EXPECT_EQ(verified->file.URL, std::string(UPDATER_TEST_BASE_URL) + "Quintark-1.4.0-macOS-x86_64.dmg");
  EXPECT_EQ(verified->file.SHA256, kDigest);
  EXPECT_EQ(verified->file.Size, 4096);
}

TEST(VerifiedPayload, SignatureCoversExactlyTheDecodedBytes) {
  const Json description = quintarkDescription();
  plan request = planSigning(description.dump());
  // dump(2) gives the same JSON with other whitespace, so a check on meaning alone would wrongly
  // pass.
  request.Payload = encodeBase64(description.dump(2));  // same meaning, other bytes
  EXPECT_EQ(outcomeOf(request), kNotAuthentic);

  request = planSigning(description.dump());
  std::string signature = decodeBase64(request.Signature).value();
  signature[10] = static_cast<char>(signature[10] ^ 1);
  request.Signature = encodeBase64(signature);
  EXPECT_EQ(outcomeOf(request), kNotAuthentic);

  request = planSigning(description.dump());
  // Dropping the signature's last byte must fail too.
  request.Signature = encodeBase64(decodeBase64(request.Signature).value().substr(0, 63));
  EXPECT_EQ(outcomeOf(request), kNotAuthentic);
}

// A key with one bit flipped, truncated to 31 bytes, empty, or one byte too long each give
// notAuthentic, not a separate key error.
TEST(VerifiedPayload, RefusesOtherKeysAndMalformedKeys) {
  const plan request = planSigning(quintarkDescription().dump());
  std::string otherKey = testKey();
  otherKey[0] = static_cast<char>(otherKey[0] ^ 0x40);
  for (const std::string& key : {otherKey, testKey().substr(0, 31), std::string(), testKey() + "x"}) {
    const auto verified = verifiedPayload(key, "macos-x64", request);
    ASSERT_FALSE(verified);
    EXPECT_EQ(verified.error().code, kNotAuthentic);
  }
}

TEST(VerifiedPayload, Base64MustBeStandardAndFilled) {
  const std::string bytes = quintarkDescription().dump();
  const plan good = planSigning(bytes);

  plan wrapped = good;  // line breaks inside the text are skipped
  wrapped.Payload.insert(8, "\r\n");
  wrapped.Signature.insert(4, "\n");
  EXPECT_EQ(outcomeOf(wrapped), kAccepted);

  plan unfilled = good;
  // erase from the first "=" removes all the fill to the end.
  unfilled.Signature.erase(unfilled.Signature.find('='));
  EXPECT_EQ(outcomeOf(unfilled), kNotAuthentic);

  plan spaced = good;
  spaced.Payload.insert(8, " ");
  EXPECT_EQ(outcomeOf(spaced), kNotAuthentic);

  plan urlAlphabet = good;
  for (char& c : urlAlphabet.Signature) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  // Checked only when the signature contains + or /, since otherwise the swap changes nothing.
  if (urlAlphabet.Signature != good.Signature) {
    EXPECT_EQ(outcomeOf(urlAlphabet), kNotAuthentic);
  }
}

// Measures the dump with an empty padding string, then pads it to exactly 65536 bytes. With a
// 300-byte base, for example, 65236 'p's are added. One byte more is refused as notAuthentic,
// reported with the signature failures rather than as a format problem.
TEST(VerifiedPayload, PayloadOfAtMost65536Bytes) {
  Json description = quintarkDescription();
  description["padding"] = "";
  const std::size_t base = description.dump().size();
  description["padding"] = std::string(65536 - base, 'p');
  ASSERT_EQ(description.dump().size(), 65536u);
  EXPECT_EQ(outcomeOf(planSigning(description.dump())), kAccepted);
  description["padding"] = std::string(65537 - base, 'p');
  EXPECT_EQ(outcomeOf(planSigning(description.dump())), kNotAuthentic);
}

// Each text is validly signed, so every refusal here comes from reading the description, not from
// the signature.
TEST(VerifiedPayload, RefusesDescriptionsThatAreNotStableReleases) {
  Json description = quintarkDescription();
  const std::string refused[] = {
      "not json",
      "[]",
      "null",
      [&] { Json d = description; d["schema"] = 2; return d.dump(); }(),
      [&] { Json d = description; d.erase("schema"); return d.dump(); }(),
      [&] { Json d = description; d["channel"] = "beta"; return d.dump(); }(),
      [&] { Json d = description; d["channel"] = "Stable"; return d.dump(); }(),
      [&] { Json d = description; d["version"] = 140; return d.dump(); }(),
      R"({"schema":1,"channel":"stable","version":"1.4.0","Version":"1.4.0"})",
      // One signature, one reading: nothing may follow the description, not even after a NUL.
      description.dump() + std::string(1, '\0'),
      description.dump() + std::string(1, '\0') + R"({"schema":1,"channel":"stable","version":"9.9.9"})",
      description.dump() + " {}",
      // A repeated key after Unicode case folding ("\u017F" folds to "s").
      [&] { Json d = description; d["\u017Fchema"] = 1; return d.dump(); }(),
  };
  for (const std::string& bytes : refused) EXPECT_EQ(outcomeOf(planSigning(bytes)), kBadFormatOrOlder) << bytes;
}

// The release version over the installed one, with or without repair, and whether it is accepted.
struct VersionCase {
  const char* release;
  const char* installed;
  bool repair;
  bool accepted;
};

TEST(VerifiedPayload, VersionRule) {
  // Parts compare as numbers, so 1.2.10 beats 1.2.9, and an equal version needs repair. A version
  // with a leading zero, or with fewer than three parts on either side, is refused even with
  // repair.
  const VersionCase cases[] = {
      {"1.2.10", "1.2.9", false, true},   {"1.2.9", "1.2.10", false, false}, {"01.2.3", "1.2.3", false, false},
      {"1.2.3", "1.2.3", false, false},   {"1.2.3", "1.2.3", true, true},    {"01.2.3", "1.2.3", true, false},
      {"1.2.3", "1.2", false, false},     {"1.2", "1.2", true, false},       {"1.2.4", "1.2", true, false},
      {"2.0.0", "1.9.9", true, true},
  };
  for (const auto& c : cases) {
    const auto outcome =
        outcomeOf(planSigning(quintarkDescription(c.release).dump(), "quintark", c.installed, c.repair));
    EXPECT_EQ(outcome, c.accepted ? kAccepted : kBadFormatOrOlder) << c.release << " over " << c.installed;
  }
}

struct ProductCase {
  const char* planProduct;
  const char* releaseProduct;  // nullptr: no "product" key
  // Start of the file name placed in the URL.
  const char* prefix;
  std::optional<ErrorCode> outcome;
};

// An empty or missing product on either side pairs with morvane. Names match case sensitively, and
// a product outside the table is refused even when both sides agree.
TEST(VerifiedPayload, ProductsMustMatchAndBeServed) {
  const ProductCase cases[] = {
      {"", nullptr, "Morvane", kAccepted},
      {"morvane", "", "Morvane", kAccepted},
      {"", "morvane", "Morvane", kAccepted},
      {"quintark", "quintark", "Quintark", kAccepted},
      {"quintark", nullptr, "Morvane", kOtherProduct},
      {"morvane", "quintark", "Quintark", kOtherProduct},
      {"other", "other", "Other", kOtherProduct},
      {"Quintark", "Quintark", "Quintark", kOtherProduct},
  };
  for (const auto& c : cases) {
    Json description = releaseDescription(c.releaseProduct ? c.releaseProduct : "", "1.4.0",
                                          releaseUrl(c.prefix, "1.4.0", "macOS-x86_64.dmg"), kDigest, 4096);
    // releaseDescription was given "", and erasing the key tests a missing product rather than an
    // empty one.
    if (!c.releaseProduct) description.erase("product");
    const auto verified = verifiedPayload(testKey(), "macos-x64", planSigning(description.dump(), c.planProduct));
    EXPECT_EQ(testing::codeOf(verified), c.outcome)
        << c.planProduct << "/" << (c.releaseProduct ? c.releaseProduct : "-");
    // An accepted release must report a filled-in Product equal to the key of the product row that
    // was used.
    if (verified) {
      EXPECT_FALSE(verified->release.Product.empty());
      EXPECT_EQ(verified->product.key, verified->release.Product) << "the product's own row of the table";
    }
  }
}

// A valid windows-x64 entry still fails for quintark with quintarkNeedsMacOS, while morvane is
// accepted on that key.
TEST(VerifiedPayload, QuintarkOnlyOnMacOSPlatformKeys) {
  Json description = quintarkDescription();
  description["platforms"]["windows-x64"] = {
      {"url", releaseUrl("Quintark", "1.4.0", "Windows-x64.exe")}, {"sha256", kDigest}, {"size", 4096}};
  EXPECT_EQ(outcomeOf(planSigning(description.dump()), "windows-x64"), ErrorCode::quintarkNeedsMacOS);

  Json morvane = releaseDescription("morvane", "1.4.0", releaseUrl("Morvane", "1.4.0", "Windows-x64.exe"), kDigest, 4096);
  // Copies the entry built under macos-x64, whose URL already names the Windows exe, to
  // windows-x64.
  morvane["platforms"]["windows-x64"] = morvane["platforms"]["macos-x64"];
  EXPECT_EQ(outcomeOf(planSigning(morvane.dump(), "morvane"), "windows-x64"), kAccepted);
}

struct AddressCase {
  const char* product;
  std::string url;
  bool accepted;
};

// Only the base address plus the exact expected file name is accepted. A query string, a
// subdirectory, another scheme or host, or the wrong case, version, platform or product give
// notForThisComputer. The online zip is accepted for quintark but not morvane.
TEST(VerifiedPayload, AddressMustBeTheExpectedOne) {
  const std::string base = UPDATER_TEST_BASE_URL;
  const AddressCase cases[] = {
      {"quintark", base + "Quintark-1.4.0-macOS-x86_64.dmg", true},
      {"quintark", base + "Quintark-1.4.0-macOS-x86_64-online.zip", true},
      {"morvane", base + "Morvane-1.4.0-macOS-x86_64.dmg", true},
      {"morvane", base + "Morvane-1.4.0-macOS-x86_64-online.zip", false},
      {"quintark", base + "Quintark-1.4.0-macOS-x86_64.dmg-online.zip", false},
      {"quintark", base + "Quintark-1.4.0-macOS-arm64.dmg", false},
      {"quintark", base + "Quintark-1.4.1-macOS-x86_64.dmg", false},
      {"quintark", base + "quintark-1.4.0-macOS-x86_64.dmg", false},
      {"quintark", base + "Morvane-1.4.0-macOS-x86_64.dmg", false},
      {"quintark", base + "Quintark-1.4.0-macOS-x86_64.dmg?x=1", false},
      {"quintark", "http://releases.example.test/files/Quintark-1.4.0-macOS-x86_64.dmg", false},
      {"quintark", base + "sub/Quintark-1.4.0-macOS-x86_64.dmg", false},
      {"quintark", "", false},
  };
  for (const auto& c : cases) {
    const Json description = releaseDescription(c.product, "1.4.0", c.url, kDigest, 4096);
    EXPECT_EQ(outcomeOf(planSigning(description.dump(), c.product)), c.accepted ? kAccepted : kNotForThisComputer)
        << c.url;
  }
}

// Sizes from 512 to 1073741824 (1 GiB) inclusive pass; zero and negative sizes are refused.
TEST(VerifiedPayload, SizeBounds) {
  const std::pair<std::int64_t, bool> cases[] = {
      {511, false}, {512, true}, {1073741824, true}, {1073741825, false}, {0, false}, {-512, false}};
  for (const auto& [size, accepted] : cases) {
    Json description = quintarkDescription();
    description["platforms"]["macos-x64"]["size"] = size;
    EXPECT_EQ(outcomeOf(planSigning(description.dump())), accepted ? kAccepted : kNotForThisComputer) << size;
  }
}

// Every hex digit must be lowercase; a single uppercase run refuses the entry.
TEST(VerifiedPayload, DigestIs64LowercaseHexDigits) {
  const std::pair<std::string, bool> cases[] = {
      {std::string(64, 'f'), true},
      {"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef", true},
      {std::string(64, 'F'), false},
      {"0123456789ABCDEF0123456789abcdef0123456789abcdef0123456789abcdef", false},
      {std::string(63, 'a'), false},
      {std::string(65, 'a'), false},
      {std::string(64, 'g'), false},
      {"", false},
  };
  for (const auto& [digest, accepted] : cases) {
    Json description = quintarkDescription();
    description["platforms"]["macos-x64"]["sha256"] = digest;
    EXPECT_EQ(outcomeOf(planSigning(description.dump())), accepted ? kAccepted : kNotForThisComputer) << digest;
  }
}

// The entry used is the one under the caller's platform key. An arm64 entry does not stand in for
// x64, and an unknown key is refused even when its entry is valid.
TEST(VerifiedPayload, NeedsAnEntryForThisPlatform) {
  Json description = quintarkDescription();
  description["platforms"]["macos-arm64"] = {
      {"url", releaseUrl("Quintark", "1.4.0", "macOS-arm64.dmg")}, {"sha256", kDigest}, {"size", 4096}};
  EXPECT_EQ(outcomeOf(planSigning(description.dump()), "macos-arm64"), kAccepted);
  description["platforms"].erase("macos-x64");
  EXPECT_EQ(outcomeOf(planSigning(description.dump())), kNotForThisComputer);

  Json unknown = quintarkDescription();
  unknown["platforms"]["macos-x65"] = unknown["platforms"]["macos-x64"];
  EXPECT_EQ(outcomeOf(planSigning(unknown.dump()), "macos-x65"), kNotForThisComputer);
}

}  // namespace
}  // namespace updater
