#pragma once

#include "updater/system/error.h"
#include "updater/install/job.h"
#include "updater/system/json_input.h"

namespace updater {

// The object both modes print: "ok"; "message" on failure; and once the plan
// was loaded "version", "backup" and, after a restart, "restarted_pid".
Json resultObject(const Result<>& outcome, const job* loaded);

}  // namespace updater
