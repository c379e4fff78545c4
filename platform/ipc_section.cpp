/*
 * Creates or adopts a memory file and maps it shared; each failing step goes through Close, which
 * leaves the object empty and ready for another attempt.
 */
#include "platform/ipc_section.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

bool IpcSection::Create(size_t size) {
  Close();
  fd_ = memfd_create("kxsys-lrpcq", MFD_CLOEXEC);
  if (fd_ < 0) return false;
  if (ftruncate(fd_, static_cast<off_t>(size)) != 0) {
    // Kept aside because the calls inside Close may overwrite errno.
    int e = errno;
    Close();
    errno = e;
    return false;
  }
  // Has to be set before Map, which maps this many bytes, as Close later unmaps them.
  size_ = size;
  return Map();
}

bool IpcSection::Adopt(int fd, size_t size) {
  Close();
  fd_ = fd;
  struct stat st {};
  const bool stated = fstat(fd_, &st) == 0;
  // Touching mapped pages beyond the end of a shorter file would raise SIGBUS.
  if (!stated || !S_ISREG(st.st_mode) || static_cast<size_t>(st.st_size) != size) {
    const int e = stated ? EINVAL : errno;
    Close();
    errno = e;
    return false;
  }
  size_ = size;
  return Map();
}

bool IpcSection::Map() {
  void* p = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
  if (p == MAP_FAILED) {
    int e = errno;
    Close();
    errno = e;
    return false;
  }
  data_ = p;
  return true;
}

void IpcSection::Close() {
  if (data_ != nullptr) munmap(data_, size_);
  if (fd_ >= 0) close(fd_);
  data_ = nullptr;
  fd_ = -1;
  size_ = 0;
}

}  // namespace platform
