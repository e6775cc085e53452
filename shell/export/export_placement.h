#pragma once

#include "shell/export/pending_export.h"

namespace quintark {

// How a placement ended, as the user must hear it.
enum class PlacementOutcome {
  placed,       // the new file is at the destination, and on the disk
  unconfirmed,  // the new file is at the destination (the old one is gone), but a flush after the rename failed
  notPlaced,    // the destination changed or a step before the rename failed; it is untouched
};

// Puts a finished export's staged file at its destination, only when the
// destination still holds what the user chose: nothing, before and now, or
// the very same file (all five identity fields). The data reaches the disk
// before the name, and the name before this returns `placed`: after a power
// cut at any moment the destination holds the old file or the whole new one,
// and the new one once this has returned `placed`. The staging directory is
// the caller's to remove. Safe on any thread; it may block for as long as
// the disk takes to flush the file.
PlacementOutcome placeStagedExport(const PendingExport& pending);

}  // namespace quintark
