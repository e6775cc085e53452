/*
 * Splits and joins "/"-separated paths as text only, using base::cleanPath to tidy what joinPath
 * and dirName return, while baseName and extension slice the string directly.
 */
#include "updater/system/paths.h"

#include "base/path.h"

namespace updater {

std::string joinPath(std::initializer_list<std::string_view> elements) {
  std::string joined;
  bool any = false;
  for (std::string_view element : elements) {
    if (element.empty()) continue;
    if (any) joined += '/';
    joined += element;
    any = true;
  }
  return any ? base::cleanPath(joined) : std::string();
}

std::string baseName(std::string_view path) {
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return "/";
  const std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string dirName(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return base::cleanPath(slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1));
}

std::string extension(std::string_view path) {
  // Scanning backward stops at the first "/", so "a.b/c" has no extension, while "c.tar.gz" gives
  // ".gz".
  for (std::size_t i = path.size(); i > 0; --i) {
    const char c = path[i - 1];
    if (c == '/') break;
    if (c == '.') return std::string(path.substr(i - 1));
  }
  return {};
}


}  // namespace updater
