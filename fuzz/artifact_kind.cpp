// The artifact check: exact size, SHA-256, and the kind named by the signed
// address ("<address>\n<file bytes>"). Beyond the kind table: the kind is the
// signed address's alone, so the answer stays the same whatever comes before
// the address's last four characters and whatever the artifact's own file is
// named (a name ending in another kind's extension included).
#include <openssl/sha.h>

#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <cctype>
#include <optional>
#include <string>

#include "fuzz/support/check.h"
#include "fuzz/support/input.h"
#include "fuzz/support/sandbox.h"
#include "updater/release/artifact.h"

namespace {

std::string sha256Hex(std::string_view bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  static constexpr char hex[] = "0123456789abcdef";
  std::string text;
  for (unsigned char b : digest) {
    text += hex[b >> 4];
    text += hex[b & 15];
  }
  return text;
}

// The one call into the decoder under test.
updater::Result<> check(const std::string& path, const std::string& url, const std::string& sha, std::int64_t size) {
  return updater::verifyFile(path, url, sha, size);
}

// The kind test as the table gives it; nothing when the file passes.
std::optional<updater::ErrorCode> modelKindFailure(std::string_view url, std::string_view file) {
  using updater::ErrorCode;
  const std::string_view tail = url.size() >= 4 ? url.substr(url.size() - 4) : url;
  if (tail == ".exe") return file.starts_with("MZ") ? std::nullopt : std::optional(ErrorCode::badWindowsProgram);
  if (tail == ".zip") {
    return file.starts_with(std::string_view("PK\x03\x04", 4)) ? std::nullopt
                                                                 : std::optional(ErrorCode::badUpdateArchive);
  }
  const bool koly = file.size() >= 512 && file.substr(file.size() - 512, 4) == "koly";
  return koly ? std::nullopt : std::optional(ErrorCode::badDiskImage);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quintark::fuzz;
  InputCutter input(data, size);
  const std::string url(input.line());
  const std::string_view file = input.rest();
  const std::string path = sandbox() + "/artifact";
  if (!writeFile(path, file)) std::abort();
  const std::string sha = sha256Hex(file);
  const auto length = static_cast<std::int64_t>(file.size());

  const auto result = check(path, url, sha, length);
  const auto expected = modelKindFailure(url, file);

  // The same address ending after another beginning, for a file of another name.
  static constexpr const char* kNames[] = {"/Quintark.dmg", "/Quintark-online.zip", "/Setup.exe", "/artifact.DMG"};
  const std::string renamed = sandbox() + kNames[size % 4];
  if (::rename(path.c_str(), renamed.c_str()) != 0) std::abort();
  const std::string otherBeginning = std::string(size % 3 == 0 ? "https://elsewhere.invalid/" : "") +
                                     (url.size() > 4 ? url.substr(url.size() / 2) : url);
  const std::string sameEnd = url.size() >= 4 ? otherBeginning.substr(0, otherBeginning.size() - 4) + url.substr(url.size() - 4)
                                              : url;
  const auto again = check(renamed, sameEnd, sha, length);
  FUZZ_CHECK(again.has_value() == result.has_value() && (again || again.error().code == result.error().code),
             "the kind follows the signed address's ending, not its beginning nor the file's name");
  if (::rename(renamed.c_str(), path.c_str()) != 0) std::abort();
  if (!expected) {
    FUZZ_CHECK(result.has_value(), "a file of the signed size, digest and kind passes");
  } else {
    FUZZ_CHECK(!result && result.error().code == *expected, "a file of another kind fails with that kind's error");
  }

  const auto wrongSize = check(path, url, sha, length + 1);
  FUZZ_CHECK(!wrongSize && wrongSize.error().code == updater::ErrorCode::artifactMissingOrChanged,
             "a file of another size is refused before hashing");
  // Hashing reads through a large buffer; the digest refusals are checked on a quarter of the inputs.
  if (size % 4 != 0) return 0;
  std::string otherSha = sha;
  otherSha[0] = otherSha[0] == '0' ? '1' : '0';
  const auto wrongDigest = check(path, url, otherSha, length);
  FUZZ_CHECK(!wrongDigest && wrongDigest.error().code == updater::ErrorCode::artifactDigestMismatch,
             "a file with another digest is refused");
  std::string upperSha = sha;
  for (char& c : upperSha) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (upperSha != sha) FUZZ_CHECK(!check(path, url, upperSha, length), "an uppercase digest never matches");
  return 0;
}
