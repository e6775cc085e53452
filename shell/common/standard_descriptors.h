#pragma once

#include <expected>
#include <system_error>
#include <utility>

// Descriptors 0, 1 and 2 are standard input, output and error, whoever opened
// them: a file or pipe of ours that lands on one of them is read or written by
// whatever writes a warning or reads its input, and the child processes we
// start inherit it as theirs.
namespace quintark {

// Opens the null device on each of 0, 1 and 2 that is closed, as daemons do,
// so that nothing opened later can land there. Call before anything else
// opens a file. False when the null device cannot be opened.
bool openNullOnClosedStandardDescriptors();

// A pipe (read end, write end) whose ends close on exec and lie above 2,
// whatever state 0, 1 and 2 are in, so that setting up a child's standard
// descriptors cannot clobber them either. Non-blocking on request.
std::expected<std::pair<int, int>, std::error_code> pipeAboveStandardDescriptors(bool nonBlocking = false);

}  // namespace quintark
