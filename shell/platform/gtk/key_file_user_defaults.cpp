#include "shell/platform/gtk/key_file_user_defaults.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <utility>

#include "base/unique_fd.h"
#include "shell/common/durable_file.h"

namespace quintark::platform::gtk {

namespace {

constexpr const char* kGroup = "Defaults";
constexpr const char* kSetAsideSuffix = ".oversized";

struct FileContent {
  std::string bytes;
  bool tooLarge = false;
};

// At most kMaxFileBytes of the file, read through one descriptor; anything
// else than a regular file of that size reads as empty.
FileContent readBounded(const std::filesystem::path& file) {
  // Non-blocking: a FIFO in the file's place must not hold the start.
  base::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat info {};
  if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
  if (static_cast<std::uintmax_t>(info.st_size) > KeyFileUserDefaults::kMaxFileBytes) return {"", true};
  std::string bytes(KeyFileUserDefaults::kMaxFileBytes + 1, '\0');
  std::size_t total = 0;
  while (total < bytes.size()) {
    const ssize_t got = ::read(fd.get(), bytes.data() + total, bytes.size() - total);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return {};
    if (got == 0) break;
    total += static_cast<std::size_t>(got);
  }
  // It grew past the limit after its size was taken.
  if (total > KeyFileUserDefaults::kMaxFileBytes) return {"", true};
  bytes.resize(total);
  return {std::move(bytes), false};
}

std::string serialized(GKeyFile* keys) {
  gsize length = 0;
  gchar* data = g_key_file_to_data(keys, &length, nullptr);
  std::string bytes(data ? data : "", data ? length : 0);
  g_free(data);
  return bytes;
}

// Moves a file that is still too large to read out of the way, keeping its content.
void setAsideIfTooLarge(const std::filesystem::path& file) {
  struct stat info {};
  if (::lstat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return;
  if (static_cast<std::uintmax_t>(info.st_size) <= KeyFileUserDefaults::kMaxFileBytes) return;
  const std::filesystem::path aside = file.string() + kSetAsideSuffix;
  if (::rename(file.c_str(), aside.c_str()) == 0) flushFolder(file.parent_path());
}

}  // namespace

// One write of the file: its inputs are fixed when it starts, and the worker
// touches nothing else. `ended` is the only state both threads share.
struct KeyFileUserDefaults::Write {
  std::filesystem::path file;
  std::string bytes;
  bool setAside = false;
  FileWriter writer;

  std::mutex mutex;
  std::condition_variable endedChanged;
  bool ended = false;  // under `mutex`

  void run() {
    if (createFoldersDurably(file.parent_path(), 0700)) {
      if (setAside) setAsideIfTooLarge(file);
      writer(file, bytes);
    }
    std::lock_guard lock(mutex);
    ended = true;
    endedChanged.notify_all();
  }

  void waitUntilEnded() {
    std::unique_lock lock(mutex);
    endedChanged.wait(lock, [this] { return ended; });
  }
};

KeyFileUserDefaults::KeyFileUserDefaults(std::filesystem::path file, FileWriter writer)
    : file_(std::move(file)), writer_(std::move(writer)), keys_(g_key_file_new(), g_key_file_free) {
  FileContent content = readBounded(file_);
  setAside_ = content.tooLarge;
  // A file GLib cannot read counts as empty, as a missing one does.
  if (!content.bytes.empty() &&
      !g_key_file_load_from_data(keys_.get(), content.bytes.data(), content.bytes.size(), G_KEY_FILE_KEEP_COMMENTS,
                                 nullptr))
    keys_.reset(g_key_file_new());
  handedOut_ = serialized(keys_.get());
}

KeyFileUserDefaults::~KeyFileUserDefaults() { flush(); }

std::filesystem::path KeyFileUserDefaults::defaultFile() {
  return std::filesystem::path(g_get_user_config_dir()) / "quintark" / "user-defaults.ini";
}

bool KeyFileUserDefaults::writeDurably(const std::filesystem::path& file, std::string_view bytes) {
  return writeFileDurably(file, bytes, 0600);
}

std::optional<std::string> KeyFileUserDefaults::stringForKey(const std::string& key) const {
  gchar* value = g_key_file_get_string(keys_.get(), kGroup, key.c_str(), nullptr);
  if (!value) return std::nullopt;
  std::string result(value);
  g_free(value);
  return result;
}

void KeyFileUserDefaults::setString(const std::string& key, const std::string& value) {
  if (stringForKey(key) == value) return;
  g_key_file_set_string(keys_.get(), kGroup, key.c_str(), value.c_str());
  changed_ = true;
  if (!running_) startWrite();
}

std::shared_ptr<KeyFileUserDefaults::Write> KeyFileUserDefaults::nextWrite() {
  if (!changed_) return nullptr;
  changed_ = false;
  std::string bytes = serialized(keys_.get());
  // Changed and changed back while the last write ran: the file holds it already.
  if (bytes == handedOut_) return nullptr;
  handedOut_ = bytes;
  auto write = std::make_shared<Write>();
  write->file = file_;
  write->bytes = std::move(bytes);
  write->setAside = std::exchange(setAside_, false);
  write->writer = writer_;
  return write;
}

void KeyFileUserDefaults::startWrite() {
  std::shared_ptr<Write> write = nextWrite();
  if (!write) return;
  running_ = write;

  // GLib's worker pool, the same that runs GIO's asynchronous file work; the
  // task's callback comes back to this (the main) thread's context.
  struct Report {
    std::weak_ptr<int> lifetime;
    KeyFileUserDefaults* owner;
    std::shared_ptr<Write> write;
  };
  GTask* task = g_task_new(
      nullptr, nullptr,
      [](GObject*, GAsyncResult*, gpointer data) {
        std::unique_ptr<Report> report(static_cast<Report*>(data));
        if (report->lifetime.lock()) report->owner->writeEnded(report->write);
      },
      new Report{lifetime_, this, write});
  g_task_set_task_data(task, new std::shared_ptr<Write>(write),
                       [](gpointer data) { delete static_cast<std::shared_ptr<Write>*>(data); });
  g_task_run_in_thread(task, [](GTask* task, gpointer, gpointer data, GCancellable*) {
    (*static_cast<std::shared_ptr<Write>*>(data))->run();
    g_task_return_boolean(task, TRUE);
  });
  g_object_unref(task);
}

void KeyFileUserDefaults::writeEnded(const std::shared_ptr<Write>& write) {
  // flush() may have taken this write's end already.
  if (write != running_) return;
  running_.reset();
  startWrite();
}

void KeyFileUserDefaults::flush() {
  if (running_) {
    running_->waitUntilEnded();
    running_.reset();
  }
  if (std::shared_ptr<Write> rest = nextWrite()) rest->run();
}

}  // namespace quintark::platform::gtk
