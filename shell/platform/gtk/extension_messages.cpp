/*
 * Each decoder checks the variant's type against the protocol's type string, then unpacks the
 * tuple into pointers borrowed from the variant. It copies them into the result struct before
 * returning. Frame URIs pass through present, so an empty URI becomes an absent one.
 */
#include "shell/platform/gtk/extension_messages.h"

#include "base/json_decode.h"
#include "shell/platform/gtk/web_extension/protocol.h"

namespace quintark::platform::gtk {

namespace {

// Null parameters count as the wrong type, so each decoder returns nothing instead of handing
// g_variant_is_of_type a null.
bool isOfType(GVariant* parameters, const char* type) {
  return parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE(type));
}

// Null and "" both give nullopt, while any other text, even "about:blank", is kept as given.
std::optional<std::string> present(const char* text) {
  if (!text || !*text) return std::nullopt;
  return std::string(text);
}

}  // namespace

// "&s" borrows each string from the variant; plain "s" would hand over copies
// that every message would leak.

std::optional<ScriptMessage> decodeScriptMessage(GVariant* parameters) {
  // The format string below is read only after the parameters are known to have the protocol's
  // declared script message type.
  if (!isOfType(parameters, webext::kScriptMessageType)) return std::nullopt;
  const char* name = nullptr;
  const char* body = nullptr;
  const char* frameURI = nullptr;
  gboolean hasBody = FALSE;
  gboolean isMainFrame = FALSE;
  // The pointers are listed in the same order as the format: name, body flag, body, main-frame
  // flag, frame URI.
  g_variant_get(parameters, "(&sb&sb&s)", &name, &hasBody, &body, &isMainFrame, &frameURI);
  ScriptMessage message;
  message.name = name;
  // When the flag is false the body string is not read at all, and message.body keeps its default.
  if (hasBody) {
    // Anything that does not decode (an out-of-range number among it) is no body.
    auto decoded = base::decodeJson(body);
    if (decoded) message.body = std::move(*decoded);
  }
  // gboolean is an int, so it is cast to bool explicitly.
  message.frame = FrameInfo{static_cast<bool>(isMainFrame), present(frameURI)};
  return message;
}

std::optional<LinkHint> decodeLinkHint(GVariant* parameters) {
  if (!isOfType(parameters, webext::kLinkHintType)) return std::nullopt;
  const char* href = nullptr;
  const char* downloadName = nullptr;
  const char* target = nullptr;
  const char* frameURI = nullptr;
  gboolean download = FALSE;
  gboolean isMainFrame = FALSE;
  // The tuple order here is href, download flag, download name, target, main-frame flag, frame
  // URI.
  g_variant_get(parameters, "(&sb&s&sb&s)", &href, &download, &downloadName, &target, &isMainFrame, &frameURI);
  LinkHint hint;
  hint.href = href;
  hint.download = download;
  hint.target = target;
  hint.frame = FrameInfo{static_cast<bool>(isMainFrame), present(frameURI)};
  return hint;
}

std::optional<FrameInfo> decodeFileInputHint(GVariant* parameters) {
  if (!isOfType(parameters, webext::kFileInputHintType)) return std::nullopt;
  const char* frameURI = nullptr;
  gboolean isMainFrame = FALSE;
  // A file input hint carries only the frame, so it decodes straight into a FrameInfo.
  g_variant_get(parameters, "(b&s)", &isMainFrame, &frameURI);
  return FrameInfo{static_cast<bool>(isMainFrame), present(frameURI)};
}

}  // namespace quintark::platform::gtk
