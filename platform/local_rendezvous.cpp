/*
 * Passes one request per connection over a Unix socket whose file lies in a private directory.
 * Both Open and LocalSendRequest get the socket path from Address, which checks the name and the
 * directory first. The client connects, checks the server's user, sends one message with its
 * descriptors and closes. Receive accepts, checks the client's user, takes that message and closes
 * the connection, so no reply travels this way.
 */
#include "platform/local_rendezvous.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace platform {

namespace {

// Binds both sides: the sender refuses more descriptors with EINVAL, and the receiver sizes its
// control buffer for this many.
constexpr size_t kMaxFds = 16;

// The kernel records these credentials itself, so they do not depend on anything the peer sends.
// The uid is stored even when the answer is false, so a refused caller can still be reported.
bool PeerAllowed(int fd, uint32_t* uid) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  if (uid != nullptr) *uid = cred.uid;
  return cred.uid == geteuid() || cred.uid == 0;
}

bool Address(const std::string& name, sockaddr_un* a, std::string* path) {
  if (!ValidRendezvousName(name)) {
    errno = EINVAL;
    return false;
  }
  std::string dir = LocalRendezvousDir();
  if (dir.empty()) return false;
  *path = dir + "/" + name;
  // One byte has to stay for the terminator: with the 108-byte sun_path of Linux the longest path
  // is 107 characters.
  if (path->size() >= sizeof a->sun_path) {
    errno = ENAMETOOLONG;
    return false;
  }
  std::memset(a, 0, sizeof *a);
  a->sun_family = AF_UNIX;
  std::memcpy(a->sun_path, path->c_str(), path->size() + 1);
  return true;
}

int WaitReadable(int fd, uint32_t timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  for (;;) {
    // poll takes an int and reads a negative value as no limit, so 0xFFFFFFFF becomes 0x7FFFFFFF,
    // about 24.8 days.
    int n = poll(&p, 1, timeout_ms > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(timeout_ms));
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

}  // namespace

bool ValidRendezvousName(const std::string& name) {
  // With the leading dot refused here and the slash refused below, a name such as ".." cannot lead
  // out of the directory.
  if (name.empty() || name.size() > 64 || name[0] == '.') return false;
  for (char c : name)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-')) return false;
  return true;
}

std::string LocalRendezvousDir() {
  std::string dir;
  if (const char* own = std::getenv("KXSYS_LRPCQ_DIR"); own && *own) {
    dir = own;
  } else {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    dir = std::string(runtime && *runtime ? runtime : "/run") + "/kxsys-lrpcq";
    // /run is common to all users, so the uid keeps the folders apart: uid 1000 gets
    // /run/kxsys-lrpcq-1000.
    if (!(runtime && *runtime)) dir.append("-").append(std::to_string(geteuid()));
  }
  // An existing entry is accepted at this point because the lstat below judges whatever is there.
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return {};
  struct stat st {};
  if (lstat(dir.c_str(), &st) != 0) return {};
  // Only the owner's own private directory: no link, no other owner, no
  // access for group or others.
  if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
    errno = EACCES;
    return {};
  }
  return dir;
}

bool LocalListener::Open(const std::string& name) {
  Close();
  sockaddr_un a{};
  std::string path;
  if (!Address(name, &a, &path)) return false;
  fd_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return false;
  if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    if (errno != EADDRINUSE) {
      Close();
      return false;
    }
    // A socket file stays behind a killed server: replace it unless a
    // server still answers there.
    int probe = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    const bool live = probe >= 0 && connect(probe, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    if (probe >= 0) close(probe);
    struct stat st {};
    // The order matters: unlink is reached only when no server answered and the path is a socket,
    // and the second bind only after the unlink worked.
    if (live || lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || unlink(path.c_str()) != 0 ||
        bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      Close();
      errno = EADDRINUSE;
      return false;
    }
  }
  if (listen(fd_, 64) != 0) {
    int e = errno;
    // Removed by hand, since path_ is still empty and Close would leave the file behind.
    unlink(path.c_str());
    Close();
    errno = e;
    return false;
  }
  // Set only after everything succeeded. Close unlinks path_, so an Open that fails on a live
  // server's name leaves that server's socket file in place.
  path_ = path;
  return true;
}

void LocalListener::Close() {
  if (fd_ >= 0) close(fd_);
  if (!path_.empty()) unlink(path_.c_str());
  fd_ = -1;
  path_.clear();
}

LocalListener::Result LocalListener::Receive(uint32_t timeout_ms, void* buffer, size_t capacity, size_t* length,
                                             std::vector<int>* fds, uint32_t* peer_uid) {
  // Cleared before anything can fail, so a result other than Message hands over no descriptors.
  fds->clear();
  const int ready = WaitReadable(fd_, timeout_ms);
  if (ready == 0) return Result::Timeout;
  if (ready < 0) return Result::Failed;
  int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (c < 0) return errno == EAGAIN ? Result::Timeout : Result::Failed;
  if (!PeerAllowed(c, peer_uid)) {
    close(c);
    return Result::Refused;
  }
  // The request follows its connection at once; a client that sends nothing
  // within the listener's time-out is dropped.
  if (WaitReadable(c, timeout_ms) <= 0) {
    close(c);
    return Result::Timeout;
  }
  iovec iov{buffer, capacity};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxFds)];
  msghdr m{};
  m.msg_iov = &iov;
  m.msg_iovlen = 1;
  m.msg_control = control;
  m.msg_controllen = sizeof control;
  // Received descriptors get close-on-exec at once, leaving no gap in which another thread's exec
  // could inherit them. A client that closes without sending gives n = 0, reported as a Message of
  // length 0.
  ssize_t n = recvmsg(c, &m, MSG_CMSG_CLOEXEC | MSG_DONTWAIT);
  const int e = errno;
  close(c);
  if (n < 0) {
    errno = e;
    return Result::Failed;
  }
  for (cmsghdr* h = CMSG_FIRSTHDR(&m); h != nullptr; h = CMSG_NXTHDR(&m, h)) {
    if (h->cmsg_level != SOL_SOCKET || h->cmsg_type != SCM_RIGHTS) continue;
    // cmsg_len includes the header: on a 64-bit system 28 bytes less 16 leave 12, or three
    // descriptors.
    const size_t count = (h->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (size_t i = 0; i < count; ++i) {
      int fd;
      std::memcpy(&fd, CMSG_DATA(h) + i * sizeof(int), sizeof fd);
      fds->push_back(fd);
    }
  }
  *length = static_cast<size_t>(n) + ((m.msg_flags & MSG_TRUNC) ? 1 : 0);
  // A length above capacity tells the caller that the message was cut: 600 bytes sent into a
  // buffer of 512 report 513.
  return Result::Message;
}

int LocalSendRequest(const std::string& name, const void* data, size_t size, const std::vector<int>& fds,
                     size_t* sent) {
  *sent = 0;
  sockaddr_un a{};
  std::string path;
  if (fds.size() > kMaxFds) return EINVAL;
  if (!Address(name, &a, &path)) return errno;
  int s = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (s < 0) return errno;
  if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    int e = errno;
    close(s);
    return e;
  }
  // Checked before sending, so neither the data nor the descriptors reach another user's process.
  if (!PeerAllowed(s, nullptr)) {
    close(s);
    return EPERM;
  }
  iovec iov{const_cast<void*>(data), size};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxFds)] = {};
  msghdr m{};
  m.msg_iov = &iov;
  m.msg_iovlen = 1;
  if (!fds.empty()) {
    m.msg_control = control;
    // The buffer length counts the trailing padding, cmsg_len does not: three descriptors on a
    // 64-bit system give 32 and 28.
    m.msg_controllen = CMSG_SPACE(sizeof(int) * fds.size());
    cmsghdr* h = CMSG_FIRSTHDR(&m);
    h->cmsg_level = SOL_SOCKET;
    h->cmsg_type = SCM_RIGHTS;
    h->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
    std::memcpy(CMSG_DATA(h), fds.data(), sizeof(int) * fds.size());
  }
  // If the server has closed the connection, this yields EPIPE instead of a SIGPIPE that would end
  // the process.
  ssize_t n = sendmsg(s, &m, MSG_NOSIGNAL);
  int e = n < 0 ? errno : 0;
  // The kernel keeps the queued message and its descriptors for the receiver, so closing now loses
  // nothing. A result of 0 means queued, not yet handled.
  close(s);
  if (n >= 0) *sent = static_cast<size_t>(n);
  return e;
}

}  // namespace platform
