// Fuzz target (libFuzzer, built with clang): message, type-string and scheme
// block readers on arbitrary bytes.
#include <cstddef>
#include <cstdint>

#include "kxsys/msg/fuzz_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kxsys::msg::FuzzBlocks(data, size);
  return 0;
}
