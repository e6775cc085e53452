// release-sign: the publisher's tool for the updater's release signatures.
//
//   release-sign keygen FILE
//       Creates a new key pair. The private key goes to FILE (PEM, mode 0600;
//       an existing FILE is never replaced); the public key is printed as one
//       line of base64, the value of the UPDATER_RELEASE_PUBLIC_KEY setting.
//   release-sign public-key --key FILE
//       Prints the public key of an existing private key file.
//   release-sign sign --key FILE DESCRIPTION
//       Signs the exact bytes of the release description file and prints one
//       line of JSON: {"payload":"<base64>","signature":"<base64>"}, the two
//       plan values. A description that every updater would refuse (judged by
//       the updater's own decoder and rules) is not signed.
//   release-sign --help
//       Prints the usage on standard output.
//
// Exit status: 0 success, 1 failure (reason on standard error), 2 wrong usage
// (the usage on standard error).
// The private key is never printed.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "updater/release/description_check.h"
#include "updater/release/release_signing.h"

namespace {

constexpr const char* kUsage =
    "usage: release-sign keygen FILE\n"
    "       release-sign public-key --key FILE\n"
    "       release-sign sign --key FILE DESCRIPTION\n"
    "       release-sign --help\n";

int usage() {
  std::cerr << kUsage;
  return 2;
}

int failed(const updater::Error& error) {
  std::cerr << "release-sign: " << error.text() << "\n";
  return 1;
}

updater::Result<std::string> readDescription(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(updater::systemError("open", path, errno));
  std::string bytes;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      ::close(fd);
      return std::unexpected(updater::systemError("read", path, error));
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
    if (bytes.size() > updater::signing::kMaxSignedBytes) break;  // enough to refuse it
  }
  ::close(fd);
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && args[0] == "--help") {
    std::cout << kUsage;
    return 0;
  }
  if (args.size() == 2 && args[0] == "keygen") {
    auto publicKey = updater::signing::generateKeyFile(args[1]);
    if (!publicKey) return failed(publicKey.error());
    std::cout << *publicKey << "\n";
    return 0;
  }
  if (args.size() == 3 && args[0] == "public-key" && args[1] == "--key") {
    auto publicKey = updater::signing::publicKeyOf(args[2]);
    if (!publicKey) return failed(publicKey.error());
    std::cout << *publicKey << "\n";
    return 0;
  }
  if (args.size() == 4 && args[0] == "sign" && args[1] == "--key") {
    auto description = readDescription(args[3]);
    if (!description) return failed(description.error());
    if (auto accepted = updater::checkReleaseDescription(*description); !accepted) {
      std::cerr << "release-sign: " << args[3] << ": the updater would refuse this release description: "
                << accepted.error().text() << "\n";
      return 1;
    }
    auto signedRelease = updater::signing::signRelease(args[2], *description);
    if (!signedRelease) return failed(signedRelease.error());
    std::cout << R"({"payload":")" << signedRelease->payload << R"(","signature":")" << signedRelease->signature
              << "\"}\n";
    return 0;
  }
  return usage();
}
