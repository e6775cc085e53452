#pragma once

#include <cstdio>
#include <cstdlib>

// An oracle that does not hold is a finding: say which one and abort, so the
// fuzzer keeps the input and the replay fails on it.
#define FUZZ_CHECK(condition, what)                                                           \
  do {                                                                                        \
    if (!(condition)) {                                                                       \
      std::fprintf(stderr, "oracle failed: %s\n  at %s:%d: %s\n", what, __FILE__, __LINE__, \
                   #condition);                                                               \
      std::abort();                                                                           \
    }                                                                                         \
  } while (0)
