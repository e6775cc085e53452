#include <gtest/gtest.h>

#include <filesystem>

#include "tests/updater/support/files.h"
#include "updater/install/bundle.h"

namespace updater {
namespace {

using testing::TempDir;
using testing::writeFile;

void makeBundle(const std::string& path, const std::string& identifier) {
  writeFile(path + "/Contents/Info.plist",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
            "\t<key>CFBundleExecutable</key>\n\t<string>Quintark</string>\n"
            "\t<key>CFBundleIdentifier</key>\n\t<string>" + identifier + "</string>\n</dict>\n</plist>\n");
}

std::string outcome(const std::string& path, const std::vector<std::string>& products) {
  const auto valid = validateDestination(path, products);
  return valid ? "" : valid.error().text;
}

TEST(BundleValue, ReadsATopLevelKey) {
  TempDir dir;
  makeBundle(dir / "Q.app", "local.quintark.app");
  EXPECT_EQ(bundleValue(dir / "Q.app", "CFBundleIdentifier").value(), "local.quintark.app");
  EXPECT_EQ(bundleValue(dir / "Q.app", "CFBundleExecutable").value(), "Quintark");
  const auto missing = bundleValue(dir / "Q.app", "CFBundleShortVersionString");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text, "PlistBuddy: Print: Entry, \":CFBundleShortVersionString\", Does Not Exist");
}

TEST(ValidateDestination, Rules) {
  TempDir dir;
  makeBundle(dir / "Quintark.app", "local.quintark.app");
  makeBundle(dir / "Morvane.app", "org.morvane.desktop");
  makeBundle(dir / "Odd.app", "org.morvane.desktop.beta");
  makeBundle(dir / "Plain", "local.quintark.app");
  std::filesystem::create_directory_symlink(dir / "Quintark.app", dir / "Link.app");
  std::filesystem::create_directory(dir / "Empty.app");
  writeFile(dir / "File.app", "x");
  writeFile(dir / "notadir", "x");

  const std::string chooseApp = "Выберите установленное приложение Morvane";
  const std::string unavailable = "Папка приложения недоступна";
  const std::string otherApp = "В этой папке находится другое приложение";
  const std::tuple<std::string, std::vector<std::string>, std::string> cases[] = {
      {dir / "Quintark.app", {"quintark"}, ""},
      {dir / "Morvane.app", {"morvane"}, ""},
      {dir / "Morvane.app", {}, ""},
      {dir / "Morvane.app", {"anything else"}, ""},
      {dir / "Quintark.app", {}, otherApp},
      {dir / "Morvane.app", {"quintark"}, otherApp},
      {dir / "Odd.app", {"morvane"}, otherApp},
      {dir / "Empty.app", {"quintark"}, otherApp},
      {dir / "New.app", {"quintark"}, ""},
      {dir / "Link.app", {"quintark"}, unavailable},
      {dir / "File.app", {"quintark"}, unavailable},
      {dir / "notadir/Q.app", {"quintark"}, unavailable},
      {dir / "Plain", {"quintark"}, chooseApp},
      {dir / "Quintark.APP", {"quintark"}, chooseApp},
      {dir / "Quintark.app.bak", {"quintark"}, chooseApp},
  };
  for (const auto& [path, products, message] : cases) EXPECT_EQ(outcome(path, products), message) << path;
}

}  // namespace
}  // namespace updater
