#pragma once

#include <string>
#include <string_view>

#include "updater/system/error.h"

namespace updater::signing {

// The publisher's side of release signing. The private key lives in a PEM
// (PKCS #8) file readable by its owner only; it is never printed.

// Creates a new Ed25519 key pair, writes the private key to a new file at
// `keyPath` (mode 0600; an existing file is never replaced) and returns the
// public key as the 44-character base64 text the updater is built with.
Result<std::string> generateKeyFile(const std::string& keyPath);

// The base64 public key belonging to the private key in `keyPath`.
Result<std::string> publicKeyOf(const std::string& keyPath);

// The plan's "payload" and "signature" values for a release description.
struct SignedRelease {
  std::string payload;    // base64 of exactly the description's bytes
  std::string signature;  // base64 of the 64-byte Ed25519 signature of those bytes
};

inline constexpr std::size_t kMaxSignedBytes = 65536;

// Signs exactly `description` (at most 65536 bytes, the updater's limit).
Result<SignedRelease> signRelease(const std::string& keyPath, std::string_view description);

// The same without the size limit, for testing the updater's own refusal.
Result<SignedRelease> signBytes(const std::string& keyPath, std::string_view bytes);

}  // namespace updater::signing
