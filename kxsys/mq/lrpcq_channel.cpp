/*
 * Moves packets between two channel ends through a ring in shared memory. A write is started,
 * allocates one or more packets at the private write_pos and becomes visible when Publish stores
 * the shared write offset; a read hands out a pointer into the ring, and Release then moves the
 * read offset and frees the room. Equal offsets mean an empty ring. The exported functions check
 * arguments and flags, take the lock of their side and run one Ring method under it. Offsets and
 * sizes found in shared memory are range checked before they are used as addresses.
 */
#include "kxsys/mq/lrpcq_channel.h"

#include <atomic>
#include <cerrno>
#include <cstring>

#include "kxsys/kx_log.h"

namespace kxsys::lrpcq {

namespace {

constexpr const char* kCategory = "lrpcq";

// Acquire ordering makes the packet bytes written before a peer's store of an offset visible to
// whoever loads that offset.
uint32_t Load(const uint32_t* cell) { return __atomic_load_n(cell, __ATOMIC_ACQUIRE); }
void Store(uint32_t* cell, uint32_t v) { __atomic_store_n(cell, v, __ATOMIC_SEQ_CST); }

// Copied with memcpy because packets are not padded: after a 3-byte payload at offset 0 the next
// header stands at offset 11.
void PutHeader(uint8_t* at, uint32_t size) {
  const uint32_t h[2] = {kMagic, size};
  std::memcpy(at, h, sizeof h);
}

}  // namespace

KxERR Ring::Init(bool creating) {
  auto* base = static_cast<uint8_t*>(section.Data());
  header = reinterpret_cast<RingHeader*>(base);
  start = base + kHeaderBytes;
  end = base + section.Size();
  std::memset(start, 0, DataSize());
  write_pos = nullptr;
  held = false;
  Store(&header->reader_tick, platform::MonotonicTickMs());
  // The opening side stops here and leaves the flags and offsets as the creator set them. Nonzero
  // offsets mean that the ring has already carried packets.
  if (!creating) return Load(&header->read) != 0 || Load(&header->write) != 0 ? KxERR_COMMON_INTERNAL_ERROR : 0;
  Store(&header->closed, 0);
  Store(&header->writer_waiting, 0);
  Store(&header->write, 0);
  Store(&header->read, 0);
  PutHeader(start, 0);
  return 0;
}

void Ring::Close() {
  if (header != nullptr) {
    // The flag is stored before the events are set, so a reader or writer woken by them finds it
    // and returns KxERR_LRPCQ_CLOSED instead of waiting again.
    Store(&header->closed, 1);
    if (!room.Set() || !data.Set())
      KxLogErrorWithCodeEx(KxERR_COMMON_SYSCALL_FAILED, kCategory, "Can't set event on channel closed; %r", errno);
  }
  room.Close();
  data.Close();
  section.Close();
  header = nullptr;
  start = end = write_pos = nullptr;
}

// Tells whether a packet of n bytes placed at p stays clear of `boundary`. It needs 8 bytes of
// header, n of payload in one piece and 8 for the empty header that follows. When p is at or past
// the boundary there are three layouts: all of it before the end, only the following header at the
// data start, or the payload and the following header both at the start. In a 1004-byte area with
// p and boundary at 500, n = 496 takes the second layout and n = 600 fits none.
bool Ring::Room(uint64_t n, uint32_t boundary, const uint8_t* p) const {
  const uint8_t* b = start + boundary;
  if (p < b) return static_cast<uint64_t>(b - p) >= n + 16;
  const uint64_t l = static_cast<uint64_t>(end - p);
  return l >= n + 16 || (l >= n + 8 && boundary >= 8) || (l < n + 8 && boundary >= n + 8);
}

KxERR Ring::Attempt(uint32_t n, void** payload) {
  if (Load(&header->closed) != 0) return KxERR_LRPCQ_CLOSED;
  const uint32_t w = Load(&header->write);
  const uint32_t r = Load(&header->read);
  // Offsets come from the peer's memory: a value outside the data area is
  // a damaged ring, never an address.
  if (w > DataSize() - 8 || r > DataSize() - 8) return KxERR_LRPCQ_CORRUPTED;
  // Measured against the published write offset first: a packet that fails here would not fit even
  // after the reader had drained everything published, so waiting is pointless and the answer is
  // an overflow.
  if (!Room(n, w, write_pos)) {
    KxLogErrorWithCodeEx(KxERR_COMMON_OVERFLOW, kCategory,
                         "Couldn't write packet packet size %d; write offset %d; current write offset %d; read "
                         "offset %d; bufsz %d",
                         n, w, static_cast<int>(write_pos - start), r, DataSize());
    return KxERR_COMMON_OVERFLOW;
  }
  // Checked before the room, so a stalled reader is reported even when the packet would fit. With
  // r equal to w the reader has nothing to release, and an old tick proves nothing. The unsigned
  // difference stays right when the tick wraps.
  if (r != w && peer_alive_timeout != 0 &&
      platform::MonotonicTickMs() - Load(&header->reader_tick) >= peer_alive_timeout)
    return KxERR_LRPCQ_PEER_NOT_ALIVE;
  if (!Room(n, r, write_pos)) return KxERR_LRPCQ_NOWRITEABLE;
  uint8_t* p = write_pos;
  PutHeader(p, n);
  p += 8;
  // The payload is never split. If it does not fit behind its header it goes to the data start,
  // and Locate repeats the same test to find it.
  if (static_cast<uint64_t>(end - p) < n) p = start;
  *payload = p;
  p += n;
  // Keeps at least 8 bytes between write_pos and the end, so that the next header can be written
  // in one piece.
  if (end - p < 8) p = start;
  PutHeader(p, 0);
  write_pos = p;
  return 0;
}

// Turns "no room now" into a wait, so callers see KxERR_LRPCQ_NOWRITEABLE only for a channel
// without the write flag. The reader's tick is examined only in Attempt; a writer asleep on a dead
// reader therefore ends with the time-out.
KxERR Ring::AllocateWaiting(uint32_t n, uint32_t timeout, void** payload) {
  if (write_pos == nullptr) return KxERR_LRPCQ_WRITE_NOT_STARTED;
  KxERR e = Attempt(n, payload);
  if (e != KxERR_LRPCQ_NOWRITEABLE) return e;
  if (timeout == 0) return KxERR_LRPCQ_TIMEOUT;
  uint32_t last = platform::MonotonicTickMs();
  uint32_t left = timeout;
  // The flag goes up before the second attempt. A release that came between the first attempt and
  // this store sent no signal, and without the retry the writer would sleep although there is
  // room.
  Store(&header->writer_waiting, 1);
  e = Attempt(n, payload);
  while (e == KxERR_LRPCQ_NOWRITEABLE) {
    const int woke = platform::WaitAnyIpcEvent(room, *closed, left);
    if (woke == 1) {
      e = KxERR_LRPCQ_CLOSED;
      break;
    }
    if (woke == platform::kIpcWaitTimeout) {
      e = KxERR_LRPCQ_TIMEOUT;
      break;
    }
    if (woke != 0) {
      e = KxERR_COMMON_SYSCALL_FAILED;
      break;
    }
    const uint32_t now = platform::MonotonicTickMs();
    const uint32_t elapsed = now - last;
    if (elapsed > left) {
      e = KxERR_LRPCQ_TIMEOUT;
      break;
    }
    // The wait budget shrinks by the time really spent, so wake-ups that bring too little room
    // cannot stretch the total time-out.
    left -= elapsed;
    last = now;
    if (left == 0) {
      e = KxERR_LRPCQ_TIMEOUT;
      break;
    }
    e = Attempt(n, payload);
  }
  Store(&header->writer_waiting, 0);
  return e;
}

KxERR Ring::Publish() {
  if (write_pos == nullptr) return 0;
  const uint32_t w = Load(&header->write);
  // As in Attempt: an offset outside the data area is a damaged ring.
  if (w > DataSize() - 8) {
    write_pos = nullptr;
    return KxERR_LRPCQ_CORRUPTED;
  }
  uint32_t size;
  std::memcpy(&size, start + w + 4, 4);
  // The header at the published offset has size 0 until this write allocates a packet there. Zero
  // thus means an empty write, which neither moves the offset nor signals.
  if (size != 0) {
    // This one store makes all packets of the write visible together. The event follows it, so a
    // woken reader finds the new offset.
    Store(&header->write, static_cast<uint32_t>(write_pos - start));
    if (!data.Set()) return KxERR_COMMON_SYSCALL_FAILED;
  }
  write_pos = nullptr;
  return 0;
}

void Ring::Cancel() {
  write_pos = nullptr;
  const uint32_t w = Load(&header->write);
  // Restores the zero size that Publish relies on to recognise an empty write.
  if (w <= DataSize() - 8) PutHeader(start + w, 0);
}

bool Ring::Locate(uint32_t r, const uint8_t** payload, uint32_t* size) const {
  if (r > DataSize() - 8) return false;
  uint32_t h[2];
  std::memcpy(h, start + r, sizeof h);
  if (h[0] != kMagic || h[1] == 0) return false;
  const uint32_t n = h[1];
  const uint8_t* p = start + r + 8;
  if (static_cast<uint64_t>(end - p) < n) {
    // A payload at the data start lies before its own header.
    if (uint64_t{n} + 8 > r) return false;
    p = start;
  }
  *payload = p;
  *size = n;
  return true;
}

// Leaves the read offset alone, so a second Read before Release returns the same packet. The
// payload points into the ring and stays valid until Release lets the writer reuse the bytes.
KxERR Ring::Read(uint32_t timeout, const void** payload, uint32_t* size) {
  uint32_t last = platform::MonotonicTickMs();
  uint32_t left = timeout;
  // The offsets decide, not the event: a signal may be left over from a packet that was read
  // without waiting.
  while (Load(&header->read) == Load(&header->write)) {
    if (Load(&header->closed) != 0) return KxERR_LRPCQ_CLOSED;
    if (left == 0) return KxERR_LRPCQ_TIMEOUT;
    // A streaming writer publishes again within microseconds: a short spin
    // on the shared offsets spares the kernel wait and wake-up.
    for (int spin = 0; spin < 2000 && Load(&header->read) == Load(&header->write); ++spin) __builtin_ia32_pause();
    if (Load(&header->read) != Load(&header->write)) break;
    const int woke = platform::WaitAnyIpcEvent(data, *closed, left);
    if (woke == 1) {
      // Whatever was published before the close is read first.
      if (Load(&header->read) != Load(&header->write)) break;
      return KxERR_LRPCQ_CLOSED;
    }
    if (woke == platform::kIpcWaitTimeout) return KxERR_LRPCQ_TIMEOUT;
    if (woke != 0) return KxERR_COMMON_SYSCALL_FAILED;
    const uint32_t now = platform::MonotonicTickMs();
    const uint32_t elapsed = now - last;
    if (elapsed >= left && Load(&header->read) == Load(&header->write)) return KxERR_LRPCQ_TIMEOUT;
    left = elapsed >= left ? 0 : left - elapsed;
    last = now;
  }
  const uint8_t* p = nullptr;
  uint32_t n = 0;
  if (!Locate(Load(&header->read), &p, &n)) return KxERR_LRPCQ_CORRUPTED;
  *payload = p;
  *size = n;
  held = true;
  return 0;
}

KxERR Ring::Release() {
  if (!held) return 0;
  const uint8_t* p = nullptr;
  uint32_t n = 0;
  if (!Locate(Load(&header->read), &p, &n)) return KxERR_LRPCQ_CORRUPTED;
  const uint8_t* next = p + n;
  if (end - next < 8) next = start;
  // The tick is renewed before the offset moves, so a writer that sees the new offset does not
  // judge the reader by the old tick.
  Store(&header->reader_tick, platform::MonotonicTickMs());
  Store(&header->read, static_cast<uint32_t>(next - start));
  held = false;
  // Looked at after the offset is stored. In the other order a writer raising the flag in between
  // would get no signal for this room.
  if (Load(&header->writer_waiting) != 0 && !room.Set()) return KxERR_COMMON_SYSCALL_FAILED;
  return 0;
}

}  // namespace kxsys::lrpcq

using kxsys::lrpcq::Ring;

namespace {

// Runs f under the write lock, including any wait for room, so other writers queue behind it. The
// lock is recursive because KxLRPCQWrite starts its write through the exported function while
// holding it.
template <typename F>
KxERR WriteSide(LrpcqChannel* c, F f) {
  if (c == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
  if (!(c->flags & KxLRPCQ_WRITE)) return KxERR_LRPCQ_NOWRITEABLE;
  std::lock_guard<std::recursive_mutex> guard(c->write_lock);
  if (!c->write_ring) return KxERR_LRPCQ_CLOSED;
  return f(*c->write_ring);
}

template <typename F>
KxERR ReadSide(LrpcqChannel* c, F f) {
  if (c == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
  if (!(c->flags & KxLRPCQ_READ)) return KxERR_LRPCQ_NOREADABLE;
  std::lock_guard<std::recursive_mutex> guard(c->read_lock);
  if (!c->read_ring) return KxERR_LRPCQ_CLOSED;
  return f(*c->read_ring);
}

}  // namespace

KxERR KxLRPCQStartWriting(LrpcqChannel* c) {
  return WriteSide(c, [](Ring& r) -> KxERR {
    if (r.write_pos != nullptr) return KxERR_LRPCQ_WRITE_ALREADY;
    r.write_pos = r.start + __atomic_load_n(&r.header->write, __ATOMIC_ACQUIRE);
    if (r.write_pos > r.end - 8) {
      r.write_pos = nullptr;
      return KxERR_LRPCQ_CORRUPTED;
    }
    return 0;
  });
}

// A size of 0 succeeds before anything else is looked at and leaves *payload untouched.
KxERR KxLRPCQAllocate(LrpcqChannel* c, void** payload, uint32_t size, uint32_t timeout) {
  if (size == 0) return 0;
  if (payload == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
  return WriteSide(c, [&](Ring& r) { return r.AllocateWaiting(size, timeout, payload); });
}

KxERR KxLRPCQFinishWriting(LrpcqChannel* c) {
  return WriteSide(c, [](Ring& r) { return r.Publish(); });
}

KxERR KxLRPCQCancelWriting(LrpcqChannel* c) {
  return WriteSide(c, [](Ring& r) -> KxERR {
    r.Cancel();
    return 0;
  });
}

KxERR KxLRPCQWrite(LrpcqChannel* c, const void* data, uint32_t size, uint32_t timeout) {
  if (size == 0) return 0;
  if (data == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
  return WriteSide(c, [&](Ring& r) -> KxERR {
    // Inside a write the caller has started, the packet is only appended and waits for
    // KxLRPCQFinishWriting. A failure then leaves the earlier packets in place; only a write begun
    // here is cancelled.
    const bool own_write = r.write_pos == nullptr;
    if (own_write) {
      KxERR e = KxLRPCQStartWriting(c);
      if (e != 0) return e;
    }
    void* p = nullptr;
    KxERR e = r.AllocateWaiting(size, timeout, &p);
    if (e != 0) {
      if (own_write) r.Cancel();
      return e;
    }
    std::memcpy(p, data, size);
    return own_write ? r.Publish() : 0;
  });
}

KxERR KxLRPCQSetPeerAliveTimeout(LrpcqChannel* c, uint32_t timeout) {
  return WriteSide(c, [&](Ring& r) -> KxERR {
    r.peer_alive_timeout = timeout;
    static std::atomic<int32_t*> point{nullptr};
    const char* format = "Peer alive timeout check has been set to %u";
    if (point.load() == nullptr)
      point = trcheckEx_KxLogInfoEx_0("lrpcq", format, timeout);
    else if (*point.load())
      KxLogInfoEx("lrpcq", format, timeout);
    return 0;
  });
}

// For callers that wait on the write handle themselves: Release signals room only while this flag
// is nonzero. A write that had to wait resets it to 0, so it must be set again afterwards.
KxERR KxLRPCQWriterNeedReadEventSignal(LrpcqChannel* c, uint32_t flag) {
  return WriteSide(c, [&](Ring& r) -> KxERR {
    __atomic_store_n(&r.header->writer_waiting, flag, __ATOMIC_SEQ_CST);
    return 0;
  });
}

KxERR KxLRPCQGetWriteWaitHandle(LrpcqChannel* c, KxLRPCQWaitHandle* handle) {
  if (handle == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
  return WriteSide(c, [&](Ring& r) -> KxERR {
    *handle = r.room.Fd();
    return 0;
  });
}

KxERR KxLRPCQGetClosedWaitHandle(LrpcqChannel* c, KxLRPCQWaitHandle* handle) {
  if (c == nullptr || handle == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
  std::lock_guard<std::recursive_mutex> guard(c->write_lock);
  // The read ring stands in when there is no write ring, so a read-only channel gets a handle too.
  Ring* r = c->write_ring ? c->write_ring.get() : c->read_ring.get();
  if (r == nullptr) return KxERR_LRPCQ_CLOSED;
  *handle = r->closed->Fd();
  return 0;
}

KxERR KxLRPCQRead(LrpcqChannel* c, const void** payload, uint32_t* size, uint32_t timeout) {
  if (payload == nullptr || size == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
  return ReadSide(c, [&](Ring& r) { return r.Read(timeout, payload, size); });
}

KxERR KxLRPCQFinishReading(LrpcqChannel* c) {
  return ReadSide(c, [](Ring& r) { return r.Release(); });
}

KxERR KxLRPCQReadBuffer(LrpcqChannel* c, void* buffer, uint32_t* length, uint32_t timeout) {
  if (buffer == nullptr || length == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
  return ReadSide(c, [&](Ring& r) -> KxERR {
    const void* p = nullptr;
    uint32_t n = 0;
    KxERR e = r.Read(timeout, &p, &n);
    if (e != 0) return e;
    if (n > *length) {
      *length = n;
      // The packet stays in the ring for a retry with a larger buffer. Clearing held keeps a
      // KxLRPCQFinishReading in between from discarding it.
      r.held = false;
      return KxERR_COMMON_REAL_SIZE_RETURNED;
    }
    std::memcpy(buffer, p, n);
    *length = n;
    return r.Release();
  });
}

// One signal can cover several packets published by a single write, so after a wake-up read until
// KxERR_LRPCQ_TIMEOUT.
KxERR KxLRPCQGetReadWaitHandle(LrpcqChannel* c, KxLRPCQWaitHandle* handle) {
  if (handle == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
  return ReadSide(c, [&](Ring& r) -> KxERR {
    *handle = r.data.Fd();
    return 0;
  });
}
