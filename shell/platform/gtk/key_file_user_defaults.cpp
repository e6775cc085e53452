#include "shell/platform/gtk/key_file_user_defaults.h"

#include <gio/gio.h>
#include <glib.h>

#include <condition_variable>
#include <mutex>
#include <utility>

#include "shell/common/durable_file.h"

namespace quintark::platform::gtk {

namespace {

constexpr const char* kGroup = "Defaults";

GKeyFile* load(const std::filesystem::path& file) {
  GKeyFile* keys = g_key_file_new();
  g_key_file_load_from_file(keys, file.c_str(), G_KEY_FILE_KEEP_COMMENTS, nullptr);
  return keys;
}

}  // namespace

// One write of the file: its inputs are fixed when it starts, and the worker
// touches nothing else. `ended` is the only state both threads share.
struct KeyFileUserDefaults::Write {
  std::filesystem::path file;
  std::map<std::string, std::string> values;
  FileWriter writer;

  std::mutex mutex;
  std::condition_variable endedChanged;
  bool ended = false;  // under `mutex`

  // The file as it is now, with `values` set in it.
  void run() {
    if (createFoldersDurably(file.parent_path(), 0700)) {
      GKeyFile* keys = load(file);
      for (const auto& [key, value] : values) g_key_file_set_string(keys, kGroup, key.c_str(), value.c_str());
      gsize length = 0;
      gchar* data = g_key_file_to_data(keys, &length, nullptr);
      writer(file, std::string_view(data, length));
      g_free(data);
      g_key_file_free(keys);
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
    : file_(std::move(file)), writer_(std::move(writer)) {}

KeyFileUserDefaults::~KeyFileUserDefaults() { flush(); }

std::filesystem::path KeyFileUserDefaults::defaultFile() {
  return std::filesystem::path(g_get_user_config_dir()) / "quintark" / "user-defaults.ini";
}

bool KeyFileUserDefaults::writeDurably(const std::filesystem::path& file, std::string_view bytes) {
  return writeFileDurably(file, bytes, 0600);
}

std::optional<std::string> KeyFileUserDefaults::stringForKey(const std::string& key) const {
  if (auto found = waiting_.find(key); found != waiting_.end()) return found->second;
  if (running_) {
    if (auto found = running_->values.find(key); found != running_->values.end()) return found->second;
  }
  GKeyFile* keys = load(file_);
  gchar* value = g_key_file_get_string(keys, kGroup, key.c_str(), nullptr);
  g_key_file_free(keys);
  if (!value) return std::nullopt;
  std::string result(value);
  g_free(value);
  return result;
}

void KeyFileUserDefaults::setString(const std::string& key, const std::string& value) {
  // Without an earlier value still waiting, the answer is what the file will
  // hold once the running write is done; no write is needed to keep that.
  waiting_.erase(key);
  if (stringForKey(key) == value) return;
  waiting_[key] = value;
  if (!running_) startWrite();
}

void KeyFileUserDefaults::startWrite() {
  auto write = std::make_shared<Write>();
  write->file = file_;
  write->values = std::exchange(waiting_, {});
  write->writer = writer_;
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
  if (!waiting_.empty()) startWrite();
}

void KeyFileUserDefaults::flush() {
  if (running_) {
    running_->waitUntilEnded();
    running_.reset();
  }
  if (waiting_.empty()) return;
  Write rest;
  rest.file = file_;
  rest.values = std::exchange(waiting_, {});
  rest.writer = writer_;
  rest.run();
}

}  // namespace quintark::platform::gtk
