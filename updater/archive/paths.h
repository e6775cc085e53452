#pragma once

#include <optional>
#include <string>
#include <string_view>

// Lexical path rules shared by extraction and comparison. They never touch the
// file system: archive names are judged as written, before anything is created.
// "Cleaned" is base::cleanPath (base/path.h).
namespace updater::archive {

// `base` and `element` joined with "/", then cleaned.
std::string joinPath(std::string_view base, std::string_view element);

// Everything before the last "/" of `path`, cleaned ("." when there is none).
std::string parentPath(std::string_view path);

// The path that, joined to `base`, names `target` (both cleaned first); none when
// one is absolute and the other is not, or when `base` climbs through "..".
std::optional<std::string> relativePath(std::string_view base, std::string_view target);

}  // namespace updater::archive
