/*
 * Decodes the caller's plan JSON into a plan through one field table that binds each key to a
 * member. decodePlan and planKeys both build that table, so the key list and its order always
 * match what is decoded.
 */
#include "updater/release/plan.h"

#include <exception>

#include "updater/system/json_input.h"

namespace updater {
namespace {

// The one list of the plan's keys: decoding and planKeys both read it.
std::vector<JsonField> planFields(plan& target) {
  return {
      {"repair", into(target.Repair)},
      {"schema", into(target.Schema)},
      {"product", into(target.Product)},
      {"current_version", into(target.CurrentVersion)},
      {"payload", into(target.Payload)},
      {"signature", into(target.Signature)},
      {"artifact", into(target.Artifact)},
      {"destination", into(target.Destination)},
      {"original", into(target.Original)},
      {"pids", into(target.PIDs)},
      {"smoke_ui", into(target.SmokeUI)},
  };
}

}  // namespace

// A parse failure, a decode failure and a thrown standard exception all yield nothing, so callers
// see one outcome for every bad plan.
std::optional<plan> decodePlan(std::string_view text) noexcept try {
  const auto document = parseJson(text);
  if (!document) return std::nullopt;
  plan decoded;
  if (!decodeObject(*document, planFields(decoded))) return std::nullopt;
  return decoded;
} catch (const std::exception&) {
  return std::nullopt;
}

std::vector<std::string_view> planKeys() {
  // scratch only gives the table members to bind to; its values are never read.
  plan scratch;
  std::vector<std::string_view> keys;
  for (const JsonField& field : planFields(scratch)) keys.push_back(field.key);
  return keys;
}

}  // namespace updater
