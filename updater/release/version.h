#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace updater {

// A release version: exactly three groups of one to four decimal digits
// separated by single dots. Leading zeros do not count ("01.2.3" is 1.2.3).
using Version = std::array<int, 3>;

std::optional<Version> version(std::string_view text);

// True exactly when both texts are versions and `next` is the greater.
bool newer(std::string_view next, std::string_view old);

}  // namespace updater
