#pragma once

#include <string_view>

namespace updater {

// Plain Ed25519 (no context, no pre-hash): true exactly when `signature` is a
// valid signature of exactly the bytes of `message` under the 32-byte
// `publicKey`. Keys or signatures of the wrong length are simply invalid.
bool verifyEd25519(std::string_view publicKey, std::string_view message, std::string_view signature);

}  // namespace updater
