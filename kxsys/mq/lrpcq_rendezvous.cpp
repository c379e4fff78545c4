// Creating, connecting, listening for and closing local channels: the client
// makes the shared objects and hands them with one request to the server's
// rendezvous socket; the server maps them and signals the "opened" event.
#include <unistd.h>
#include <x86intrin.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

#include "kxsys/kx_log.h"
#include "kxsys/mq/lrpcq_channel.h"

using kxsys::lrpcq::Ring;

namespace {

constexpr const char* kCategory = "lrpcq";
// 52 is the packed size of ConnectRequest: 40 name bytes plus three 4-byte integers. Listen
// compares the received length with it before it looks at a field.
constexpr uint32_t kRequestBytes = 52;
constexpr uint32_t kVersion = 1;

#pragma pack(push, 1)
// The request as it travels between two processes. Packing and the asserts below fix the offsets,
// so a changed member stops the build instead of letting client and server disagree on the layout.
struct ConnectRequest {
  char base_name[40];
  uint32_t version;
  uint32_t buffer_size;
  uint32_t flags;
};
#pragma pack(pop)
static_assert(sizeof(ConnectRequest) == kRequestBytes);
static_assert(offsetof(ConnectRequest, version) == 40);
static_assert(offsetof(ConnectRequest, buffer_size) == 44);
static_assert(offsetof(ConnectRequest, flags) == 48);

// Reads errno, so it has to run straight after the failed call, before another library call can
// overwrite the value.
void SysError(const char* what) {
  KxLogErrorWithCodeEx(KxERR_COMMON_SYSCALL_FAILED, kCategory, "%s: win error %r", what, errno);
}

// Builds the channel's label from the two halves of the time stamp counter. The longest result is
// 8 + 8 + 1 + 8 = 25 characters plus the terminator, which fits the 40 bytes here and in
// ConnectRequest. No object is opened by this name; the objects travel as descriptors.
std::string BaseName() {
  const uint64_t tsc = __rdtsc();
  char name[40];
  std::snprintf(name, sizeof name, "Global\\0%x_%x", static_cast<unsigned>(tsc >> 32), static_cast<unsigned>(tsc));
  return name;
}

// The creating side of one ring.
KxERR CreateRing(uint32_t size, platform::IpcEvent* closed, std::unique_ptr<Ring>* out) {
  // Until the last step the ring belongs to this local pointer, so an early return destroys the
  // half-built ring and leaves *out as it was.
  auto ring = std::make_unique<Ring>();
  if (!ring->room.Create(false, true) || !ring->data.Create(false, false)) {
    SysError("Couldn't create event");
    return KxERR_COMMON_SYSCALL_FAILED;
  }
  if (!ring->section.Create(size)) {
    SysError("Couldn't create file mapping object");
    return KxERR_COMMON_SYSCALL_FAILED;
  }
  ring->closed = closed;
  ring->Init(true);
  *out = std::move(ring);
  return 0;
}

// The opening side of one ring from the three descriptors (room, data, section).
KxERR OpenRing(const int* fds, uint32_t size, platform::IpcEvent* closed, std::unique_ptr<Ring>* out) {
  // The order room, data, section must match the order in which Connect appends a ring's
  // descriptors. The flag given to Adopt repeats the first argument that CreateRing passes to
  // Create for the same event.
  auto ring = std::make_unique<Ring>();
  ring->room.Adopt(fds[0], false);
  ring->data.Adopt(fds[1], false);
  if (!ring->section.Adopt(fds[2], size)) {
    SysError("Couldn't map file");
    return KxERR_COMMON_SYSCALL_FAILED;
  }
  ring->closed = closed;
  KxERR e = ring->Init(false);
  if (e != 0) return e;
  *out = std::move(ring);
  return 0;
}

// Accepts an empty pointer, so Connect's failure path can call it for a ring that was not
// requested or not reached.
void CloseRing(std::unique_ptr<Ring>& ring) {
  if (!ring) return;
  ring->Close();
  ring.reset();
}

}  // namespace

// Hands out an unconnected channel that the caller later gives to KxLRPCQFree. When memory runs
// out *out is null, so the pointer and the result code agree.
KxERR KxLRPCQCreate(LrpcqChannel** out) {
  if (out == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
  *out = new (std::nothrow) LrpcqChannel;
  return *out == nullptr ? KxERR_COMMON_NO_MEMORY : 0;
}

// Client side of the handshake: create the rings and two events, send their descriptors with one
// request, then wait until the server signals "opened". The results stay in locals until that
// signal, so a failure can drop them without undoing the channel's names and rings.
KxERR KxLRPCQConnect(LrpcqChannel* c, const char* server, uint32_t buffer_size, uint32_t flags, uint32_t timeout) {
  if (c == nullptr || server == nullptr || *server == '\0') return KxERR_COMMON_WRONG_ARGUMENTS;
  // Both limits are inclusive: a timeout of 100 and a buffer of 1024 pass, 99 and 1023 are
  // refused.
  if (timeout < 100) {
    KxLogErrorWithCodeEx(KxERR_COMMON_WRONG_ARGUMENTS, kCategory,
                         "Connect timeout should be greater than 100ms; it's %d", timeout);
    return KxERR_COMMON_WRONG_ARGUMENTS;
  }
  if (buffer_size < 1024) {
    KxLogErrorWithCodeEx(KxERR_COMMON_WRONG_ARGUMENTS, kCategory, "Bufsize should be greater than 1024b; it's %d",
                         buffer_size);
    return KxERR_COMMON_WRONG_ARGUMENTS;
  }
  if (!c->server_name.empty()) return KxERR_LRPCQ_ALREADY_CONNECTED;
  // Only the two direction bits count. Flags of 5 are treated as 1, while 4 leaves no direction
  // and is refused.
  if ((flags & 3) == 0) return KxERR_COMMON_WRONG_ARGUMENTS;
  // The server's name becomes a file name in the rendezvous directory.
  if (!platform::ValidRendezvousName(server)) return KxERR_COMMON_WRONG_ARGUMENTS;
  // The write lock comes before the read lock here, in Disconnect and in Listen. Taking them in
  // another order somewhere could deadlock two threads working on one channel.
  std::lock_guard<std::recursive_mutex> write_guard(c->write_lock);
  std::lock_guard<std::recursive_mutex> read_guard(c->read_lock);
  const std::string base = BaseName();
  platform::IpcEvent closed;
  if (!closed.Create(true, false)) {
    SysError("Couldn't create event (hClosedEvent)");
    return KxERR_COMMON_SYSCALL_FAILED;
  }
  c->flags = flags & 3;
  std::unique_ptr<Ring> write_ring, read_ring;
  KxERR e = 0;
  // The rings point to the channel's event, which takes over `closed` on success.
  if (flags & KxLRPCQ_WRITE) {
    e = CreateRing(buffer_size, &c->closed, &write_ring);
    if (e != 0) KxLogErrorWithCodeEx(e, kCategory, "Cannot create shmem buf %s", (base + "_WriteBuf").c_str());
  }
  if (e == 0 && (flags & KxLRPCQ_READ)) {
    e = CreateRing(buffer_size, &c->closed, &read_ring);
    if (e != 0) KxLogErrorWithCodeEx(e, kCategory, "Cannot create shmem buf %s", (base + "_ReadBuf").c_str());
  }
  platform::IpcEvent opened;
  if (e == 0 && !opened.Create(true, false)) e = KxERR_COMMON_SYSCALL_FAILED;
  if (e == 0) {
    ConnectRequest request{};
    // The request starts zeroed and at most 39 bytes are copied, so the name keeps a terminator
    // within its 40 bytes, which Listen insists on.
    std::strncpy(request.base_name, base.c_str(), sizeof request.base_name - 1);
    request.version = kVersion;
    request.buffer_size = buffer_size;
    request.flags = flags & 3;
    // Listen finds the descriptors by position: closed, opened, then three for the client's write
    // ring and three for its read ring. One direction gives 2 + 3 = 5 descriptors, both give 8.
    std::vector<int> fds = {closed.Fd(), opened.Fd()};
    for (Ring* r : {write_ring.get(), read_ring.get()})
      if (r != nullptr) fds.insert(fds.end(), {r->room.Fd(), r->data.Fd(), r->section.Fd()});
    size_t sent = 0;
    const int err = platform::LocalSendRequest(server, &request, sizeof request, fds, &sent);
    // These errors mean that no server can be reached under this name, and callers get a code of
    // their own for that. Other errors count as failed system calls.
    if (err == ENOENT || err == ECONNREFUSED || err == EPERM || err == EACCES || err == ENAMETOOLONG) {
      KxLogErrorWithCodeEx(KxERR_LRPCQ_NO_SERVER, kCategory, "Couldn't connect to server; %r", err);
      e = KxERR_LRPCQ_NO_SERVER;
    } else if (err != 0) {
      KxLogErrorWithCodeEx(KxERR_COMMON_SYSCALL_FAILED, kCategory, "Cannot write to mail slot;ch %s", base.c_str());
      e = KxERR_COMMON_SYSCALL_FAILED;
    } else if (sent != sizeof request) {
      KxLogErrorWithCodeEx(KxERR_COMMON_SYSCALL_FAILED, kCategory, "Cannot write to mail slot(wrong bytes count);ch %s",
                           base.c_str());
      e = KxERR_COMMON_SYSCALL_FAILED;
    }
  }
  if (e == 0) {
    // The wait takes two events, and this one only fills the second place: nothing sets it, so a
    // result of 0 means that "opened" was signalled.
    platform::IpcEvent never;
    never.Create(true, false);
    const int woke = platform::WaitAnyIpcEvent(opened, never, timeout);
    if (woke == platform::kIpcWaitTimeout)
      e = KxERR_LRPCQ_TIMEOUT;
    else if (woke != 0)
      e = KxERR_COMMON_SYSCALL_FAILED;
  }
  if (e != 0) {
    CloseRing(write_ring);
    CloseRing(read_ring);
    return e;
  }
  // The descriptor moves into the channel's existing event object because the rings already hold
  // that object's address.
  c->closed.Adopt(closed.Release(), true);
  c->base_name = base;
  c->server_name = server;
  c->write_ring = std::move(write_ring);
  c->read_ring = std::move(read_ring);
  return 0;
}

// An empty base_name means there is nothing to close, so a second call returns 0 without effect.
KxERR KxLRPCQDisconnect(LrpcqChannel* c) {
  if (c == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
  std::lock_guard<std::recursive_mutex> write_guard(c->write_lock);
  std::lock_guard<std::recursive_mutex> read_guard(c->read_lock);
  if (c->base_name.empty()) return 0;
  if (c->write_ring) c->write_ring->Cancel();
  // The rings keep a pointer to c->closed, so they have to go before that event is closed below.
  CloseRing(c->write_ring);
  CloseRing(c->read_ring);
  // The peer holds a descriptor of the same event, so setting it is how the peer learns of the
  // end. It must happen before Close; a failure is logged and the clean-up goes on.
  if (!c->closed.Set())
    KxLogErrorWithCodeEx(KxERR_COMMON_SYSCALL_FAILED, kCategory, "Couldn't  set close event when channel closed; %r",
                         errno);
  c->closed.Close();
  c->base_name.clear();
  c->server_name.clear();
  return 0;
}

KxERR KxLRPCQFree(LrpcqChannel* c) {
  if (c == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
  // Disconnect's lock guards are released when it returns, so the mutexes are free by the time the
  // channel holding them is deleted.
  KxERR e = KxLRPCQDisconnect(c);
  delete c;
  return e;
}

KxERR KxLRPCQCreateServer(const char* name, LrpcqServer** out) {
  if (name == nullptr || *name == '\0' || out == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
  auto* s = new (std::nothrow) LrpcqServer;
  if (s == nullptr) return KxERR_COMMON_NO_MEMORY;
  s->name = name;
  if (!s->mailslot.Open(name)) {
    // errno is logged before the delete, which might change it.
    KxLogErrorWithCodeEx(KxERR_COMMON_SYSCALL_FAILED, kCategory, "Cannot create mailslot '%s'; %r", name, errno);
    delete s;
    return KxERR_COMMON_SYSCALL_FAILED;
  }
  *out = s;
  return 0;
}

// Handles at most one request per call. A result of 0 does not prove that a channel was opened:
// refused, malformed or unmappable requests also return 0 and leave *out untouched, so the caller
// should set *out to null first.
KxERR KxLRPCQListen(LrpcqServer* s, LrpcqChannel** out, uint32_t timeout) {
  if (s == nullptr || out == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
  s->read_timeout = timeout;
  // One byte more than a request, so that a packet that is too long can show up as a wrong length
  // instead of passing for one of exactly 52 bytes.
  uint8_t message[kRequestBytes + 1];
  size_t length = 0;
  std::vector<int> fds;
  uint32_t uid = 0;
  auto result = s->mailslot.Receive(timeout, message, sizeof message, &length, &fds, &uid);
  if (result == platform::LocalListener::Result::Refused) {
    KxLogWarningEx(kCategory, "Connect request refused; peer uid %u", uid);
    return 0;
  }
  if (result != platform::LocalListener::Result::Message) return KxERR_LRPCQ_TIMEOUT;
  // Every received descriptor is closed unless a ring or event takes it over.
  struct Closer {
    std::vector<int>& fds;
    ~Closer() {
      for (int fd : fds)
        if (fd >= 0) close(fd);
    }
  } closer{fds};
  ConnectRequest request{};
  // The search for a zero byte covers the 40 name bytes. Without it, turning base_name into a
  // string further down could read past the field.
  if (length != kRequestBytes || std::memchr(message, 0, 40) == nullptr) {
    KxLogErrorWithCodeEx(KxERR_COMMON_INTERNAL_ERROR, kCategory, "Incorrect packet received; readed %d; ",
                         static_cast<int>(length));
    return 0;
  }
  std::memcpy(&request, message, sizeof request);
  if (request.version != kVersion) {
    KxLogWarningEx(kCategory, "Version mismatch");
    return 0;
  }
  const uint32_t client = request.flags & 3;
  // Each direction bit stands for one ring of three descriptors. With client 3 there are two
  // rings, so exactly 2 + 3 * 2 = 8 descriptors are required before any is used by index.
  const size_t rings = ((client & 1) ? 1 : 0) + ((client & 2) ? 1 : 0);
  if (client == 0 || fds.size() != 2 + 3 * rings || request.buffer_size < 1024) {
    errno = EBADF;
    KxLogWarningEx(kCategory, "Couldn't open client channel semaphore; %r", errno);
    return 0;
  }
  platform::IpcEvent opened;
  opened.Adopt(fds[1], true);
  // A slot set to -1 is one that Closer skips. Otherwise the descriptor would be closed twice, the
  // second time perhaps after its number had been reused.
  fds[1] = -1;
  auto* c = new (std::nothrow) LrpcqChannel;
  if (c == nullptr) return KxERR_COMMON_NO_MEMORY;
  KxERR e = 0;
  {
    // The guards end with this block, before the failure path below deletes the channel that
    // contains the mutexes.
    std::lock_guard<std::recursive_mutex> write_guard(c->write_lock);
    std::lock_guard<std::recursive_mutex> read_guard(c->read_lock);
    c->closed.Adopt(fds[0], true);
    fds[0] = -1;
    // The server writes where the client reads, and reads where it writes.
    c->flags = ((client & 2) ? KxLRPCQ_WRITE : 0) | ((client & 1) ? KxLRPCQ_READ : 0);
    // Slots 0 and 1 were the events. With both directions the client's write ring takes slots 2 to
    // 4 and its read ring 5 to 7.
    size_t next = 2;
    if (client & 1) {  // the client's "_WriteBuf": the server's read ring
      e = OpenRing(&fds[next], request.buffer_size, &c->closed, &c->read_ring);
      // The slots are cleared whether or not OpenRing succeeded, since it passes the descriptors
      // on to the ring either way.
      for (int i = 0; i < 3; ++i) fds[next + i] = -1;
      next += 3;
    }
    if (e == 0 && (client & 2)) {
      e = OpenRing(&fds[next], request.buffer_size, &c->closed, &c->write_ring);
      for (int i = 0; i < 3; ++i) fds[next + i] = -1;
    }
    if (e == 0) {
      c->base_name = request.base_name;
      c->server_name = s->name;
    }
  }
  if (e != 0) {
    KxLogErrorWithCodeEx(e, kCategory, "Couldn't open channel");
    c->write_ring.reset();
    c->read_ring.reset();
    delete c;
    return 0;
  }
  *out = c;
  // Signalled last, because the client may use the rings as soon as it wakes. *out is already set,
  // so the caller owns the channel even if this fails.
  if (!opened.Set()) return KxERR_COMMON_SYSCALL_FAILED;
  KxLogInfoEx(kCategory, "Server succesfully opened channel %s size %d", c->base_name.c_str(), request.buffer_size);
  return 0;
}

KxERR KxLRPCQGetServerName(LrpcqServer* s, char* buffer, uint32_t size) {
  if (s == nullptr || buffer == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
  if (s->name.empty()) return 24;  // COMMON:NOT_INITIALIZED
  // The size includes the terminator: a name of three letters needs 4 bytes. A smaller buffer is
  // left untouched.
  if (size < s->name.size() + 1) return KxERR_COMMON_BUFFER_TOO_SMALL;
  std::memcpy(buffer, s->name.c_str(), s->name.size() + 1);
  return 0;
}

// Ends the rendezvous point only. Channels that Listen has handed out stay with their callers, who
// free them one by one.
KxERR KxLRPCQFreeServer(LrpcqServer* s) {
  if (s == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
  s->mailslot.Close();
  s->name.clear();
  delete s;
  return 0;
}
