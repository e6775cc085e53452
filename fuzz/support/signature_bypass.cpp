// The fuzz targets of the signed release description check what follows the
// signature. This stands in for the Ed25519 check in those targets only: it
// keeps the length rules and records the bytes it was asked about.
#include "fuzz/support/signature_bypass.h"

#include "updater/release/ed25519.h"

namespace quintark::fuzz {

std::string& lastSignedMessage() {
  static std::string message;
  return message;
}

}  // namespace quintark::fuzz

namespace updater {

bool verifyEd25519(std::string_view publicKey, std::string_view message, std::string_view signature) {
  quintark::fuzz::lastSignedMessage() = std::string(message);
  return publicKey.size() == 32 && signature.size() == 64;
}

}  // namespace updater
