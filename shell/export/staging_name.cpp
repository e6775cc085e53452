/*
 * Builds and parses staging folder names of the form prefix, upper-case UUID, then a dot, pid, dot
 * and start time; parsing accepts only this full form with an owner and checks each piece in
 * order, so any stray character makes the name foreign.
 */
#include "shell/export/staging_name.h"

#include <algorithm>
#include <charconv>

namespace quintark {

namespace {

constexpr std::size_t kUuidLength = 36;

bool isUpperCaseUuid(std::string_view text) {
  if (text.size() != kUuidLength) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Dashes sit at 8, 13, 18 and 23; every other character must be 0-9 or A-F, so lower case
    // fails.
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

// A number of plain decimal digits that fits in `Number`, taken from the
// front of `text` up to the next '.' (or the end).
template <typename Number>
std::optional<Number> leadingNumber(std::string_view& text) {
  // find returns npos when no dot remains, which min turns into the whole rest of the text.
  const std::size_t end = std::min(text.find('.'), text.size());
  const std::string_view digits = text.substr(0, end);
  // Twenty digits is the width of the largest 64-bit unsigned value; longer runs are refused
  // before parsing, and from_chars still rejects values too large for Number.
  if (digits.empty() || digits.size() > 20) return std::nullopt;
  for (char c : digits)
    if (c < '0' || c > '9') return std::nullopt;
  Number value{};
  const auto [next, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || next != digits.data() + digits.size()) return std::nullopt;
  // The digits are consumed only on success, leaving `text` at the dot or the end.
  text.remove_prefix(end);
  return value;
}

}  // namespace

std::string stagingDirectoryName(std::string_view uuid, const std::optional<ProcessIdentity>& owner) {
  std::string name = std::string(kStagingPrefix) + std::string(uuid);
  if (owner) name += "." + std::to_string(owner->pid) + "." + std::to_string(owner->startTime);
  return name;
}

std::optional<ProcessIdentity> stagingDirectoryOwner(std::string_view name) {
  if (!name.starts_with(kStagingPrefix)) return std::nullopt;
  name.remove_prefix(kStagingPrefix.size());
  // substr stops at the end, so a short name yields fewer than 36 characters and fails the length
  // check.
  if (!isUpperCaseUuid(name.substr(0, kUuidLength))) return std::nullopt;
  name.remove_prefix(kUuidLength);
  if (!name.starts_with('.')) return std::nullopt;
  name.remove_prefix(1);
  const std::optional<pid_t> pid = leadingNumber<pid_t>(name);
  // A zero pid is refused, as is a pid not followed by a dot.
  if (!pid || *pid <= 0 || !name.starts_with('.')) return std::nullopt;
  name.remove_prefix(1);
  const std::optional<unsigned long long> start = leadingNumber<unsigned long long>(name);
  // Anything after the start time, such as a third number, rejects the name. Example: prefix, UUID
  // and ".1234.5678" yield pid 1234 and start 5678.
  if (!start || !name.empty()) return std::nullopt;
  return ProcessIdentity{*pid, *start};
}

}  // namespace quintark
