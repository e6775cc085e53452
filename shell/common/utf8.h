#pragma once

#include <string_view>

namespace quintark {

// Whether `bytes` is well-formed UTF-8 (RFC 3629): no overlong forms, no
// surrogates, nothing above U+10FFFF, no sequence cut short.
bool isValidUtf8(std::string_view bytes);

}  // namespace quintark
