// The files the shell's GTK platform reads. The bundle's Info.plist (the
// application's identifier, icon and version): whatever the file holds,
// reading never fails other than as an absent value, and a property list
// built here from the input, with escaped text, nested dictionaries and
// arrays, repeated keys, comments and a document type, gives back exactly the
// string of the first top-level entry with the key asked for, and nothing
// when that entry is not a string. The user defaults' key file, whatever it
// holds: a value set is read back as set, from the file, by a new reader, and
// every other key a key-file reader found in it before is kept as it was.
#include <glib.h>

#include <cstddef>
#include <filesystem>
#include <map>
#include <cstdint>
#include <optional>
#include <string>

#include "fuzz/support/check.h"
#include "fuzz/support/input.h"
#include "fuzz/support/sandbox.h"
#include "shell/platform/gtk/info_plist.h"
#include "shell/platform/gtk/key_file_user_defaults.h"

namespace {

// The call into the decoder under test.
std::optional<std::string> decode(std::string_view text, const std::string& key) {
  const std::string path = quintark::fuzz::sandbox() + "/Info.plist";
  if (!quintark::fuzz::writeFile(path, text)) std::abort();
  return quintark::platform::gtk::infoPlistString(path, key);
}

constexpr std::string_view kKeys[] = {"CFBundleIdentifier", "CFBundleShortVersionString", "CFBundleIconFile",
                                      "a", ""};

// Text from input bytes: ASCII with the characters markup escapes, some
// letters beyond ASCII, line feeds and tabs.
std::string text(quintark::fuzz::InputCutter& input, std::size_t length) {
  static constexpr std::string_view kExtra[] = {"\xC3\xA9", "\xD0\x96", "\xF0\x9F\x98\x80", "\n", "\t", " "};
  std::string made;
  for (std::size_t i = 0; i < length; ++i) {
    const std::uint8_t b = input.byte();
    if (b >= 0x20 && b < 0x7f) made += static_cast<char>(b);
    else made += kExtra[b % std::size(kExtra)];
  }
  return made;
}

std::string escaped(std::string_view raw, std::uint8_t style) {
  std::string out;
  for (char c : raw) {
    switch (c) {
      case '&': out += style & 1 ? "&#38;" : "&amp;"; break;
      case '<': out += style & 2 ? "&#x3C;" : "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += style & 4 ? "&quot;" : "\""; break;
      case '\'': out += style & 4 ? "&apos;" : "'"; break;
      default: out += c;
    }
  }
  return out;
}

// One value of a kind the input picks; `key` is used for the entries of nested
// dictionaries, so that the key asked for also appears below the top level.
std::string value(quintark::fuzz::InputCutter& input, std::string_view key, int depth,
                  std::optional<std::string>* asString) {
  const std::uint8_t kind = input.byte() % (depth < 2 ? 7 : 4);
  const std::uint8_t style = input.byte();
  switch (kind) {
    case 0: {
      const std::string raw = text(input, input.byte() % 24);
      if (asString) *asString = raw;
      return "<string>" + escaped(raw, style) + "</string>";
    }
    case 1:
      return "<integer>" + std::to_string(style) + "</integer>";
    case 2:
      return style & 1 ? "<true/>" : "<false/>";
    case 3:
      if (asString) *asString = std::string();
      return "<string/>";
    case 4:
      return "<dict><key>" + escaped(key, style) + "</key>" + value(input, key, depth + 1, nullptr) + "</dict>";
    case 5:
      return "<array>" + value(input, key, depth + 1, nullptr) + value(input, key, depth + 1, nullptr) + "</array>";
    default:
      return "<data>" + escaped(text(input, style % 8), style) + "</data>";
  }
}

// Every key of the "Defaults" group and its value, as a key-file reader of
// its own finds them; nothing when it cannot read the text.
std::optional<std::map<std::string, std::string>> keysOf(const std::string& file) {
  GKeyFile* keys = g_key_file_new();
  std::optional<std::map<std::string, std::string>> found;
  if (g_key_file_load_from_file(keys, file.c_str(), G_KEY_FILE_NONE, nullptr)) {
    found.emplace();
    gsize count = 0;
    gchar** names = g_key_file_get_keys(keys, "Defaults", &count, nullptr);
    for (gsize i = 0; names && i < count; ++i) {
      gchar* value = g_key_file_get_string(keys, "Defaults", names[i], nullptr);
      if (value) (*found)[names[i]] = value;
      g_free(value);
    }
    g_strfreev(names);
  }
  g_key_file_free(keys);
  return found;
}

void userDefaults(quintark::fuzz::InputCutter& input) {
  using quintark::platform::gtk::KeyFileUserDefaults;
  static const std::string file = quintark::fuzz::sandbox() + "/config/quintark/user-defaults.ini";
  // What the shell stores: the page's theme, "light" or "dark" (a key file
  // does not give back every text: a leading form feed is lost, for one).
  const std::uint8_t choice = input.byte();
  const std::string key = choice & 1 ? "QuintarkAppearance" : "Other";
  const std::string value = choice & 2 ? "light" : "dark";
  std::error_code ignored;
  std::filesystem::create_directories(std::filesystem::path(file).parent_path(), ignored);
  if (!quintark::fuzz::writeFile(file, input.rest())) std::abort();
  const auto before = keysOf(file);
  {
    KeyFileUserDefaults defaults(file);
    const bool writes = defaults.stringForKey(key) != value;
    defaults.setString(key, value);
    FUZZ_CHECK(defaults.stringForKey(key) == value, "a value set is the answer at once");
    defaults.flush();
    // The write's report comes back to this thread's main context: take it.
    if (writes) g_main_context_iteration(nullptr, TRUE);
  }
  const auto after = keysOf(file);
  FUZZ_CHECK(KeyFileUserDefaults(file).stringForKey(key) == value, "a value set is read back from the file");
  FUZZ_CHECK(after.has_value(), "the file written is a key file");
  if (before) {
    for (const auto& [other, text] : *before) {
      if (other != key) FUZZ_CHECK(after->contains(other) && after->at(other) == text, "every other key is kept");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quintark::fuzz::InputCutter input(data, size);
  if (input.byte() % 2 == 1) {
    userDefaults(input);
    return 0;
  }
  const std::uint8_t flags = input.byte();
  const std::string key(kKeys[flags % std::size(kKeys)]);
  if (flags & 0x80) {
    // Any text: read or not, never more than an absent value.
    const std::string_view raw = input.rest();
    (void)decode(raw, key);
    return 0;
  }
  std::string plist = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  if (flags & 0x10) {
    plist += "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
             "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n";
  }
  plist += "<plist version=\"1.0\">\n<dict>\n";
  std::optional<std::string> expected;
  bool decided = false;
  const int entries = input.byte() % 8;
  for (int i = 0; i < entries; ++i) {
    const std::uint8_t which = input.byte();
    // The key asked for, another of the table, or made-up text.
    const std::string entryKey =
        which % 3 == 0 ? key : which % 3 == 1 ? std::string(kKeys[which % std::size(kKeys)]) : text(input, which % 6);
    std::optional<std::string> asString;
    const std::string entryValue = value(input, key, 0, &asString);
    if (which & 0x40) plist += "  <!-- a comment -->\n";
    plist += "  <key>" + escaped(entryKey, which) + "</key>" + (which & 0x20 ? "\n  " : "") + entryValue + "\n";
    if (!decided && entryKey == key) {
      decided = true;
      expected = asString;
    }
  }
  plist += "</dict>\n</plist>\n";
  FUZZ_CHECK(decode(plist, key) == expected,
             "the first top-level entry of the key gives its string, or nothing when it is not one");
  return 0;
}
