// A named shared-memory object (POSIX shm) mapped read-write, standing for
// the named file mappings of the original platform. The object is created
// for the owner only (mode 0600); creating a name that already exists fails,
// so a stale or foreign object is never adopted. Owned by one holder; the
// mapping may be read and written from any thread and any process that
// opens the same name.
#pragma once

#include <cstddef>
#include <string>

namespace platform {

class SharedMemory {
 public:
  enum class Result { Ok, AlreadyExists, Failed };

  SharedMemory() = default;
  ~SharedMemory();
  SharedMemory(const SharedMemory&) = delete;
  SharedMemory& operator=(const SharedMemory&) = delete;

  // Creates a new object of `size` bytes under `name` (a leading '/' is
  // added) and maps it. errno holds the system error on failure.
  Result Create(const std::string& name, size_t size);
  // Maps an existing object (tools and tests that look at a running process).
  Result OpenExisting(const std::string& name, size_t size);
  // Unmaps, and removes the name when this holder created it.
  void Close();

  void* Data() const { return data_; }
  size_t Size() const { return size_; }
  const std::string& Name() const { return name_; }

 private:
  Result Map(int fd, size_t size);

  void* data_ = nullptr;
  size_t size_ = 0;
  std::string name_;
  bool owner_ = false;
};

}  // namespace platform
