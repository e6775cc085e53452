// The caller's plan file, decoded as the updater decodes it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/support/check.h"
#include "fuzz/support/json_model.h"
#include "updater/release/plan.h"

namespace {

using namespace quintark::fuzz;

// The one call into the decoder under test.
std::optional<updater::plan> decode(std::string_view text) { return updater::decodePlan(text); }

// The plan a reader following the rules makes of `document`, or nothing.
std::optional<updater::plan> modelPlan(const Json& document) {
  // A document that is not an object gives nothing, so the decoder must refuse it too.
  if (!document.is_object()) return std::nullopt;
  updater::plan plan;
  bool ok = true;
  // Each key is looked up at the top level. An ambiguous lookup fails the whole plan. An absent
  // key leaves that field at its default, and a present value fails the plan when its store
  // returns false.
  auto field = [&](std::string_view key, auto store) {
    const FieldLookup lookup = lookupField(document, key);
    if (lookup.ambiguous) ok = false;
    else if (lookup.value && !store(*lookup.value)) ok = false;
  };
  field("repair", [&](const Json& v) { return modelBool(v, plan.Repair); });
  field("schema", [&](const Json& v) { return modelInteger(v, plan.Schema); });
  field("product", [&](const Json& v) { return modelString(v, plan.Product); });
  field("current_version", [&](const Json& v) { return modelString(v, plan.CurrentVersion); });
  field("payload", [&](const Json& v) { return modelString(v, plan.Payload); });
  field("signature", [&](const Json& v) { return modelString(v, plan.Signature); });
  field("artifact", [&](const Json& v) { return modelString(v, plan.Artifact); });
  field("destination", [&](const Json& v) { return modelString(v, plan.Destination); });
  field("original", [&](const Json& v) { return modelString(v, plan.Original); });
  // A null list is accepted and leaves the default. An array replaces the list item by item, and
  // one item that is not an integer, as in [1,"2"], fails the whole plan.
  field("pids", [&](const Json& v) {
    if (v.is_null()) return true;
    if (!v.is_array()) return false;
    plan.PIDs.clear();
    for (const Json& item : v) {
      std::int64_t pid = 0;
      if (!modelInteger(item, pid)) return false;
      plan.PIDs.push_back(pid);
    }
    return true;
  });
  field("smoke_ui", [&](const Json& v) { return modelBool(v, plan.SmokeUI); });
  // One failing field refuses the whole plan, even when every other field decoded.
  if (!ok) return std::nullopt;
  return plan;
}

// Only the fields named here are compared, so a field left out would never be checked.
bool samePlan(const updater::plan& a, const updater::plan& b) {
  return a.Repair == b.Repair && a.Schema == b.Schema && a.Product == b.Product &&
         a.CurrentVersion == b.CurrentVersion && a.Payload == b.Payload && a.Signature == b.Signature &&
         a.Artifact == b.Artifact && a.Destination == b.Destination && a.Original == b.Original &&
         a.PIDs == b.PIDs && a.SmokeUI == b.SmokeUI;
}

}  // namespace

// The whole input is the plan text, with no flags byte cut from it.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto decoded = decode(text);
  const ModelDocument document = modelParse(text);

  // These are one-way checks: an accepted plan must be valid JSON with no NUL byte and no repeated
  // key.
  if (decoded) {
    FUZZ_CHECK(!document.hasNul, "a plan with a NUL byte is not JSON");
    FUZZ_CHECK(document.valid(), "an accepted plan is one JSON value with nothing after it");
    FUZZ_CHECK(!document.repeatedKey, "a plan that repeats a key is refused");
  }
  // An invalid document or one with a repeated key stops here, because the model builds plans only
  // from documents it parsed cleanly.
  if (!document.valid() || document.repeatedKey) return 0;
  const auto expected = modelPlan(document.tree);
  // This holds both ways: the decoder refuses exactly the documents whose fields the model
  // refuses.
  FUZZ_CHECK(decoded.has_value() == expected.has_value(), "the plan is decoded exactly when its fields are");
  if (decoded) FUZZ_CHECK(samePlan(*decoded, *expected), "every field holds what the document says");
  return 0;
}
