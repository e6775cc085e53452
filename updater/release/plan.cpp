#include "updater/release/plan.h"

#include <exception>

#include "updater/system/json_input.h"

namespace updater {

std::optional<plan> decodePlan(std::string_view text) noexcept try {
  const auto document = parseJson(text);
  if (!document) return std::nullopt;
  plan decoded;
  const bool complete = decodeObject(*document, {
                                                   {"repair", into(decoded.Repair)},
                                                   {"schema", into(decoded.Schema)},
                                                   {"product", into(decoded.Product)},
                                                   {"current_version", into(decoded.CurrentVersion)},
                                                   {"payload", into(decoded.Payload)},
                                                   {"signature", into(decoded.Signature)},
                                                   {"artifact", into(decoded.Artifact)},
                                                   {"destination", into(decoded.Destination)},
                                                   {"original", into(decoded.Original)},
                                                   {"pids", into(decoded.PIDs)},
                                                   {"smoke_ui", into(decoded.SmokeUI)},
                                               });
  if (!complete) return std::nullopt;
  return decoded;
} catch (const std::exception&) {
  return std::nullopt;
}

}  // namespace updater
