/*
 * Checks suggested export names with ICU. A suggestion is cut to its last path component, and
 * user-perceived characters are counted by converting UTF-8 to UTF-16 and walking character
 * breaks. That count is combined with suffix and control-byte checks.
 */
#include "shell/export/export_name.h"

#include <unicode/ubrk.h>
#include <unicode/ustring.h>
#include <unicode/utypes.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "shell/common/ascii.h"

namespace quintark {

std::string lastPathComponent(std::string_view suggested) {
  while (suggested.size() > 1 && suggested.ends_with('/')) suggested.remove_suffix(1);
  if (suggested == "/") return "/";
  std::size_t slash = suggested.rfind('/');
  return std::string(slash == std::string_view::npos ? suggested : suggested.substr(slash + 1));
}

std::optional<std::size_t> graphemeCount(std::string_view utf8) {
  if (utf8.empty()) return 0;
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  // Preflight for the UTF-16 length; invalid UTF-8 fails here.
  u_strFromUTF8(nullptr, 0, &length, utf8.data(), static_cast<int32_t>(utf8.size()), &status);
  // The preflight reports the needed length through U_BUFFER_OVERFLOW_ERROR, which is expected
  // here and not a failure.
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return std::nullopt;
  std::vector<UChar> text(static_cast<std::size_t>(length));
  status = U_ZERO_ERROR;
  u_strFromUTF8(text.data(), length, nullptr, utf8.data(), static_cast<int32_t>(utf8.size()), &status);
  if (U_FAILURE(status)) return std::nullopt;

  std::unique_ptr<UBreakIterator, decltype(&ubrk_close)> breaks(
      ubrk_open(UBRK_CHARACTER, "", text.data(), length, &status), &ubrk_close);
  if (U_FAILURE(status) || !breaks) return std::nullopt;
  std::size_t count = 0;
  // Counts the boundaries after the first: "e" followed by a combining accent makes one cluster,
  // so one ubrk_next succeeds before UBRK_DONE.
  ubrk_first(breaks.get());
  while (ubrk_next(breaks.get()) != UBRK_DONE) ++count;
  return count;
}

bool acceptableExportName(std::string_view name) {
  // The suffix is checked in any letter case, so "App.IPA" passes.
  if (!asciiLowercase(name).ends_with(".ipa")) return false;
  std::optional<std::size_t> characters = graphemeCount(name);
  if (!characters || *characters > kMaxExportNameCharacters) return false;
  // In UTF-8 every byte of a multi-byte sequence is 0x80 or above, so a byte
  // below 0x20 is exactly a C0 control scalar.
  return std::none_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

}  // namespace quintark
