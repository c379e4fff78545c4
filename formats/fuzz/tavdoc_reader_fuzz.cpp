// libFuzzer target: TAVDoc messages through the document reader.
#include "formats/fuzz/fuzz_entries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  formats_fuzz::TavDoc(data, size);
  return 0;
}
