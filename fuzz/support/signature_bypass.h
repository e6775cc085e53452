#pragma once

#include <string>

namespace quintark::fuzz {

// The message the last signature check was asked about.
std::string& lastSignedMessage();

}  // namespace quintark::fuzz
