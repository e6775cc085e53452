/*
 * Implements the publisher's key and signing operations with OpenSSL. generateKeyFile creates an
 * Ed25519 key, writes its PEM to a new file and returns the raw public key in base64. publicKeyOf
 * and signBytes load that file through readKey. signRelease enforces the updater's size limit and
 * then signs the exact bytes, returning them with the 64-byte signature, both in base64.
 * unique_ptr with OpenSSL's free functions owns each key and BIO, so every early return releases
 * them.
 */
#include "updater/release/release_signing.h"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "updater/release/base64.h"

namespace updater::signing {
namespace {

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using BioPtr = std::unique_ptr<BIO, decltype(&BIO_free)>;

Result<std::string> rawPublicKey(EVP_PKEY* key) {
  unsigned char bytes[32];
  std::size_t length = sizeof bytes;
  // Exactly 32 raw bytes are required; their base64 is (32 + 2) / 3 * 4 = 44 characters, the
  // length the updater is built with.
  if (EVP_PKEY_get_raw_public_key(key, bytes, &length) != 1 || length != sizeof bytes) {
    return fail(verbatimError("the key has no Ed25519 public key"));
  }
  return encodeBase64(std::string_view(reinterpret_cast<const char*>(bytes), length));
}

Result<KeyPtr> readKey(const std::string& keyPath) {
  // O_NOFOLLOW refuses a key path that is a symbolic link.
  const int fd = ::open(keyPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::unexpected(systemError("open", keyPath, errno));
  // With BIO_CLOSE the BIO owns fd and closes it when freed; only when the BIO cannot be created
  // must fd be closed by hand.
  BioPtr bio(BIO_new_fd(fd, BIO_CLOSE), &BIO_free);
  if (!bio) {
    ::close(fd);
    return fail(verbatimError("cannot read " + keyPath));
  }
  KeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free);
  // A PEM holding a key of any other type is refused too, so signing only ever uses an Ed25519
  // key.
  if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_ED25519) {
    return fail(verbatimError(keyPath + ": not an Ed25519 private key"));
  }
  return key;
}

Result<> writeAll(int fd, const char* data, std::size_t size, const std::string& path) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    // Retries writes interrupted by a signal and continues after partial writes until every byte
    // is written.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(systemError("write", path, errno));
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

// The PEM text goes straight from OpenSSL's memory to the new file and is
// wiped from memory afterwards.
Result<> writeKey(EVP_PKEY* key, const std::string& keyPath) {
  BioPtr memory(BIO_new(BIO_s_mem()), &BIO_free);
  if (!memory || PEM_write_bio_PrivateKey(memory.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return fail(verbatimError("cannot encode the private key"));
  }
  char* pem = nullptr;
  // pem points into the memory BIO's own buffer, so it stays valid until memory is freed at
  // return, after both cleanse calls.
  const long pemSize = BIO_get_mem_data(memory.get(), &pem);

  // O_CREAT with O_EXCL fails when anything already exists at the path, so no existing file is
  // replaced.
  const int fd = ::open(keyPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    OPENSSL_cleanse(pem, static_cast<std::size_t>(pemSize));
    return std::unexpected(systemError("open", keyPath, errno));
  }
  Result<> written;
  // The mode passed to open is reduced by the process umask, so fchmod sets 0600 explicitly.
  if (::fchmod(fd, 0600) != 0) written = std::unexpected(systemError("chmod", keyPath, errno));
  if (written) written = writeAll(fd, pem, static_cast<std::size_t>(pemSize), keyPath);
  if (written && ::fsync(fd) != 0) written = std::unexpected(systemError("fsync", keyPath, errno));
  OPENSSL_cleanse(pem, static_cast<std::size_t>(pemSize));
  ::close(fd);
  // When any later step fails, the new file is removed so that no partial key file is left behind.
  if (!written) ::unlink(keyPath.c_str());
  return written;
}

}  // namespace

Result<std::string> generateKeyFile(const std::string& keyPath) {
  KeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), &EVP_PKEY_free);
  if (!key) return fail(verbatimError("cannot generate an Ed25519 key"));
  if (auto written = writeKey(key.get(), keyPath); !written) return std::unexpected(written.error());
  return rawPublicKey(key.get());
}

Result<std::string> publicKeyOf(const std::string& keyPath) {
  auto key = readKey(keyPath);
  if (!key) return std::unexpected(key.error());
  return rawPublicKey(key->get());
}

Result<SignedRelease> signRelease(const std::string& keyPath, std::string_view description) {
  if (description.size() > kMaxSignedBytes) {
    return fail(
        verbatimError("the release description is longer than 65536 bytes; the updater would refuse it"));
  }
  return signBytes(keyPath, description);
}

Result<SignedRelease> signBytes(const std::string& keyPath, std::string_view description) {
  auto key = readKey(keyPath);
  if (!key) return std::unexpected(key.error());
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  unsigned char signature[64];
  std::size_t length = sizeof signature;
  // Ed25519 signs the whole message in one pass, so the init takes no digest and EVP_DigestSign
  // receives the full description at once.
  if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key->get()) != 1 ||
      EVP_DigestSign(context.get(), signature, &length, reinterpret_cast<const unsigned char*>(description.data()),
                     description.size()) != 1 ||
      length != sizeof signature) {
    return fail(verbatimError("cannot sign the release description"));
  }
  return SignedRelease{encodeBase64(description),
                       encodeBase64(std::string_view(reinterpret_cast<const char*>(signature), length))};
}

}  // namespace updater::signing
