// Text that decides what becomes of an export: the name a download suggests
// for the IPA file, the response's "Content-Disposition" header (download or
// not), and a folder's name next to the user's destination, read as a
// staging folder and its owner (anyone may make such a folder). The same
// input is each of them in turn.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cctype>
#include <optional>
#include <string>

#include "fuzz/support/check.h"
#include "shell/export/export_name.h"
#include "shell/export/staging_name.h"
#include "shell/session/session_address.h"
#include "shell/session/url.h"
#include "shell/window/navigation_policy.h"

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

using quintark::platform::NavigationPolicy;

const quintark::SessionAddress& session() {
  static const quintark::SessionAddress address(*quintark::Url::parse("http://127.0.0.1:54321/"),
                                                *quintark::Url::parse("http://127.0.0.1:54321/?unlock=k"));
  return address;
}

// A download exactly when the header's value begins with "attachment" in any
// mix of ASCII letter case (bytes beyond ASCII never count as letters), or
// when the view cannot show the type.
bool modelDownload(const std::optional<std::string>& disposition, bool isHTTP, bool canShow) {
  bool attachment = false;
  if (isHTTP && disposition && disposition->size() >= 10) {
    attachment = true;
    for (std::size_t i = 0; i < 10; ++i) {
      const char c = (*disposition)[i];
      const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c | 0x20) : c;
      if (lower != "attachment"[i]) attachment = false;
    }
  }
  return attachment || !canShow;
}

// ".quintark-export-" + upper-case UUID + "." + pid (1 to INT_MAX) + "." +
// start time (up to 2^64 - 1), both plain decimal of 1 to 20 digits.
std::optional<quintark::ProcessIdentity> modelOwner(std::string_view name) {
  constexpr std::string_view prefix = ".quintark-export-";
  constexpr std::string_view uuidShape = "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX";
  if (!name.starts_with(prefix) || name.size() < prefix.size() + uuidShape.size() + 4) return std::nullopt;
  name.remove_prefix(prefix.size());
  for (std::size_t i = 0; i < uuidShape.size(); ++i) {
    const char c = name[i];
    const bool ok = uuidShape[i] == '-' ? c == '-' : (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
    if (!ok) return std::nullopt;
  }
  name.remove_prefix(uuidShape.size());
  // ".<digits>.<digits>" and nothing else.
  unsigned __int128 numbers[2] = {0, 0};
  for (unsigned __int128& number : numbers) {
    if (name.empty() || name.front() != '.') return std::nullopt;
    name.remove_prefix(1);
    std::size_t count = 0;
    while (count < name.size() && name[count] >= '0' && name[count] <= '9') {
      number = number * 10 + static_cast<unsigned>(name[count] - '0');
      if (++count > 20) return std::nullopt;
    }
    if (count == 0) return std::nullopt;
    name.remove_prefix(count);
  }
  if (!name.empty() || numbers[0] == 0 || numbers[0] > INT_MAX || numbers[1] > ULLONG_MAX) return std::nullopt;
  return quintark::ProcessIdentity{static_cast<pid_t>(numbers[0]), static_cast<unsigned long long>(numbers[1])};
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

  const std::string whole(suggested);
  quintark::platform::NavigationResponse response;
  response.url = "http://127.0.0.1:54321/api/export";
  response.isHTTP = true;
  response.contentDisposition = whole;
  for (const bool canShow : {true, false}) {
    response.canShowMIMEType = canShow;
    const bool download = modelDownload(response.contentDisposition, true, canShow);
    FUZZ_CHECK(quintark::decideNavigationResponse(session(), response) ==
                   (download ? NavigationPolicy::download : NavigationPolicy::allow),
               "a download exactly for an attachment or a type the view cannot show");
  }
  response.url = "http://127.0.0.1:54322/api/export";
  FUZZ_CHECK(quintark::decideNavigationResponse(session(), response) == NavigationPolicy::cancel,
             "nothing from another origin, whatever its header");

  const auto owner = quintark::stagingDirectoryOwner(whole);
  FUZZ_CHECK(owner == modelOwner(whole), "a staging folder's owner is read exactly as its name's grammar says");
  if (owner) {
    const std::string uuid = whole.substr(quintark::kStagingPrefix.size(), 36);
    FUZZ_CHECK(quintark::stagingDirectoryOwner(quintark::stagingDirectoryName(uuid, owner)) == owner,
               "the name written for an owner reads back as that owner");
  }
  return 0;
}
