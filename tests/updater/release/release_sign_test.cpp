#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/updater/support/files.h"
#include "tests/updater/support/run_program.h"
#include "updater/release/base64.h"
#include "updater/release/ed25519.h"
#include "updater/system/json_input.h"

namespace updater {
namespace {

using testing::TempDir;
using testing::readFile;
using testing::runProgram;
using testing::writeFile;

// A description every updater accepts the form of (Quintark 1.4.0 for macos-x64).
const std::string kSignableDescription =
    R"({"schema":1,"product":"quintark","channel":"stable","version":"1.4.0","platforms":{"macos-x64":)"
    R"({"url":"https://downloads.example.org/files/Quintark-1.4.0-macOS-x86_64.dmg",)"
    R"("sha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","size":4096}}})";

testing::ProgramRun releaseSign(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv{RELEASE_SIGN_TOOL};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return runProgram(argv);
}

TEST(ReleaseSign, KeygenWritesAPrivateFileAndPrintsThePublicKey) {
  TempDir dir;
  const auto made = releaseSign({"keygen", dir / "release.pem"});
  ASSERT_EQ(made.exitStatus, 0) << made.err;
  ASSERT_EQ(made.out.size(), 45u);
  const std::string publicKey = made.out.substr(0, 44);
  EXPECT_EQ(decodeBase64(publicKey).value_or("").size(), 32u);

  struct stat status {};
  ASSERT_EQ(::stat((dir / "release.pem").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  const std::string pem = readFile(dir / "release.pem");
  EXPECT_TRUE(pem.starts_with("-----BEGIN PRIVATE KEY-----"));

  const auto again = releaseSign({"public-key", "--key", dir / "release.pem"});
  EXPECT_EQ(again.out, made.out);

  // Never over an existing file, and the existing key stays.
  const auto refused = releaseSign({"keygen", dir / "release.pem"});
  EXPECT_EQ(refused.exitStatus, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(readFile(dir / "release.pem"), pem);
}

TEST(ReleaseSign, SignPrintsThePlanValuesForTheExactBytes) {
  TempDir dir;
  const auto made = releaseSign({"keygen", dir / "release.pem"});
  const std::string publicKey = decodeBase64(made.out.substr(0, 44)).value();
  // Spacing and order as the publisher wrote them: the bytes are what is signed.
  const std::string description = kSignableDescription.substr(0, 12) + "\n  " + kSignableDescription.substr(12) + "\n";
  writeFile(dir / "release.json", description);

  const auto run = releaseSign({"sign", "--key", dir / "release.pem", dir / "release.json"});
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  const Json printed = Json::parse(run.out);
  EXPECT_EQ(printed.size(), 2u);
  const std::string payload = decodeBase64(printed["payload"].get<std::string>()).value();
  const std::string signature = decodeBase64(printed["signature"].get<std::string>()).value();
  EXPECT_EQ(payload, description);
  EXPECT_TRUE(verifyEd25519(publicKey, payload, signature));

  const std::string pemBody = readFile(dir / "release.pem").substr(28, 40);
  EXPECT_EQ(run.out.find(pemBody), std::string::npos);
}

TEST(ReleaseSign, RefusesDescriptionsTheUpdaterWouldRefuse) {
  TempDir dir;
  releaseSign({"keygen", dir / "release.pem"});
  // The file's bytes, and a part of the reason on standard error; nullptr: signed.
  const std::vector<std::pair<std::string, const char*>> cases = {
      {kSignableDescription + std::string(65536 - kSignableDescription.size(), ' '), nullptr},
      {kSignableDescription + std::string(65537 - kSignableDescription.size(), ' '), "longer than 65536 bytes"},
      {"not json", "not a release description"},
      {R"({"schema":1,"channel":"stable"})", "\"version\" must be three numbers"},
      {R"({"schema":1,"channel":"stable","version":"1.4.0","product":"quintark"})", "\"platforms\" has no entry"},
      {std::string(kSignableDescription).replace(kSignableDescription.find("1.4.0"), 5, "1.4"), "not \"1.4\""},
      {std::string(kSignableDescription).replace(kSignableDescription.find("stable"), 6, "beta"), "\"channel\" must be \"stable\""},
  };
  for (const auto& [bytes, reasonPart] : cases) {
    writeFile(dir / "release.json", bytes);
    const auto run = releaseSign({"sign", "--key", dir / "release.pem", dir / "release.json"});
    const std::string shown = bytes.substr(0, 60);
    if (reasonPart == nullptr) {
      EXPECT_EQ(run.exitStatus, 0) << shown << ": " << run.err;
      continue;
    }
    EXPECT_EQ(run.exitStatus, 1) << shown;
    EXPECT_EQ(run.out, "") << shown;
    EXPECT_NE(run.err.find((dir / "release.json").string() + ": the updater would refuse this release description: "),
              std::string::npos)
        << shown << ": " << run.err;
    EXPECT_NE(run.err.find(reasonPart), std::string::npos) << shown << ": " << run.err;
  }
}

TEST(ReleaseSign, HelpGoesToStandardOutputAndWrongUsageToStandardError) {
  const auto help = releaseSign({"--help"});
  EXPECT_EQ(help.exitStatus, 0);
  EXPECT_TRUE(help.out.starts_with("usage: release-sign keygen FILE\n")) << help.out;
  EXPECT_NE(help.out.find("release-sign sign --key FILE DESCRIPTION\n"), std::string::npos);
  EXPECT_EQ(help.err, "");
  for (const std::vector<std::string>& wrong : {std::vector<std::string>{"--help", "sign"}, {"help"}, {"-h"}}) {
    const auto run = releaseSign(wrong);
    EXPECT_EQ(run.exitStatus, 2) << wrong[0];
    EXPECT_EQ(run.out, "") << wrong[0];
    EXPECT_EQ(run.err, help.out) << wrong[0];
  }
}

TEST(ReleaseSign, WrongUsageAndBadKeys) {
  TempDir dir;
  writeFile(dir / "not-a-key.pem", "hello");
  writeFile(dir / "d.json", "{}");
  EXPECT_EQ(releaseSign({}).exitStatus, 2);
  EXPECT_EQ(releaseSign({"sign", dir / "d.json"}).exitStatus, 2);
  EXPECT_EQ(releaseSign({"keygen"}).exitStatus, 2);
  EXPECT_EQ(releaseSign({"sign", "--key", dir / "not-a-key.pem", dir / "d.json"}).exitStatus, 1);
  EXPECT_EQ(releaseSign({"sign", "--key", dir / "missing.pem", dir / "d.json"}).exitStatus, 1);
}

}  // namespace
}  // namespace updater
