// The multicast receive queue: turns the numbered datagrams of one publishing
// session into an ordered stream of messages. Early messages wait in a reorder
// cache, gaps are asked for again by unicast requests to the server, and a
// silent, moved, restarted or closed server fails the session. No thread and
// no blocking: each Peek reads only datagrams already waiting. One thread at
// a time drives a queue (the caller of the connection's receive).
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kxsys/kxsys_export.h"
#include "kxsys/mq/udp_socket.h"

namespace kxsys::transport {

#pragma pack(push, 1)
struct datagram_header {
  uint32_t session;
  uint64_t seq;
  uint16_t count;
};
#pragma pack(pop)
static_assert(sizeof(datagram_header) == 14);
static_assert(offsetof(datagram_header, seq) == 4);
static_assert(offsetof(datagram_header, count) == 12);

inline constexpr uint32_t kMaxPayload = 1458;
inline constexpr uint32_t kMessageHeader = 16;
inline constexpr uint16_t kNoticeCount = 65535;
inline constexpr uint64_t kMaxRetransmit = 30000;

class KX_INTERNAL subqueue {
 public:
  virtual void Peek(const void** data, uint32_t* size) = 0;
  virtual void Consume() = 0;
  virtual ~subqueue() = default;
  int Handle() const { return handle_; }

 protected:
  int handle_ = -1;
};

// Early messages by sequence number, stored in shared 2 MiB blocks.
class KX_INTERNAL reorder_cache {
 public:
  explicit reorder_cache(uint32_t limit);
  ~reorder_cache();
  reorder_cache(const reorder_cache&) = delete;
  reorder_cache& operator=(const reorder_cache&) = delete;

  // Messages s .. s+n-1, back to back in `messages` (already checked).
  void Insert(uint64_t s, uint32_t n, const uint8_t* messages);
  void Drop(uint64_t n);
  // Moves whole stored entries from the head into out while they fit;
  // returns the bytes and the entry count moved.
  uint32_t TakeHead(uint8_t* out, uint32_t capacity, uint32_t* entries);

  uint64_t Base() const { return base_; }
  bool Empty() const { return count_ == 0; }
  uint32_t CachedBytes() const { return cached_; }
  uint32_t Count() const { return count_; }
  bool Holds(uint64_t seq) const;

 private:
  struct Block {
    uint32_t live;
    uint32_t used;
    uint8_t data[1];
  };
  struct Entry {
    Block* block = nullptr;
    uint32_t offset = 0;
    uint32_t length = 0;
  };
  static constexpr uint32_t kBlockBytes = 0x200000;
  static constexpr uint32_t kStorage = kBlockBytes - 8;

  Entry& At(uint64_t i) { return ring_[(head_ + i) % ring_.size()]; }
  const Entry& At(uint64_t i) const { return ring_[(head_ + i) % ring_.size()]; }
  bool Grow();
  bool PushBack();
  bool PushFront();
  void Release(Entry& e);
  void PopHead();
  void DropLeadingEmpty();
  Block* NewBlock();

  Block* current_ = nullptr;
  std::vector<Entry> ring_;
  size_t head_ = 0;
  uint32_t count_ = 0;
  uint64_t base_ = 0;
  uint32_t cached_ = 0;
  uint32_t limit_;
};

class KX_INTERNAL subqueue_mcast : public subqueue {
 public:
  subqueue_mcast(const std::string& url_text, uint32_t session, uint64_t first_seq);
  ~subqueue_mcast() override;

  void Peek(const void** data, uint32_t* size) override;
  void Consume() override { pending_ = 0; }

  uint64_t Expected() const { return expected_; }
  const reorder_cache& Cache() const { return cache_; }

 private:
  uint32_t Fill(uint8_t* out, uint32_t capacity);
  uint32_t Receive(datagram_header* header, uint8_t* payload, uint32_t capacity);
  bool Accept(const datagram_header& header, uint32_t payload_size, uint32_t* bytes, uint32_t* messages);
  uint32_t Deliver(uint32_t bytes, uint32_t messages);
  void RequestRetransmit(uint64_t end);
  void SendRequest(uint64_t seq, uint32_t count);
  uint64_t GapTarget() const;

  reorder_cache cache_;
  udp_socket socket_;
  sockaddr_in server_{};
  uint64_t retransmit_timer_ = 0;
  uint64_t session_timer_ = 0;
  uint64_t requested_end_ = 0;
  uint64_t announced_ = 0;
  uint8_t payload_[kMaxPayload];
  uint32_t pending_ = 0;
  uint32_t session_timeout_ = 10000;
  uint32_t session_;
  uint64_t expected_;
};

}  // namespace kxsys::transport
