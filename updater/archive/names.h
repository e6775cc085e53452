#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "updater/archive/reader.h"

// What both the extraction and the comparison agree on about an online archive.
namespace updater::archive {

// The one folder an online archive may fill.
inline constexpr std::string_view applicationFolder = "Quintark.app";
inline constexpr std::string_view applicationPrefix = "Quintark.app/";
// Finder's resource-fork copies; never part of the application.
inline constexpr std::string_view resourceForkPrefix = "__MACOSX/";

inline constexpr size_t maxLinkText = 4096;

// The text of a link entry, read through a limit of one byte over the longest
// allowed text; fails on a read error (CRC and size included) or a longer text.
Result<std::string> readLinkText(EntryReader& reader);

}  // namespace updater::archive
