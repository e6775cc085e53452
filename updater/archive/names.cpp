/*
 * Reads a link entry's text into a buffer one byte longer than the allowed length, so a longer
 * text shows up as an overflow.
 */
#include "updater/archive/names.h"

namespace updater::archive {

Result<std::string> readLinkText(EntryReader& reader) {
  std::string text(maxLinkText + 1, '\0');
  size_t length = 0;
  while (length < text.size()) {
    auto n = reader.read(text.data() + length, text.size() - length);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    length += *n;
  }
  // A full buffer means the text went past the limit.
  if (length > maxLinkText) {
    return fail(verbatimError("link text longer than " + std::to_string(maxLinkText) + " bytes"));
  }
  text.resize(length);
  return text;
}

}  // namespace updater::archive
