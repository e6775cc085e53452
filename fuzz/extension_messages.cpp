// The web process extension's messages to the UI process, as GVariant data
// of the declared types: "<selector><serialised parameters>".
#include <glib.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "fuzz/support/check.h"
#include "fuzz/support/json_model.h"
#include "shell/platform/gtk/extension_messages.h"
#include "shell/platform/gtk/web_extension/protocol.h"

namespace {

using namespace quintark;

// The text of child `index`, whole, as the variant holds it.
std::string child(GVariant* tuple, gsize index) {
  // The text points into `value`, so it is copied before the child is released.
  GVariant* value = g_variant_get_child_value(tuple, index);
  gsize length = 0;
  const char* text = g_variant_get_string(value, &length);
  std::string copy(text, length);
  g_variant_unref(value);
  return copy;
}

bool flag(GVariant* tuple, gsize index) {
  GVariant* value = g_variant_get_child_value(tuple, index);
  const bool set = g_variant_get_boolean(value);
  g_variant_unref(value);
  return set;
}

// An empty string maps to no value, so an empty frame URL compares equal to an absent one; for
// example "" gives nullopt and "a" gives "a".
std::optional<std::string> present(const std::string& text) {
  return text.empty() ? std::nullopt : std::optional<std::string>(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Empty input has no selector byte, so data[0] must not be read.
  if (size == 0) return 0;
  const char* types[] = {webext::kScriptMessageType, webext::kLinkHintType, webext::kFileInputHintType, "(ss)"};
  // The selector picks one of four types; for example a first byte of 7 gives 7 % 4 = 3, the
  // "(ss)" type that none of the three decoders is built for.
  const std::uint8_t selector = data[0] % 4;
  GBytes* bytes = g_bytes_new(data + 1, size - 1);
  GVariant* parameters = g_variant_ref_sink(g_variant_new_from_bytes(G_VARIANT_TYPE(types[selector]), bytes, FALSE));
  // The variant keeps its own reference to the bytes, so this one can be dropped at once.
  g_bytes_unref(bytes);

  // The calls into the decoders under test.
  const auto message = platform::gtk::decodeScriptMessage(parameters);
  const auto link = platform::gtk::decodeLinkHint(parameters);
  const auto fileInput = platform::gtk::decodeFileInputHint(parameters);

  // Every decoder runs on every input, and each must accept exactly its own selector.
  FUZZ_CHECK(message.has_value() == (selector == 0), "a script message is decoded only from its own type");
  FUZZ_CHECK(link.has_value() == (selector == 1), "a link hint is decoded only from its own type");
  FUZZ_CHECK(fileInput.has_value() == (selector == 2), "a file input hint is decoded only from its own type");

  if (message) {
    FUZZ_CHECK(message->name == child(parameters, 0), "the name is the message's whole name");
    FUZZ_CHECK(message->frame.isMainFrame == flag(parameters, 3), "the main-frame flag is carried");
    FUZZ_CHECK(message->frame.requestURL == present(child(parameters, 4)), "the frame URL is carried, empty as none");
    // The expected body stays null unless flag 1 is set and text 2 parses as one JSON value with
    // no repeated key.
    nlohmann::json expected = nullptr;
    if (flag(parameters, 1)) {
      const fuzz::ModelDocument document = fuzz::modelParse(child(parameters, 2));
      if (document.valid() && !document.repeatedKey) expected = document.tree;
    }
    FUZZ_CHECK(message->body == expected, "the body is the whole text read as strict JSON, or null");
  }
  if (link) {
    FUZZ_CHECK(link->href == child(parameters, 0) && link->download == flag(parameters, 1) &&
                   link->target == child(parameters, 3) && link->frame.isMainFrame == flag(parameters, 4) &&
                   link->frame.requestURL == present(child(parameters, 5)),
               "a link hint carries every field");
  }
  if (fileInput) {
    FUZZ_CHECK(fileInput->isMainFrame == flag(parameters, 0) &&
                   fileInput->requestURL == present(child(parameters, 1)),
               "a file input hint carries its frame");
  }
  g_variant_unref(parameters);
  return 0;
}
