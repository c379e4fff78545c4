/*
 * Takes and drops byte-range locks through one fcntl helper, and compares device and inode to tell
 * whether a path still leads to an open file.
 */
#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

namespace {

bool SetLock(int fd, short type, uint64_t offset, uint64_t length) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(offset);
  // By the rule of fcntl a length of 0 reaches to the end of the file, however far it grows.
  fl.l_len = static_cast<off_t>(length);
  fl.l_pid = 0;  // required for open-file-description locks
  for (;;) {
    if (fcntl(fd, F_OFD_SETLKW, &fl) == 0) return true;
    // A signal can break off the blocking wait; the same request is then made again.
    if (errno != EINTR) return false;
  }
}

}  // namespace

bool LockFileRange(int fd, FileLockMode mode, uint64_t offset, uint64_t length) {
  return SetLock(fd, mode == FileLockMode::Shared ? F_RDLCK : F_WRLCK, offset, length);
}

bool UnlockFileRange(int fd, uint64_t offset, uint64_t length) { return SetLock(fd, F_UNLCK, offset, length); }

bool DescriptorStillNamesPath(int fd, const char* path) {
  struct stat open_file {};
  struct stat named_file {};
  // A path that is gone or cannot be examined counts as no longer naming the file.
  if (fstat(fd, &open_file) != 0 || stat(path, &named_file) != 0) return false;
  return open_file.st_dev == named_file.st_dev && open_file.st_ino == named_file.st_ino;
}

}  // namespace platform
