/*
 * Runs one input through three independent stages: a message is loaded, measured, saved again and
 * freed, then a field copy and a pointer parse work on the raw bytes, and last a scheme is loaded
 * and measured. No result is kept or reported.
 */
#include "kxsys/msg/fuzz_entry.h"

#include <cstring>
#include <vector>

#include "kxsys/kx_msg.h"
#include "kxsys/kx_scheme.h"
#include "kxsys/kx_time.h"

namespace kxsys::msg {

void FuzzBlocks(const uint8_t* data, size_t size) {
  // Inputs above 1048576 bytes are dropped, which also keeps the cast to uint32_t lossless.
  if (size > 1u << 20) return;
  const uint32_t n = static_cast<uint32_t>(size);
  KxMsgHandle m = nullptr;
  uint32_t consumed = 0;
  if (KxMsgCreateMessageFromBlock(data, n, &m, &consumed) == 0) {
    uint32_t block_size = 0;
    if (KxMsgGetMessageBlockSize(m, &block_size) == 0) {
      std::vector<uint8_t> again(block_size);
      KxMsgSaveMessageToBlock(m, again.data(), block_size);
    }
    KxMsgFreeMessage(m);
  }
  char out[32];
  uint32_t cap = sizeof out;
  KxMsgCopyFieldFromBlock(data, n, "name", out, &cap);
  KxMsgParseState ps;
  KxMsgInitParse(&ps, data, n);
  const void* p1;
  const void* p2;
  uint32_t len;
  uint64_t wide;  // the u8 item's eight bytes
  KxTIME time;
  KxMsgParseGetPointer(&ps, "cwbzd10.2tu8c", &p1, &p1, &p2, &len, &p2, &p2, &time, &wide, &p1);
  KxDBScheme* scheme = nullptr;
  if (KxSchemeCreateSchemeFromBlock(data, n, &scheme) == 0) {
    uint32_t block_size = 0;
    KxSchemeSaveSchemeToBlock(scheme, nullptr, &block_size);
    KxSchemeFreeScheme(scheme);
  }
}

}  // namespace kxsys::msg
