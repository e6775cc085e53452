// Strict JSON as both programs decode what other processes wrote, checked
// twice: against the JSON library's own plain reading (the tree, and each
// refusal's cause), and against a recogniser written from RFC 8259 alone,
// which shares no code with the library.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/json_decode.h"
#include "fuzz/support/check.h"
#include "fuzz/support/json_model.h"
#include "fuzz/support/rfc8259.h"

namespace {

using namespace quintark::fuzz;
using base::JsonDecodeFailure;

// The one call into the decoder under test.
std::expected<Json, base::JsonDecodeError> decode(std::string_view text) { return base::decodeJson(text); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto decoded = decode(text);
  const ModelDocument document = modelParse(text);

  const Rfc8259Reading reading = readRfc8259(text);
  FUZZ_CHECK(decoded.has_value() == (reading.grammatical && !reading.repeatedName &&
                                     reading.depth <= static_cast<std::size_t>(base::kMaxJsonDepth)),
             "decoded exactly when RFC 8259 reads one JSON text of distinct names, at most 256 levels deep");
  FUZZ_CHECK(decoded.has_value() == (document.valid() && !document.repeatedKey),
             "decoded exactly when the text is one JSON value, with no NUL, no byte-order mark, no repeated "
             "member name and at most 256 levels");
  if (decoded) {
    FUZZ_CHECK(*decoded == document.tree, "the value is the one the text holds");
    return 0;
  }
  const JsonDecodeFailure failure = decoded.error().failure;
  if (document.hasNul || document.byteOrderMark) {
    FUZZ_CHECK(failure == JsonDecodeFailure::notJson, "a NUL or a byte-order mark is no JSON text");
  } else if (!document.tree.is_discarded()) {
    // A whole value: what refused it is its repeated name or its depth.
    if (!document.tooDeep) FUZZ_CHECK(failure == JsonDecodeFailure::repeatedKey, "refused for a repeated name");
    if (!document.repeatedKey) FUZZ_CHECK(failure == JsonDecodeFailure::tooDeep, "refused for its depth");
  }
  return 0;
}
