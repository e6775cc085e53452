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
  const std::string description = "{\"schema\": 1,\n \"channel\":\"stable\"}\n";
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
  writeFile(dir / "big.json", std::string(65537, ' '));
  const auto run = releaseSign({"sign", "--key", dir / "release.pem", dir / "big.json"});
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(run.out, "");
  writeFile(dir / "edge.json", std::string(65536, ' '));
  EXPECT_EQ(releaseSign({"sign", "--key", dir / "release.pem", dir / "edge.json"}).exitStatus, 0);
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
