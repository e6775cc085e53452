/*
 * Each step runs even after an earlier one fails, and any failure, including the stream's error
 * flag, makes the result false.
 */
#include "shell/common/output_line.h"

#include <cstdio>

namespace quintark {

bool printOutputLine(std::string_view line) {
  bool delivered = std::fwrite(line.data(), 1, line.size(), stdout) == line.size();
  delivered = std::fputc('\n', stdout) != EOF && delivered;
  delivered = std::fflush(stdout) == 0 && delivered;
  return delivered && !std::ferror(stdout);
}

}  // namespace quintark
