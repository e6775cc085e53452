#pragma once

#include <string>
#include <vector>

namespace zipbench {

struct Run {
  bool ok = false;
  double seconds = 0;     // wall time from start to reaping
  long peakKiB = 0;       // the child's maximum resident set (getrusage of the child)
  std::string output;     // standard output and error together
};

// Runs a program to its end and measures it. The caller should be small when it
// calls this: a child's maximum resident set starts from what it inherited.
Run measure(const std::vector<std::string>& argv);

// The calling process's own peak resident set from /proc (VmHWM), in KiB.
long ownPeakKiB();

}  // namespace zipbench
