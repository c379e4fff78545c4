// Byte-range locks on an open file that exclude other processes and other
// open descriptions of the same file inside this process (open-file-
// description locks), in the manner of LockFileEx. A lock belongs to the
// descriptor it was taken on and ends when that descriptor is closed.
// Safe on any thread; one descriptor should be locked by one thread at a time.
#pragma once

#include <cstdint>

namespace platform {

enum class FileLockMode { Shared, Exclusive };

// Waits until the range [offset, offset + length) of the open descriptor fd
// is locked in the given mode. False (errno set) when the system refuses.
bool LockFileRange(int fd, FileLockMode mode, uint64_t offset, uint64_t length);

// Releases a range taken with LockFileRange.
bool UnlockFileRange(int fd, uint64_t offset, uint64_t length);

// True while the path still names the file open on fd (same device and
// inode): a file replaced by rename after it was opened is no longer it.
bool DescriptorStillNamesPath(int fd, const char* path);

}  // namespace platform
