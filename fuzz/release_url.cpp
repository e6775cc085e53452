// Which download addresses a release may name: well-formed descriptions that
// differ only in product, platform, version and address.
#include <cstddef>
#include <cstdint>

#include "fuzz/support/check.h"
#include "fuzz/support/input.h"
#include "fuzz/support/release_model.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quintark::fuzz;
  InputCutter input(data, size);
  // The low two bits pick the product and the next two pick the platform. For example, flags 0x06
  // gives kPlanProducts[2] "quintark" and kPlatformKeys[1] "macos-arm64".
  const std::uint8_t flags = input.byte();
  const std::string_view product = kPlanProducts[flags & 3];
  const std::string_view platformKey = kPlatformKeys[(flags >> 2) & 3];
  // The first line of the input is the version and everything after it is the URL.
  const std::string version(input.line());
  const std::string url(input.rest());

  // Schema, channel, sha256 (64 'a') and size 4096 are held at values the rules accept. That
  // leaves product, platform, version and address as the only things that decide the outcome.
  Json description = {{"schema", 1}, {"channel", "stable"}, {"version", version}};
  if (!product.empty()) description["product"] = product;
  description["platforms"][std::string(platformKey)] = {
      {"url", url}, {"sha256", std::string(64, 'a')}, {"size", 4096}};
  std::string text;
  // dump throws on text that is not valid UTF-8, so such versions or URLs end the case early.
  try {
    text = description.dump();
  } catch (const nlohmann::json::exception&) {
    return 0;  // not UTF-8: no such description can be written
  }
  updater::plan request;
  request.CurrentVersion = "0.0.0";
  request.Product = std::string(product);

  const auto verified = verifyRelease(text, platformKey, request);
  // The plan's current version is 0.0.0, so the version must read as newer than it.
  const bool versionOk = modelNewer(version, "0.0.0");
  const bool macOnly = product == "quintark" && !platformKey.starts_with("macos-");
  bool listed = false;
  for (const std::string& address : expectedAddresses(product, version, platformKey)) {
    if (url == address) listed = true;
  }
  // "Quintark" differs from "quintark" only in letter case, and it must still be refused.
  if (product == "Quintark") {
    FUZZ_CHECK(!verified, "product keys are exact");
    return 0;
  }
  FUZZ_CHECK(verified.has_value() == (versionOk && !macOnly && listed),
             "an address is accepted exactly when it is one of the product's expected addresses");
  // On acceptance, the returned file URL must be the exact text put into the description.
  if (verified) FUZZ_CHECK(verified->file.URL == url, "the accepted address is the signed one");
  return 0;
}
