/*
 * Wraps an OpenSSL SHA-256 context: construction starts it, update feeds bytes and finish yields
 * the 32-byte digest once. Any library failure latches failed_, after which updates are ignored
 * and finish returns nothing.
 */
#include "updater/archive/digest.h"

#include <openssl/evp.h>

namespace updater::archive {

StreamDigest::StreamDigest() : context_(EVP_MD_CTX_new()) {
  failed_ = !context_ || EVP_DigestInit_ex(context_, EVP_sha256(), nullptr) != 1;
}

StreamDigest::~StreamDigest() { EVP_MD_CTX_free(context_); }

void StreamDigest::update(const char* data, std::size_t size) {
  if (!failed_ && size > 0) failed_ = EVP_DigestUpdate(context_, data, size) != 1;
}

std::optional<Digest> StreamDigest::finish() {
  Digest digest{};
  unsigned int length = 0;
  if (failed_ || EVP_DigestFinal_ex(context_, digest.data(), &length) != 1 || length != digest.size()) {
    failed_ = true;
    return std::nullopt;
  }
  failed_ = true;  // finished: any further use fails
  return digest;
}

}  // namespace updater::archive
