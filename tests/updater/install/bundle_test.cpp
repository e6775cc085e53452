/*
 * Checks two helpers for installed bundles. `bundleValue` reads top-level keys from a bundle's
 * Info.plist and returns the PlistBuddy error text when a key is absent. `validateDestination`
 * decides whether a path may receive a given product. Its rules are one table of paths, each
 * paired with a product and the expected error code, or none.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/updater/support/errors.h"
#include "tests/updater/support/files.h"
#include "updater/install/bundle.h"

namespace updater {
namespace {

using testing::TempDir;
using testing::codeOf;
using testing::writeFile;

// Writes a minimal Info.plist holding only the executable and identifier, so any other key is
// missing.
void makeBundle(const std::string& path, const std::string& identifier) {
  writeFile(path + "/Contents/Info.plist",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
            "\t<key>CFBundleExecutable</key>\n\t<string>Quintark</string>\n"
            "\t<key>CFBundleIdentifier</key>\n\t<string>" + identifier + "</string>\n</dict>\n</plist>\n");
}

TEST(BundleValue, ReadsATopLevelKey) {
  TempDir dir;
  makeBundle(dir / "Q.app", "local.quintark.app");
  EXPECT_EQ(bundleValue(dir / "Q.app", "CFBundleIdentifier").value(), "local.quintark.app");
  EXPECT_EQ(bundleValue(dir / "Q.app", "CFBundleExecutable").value(), "Quintark");
  const auto missing = bundleValue(dir / "Q.app", "CFBundleShortVersionString");
  ASSERT_FALSE(missing);
  // The error for a missing key is the tool's message, kept word for word.
  EXPECT_EQ(missing.error().text(), "PlistBuddy: Print: Entry, \":CFBundleShortVersionString\", Does Not Exist");
}

// A matching bundle, or a ".app" path that does not exist yet, is accepted. A different or
// suffixed identifier, or a folder with no Info.plist, means another application. A symlink, a
// regular file, or a parent that is not a folder makes the folder unavailable. A name not ending
// exactly in ".app" asks the user to choose an application, even when the bundle inside matches.
TEST(ValidateDestination, Rules) {
  TempDir dir;
  const Product quintark = *productFor("quintark");
  const Product morvane = *productFor("morvane");
  makeBundle(dir / "Quintark.app", std::string(quintark.bundleIdentifier));
  makeBundle(dir / "Morvane.app", std::string(morvane.bundleIdentifier));
  makeBundle(dir / "Odd.app", std::string(morvane.bundleIdentifier) + ".beta");
  makeBundle(dir / "Plain", std::string(quintark.bundleIdentifier));
  std::filesystem::create_directory_symlink(dir / "Quintark.app", dir / "Link.app");
  std::filesystem::create_directory(dir / "Empty.app");
  writeFile(dir / "File.app", "x");
  writeFile(dir / "notadir", "x");

  constexpr auto chooseApp = ErrorCode::chooseApplication;
  constexpr auto unavailable = ErrorCode::applicationFolderUnavailable;
  constexpr auto otherApp = ErrorCode::otherApplication;
  const std::tuple<std::string, Product, std::optional<ErrorCode>> cases[] = {
      {dir / "Quintark.app", quintark, std::nullopt},
      {dir / "Morvane.app", morvane, std::nullopt},
      {dir / "Quintark.app", morvane, otherApp},
      {dir / "Morvane.app", quintark, otherApp},
      {dir / "Odd.app", morvane, otherApp},
      {dir / "Empty.app", quintark, otherApp},
      {dir / "New.app", quintark, std::nullopt},
      {dir / "Link.app", quintark, unavailable},
      {dir / "File.app", quintark, unavailable},
      {dir / "notadir/Q.app", quintark, unavailable},
      {dir / "Plain", quintark, chooseApp},
      {dir / "Quintark.APP", quintark, chooseApp},
      {dir / "Quintark.app.bak", quintark, chooseApp},
      {dir / "Plain", morvane, chooseApp},
  };
  for (const auto& [path, product, outcome] : cases) {
    EXPECT_EQ(codeOf(validateDestination(path, product)), outcome) << path << " as " << product.key;
  }
}

}  // namespace
}  // namespace updater
