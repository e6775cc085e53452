#pragma once

#include <string>

namespace quintark {

// A new random (version 4) UUID in its standard 36-character upper-case form.
std::string newUuidString();

}  // namespace quintark
