#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quintark::platform {

// An alert shown as a sheet on the window. Nothing waits for its buttons.
struct Alert {
  std::string messageText;
  std::string informativeText;
  std::vector<std::string> buttons;  // in order; the first is the default

  friend bool operator==(const Alert&, const Alert&) = default;
};

// The content types a panel accepts: files whose name extension is
// `fileExtension` (the uniform type for that extension conforming to generic
// data). A platform that cannot form such a type falls back to any data file.
struct FileTypeFilter {
  std::string fileExtension;  // without the dot, e.g. "ipa"

  friend bool operator==(const FileTypeFilter&, const FileTypeFilter&) = default;
};

struct OpenPanelOptions {
  std::string title;
  bool canChooseFiles = true;
  bool canChooseDirectories = false;
  bool allowsMultipleSelection = false;
  FileTypeFilter allowedType;

  friend bool operator==(const OpenPanelOptions&, const OpenPanelOptions&) = default;
};

struct SavePanelOptions {
  std::string title;
  std::string initialName;
  FileTypeFilter allowedType;
  bool canCreateDirectories = true;

  friend bool operator==(const SavePanelOptions&, const SavePanelOptions&) = default;
};

// The chosen files in the order the panel returns them, or absent when the
// panel was closed other than with its OK button.
using OpenPanelCompletion = std::function<void(std::optional<std::vector<std::filesystem::path>>)>;
// The chosen file, or absent when the panel was closed other than with OK
// (or OK gave no file).
using SavePanelCompletion = std::function<void(std::optional<std::filesystem::path>)>;

}  // namespace quintark::platform
