#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shell/export/process_identity.h"

namespace quintark {

// Every staging folder's name begins with this prefix and a UUID.
inline constexpr std::string_view kStagingPrefix = ".quintark-export-";

// The name of a staging folder: the prefix, `uuid` (36 characters, upper
// case) and, when known, the owner's process id and start time:
// ".quintark-export-<UUID>.<pid>.<start>". The owner is part of the name from
// the folder's first moment (it is made by one mkdir), so whatever a crash
// leaves behind still says whose it was.
std::string stagingDirectoryName(std::string_view uuid, const std::optional<ProcessIdentity>& owner);

// The owner a staging folder's name records; absent for every other name,
// and for a staging name without an owner.
std::optional<ProcessIdentity> stagingDirectoryOwner(std::string_view name);

}  // namespace quintark
