#pragma once

#include <string>

#include "updater/system/error.h"
#include "updater/system/json_input.h"

namespace updater {

// Compact JSON with keys in ascending byte order; "<", ">", "&", U+2028 and
// U+2029 escaped so the text is safe to embed anywhere; other non-ASCII text
// stays raw UTF-8. Invalid UTF-8 (from a tool's output, say) becomes U+FFFD.
Result<std::string> serializeJson(const Json& value);

// Writes the serialized value to `path` atomically: an exclusive sibling
// "path.part" (0600), flushed to stable storage, then renamed over `path`.
// A ".part" left by someone else makes the write fail and stays where it is.
Result<> writeJSON(const std::string& path, const Json& value);

// The same for the entry `name` of the folder open as `folder`: created,
// renamed and removed relative to that descriptor, never through the
// folder's name. Errors name the file under `shownFolder`.
Result<> writeJSONAt(int folder, const std::string& name, const Json& value, const std::string& shownFolder = {});

}  // namespace updater
