#include "updater/archive/paths.h"

#include <algorithm>

namespace updater::archive {

std::string cleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  const size_t n = path.size();
  std::string out;
  out.reserve(n);
  size_t r = 0;
  size_t dotdot = 0;  // out[0, dotdot) may not be backtracked over
  if (rooted) {
    out.push_back('/');
    r = dotdot = 1;
  }
  while (r < n) {
    if (path[r] == '/') {
      ++r;
    } else if (path[r] == '.' && (r + 1 == n || path[r + 1] == '/')) {
      ++r;
    } else if (path[r] == '.' && path[r + 1] == '.' && (r + 2 == n || path[r + 2] == '/')) {
      r += 2;
      if (out.size() > dotdot) {
        out.pop_back();
        while (out.size() > dotdot && out.back() != '/') out.pop_back();
        if (out.size() > dotdot && out.back() == '/') out.pop_back();
      } else if (!rooted) {
        if (!out.empty()) out.push_back('/');
        out += "..";
        dotdot = out.size();
      }
    } else {
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out.push_back('/');
      while (r < n && path[r] != '/') out.push_back(path[r++]);
    }
  }
  if (out.empty()) return ".";
  return out;
}

std::string joinPath(std::string_view base, std::string_view element) {
  std::string joined(base);
  joined += '/';
  joined += element;
  return cleanPath(joined);
}

std::string parentPath(std::string_view path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  return cleanPath(path.substr(0, slash + 1));
}

std::optional<std::string> relativePath(std::string_view basePath, std::string_view targetPath) {
  std::string base = cleanPath(basePath);
  const std::string target = cleanPath(targetPath);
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
  if (std::string_view(base).substr(b0, bi - b0) == "..") return std::nullopt;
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
  return target.substr(t0);
}

}  // namespace updater::archive
