/*
 * Exercises verifyFile, which checks a file on disk against a size, a SHA-256 digest and the
 * signed URL it was fetched from. The file's kind comes from how the URL ends (.dmg, -online.zip
 * or .exe), and its bytes are then checked for that kind's marker. Size is compared exactly and
 * before the digest. Symlinks, FIFOs and directories are refused, and the digest matches only as
 * the exact lowercase hex text. Each test writes its file into a fresh TempDir from the support
 * helpers.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>

#include <filesystem>

#include "tests/updater/support/errors.h"
#include "tests/updater/support/files.h"
#include "updater/release/artifact.h"

namespace updater {
namespace {

using testing::TempDir;
using testing::diskImageBytes;
using testing::sha256Of;
using testing::writeFile;
using testing::zipLikeBytes;

// The codes expected when the file on disk is absent or differs; kind failures have codes of their
// own.
constexpr auto kMissingOrChanged = ErrorCode::artifactMissingOrChanged;
constexpr auto kDigestMismatch = ErrorCode::artifactDigestMismatch;
// The three addresses differ only in how they end, which selects the kind to check.
const std::string kImageUrl = "https://x.test/files/Quintark-1.4.0-macOS-x86_64.dmg";
const std::string kZipUrl = "https://x.test/files/Quintark-1.4.0-macOS-x86_64-online.zip";
const std::string kExeUrl = "https://x.test/files/Morvane-1.4.0-Windows-x64.exe";

// Reduces the result to its error code, or nullopt on success, so cases compare with one
// EXPECT_EQ.
std::optional<ErrorCode> outcome(const std::string& path, const std::string& url, const std::string& digest,
                                 std::int64_t size) {
  return testing::codeOf(verifyFile(path, url, digest, size));
}

// Writes the bytes to a fresh file and passes their own digest and length, so only the kind check
// can fail.
std::optional<ErrorCode> checked(const std::string& bytes, const std::string& url) {
  TempDir dir;
  writeFile(dir / "artifact", bytes);
  return outcome(dir / "artifact", url, sha256Of(bytes), static_cast<std::int64_t>(bytes.size()));
}

TEST(VerifyFile, AcceptsEachKindAtItsSignedAddress) {
  EXPECT_EQ(checked(diskImageBytes(4096), kImageUrl), std::nullopt);
  // A 512-byte image still passes, so the image marker check fits a file just 512 bytes long.
  EXPECT_EQ(checked(diskImageBytes(512), kImageUrl), std::nullopt);
  EXPECT_EQ(checked(zipLikeBytes(4096), kZipUrl), std::nullopt);
  // An exe needs only the leading "MZ"; the other 598 bytes are filler.
  std::string exe(600, 'x');
  exe.replace(0, 2, "MZ");
  EXPECT_EQ(checked(exe, kExeUrl), std::nullopt);
}

// Same bytes under the same file name: the zip address accepts them and the image address refuses
// them. The local file name plays no part.
TEST(VerifyFile, KindFollowsTheSignedAddressNotTheFileName) {
  TempDir dir;
  const std::string zip = zipLikeBytes(2048);
  writeFile(dir / "Quintark-1.4.0-macOS-x86_64.dmg", zip);
  EXPECT_EQ(outcome(dir / "Quintark-1.4.0-macOS-x86_64.dmg", kZipUrl, sha256Of(zip), 2048), std::nullopt);
  EXPECT_EQ(outcome(dir / "Quintark-1.4.0-macOS-x86_64.dmg", kImageUrl, sha256Of(zip), 2048), ErrorCode::badDiskImage);
}

TEST(VerifyFile, KindTests) {
  // Shifts the marker one byte past size minus 512, where diskImageBytes puts it, so a search that
  // is off by one must fail.
  std::string trailerOneOff = diskImageBytes(4096);
  trailerOneOff.replace(4096 - 512, 4, "xxxx");
  trailerOneOff.replace(4096 - 511, 4, "koly");
  // The marker sits in the last four bytes instead of at size minus 512; this is also refused.
  std::string trailerAtEnd(4096, 'd');
  trailerAtEnd.replace(4092, 4, "koly");
  std::string almostZip = zipLikeBytes(600);
  // Changing the fourth byte breaks the zip signature at the start of the file.
  almostZip[3] = '\x05';
  std::string lowercaseMz(600, 'x');
  // The "MZ" test is case sensitive.
  lowercaseMz.replace(0, 2, "mZ");
  const std::tuple<std::string, std::string, ErrorCode> cases[] = {
      {trailerOneOff, kImageUrl, ErrorCode::badDiskImage},
      {trailerAtEnd, kImageUrl, ErrorCode::badDiskImage},
      {zipLikeBytes(4096), kImageUrl, ErrorCode::badDiskImage},
      {almostZip, kZipUrl, ErrorCode::badUpdateArchive},
      {diskImageBytes(4096), kZipUrl, ErrorCode::badUpdateArchive},
      {lowercaseMz, kExeUrl, ErrorCode::badWindowsProgram},
      {zipLikeBytes(600), kExeUrl, ErrorCode::badWindowsProgram},
  };
  for (const auto& [bytes, url, message] : cases) EXPECT_EQ(checked(bytes, url), message) << url;
}

// With a wrong size, the result is the size code even when the digest is also wrong, as with 64
// zeros. Size is therefore compared before any hashing.
TEST(VerifyFile, SizeMustMatchExactlyBeforeAnyHashing) {
  TempDir dir;
  const std::string bytes = diskImageBytes(1024);
  writeFile(dir / "a", bytes);
  const std::string digest = sha256Of(bytes);
  EXPECT_EQ(outcome(dir / "a", kImageUrl, digest, 1023), kMissingOrChanged);
  EXPECT_EQ(outcome(dir / "a", kImageUrl, digest, 1025), kMissingOrChanged);
  EXPECT_EQ(outcome(dir / "a", kImageUrl, std::string(64, '0'), 1025), kMissingOrChanged);
  // A path that does not exist gives the same code as a wrong size.
  EXPECT_EQ(outcome(dir / "missing", kImageUrl, digest, 1024), kMissingOrChanged);
}

TEST(VerifyFile, RefusesLinksAndOtherTypes) {
  TempDir dir;
  const std::string bytes = diskImageBytes(1024);
  writeFile(dir / "real", bytes);
  // The link points at a valid file, so refusing it shows the path is not followed.
  ASSERT_EQ(::symlink((dir / "real").c_str(), (dir / "link").c_str()), 0);
  EXPECT_EQ(outcome(dir / "link", kImageUrl, sha256Of(bytes), 1024), kMissingOrChanged);
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  // The FIFO gets size 0, which is what stat reports for it, so its type rather than its size is
  // what refuses it.
  EXPECT_EQ(outcome(dir / "fifo", kImageUrl, sha256Of(bytes), 0), kMissingOrChanged);
  std::filesystem::create_directory(dir / "folder");
  EXPECT_EQ(outcome(dir / "folder", kImageUrl, sha256Of(bytes), 4096), kMissingOrChanged);
}

// Uppercase hex, one changed digit, one digit short and an empty string each count as a mismatch:
// the digest is compared as exact text.
TEST(VerifyFile, DigestMustMatchInItsOneForm) {
  TempDir dir;
  const std::string bytes = diskImageBytes(2048, 'q');
  writeFile(dir / "a", bytes);
  std::string upper = sha256Of(bytes);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string changed = sha256Of(bytes);
  // Changes the first digit to a different value whatever it was.
  changed[0] = changed[0] == '0' ? '1' : '0';
  for (const std::string& digest : {upper, changed, sha256Of(bytes).substr(1), std::string()}) {
    EXPECT_EQ(outcome(dir / "a", kImageUrl, digest, 2048), kDigestMismatch) << digest;
  }
}

// A file over 3 MiB, with bytes varied every 4099 positions, so hashing only part of it or
// repeating one buffer would give another digest.
TEST(VerifyFile, HashesFilesLargerThanItsBuffer) {
  TempDir dir;
  std::string bytes = diskImageBytes(3 * 1024 * 1024 + 17, 'b');
  for (std::size_t i = 0; i < bytes.size(); i += 4099) bytes[i] = static_cast<char>(i);
  // Writes the marker at size minus 512, where the earlier cases show the image check looks.
  bytes.replace(bytes.size() - 512, 4, "koly");
  writeFile(dir / "a", bytes);
  EXPECT_EQ(outcome(dir / "a", kImageUrl, sha256Of(bytes), static_cast<std::int64_t>(bytes.size())), std::nullopt);
}

}  // namespace
}  // namespace updater
