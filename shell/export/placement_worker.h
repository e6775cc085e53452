#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "shell/export/export_placement.h"
#include "shell/export/pending_export.h"

namespace quintark {

// Places finished exports on a thread of its own, so that flushing a large
// file never holds the window's main loop: the caller only learns the outcome.
// One export after another, in the order given; each one's staging directory
// is removed after its placement. The thread starts with the first export and
// is joined when the worker goes, after every export given has been placed
// (a quit never leaves a placement half done).
class PlacementWorker {
 public:
  // Called on the worker's thread; the caller moves it where it belongs.
  using Done = std::function<void(PlacementOutcome)>;

  PlacementWorker() = default;
  ~PlacementWorker();
  PlacementWorker(const PlacementWorker&) = delete;
  PlacementWorker& operator=(const PlacementWorker&) = delete;

  void place(PendingExport pending, Done done);

 private:
  struct Job {
    PendingExport pending;
    Done done;
  };
  void run();

  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace quintark
