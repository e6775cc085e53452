#pragma once

#include <string>

namespace quintark::engine {

// A small but well-formed IPA (a zip with Payload/Sample.app/...), built once
// in memory. Its bytes are the same on every run.
const std::string& sampleIpa();

}  // namespace quintark::engine
