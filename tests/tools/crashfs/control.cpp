/*
 * Parses the control file's commands and runs them against a FileSystem. The text is split into
 * lines and each line into words, and each line becomes one FileSystem call; the first line that
 * fails stops the rest and its errno value is returned. Every argument is checked before the call,
 * so a malformed line changes nothing, although the lines before it stay in effect.
 */
#include "tests/tools/crashfs/control.h"

#include <cerrno>
#include <charconv>
#include <optional>
#include <string>
#include <vector>

#include "tests/tools/crashfs/file_system.h"

namespace crashfs {

namespace {

std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> result;
  std::size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t' || line[at] == '\r')) ++at;
    std::size_t end = at;
    while (end < line.size() && line[end] != ' ' && line[end] != '\t' && line[end] != '\r') ++end;
    if (end > at) result.push_back(line.substr(at, end - at));
    at = end;
  }
  return result;
}

std::optional<Sequence> number(std::string_view text) {
  Sequence value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole word must be digits: "12x", "-1" and an empty word are rejected, and from_chars
  // reports a value too large for Sequence as an error.
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// The optional "keep=K" word. nullopt inside: absent; an outer nullopt: malformed.
std::optional<std::optional<Sequence>> keepWord(const std::vector<std::string_view>& line, std::size_t at) {
  // "keep=K" may only be the last word: "cut" gives an inner nullopt, "cut keep=7" gives 7, while
  // "cut 7", "cut keep=x" and "cut keep=7 more" give the outer nullopt, which the caller turns
  // into EINVAL.
  if (line.size() == at) return std::optional<Sequence>{};
  if (line.size() != at + 1 || !line[at].starts_with("keep=")) return std::nullopt;
  auto value = number(line[at].substr(5));
  if (!value) return std::nullopt;
  return std::optional<Sequence>{*value};
}

int runLine(FileSystem& fileSystem, const std::vector<std::string_view>& line) {
  // The caller passes only non-empty lines, so line[0] always exists.
  const std::string_view command = line[0];
  if (command == "cut" || command == "off") {
    auto keep = keepWord(line, 1);
    if (!keep) return EINVAL;
    // The FileSystem call's own result, 0 or an errno value, becomes the line's result.
    return command == "cut" ? fileSystem.cut(*keep) : fileSystem.powerOff(*keep);
  }
  if (command == "arm") {
    // "arm" alone has no number and is rejected; "arm 5" with no keep word is valid.
    auto after = line.size() >= 2 ? number(line[1]) : std::nullopt;
    auto keep = keepWord(line, 2);
    if (!after || !keep) return EINVAL;
    return fileSystem.arm(*after, *keep);
  }
  if (command == "fail") {
    if (line.size() != 2 || (line[1] != "fsyncdir" && line[1] != "none")) return EINVAL;
    fileSystem.failFolderFlushes(line[1] == "fsyncdir");
    return 0;
  }
  if (command == "syncfs") {
    if (line.size() != 2 || (line[1] != "ignore" && line[1] != "honour")) return EINVAL;
    fileSystem.ignoreSyncfs(line[1] == "ignore");
    return 0;
  }
  // Every command below takes no arguments, so "on now" or "sync all" is EINVAL.
  if (line.size() != 1) return EINVAL;
  if (command == "on") return fileSystem.powerOn();
  if (command == "disarm") {
    fileSystem.disarm();
    return 0;
  }
  if (command == "sync") {
    fileSystem.flushEverything();
    return 0;
  }
  return EINVAL;
}

}  // namespace

int runControlCommands(FileSystem& fileSystem, std::string_view text) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const auto line = words(text.substr(0, end));
    // A last line without a trailing newline still runs, and lines with no words are skipped.
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (line.empty()) continue;
    if (int error = runLine(fileSystem, line)) return error;
  }
  return 0;
}

}  // namespace crashfs
