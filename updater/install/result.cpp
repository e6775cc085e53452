/*
 * Builds the printed result object: "ok" always, "message" only on failure, and the job's fields
 * only when a loaded job is given.
 */
#include "updater/install/result.h"

namespace updater {

Json resultObject(const Result<>& outcome, const job* loaded) {
  Json result = Json::object();
  result["ok"] = outcome.has_value();
  if (!outcome) result["message"] = outcome.error().text();
  if (loaded != nullptr) {
    result["version"] = loaded->Release.Version;
    result["backup"] = loaded->Backup;
    if (loaded->RestartedPID > 0) result["restarted_pid"] = loaded->RestartedPID;
  }
  return result;
}

}  // namespace updater
