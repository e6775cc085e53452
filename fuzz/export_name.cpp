// The name a download suggests for an exported IPA file.
#include <cstddef>
#include <cstdint>
#include <cctype>
#include <optional>
#include <string>

#include "fuzz/support/check.h"
#include "shell/export/export_name.h"

namespace {

// The calls into the decoders under test.
std::string sanitise(std::string_view suggested) { return quintark::lastPathComponent(suggested); }
bool acceptable(std::string_view name) { return quintark::acceptableExportName(name); }

// Scalars of well-formed UTF-8 (no surrogates, no overlong forms), or nothing.
std::optional<std::u32string> scalars(std::string_view text) {
  std::u32string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    int length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
    if (length == 0 || i + length > text.size()) return std::nullopt;
    char32_t value = length == 1 ? lead : lead & (0x7F >> length);
    for (int k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return std::nullopt;
      value = (value << 6) | (next & 0x3F);
    }
    static constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < smallest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
    out += value;
    i += length;
  }
  return out;
}

bool endsWithIpa(std::string_view name) {
  if (name.size() < 4) return false;
  std::string tail(name.substr(name.size() - 4));
  for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return tail == ".ipa";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view suggested(reinterpret_cast<const char*>(data), size);
  const std::string name = sanitise(suggested);

  // The last component: no "/" left (the root itself aside), and what it keeps is the input's tail.
  if (name != "/") {
    FUZZ_CHECK(name.find('/') == std::string::npos, "nothing of a directory survives");
    std::string_view trimmed = suggested;
    while (trimmed.size() > 1 && trimmed.ends_with('/')) trimmed.remove_suffix(1);
    FUZZ_CHECK(trimmed.ends_with(name), "the name is the tail of the suggestion");
  }
  FUZZ_CHECK(sanitise(name) == name, "sanitising twice changes nothing");

  const bool accepted = acceptable(name);
  const auto text = scalars(name);
  bool control = false;
  if (text) {
    for (char32_t c : *text) control = control || c < 0x20;
  }
  if (accepted) {
    FUZZ_CHECK(text.has_value(), "an accepted name is UTF-8");
    FUZZ_CHECK(endsWithIpa(name), "an accepted name ends with .ipa in any letter case");
    FUZZ_CHECK(!control, "an accepted name holds no control character below U+0020");
    FUZZ_CHECK(quintark::graphemeCount(name) <= 240u, "an accepted name has at most 240 characters");
  }
  // Every scalar is at least part of one character, so a short enough name needs no counting.
  if (text && endsWithIpa(name) && !control && text->size() <= 240) {
    FUZZ_CHECK(accepted, "a well-formed .ipa name of at most 240 scalars is accepted");
  }
  return 0;
}
