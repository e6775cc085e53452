/*
 * Lexical path helpers over cleaned strings: joining, taking a parent, and computing the path from
 * one path to another by skipping their shared leading elements and climbing with ".." through the
 * rest of the base.
 */
#include "updater/archive/paths.h"

#include <algorithm>

#include "base/path.h"

namespace updater::archive {

std::string joinPath(std::string_view base, std::string_view element) {
  std::string joined(base);
  joined += '/';
  joined += element;
  return base::cleanPath(joined);
}

std::string parentPath(std::string_view path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  return base::cleanPath(path.substr(0, slash + 1));
}

std::optional<std::string> relativePath(std::string_view basePath, std::string_view targetPath) {
  std::string base = base::cleanPath(basePath);
  const std::string target = base::cleanPath(targetPath);
  if (target == base) return ".";
  if (base == ".") base.clear();
  const bool baseRooted = !base.empty() && base.front() == '/';
  const bool targetRooted = !target.empty() && target.front() == '/';
  if (baseRooted != targetRooted) return std::nullopt;

  // Skip the leading elements both paths share.
  const size_t bl = base.size(), tl = target.size();
  size_t b0 = 0, bi = 0, t0 = 0, ti = 0;
  while (true) {
    while (bi < bl && base[bi] != '/') ++bi;
    while (ti < tl && target[ti] != '/') ++ti;
    if (std::string_view(target).substr(t0, ti - t0) != std::string_view(base).substr(b0, bi - b0)) break;
    if (bi < bl) ++bi;
    if (ti < tl) ++ti;
    b0 = bi;
    t0 = ti;
    if (b0 >= bl && t0 >= tl) break;
  }
  // Where the base diverges at a ".." element, no lexical path leads back, so none is returned.
  if (std::string_view(base).substr(b0, bi - b0) == "..") return std::nullopt;
  // Example: base "a/b" and target "a/c/d" share "a"; the rest "b" holds no slash, so one ".." is
  // made, then "c/d" is appended: "../c/d".
  if (b0 != bl) {
    const auto rest = std::string_view(base).substr(b0);
    const auto separators = std::count(rest.begin(), rest.end(), '/');
    std::string up = "..";
    for (long i = 0; i < separators; ++i) up += "/..";
    if (t0 != tl) {
      up += '/';
      up += target.substr(t0);
    }
    return up;
  }
  // The base was used up entirely, so the target's remainder is already relative to it.
  return target.substr(t0);
}

}  // namespace updater::archive
