#pragma once

#include <string_view>

namespace quintark {

// Writes `line` and a line feed to standard output and flushes it. False when
// any of it could not be delivered (a full disk, a closed descriptor...): a
// diagnostic mode whose one line did not arrive has not succeeded.
bool printOutputLine(std::string_view line);

}  // namespace quintark
