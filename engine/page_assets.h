#pragma once

#include <string_view>
#include <vector>

namespace quintark::engine {

// One file of the page, embedded in the binary at build time.
struct PageAsset {
  std::string_view name;         // file name under engine/page, e.g. "index.html"
  std::string_view contentType;  // the Content-Type it is served with
  std::string_view bytes;
};

// Every embedded page file (generated source).
const std::vector<PageAsset>& pageAssets();

}  // namespace quintark::engine
