// The message layer's process-wide cell pool: one 128 KiB block cut into
// 256 cells of 512 bytes on a free list. A message whose data and 64-byte
// header fit a cell takes one; anything larger, or any message while the
// list is empty, comes from the heap. Created at library load, destroyed at
// unload. Allocate and Free are safe on any thread.
#pragma once

#include <cstddef>
#include <mutex>

#include "kxsys/kxsys_export.h"

namespace kxsys {

class KX_INTERNAL MessageCellPool {
 public:
  static constexpr size_t kCellSize = 512;
  static constexpr size_t kBlockSize = 0x20000;
  static constexpr size_t kHeaderSize = 64;

  static void Create();
  static void Destroy();
  static MessageCellPool* Get();

  // A pool of its own (the process's one is Get()).
  MessageCellPool();
  ~MessageCellPool();
  MessageCellPool(const MessageCellPool&) = delete;
  MessageCellPool& operator=(const MessageCellPool&) = delete;

  void* Allocate(size_t data_size);
  void Free(void* p);
  bool InBlock(const void* p) const;

 private:
  std::mutex mutex_;
  unsigned char* block_ = nullptr;
  void* head_ = nullptr;
};

}  // namespace kxsys
