// Shared memory between two processes, standing for the named file mappings
// of the original platform: an anonymous memory file (memfd) of a fixed size,
// mapped read-write, whose descriptor travels to the peer process instead of
// a name; nothing is left in the file system, so a killed process leaves no
// stale object. Owned by one holder; the mapping may be used from any thread.
#pragma once

#include <cstddef>

namespace platform {

class IpcSection {
 public:
  IpcSection() = default;
  ~IpcSection() { Close(); }
  IpcSection(const IpcSection&) = delete;
  IpcSection& operator=(const IpcSection&) = delete;

  // errno holds the reason of a false result.
  bool Create(size_t size);
  // Maps a descriptor received from the peer; the file must be exactly
  // `size` bytes (EINVAL otherwise). Takes over the descriptor either way.
  bool Adopt(int fd, size_t size);
  void Close();

  void* Data() const { return data_; }
  size_t Size() const { return size_; }
  int Fd() const { return fd_; }

 private:
  bool Map();

  int fd_ = -1;
  void* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace platform
