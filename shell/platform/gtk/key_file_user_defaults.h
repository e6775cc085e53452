#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "shell/platform/user_defaults.h"

namespace quintark::platform::gtk {

// User defaults kept in a key file, by default
// g_get_user_config_dir()/quintark/user-defaults.ini. Every read looks at the
// file, so a value written by another instance is seen; every write rewrites
// the file atomically, keeping the other keys.
class KeyFileUserDefaults final : public UserDefaults {
 public:
  explicit KeyFileUserDefaults(std::filesystem::path file);

  static std::filesystem::path defaultFile();

  std::optional<std::string> stringForKey(const std::string& key) const override;
  void setString(const std::string& key, const std::string& value) override;

  const std::filesystem::path& file() const { return file_; }

 private:
  std::filesystem::path file_;
};

}  // namespace quintark::platform::gtk
