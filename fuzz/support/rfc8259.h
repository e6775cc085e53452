#pragma once

#include <cstddef>
#include <string_view>

// A JSON text recogniser written from RFC 8259 alone, sharing nothing with the
// JSON library: the grammar of section 2 to 7, well-formed UTF-8 (section 8.1),
// and the three rules both programs add or take from their library: an
// escaped surrogate comes in a pair, a number is within a double's range, and
// each object's names are distinct once their escapes are read.
namespace quintark::fuzz {

struct Rfc8259Reading {
  bool grammatical = false;  // one JSON text and nothing else (white space aside)
  bool repeatedName = false; // some object names a member twice (after unescaping)
  std::size_t depth = 0;     // the most arrays and objects open at once
};

Rfc8259Reading readRfc8259(std::string_view text);

}  // namespace quintark::fuzz
