// Release version texts and their order: "<next>\n<old>".
#include <cstddef>
#include <cstdint>

#include "fuzz/support/check.h"
#include "fuzz/support/input.h"
#include "fuzz/support/version_model.h"
#include "updater/release/version.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quintark::fuzz;
  InputCutter input(data, size);
  // With "1.2.3\n1.2.10", next is 1.2.3 and old is 1.2.10, which is not older, since 3 < 10 as
  // numbers.
  const std::string_view next = input.line();
  const std::string_view old = input.rest();

  for (std::string_view text : {next, old}) {
    const auto parsed = updater::version(text);
    const auto expected = modelVersion(text);
    FUZZ_CHECK(parsed.has_value() == expected.has_value(), "a version is three groups of 1-4 digits");
    // Both succeeded here, so *expected exists; "01.2.3" must give {1, 2, 3}.
    if (parsed) FUZZ_CHECK(*parsed == *expected, "leading zeros do not count");
  }
  const bool forward = updater::newer(next, old);
  FUZZ_CHECK(forward == modelNewer(next, old), "newer compares major, minor, patch in turn");
  // Relies on neither model, so a fault shared by the model and the code under test still trips
  // this check.
  FUZZ_CHECK(!(forward && updater::newer(old, next)), "of two versions at most one is newer");
  FUZZ_CHECK(!updater::newer(next, next), "no version is newer than itself");
  return 0;
}
