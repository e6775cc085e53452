/*
 * Runs queued placements one at a time on a single thread that the first place call starts; place
 * and run share the job queue and stopping flag under one mutex, and the destructor lets the queue
 * drain before joining.
 */
#include "shell/export/placement_worker.h"

#include <utility>

#include "shell/export/export_files.h"

namespace quintark {

PlacementWorker::~PlacementWorker() {
  {
    // stopping_ is set under the lock so run cannot miss it between its check and its wait.
    std::lock_guard guard(lock_);
    stopping_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void PlacementWorker::place(PendingExport pending, Done done) {
  {
    std::lock_guard guard(lock_);
    jobs_.push_back(Job{std::move(pending), std::move(done)});
    // Started under the lock, so two concurrent first calls cannot both create the thread.
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
  }
  wake_.notify_one();
}

void PlacementWorker::run() {
  while (true) {
    Job job;
    {
      std::unique_lock guard(lock_);
      wake_.wait(guard, [this] { return stopping_ || !jobs_.empty(); });
      // Returns only once the queue is empty, so jobs queued before the destructor still get
      // placed.
      if (jobs_.empty()) return;  // stopping, and nothing left to place
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // Placement and callback run outside the lock, so place can queue more meanwhile.
    const PlacementOutcome outcome = placeStagedExport(job.pending);
    removeStagingDirectory(job.pending.directory);
    if (job.done) job.done(outcome);
  }
}

}  // namespace quintark
