#pragma once

#include <string>

#include "updater/install/job.h"

namespace updater {

// "mount" in the job directory: where the disk image is attached.
std::string mountPointOf(const job& work);

// Whether something is attached (or left) at the job's mount point: it is a
// mount of its own, or not empty.
bool mountPointInUse(const job& work);

// Detaches what a run of this job left attached at its mount point: an attach
// cut short by an interruption, or tools that outlived a killed run and
// finished alone. Nothing to do for an absent or empty mount point; a detach
// that fails is left for the next run to try again.
void detachLeftMount(const job& work);

}  // namespace updater
