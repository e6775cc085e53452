#pragma once

#include <optional>
#include <string>

namespace quintark::platform {

// The application's standard user defaults (persistent key/value settings).
class UserDefaults {
 public:
  virtual ~UserDefaults() = default;

  // The value stored under `key` when it is a string; absent when missing or of another type.
  virtual std::optional<std::string> stringForKey(const std::string& key) const = 0;
  // Stores a string value under `key`, persisting it for later launches.
  virtual void setString(const std::string& key, const std::string& value) = 0;
};

}  // namespace quintark::platform
