#pragma once

#include "updater/error.h"
#include "updater/job.h"
#include "updater/json_input.h"

namespace updater {

// The object both modes print: "ok"; "message" on failure; and once the plan
// was loaded "version", "backup" and, after a restart, "restarted_pid".
Json resultObject(const Result<>& outcome, const job* loaded);

}  // namespace updater
