#include "platform/shared_memory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

namespace {
std::string ObjectName(const std::string& name) { return name.starts_with('/') ? name : "/" + name; }
}  // namespace

SharedMemory::~SharedMemory() { Close(); }

SharedMemory::Result SharedMemory::Map(int fd, size_t size) {
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  int err = errno;
  close(fd);
  if (p == MAP_FAILED) {
    errno = err;
    return Result::Failed;
  }
  data_ = p;
  size_ = size;
  return Result::Ok;
}

SharedMemory::Result SharedMemory::Create(const std::string& name, size_t size) {
  Close();
  std::string object = ObjectName(name);
  int fd = shm_open(object.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return errno == EEXIST ? Result::AlreadyExists : Result::Failed;
  // The mode is given explicitly again: the umask may have narrowed it, and
  // nothing must widen it.
  if (fchmod(fd, 0600) != 0 || ftruncate(fd, static_cast<off_t>(size)) != 0) {
    int err = errno;
    close(fd);
    shm_unlink(object.c_str());
    errno = err;
    return Result::Failed;
  }
  Result r = Map(fd, size);
  if (r != Result::Ok) {
    int err = errno;
    shm_unlink(object.c_str());
    errno = err;
    return r;
  }
  name_ = object;
  owner_ = true;
  return Result::Ok;
}

SharedMemory::Result SharedMemory::OpenExisting(const std::string& name, size_t size) {
  Close();
  std::string object = ObjectName(name);
  int fd = shm_open(object.c_str(), O_RDWR | O_CLOEXEC, 0);
  if (fd < 0) return Result::Failed;
  Result r = Map(fd, size);
  if (r == Result::Ok) name_ = object;
  return r;
}

void SharedMemory::Close() {
  if (data_ != nullptr) munmap(data_, size_);
  if (owner_ && !name_.empty()) shm_unlink(name_.c_str());
  data_ = nullptr;
  size_ = 0;
  name_.clear();
  owner_ = false;
}

}  // namespace platform
