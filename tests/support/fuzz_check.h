// The checks of the fuzz targets: a property every input must keep. A
// failed check names itself on stderr and aborts, so that the fuzzing
// engine (or the seeded loop) keeps the input as a finding.
#pragma once

#include <cstdio>
#include <cstdlib>

#define TAV_FUZZ_CHECK(condition)                                                          \
  do {                                                                                     \
    if (!(condition)) {                                                                    \
      std::fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", #condition, __FILE__, __LINE__); \
      std::abort();                                                                        \
    }                                                                                      \
  } while (0)
