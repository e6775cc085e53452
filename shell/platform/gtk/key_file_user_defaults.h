#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shell/platform/user_defaults.h"

namespace quintark::platform::gtk {

// User defaults kept in a key file, by default
// g_get_user_config_dir()/quintark/user-defaults.ini, every other key in it
// kept. A value set is this object's answer at once; the file follows off the
// main thread, so a page that sends values as fast as it can never waits for
// a disk: at most one write runs at a time, and everything set meanwhile goes
// out together in the next one (for each key the last value wins). A value
// equal to what the file will hold anyway is not written. Keys this object has
// not set are read from the file, so another instance's value is seen.
//
// Every method runs on the main thread. Only the write itself (reading the
// file, applying the values, the durable write) runs in GLib's worker pool,
// on copies made for it.
class KeyFileUserDefaults final : public UserDefaults {
 public:
  // Replaces the file with the given bytes durably; true on success. Runs off
  // the main thread.
  using FileWriter = std::function<bool(const std::filesystem::path& file, std::string_view bytes)>;

  explicit KeyFileUserDefaults(std::filesystem::path file, FileWriter writer = writeDurably);
  // Writes whatever has not been written yet (flush()).
  ~KeyFileUserDefaults() override;
  KeyFileUserDefaults(const KeyFileUserDefaults&) = delete;
  KeyFileUserDefaults& operator=(const KeyFileUserDefaults&) = delete;

  static std::filesystem::path defaultFile();
  // The product's writer: a durable replacement with mode 0600.
  static bool writeDurably(const std::filesystem::path& file, std::string_view bytes);

  std::optional<std::string> stringForKey(const std::string& key) const override;
  void setString(const std::string& key, const std::string& value) override;

  // Blocks until every value set so far has been written (or its write has
  // failed): waits for the write under way, then writes the rest itself.
  void flush();

  const std::filesystem::path& file() const { return file_; }

 private:
  struct Write;

  void startWrite();
  void writeEnded(const std::shared_ptr<Write>& write);

  std::filesystem::path file_;
  FileWriter writer_;
  // Set since the running write began; they go out in the next one.
  std::map<std::string, std::string> waiting_;
  // The write under way (its values included), or null.
  std::shared_ptr<Write> running_;
  // Expires with this object: a write that ends later reports to nobody.
  std::shared_ptr<int> lifetime_ = std::make_shared<int>(0);
};

}  // namespace quintark::platform::gtk
