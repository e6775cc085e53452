#pragma once

namespace updater {

// Shows the "update not finished" alert and returns once it is dismissed.
void notifyError();

}  // namespace updater
