// The ready file the newly installed application writes: {"version": ...}.
#include <cstddef>
#include <cstdint>

#include "fuzz/support/check.h"
#include "fuzz/support/json_model.h"
#include "fuzz/support/sandbox.h"
#include "updater/install/ready.h"

namespace {

constexpr std::string_view kReleaseVersion = "1.4.0";

// The one call into the decoder under test. The file is present and small,
// so the first look decides and nothing waits.
updater::Result<> decode(std::string_view text) {
  const std::string path = quintark::fuzz::sandbox() + "/ready.json";
  if (!quintark::fuzz::writeFile(path, text)) std::abort();
  return updater::waitForReadyFile(path, std::string(kReleaseVersion), std::chrono::minutes(1));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quintark::fuzz;
  if (size > updater::kMaxReadyFileBytes) return 0;  // a larger file is not looked at yet
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto confirmed = decode(text);
  if (!confirmed) {
    FUZZ_CHECK(confirmed.error().code == updater::ErrorCode::wrongConfirmation,
               "a ready file that is present and small is read at once");
  }
  const ModelDocument document = modelParse(text);
  if (confirmed) {
    FUZZ_CHECK(!document.hasNul && document.valid() && !document.repeatedKey,
               "a confirmation is one JSON value naming no key twice");
  }
  if (!document.valid() || document.repeatedKey) return 0;
  bool expected = false;
  if (document.tree.is_object()) {
    const FieldLookup lookup = lookupField(document.tree, "version");
    std::string reported;
    expected = !lookup.ambiguous && (!lookup.value || modelString(*lookup.value, reported)) &&
               reported == kReleaseVersion;
  }
  FUZZ_CHECK(confirmed.has_value() == expected, "the file confirms exactly the release version");
  return 0;
}
