#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shell/platform/user_defaults.h"

typedef struct _GKeyFile GKeyFile;

namespace quintark::platform::gtk {

// User defaults kept in a key file, by default
// g_get_user_config_dir()/quintark/user-defaults.ini, every other key in it
// kept. The file is read once, when this object is made, with a bounded read:
// a file larger than kMaxFileBytes (or one that is not a regular file) counts
// as empty, and the first write moves it aside to "<name>.oversized" before
// it puts the new file in its place. From then on every answer comes from
// memory, and a write never reads the file again.
//
// A value set is this object's answer at once; the file follows off the main
// thread, so a page that sends values as fast as it can never waits for a
// disk: at most one write runs at a time, and everything set meanwhile goes
// out together in the next one (for each key the last value wins). Content
// equal to what the file will hold anyway is not written.
//
// Every method runs on the main thread. Only the write itself (the durable
// replacement of the file with bytes made on the main thread) runs in GLib's
// worker pool.
class KeyFileUserDefaults final : public UserDefaults {
 public:
  // Replaces the file with the given bytes durably; true on success. Runs off
  // the main thread.
  using FileWriter = std::function<bool(const std::filesystem::path& file, std::string_view bytes)>;

  // The largest file that is read; a larger one is set aside at the first write.
  static constexpr std::size_t kMaxFileBytes = 1 << 20;

  // Reads `file` (at most kMaxFileBytes of it).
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
  // The next write, with what has changed; null when the file would not change.
  std::shared_ptr<Write> nextWrite();

  std::filesystem::path file_;
  FileWriter writer_;
  // Every key of the file with the values set since, as the next write puts them.
  std::unique_ptr<GKeyFile, void (*)(GKeyFile*)> keys_;
  // Set since the running write began: the next one has something to write.
  bool changed_ = false;
  // What the file holds once the writes handed out so far are done.
  std::string handedOut_;
  // The file read at the start was too large: the next write moves it aside first.
  bool setAside_ = false;
  // The write under way, or null.
  std::shared_ptr<Write> running_;
  // Expires with this object: a write that ends later reports to nobody.
  std::shared_ptr<int> lifetime_ = std::make_shared<int>(0);
};

}  // namespace quintark::platform::gtk
