// A process's record in /proc/PID/stat, from which both programs take its
// start time: the command name is the other process's choice and may hold
// spaces, parentheses and line feeds. Two checks: a record built the way the
// kernel writes it, around any command name, gives back its field 22; and
// any text at all is read exactly as a token-by-token model reads it.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/os.h"
#include "fuzz/support/check.h"
#include "fuzz/support/input.h"

namespace {

// The call into the decoder under test.
std::optional<std::uint64_t> decode(std::string_view stat) { return base::os::startTimeOf(stat); }

// Fields 3 onwards are separated by spaces and hold none; the command name
// before them ends with the last ')'. Field 22 is the 20th word after it: plain
// decimal digits that fit in 64 bits.
std::optional<std::uint64_t> model(std::string_view stat) {
  const std::size_t close = stat.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  std::vector<std::string> words;
  std::string word;
  for (char c : stat.substr(close + 1)) {
    if (c != ' ') {
      word += c;
    } else if (!word.empty()) {
      words.push_back(word);
      word.clear();
    }
  }
  if (!word.empty()) words.push_back(word);
  if (words.size() < 20) return std::nullopt;
  const std::string& start = words[19];
  unsigned __int128 value = 0;
  for (char c : start) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > UINT64_MAX) return std::nullopt;
  }
  return static_cast<std::uint64_t>(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quintark::fuzz::InputCutter input(data, size);
  if (input.byte() % 2 == 0) {
    // As the kernel writes it: "PID (COMM) S" and 49 numbers, the 22nd field
    // the start time, then a line feed.
    std::uint64_t numbers[49] = {};
    for (std::uint64_t& number : numbers) {
      for (int i = 0; i < 8; ++i) number = number << 8 | input.byte();
    }
    const char state = static_cast<char>(input.byte());
    const std::string_view name = input.rest();
    std::string stat = std::to_string(numbers[0] & 0x3fffffff) + " (" + std::string(name) + ") ";
    stat += state == ' ' || state == ')' ? 'S' : state;
    for (int field = 4; field <= 52; ++field) stat += " " + std::to_string(numbers[field - 4]);
    stat += "\n";
    const auto start = decode(stat);
    FUZZ_CHECK(start && *start == numbers[22 - 4], "the start time of any command name's record is field 22");
    return 0;
  }
  const std::string_view text = input.rest();
  FUZZ_CHECK(decode(text) == model(text), "any text reads as the word model reads it");
  return 0;
}
