// The signed release description: every rule after the signature. The
// signature check itself is bypassed in this target (support/signature_bypass.cpp).
#include <cstddef>
#include <cstdint>

#include "fuzz/support/check.h"
#include "fuzz/support/input.h"
#include "fuzz/support/release_model.h"

// The input is a flags byte, the current version up to the first line end, and the rest as the
// description. Bit 0 asks for a repair, bits 1–2 pick the product and bits 3–4 pick the platform
// key; for flags 0x0B that is a repair, product 1 and platform key 1.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quintark::fuzz;
  InputCutter input(data, size);
  const std::uint8_t flags = input.byte();
  updater::plan request;
  request.Repair = flags & 1;
  request.Product = std::string(kPlanProducts[(flags >> 1) & 3]);
  const std::string_view platformKey = kPlatformKeys[(flags >> 3) & 3];
  request.CurrentVersion = std::string(input.line());
  const std::string_view description = input.rest();
  // Descriptions over the payload limit are not checked at all.
  if (description.size() > updater::kMaxPayloadBytes) return 0;

  const auto verified = verifyRelease(description, platformKey, request);
  // Checked before the verdict, so it holds for refused descriptions as well as accepted ones.
  FUZZ_CHECK(lastSignedMessage() == description, "the signature is checked over exactly the described bytes");

  const ModelDocument document = modelParse(description);
  if (verified) {
    FUZZ_CHECK(!document.hasNul && document.valid(), "an accepted description is one JSON value");
    FUZZ_CHECK(!document.repeatedKey, "an accepted description names no key twice");
    FUZZ_CHECK(!verified->release.Product.empty(), "the accepted product is defaulted");
  }
  // The model's verdict is computed in both cases: on refusal only its failure code is compared,
  // and on acceptance its file entry is compared.
  const ModelOutcome expected = modelVerify(document, platformKey, request);
  if (!verified) {
    FUZZ_CHECK(verified.error().code == expected.failure, "the description fails with the rule it breaks");
    return 0;
  }
  // Acceptance needs a model outcome with no failure; a refusal with a code the model does not
  // give fails above.
  FUZZ_CHECK(!expected.failure, "the description is accepted only when every rule holds");
  FUZZ_CHECK(verified->file.URL == expected.file.url && verified->file.SHA256 == expected.file.sha256 &&
                 verified->file.Size == expected.file.size,
             "the accepted file entry is the build platform's");
  return 0;
}
