/*
 * Builds a stop event from a FIFO, using file locks to decide who may remove it. Each server holds
 * a shared lock on the FIFO while it runs, and Close removes the file only if it can turn that
 * into an exclusive one. The constructor therefore checks after locking that the path still leads
 * to the file it opened. Wait polls the FIFO together with a private pipe, which Interrupt writes
 * to.
 */
#include "platform/named_event.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace platform {

namespace {

constexpr size_t kMaxName = 200;

std::string Reason(const std::string& what) { return what + ": " + std::strerror(errno); }

// A slash would lead to another directory, and an embedded NUL would cut the path short, so that
// different names met in one file.
bool UsableName(const std::string& name) {
  return !name.empty() && name.size() <= kMaxName && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

// The descriptor refers to a FIFO of the own user that nobody else may open.
bool OwnFifo(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

// The path still names the FIFO open on fd (not removed or replaced by a
// server that ended meanwhile).
bool SameFile(int fd, const std::string& path) {
  struct stat a {}, b {};
  return ::fstat(fd, &a) == 0 && ::lstat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

std::string NamedEvent::PathOf(const std::string& name) { return "/dev/shm/tav-event." + name; }

NamedEvent::NamedEvent(const std::string& name) : name_(name), path_(PathOf(name)) {
  if (!UsableName(name)) throw std::runtime_error("unusable stop event name '" + name + "'");
  for (int attempt = 0; read_fd_ < 0; ++attempt) {
    if (::mkfifo(path_.c_str(), 0600) != 0 && errno != EEXIST) throw std::runtime_error(Reason("mkfifo " + path_));
    // Without O_NONBLOCK, opening for reading would block until a writer came.
    const int fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      // A server that was ending removed the file between mkfifo and open, so the loop makes it
      // again; the eleventh pass gives up.
      if (errno == ENOENT && attempt < 10) continue;
      throw std::runtime_error(Reason("open " + path_));
    }
    if (!OwnFifo(fd)) {
      ::close(fd);
      throw std::runtime_error(path_ + " is not a FIFO of this user of mode 0600");
    }
    // Shared while we run; the last server to end removes the file.
    ::flock(fd, LOCK_SH);
    // The lock may have been granted only after an ending server unlinked the file. Staying on
    // that FIFO would leave this server where no set by name can reach it.
    if (!SameFile(fd, path_)) {
      ::close(fd);
      continue;
    }
    read_fd_ = fd;
  }
  const std::string self = "/proc/self/fd/" + std::to_string(read_fd_);
  // Going through the descriptor opens the very FIFO already held, whatever the path names by now.
  // A non-blocking open for writing needs a reader, which read_fd_ is.
  keep_fd_ = ::open(self.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (keep_fd_ < 0 || ::pipe2(wake_, O_NONBLOCK | O_CLOEXEC) != 0) {
    const std::string reason = Reason("open " + path_);
    // The destructor does not run for an object whose constructor throws, so the descriptors are
    // released here, after the reason was taken from errno.
    Close();
    throw std::runtime_error(reason);
  }
}

NamedEvent::~NamedEvent() { Close(); }

void NamedEvent::Close() {
  // The exclusive lock is granted only when no other server holds its shared one. It lasts until
  // read_fd_ is closed below, so a server joining meanwhile gets its lock after the unlink and
  // notices the removal.
  if (read_fd_ >= 0 && ::flock(read_fd_, LOCK_EX | LOCK_NB) == 0 && SameFile(read_fd_, path_))
    ::unlink(path_.c_str());
  for (int* fd : {&keep_fd_, &read_fd_, &wake_[0], &wake_[1]}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

bool NamedEvent::SetExisting(const std::string& name, std::string* error) {
  const std::string path = PathOf(name);
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  if (!UsableName(name)) return fail("unusable stop event name '" + name + "'");
  // With O_NONBLOCK, opening a FIFO that has no reader fails with ENXIO, which shows that no
  // server runs even if the file was left behind.
  const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENXIO) return fail("no server started with -E" + name + " runs");
    return fail(Reason("open " + path));
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) {
    ::close(fd);
    return fail(path + " is not a stop event");
  }
  const ssize_t n = ::write(fd, "s", 1);
  const int written_errno = errno;
  ::close(fd);
  // A full FIFO holds sets nobody has taken yet: the event is set already.
  if (n == 1 || written_errno == EAGAIN) return true;
  // The last reader went away between the open and the write.
  if (written_errno == EPIPE) return fail("no server started with -E" + name + " runs");
  errno = written_errno;
  return fail(Reason("write " + path));
}

bool NamedEvent::Wait() {
  for (;;) {
    pollfd fds[2] = {{wake_[0], POLLIN, 0}, {read_fd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // Looked at first, so an interrupt wins over a set that is pending too. The byte is not read,
    // so later calls return false as well.
    if (fds[0].revents != 0) return false;
    char c;
    // Another server of the name may have taken the byte first.
    if (fds[1].revents != 0 && ::read(read_fd_, &c, 1) == 1) return true;
  }
}

void NamedEvent::Interrupt() {
  // The pipe keeps the byte, so a call made before Wait still counts. A write that fails because
  // the pipe is full can be ignored, as the pipe is readable already.
  const char c = 'w';
  (void)!::write(wake_[1], &c, 1);
}

}  // namespace platform
