// libFuzzer target: MT texts through the scanner and the reader.
#include "formats/fuzz/fuzz_entries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  formats_fuzz::MtText(data, size);
  return 0;
}
