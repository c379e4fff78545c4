// The local rendezvous point of a server, standing for the mailslots of the
// original platform: a named AF_UNIX sequenced-packet socket in a directory
// of the owner only (mode 0700; $KXSYS_LRPCQ_DIR, else $XDG_RUNTIME_DIR or
// /run, in a folder "kxsys-lrpcq"), to which a client sends one indivisible
// request message with the descriptors of its shared objects. Both sides
// check the peer's user with SO_PEERCRED: only the same user (or root) is
// accepted. A listener is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// The directory of the rendezvous sockets, created with mode 0700 when
// missing; empty (errno set) when it cannot be made or is not the owner's
// private directory.
std::string LocalRendezvousDir();

// True for a name usable as one path component: letters, digits, '.', '_'
// and '-', not starting with '.', at most 64 characters.
bool ValidRendezvousName(const std::string& name);

class LocalListener {
 public:
  LocalListener() = default;
  ~LocalListener() { Close(); }
  LocalListener(const LocalListener&) = delete;
  LocalListener& operator=(const LocalListener&) = delete;

  // Binds the name; a socket file left by a dead server is replaced, a live
  // server's name fails with EADDRINUSE. errno holds the reason of false.
  bool Open(const std::string& name);
  void Close();

  enum class Result { Message, Timeout, Refused, Failed };
  // Takes one request: the message bytes (cut to `capacity`; `length` is
  // the received length) and the descriptors sent with it, which the caller
  // then owns. Refused: a peer of another user (its descriptors are closed).
  Result Receive(uint32_t timeout_ms, void* buffer, size_t capacity, size_t* length, std::vector<int>* fds,
                 uint32_t* peer_uid);

 private:
  int fd_ = -1;
  std::string path_;
};

// Sends one request with descriptors to the named server. Returns 0, or the
// errno of the failure (ENOENT or ECONNREFUSED: no such server; EPERM: the
// server runs as another user). *sent receives the bytes sent.
int LocalSendRequest(const std::string& name, const void* data, size_t size, const std::vector<int>& fds, size_t* sent);

}  // namespace platform
