/*
 * Test doubles for user defaults and the platform: key lookups return only string values, created
 * windows are kept for the test, and both write methods record every path before an optional
 * forced failure.
 */
#include "shell/platform/fake/fake_platform.h"

#include <fstream>
#include <system_error>

#include "shell/common/durable_file.h"

namespace quintark::platform::fake {

std::optional<std::string> FakeUserDefaults::stringForKey(const std::string& key) const {
  auto found = values.find(key);
  // A missing key and a non-string value both read as absent.
  if (found == values.end() || !found->second.is_string()) return std::nullopt;
  return found->second.get<std::string>();
}

std::shared_ptr<Window> FakePlatform::createWindow(const WindowSetup& setup) {
  windows.push_back(std::make_shared<FakeWindow>(setup));
  return windows.back();
}

std::optional<std::string> FakePlatform::infoPlistString(const std::string& key) const {
  auto found = infoPlist.find(key);
  if (found == infoPlist.end() || !found->second.is_string()) return std::nullopt;
  return found->second.get<std::string>();
}

bool FakePlatform::writeFileInOwnFolder(const std::filesystem::path& path, std::string_view data) {
  // Recorded before the failure switch, so a failed write still shows up in atomicWrites.
  atomicWrites.push_back(path);
  if (failAtomicWrites) return false;
  return writeFileDurablyInOwnFolder(path, data, 0600);
}

bool FakePlatform::writeFileAtomically(const std::filesystem::path& path, std::string_view data) {
  atomicWrites.push_back(path);
  if (failAtomicWrites) return false;
  // The data goes to a sibling file named path plus ".fake-part" and is then renamed over path, so
  // a reader sees the old contents or the new, never a half-written file.
  std::filesystem::path part = path;
  part += ".fake-part";
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    if (!out.flush()) return false;
  }
  std::error_code error;
  std::filesystem::rename(part, path, error);
  if (!error) return true;
  // On a failed rename the part file is removed; the removal's own error is ignored, since false
  // is returned either way.
  std::filesystem::remove(part, error);
  return false;
}

}  // namespace quintark::platform::fake
