/*
 * Threads the free list through the cells themselves, so the pool needs no bookkeeping memory
 * beyond its one block. Allocate pops the head or falls back to malloc, and Free tells the two
 * kinds apart by address alone.
 */
#include "kxsys/core/message_cell_pool.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

namespace kxsys {

namespace {
std::atomic<MessageCellPool*> g_pool{nullptr};
}

MessageCellPool::MessageCellPool() {
  block_ = static_cast<unsigned char*>(std::malloc(kBlockSize));
  // Without a block head_ stays null and InBlock is false, so every request goes to the heap.
  if (block_ == nullptr) return;
  std::memset(block_, 0xCC, kBlockSize);
  // Free cells in address order; the first word of a free cell links the next.
  for (size_t i = 0; i < kBlockSize / kCellSize; ++i) {
    void* next = i + 1 < kBlockSize / kCellSize ? block_ + (i + 1) * kCellSize : nullptr;
    std::memcpy(block_ + i * kCellSize, &next, sizeof next);
  }
  head_ = block_;
}

MessageCellPool::~MessageCellPool() { std::free(block_); }

void MessageCellPool::Create() {
  if (g_pool.load() == nullptr) g_pool = new (std::nothrow) MessageCellPool;
}

void MessageCellPool::Destroy() { delete g_pool.exchange(nullptr); }

MessageCellPool* MessageCellPool::Get() { return g_pool.load(); }

bool MessageCellPool::InBlock(const void* p) const {
  auto* b = static_cast<const unsigned char*>(p);
  return block_ != nullptr && b >= block_ && b < block_ + kBlockSize;
}

void* MessageCellPool::Allocate(size_t data_size) {
  if (data_size + kHeaderSize <= kCellSize) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (head_ != nullptr) {
      void* cell = head_;
      // The link must be read out before the caller's data overwrites it.
      std::memcpy(&head_, cell, sizeof head_);
      return cell;
    }
  }
  return std::malloc(data_size + kHeaderSize);
}

void MessageCellPool::Free(void* p) {
  if (p == nullptr) return;
  if (!InBlock(p)) {
    std::free(p);
    return;
  }
  // The address test above needs no lock because block_ does not change after construction.
  std::lock_guard<std::mutex> lock(mutex_);
  std::memcpy(p, &head_, sizeof head_);
  head_ = p;
}

}  // namespace kxsys
