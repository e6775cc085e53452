/*
 * Reads one string value from an XML property list with GLib's event-driven markup parser.
 * startElement pushes each element's name and clears the collected text, onText appends the text,
 * and endElement pops the name and, only for direct children of the top-level dictionary, pairs
 * each key with the element after it. The first occurrence of the wanted key settles the result;
 * later elements are ignored. A read or parse failure gives no value, even when the key was
 * already found.
 */
#include "shell/platform/gtk/info_plist.h"

#include <glib.h>

#include <cstring>
#include <vector>

namespace quintark::platform::gtk {

namespace {

// Walks <plist><dict> ... </dict></plist>, pairing each top-level <key> with
// the element that follows it.
struct Walker {
  std::string wanted;
  std::vector<std::string> stack;
  std::string text;
  std::optional<std::string> pendingKey;  // the last top-level key, awaiting its value
  bool found = false;
  std::optional<std::string> value;

  bool atTopLevelDictionary() const {
    // Checked after the pop, so it holds for elements that sit directly in the top-level dict.
    return stack.size() == 2 && stack[0] == "plist" && stack[1] == "dict";
  }
};

void startElement(GMarkupParseContext*, const gchar* name, const gchar**, const gchar**, gpointer data,
                  GError**) {
  auto* walker = static_cast<Walker*>(data);
  walker->text.clear();
  walker->stack.emplace_back(name);
}

void endElement(GMarkupParseContext*, const gchar* name, gpointer data, GError**) {
  auto* walker = static_cast<Walker*>(data);
  walker->stack.pop_back();
  // Nested elements and anything after the first match change nothing.
  if (!walker->atTopLevelDictionary() || walker->found) return;
  if (std::strcmp(name, "key") == 0) {
    walker->pendingKey = walker->text;
    return;
  }
  if (walker->pendingKey && *walker->pendingKey == walker->wanted) {
    // Set even for a value that is not a string, so an integer after the key yields no value and a
    // later duplicate of the key is not taken.
    walker->found = true;
    if (std::strcmp(name, "string") == 0) walker->value = walker->text;
  }
  // Cleared so the next non-key element cannot pair with the same key.
  walker->pendingKey.reset();
}

void onText(GMarkupParseContext*, const gchar* text, gsize length, gpointer data, GError**) {
  // Text can arrive in several pieces; the pieces are joined.
  static_cast<Walker*>(data)->text.append(text, length);
}

}  // namespace

std::optional<std::string> infoPlistString(const std::filesystem::path& plist, const std::string& key) {
  gchar* contents = nullptr;
  gsize length = 0;
  if (!g_file_get_contents(plist.c_str(), &contents, &length, nullptr)) return std::nullopt;

  Walker walker;
  walker.wanted = key;
  GMarkupParser parser = {startElement, endElement, onText, nullptr, nullptr};
  GMarkupParseContext* context =
      g_markup_parse_context_new(&parser, G_MARKUP_IGNORE_QUALIFIED, &walker, nullptr);
  // The document type declaration of a property list is passed over by GMarkup.
  const bool parsed = g_markup_parse_context_parse(context, contents, static_cast<gssize>(length), nullptr) &&
                      g_markup_parse_context_end_parse(context, nullptr);
  g_markup_parse_context_free(context);
  g_free(contents);
  // Any parse error discards the result, even a value already found.
  if (!parsed) return std::nullopt;
  return walker.value;
}

}  // namespace quintark::platform::gtk
