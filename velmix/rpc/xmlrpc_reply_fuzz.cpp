// libFuzzer target for the reply parser (built with clang: see the
// velmix_reply_fuzz target).
#include "velmix/rpc/reply_fuzz_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Quoryx::FuzzOneReply(data, size);
  return 0;
}
