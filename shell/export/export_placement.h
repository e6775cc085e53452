#pragma once

#include "shell/export/pending_export.h"

namespace quintark {

// Puts a finished export's staged file at its destination, only when the
// destination still holds what the user chose: nothing, before and now, or
// the very same file (all five identity fields). The data reaches the disk
// before the name, and the name before this returns true: after a power cut
// at any moment the destination holds the old file or the whole new one,
// and the new one once this has returned true. False when the destination
// changed or a step failed; the destination is then untouched, unless only
// the final flush failed. The staging directory is the caller's to remove.
bool placeStagedExport(const PendingExport& pending);

}  // namespace quintark
