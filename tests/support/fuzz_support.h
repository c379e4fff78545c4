// What the fuzz targets share: TAV_FUZZ_CHECK, a property every input must
// keep (a failed check names itself on stderr and aborts, so that the
// fuzzing engine or the seeded loop keeps the input as a finding), and the
// input written as a file for readers that take a path. One thread per
// process, as the engines run a target.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/support/scratch_dir.h"

#define TAV_FUZZ_CHECK(condition)                                                              \
  do {                                                                                         \
    if (!(condition)) {                                                                        \
      std::fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", #condition, __FILE__, __LINE__); \
      std::abort();                                                                            \
    }                                                                                          \
  } while (0)

namespace tavtest {

// Writes the input to this process's file <stem>.ini in its scratch folder
// (the same file for every input; gone when the process ends) and returns
// its path.
inline const std::string& WriteFuzzInputFile(const char* stem, const uint8_t* data, size_t size) {
  static const std::string path = ProcessScratch() + stem + ".ini";
  std::FILE* f = std::fopen(path.c_str(), "wb");
  TAV_FUZZ_CHECK(f != nullptr);
  if (size > 0) TAV_FUZZ_CHECK(std::fwrite(data, 1, size, f) == size);
  std::fclose(f);
  return path;
}

}  // namespace tavtest
