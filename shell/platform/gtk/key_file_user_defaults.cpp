#include "shell/platform/gtk/key_file_user_defaults.h"

#include <glib.h>
#include <glib/gstdio.h>

namespace quintark::platform::gtk {

namespace {

constexpr const char* kGroup = "Defaults";

GKeyFile* load(const std::filesystem::path& file) {
  GKeyFile* keys = g_key_file_new();
  g_key_file_load_from_file(keys, file.c_str(), G_KEY_FILE_KEEP_COMMENTS, nullptr);
  return keys;
}

}  // namespace

KeyFileUserDefaults::KeyFileUserDefaults(std::filesystem::path file) : file_(std::move(file)) {}

std::filesystem::path KeyFileUserDefaults::defaultFile() {
  return std::filesystem::path(g_get_user_config_dir()) / "quintark" / "user-defaults.ini";
}

std::optional<std::string> KeyFileUserDefaults::stringForKey(const std::string& key) const {
  GKeyFile* keys = load(file_);
  gchar* value = g_key_file_get_string(keys, kGroup, key.c_str(), nullptr);
  g_key_file_free(keys);
  if (!value) return std::nullopt;
  std::string result(value);
  g_free(value);
  return result;
}

void KeyFileUserDefaults::setString(const std::string& key, const std::string& value) {
  if (g_mkdir_with_parents(file_.parent_path().c_str(), 0700) != 0) return;
  GKeyFile* keys = load(file_);
  g_key_file_set_string(keys, kGroup, key.c_str(), value.c_str());
  gsize length = 0;
  gchar* data = g_key_file_to_data(keys, &length, nullptr);
  g_file_set_contents_full(file_.c_str(), data, static_cast<gssize>(length),
                           G_FILE_SET_CONTENTS_CONSISTENT, 0600, nullptr);
  g_free(data);
  g_key_file_free(keys);
}

}  // namespace quintark::platform::gtk
