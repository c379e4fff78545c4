// The local channel's objects: a ring over one shared section (read offset,
// write offset, reader tick, closed flag, writer-waiting flag, then packets),
// the channel end that owns up to two rings, and the server that takes
// connect requests. Each process holds its own objects over the shared
// section; the channel's write lock guards its write side, the read lock its
// read side, and connecting or disconnecting takes both (write, then read).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "kxsys/kx_lrpcq.h"
#include "platform/ipc_event.h"
#include "platform/ipc_section.h"
#include "platform/local_rendezvous.h"

namespace kxsys::lrpcq {

inline constexpr uint32_t kMagic = 0x0F0F0F0F;
inline constexpr uint32_t kHeaderBytes = 20;

struct RingHeader {
  uint32_t read;
  uint32_t write;
  uint32_t reader_tick;
  uint32_t closed;
  uint32_t writer_waiting;
};
static_assert(sizeof(RingHeader) == kHeaderBytes);

struct Ring {
  platform::IpcEvent room;  // "_Read": the reader frees room
  platform::IpcEvent data;  // "_Write": the writer publishes
  platform::IpcEvent* closed = nullptr;
  platform::IpcSection section;
  uint8_t* end = nullptr;
  uint8_t* start = nullptr;
  RingHeader* header = nullptr;
  uint8_t* write_pos = nullptr;  // null: no write started
  bool held = false;
  uint32_t peer_alive_timeout = 0;

  uint32_t DataSize() const { return static_cast<uint32_t>(end - start); }
  // Maps the section and resets it; the opening side refuses a used ring (3).
  KxERR Init(bool creating);
  void Close();

  KxERR Attempt(uint32_t n, void** payload);
  KxERR AllocateWaiting(uint32_t n, uint32_t timeout, void** payload);
  KxERR Publish();
  void Cancel();
  KxERR Read(uint32_t timeout, const void** payload, uint32_t* size);
  KxERR Release();

 private:
  bool Room(uint64_t n, uint32_t boundary, const uint8_t* p) const;
  // Locates the payload of the packet at offset r; false when the packet
  // does not lie inside the ring as a writer places it.
  bool Locate(uint32_t r, const uint8_t** payload, uint32_t* size) const;
};

}  // namespace kxsys::lrpcq

struct LrpcqChannel {
  platform::IpcEvent closed;
  std::recursive_mutex write_lock;
  std::recursive_mutex read_lock;
  uint32_t flags = 0;
  std::string base_name;
  std::string server_name;
  std::unique_ptr<kxsys::lrpcq::Ring> write_ring;
  std::unique_ptr<kxsys::lrpcq::Ring> read_ring;
};

struct LrpcqServer {
  std::string name;
  uint32_t read_timeout = 60000;
  platform::LocalListener mailslot;
};
