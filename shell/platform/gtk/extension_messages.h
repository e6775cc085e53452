#pragma once

#include <glib.h>

#include <optional>

#include "shell/platform/gtk/activation_hints.h"
#include "shell/platform/navigation.h"

namespace quintark::platform::gtk {

// The UI side of the web process extension's messages (web_extension/protocol.h).
// Each returns nothing when the parameters are missing or of another type.
// The strings are copied out; the parameters stay the caller's.

// The body is the page's value, null when it posted none or sent no valid JSON.
std::optional<ScriptMessage> decodeScriptMessage(GVariant* parameters);
std::optional<LinkHint> decodeLinkHint(GVariant* parameters);
std::optional<FrameInfo> decodeFileInputHint(GVariant* parameters);

}  // namespace quintark::platform::gtk
