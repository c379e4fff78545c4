// Tests only: the standard error stream of the process (descriptor 2) sent
// into a pipe while the object lives, for what a library or the log writes
// there itself. A pipe, so a file size limit that stands in for a full disk
// does not cut it. Read takes what came so far (at most what the pipe
// holds: keep what is written between two reads small). One thread at a
// time.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <string>

namespace tavtest {

class CapturedStderr {
 public:
  CapturedStderr() {
    saved_ = ::dup(2);
    if (::pipe2(pipe_, O_NONBLOCK) == 0) ::dup2(pipe_[1], 2);
  }
  ~CapturedStderr() {
    Restore();
    ::close(pipe_[0]);
  }
  CapturedStderr(const CapturedStderr&) = delete;
  CapturedStderr& operator=(const CapturedStderr&) = delete;

  std::string Read() {
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = ::read(pipe_[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
    return out;
  }
  // Descriptor 2 is the process's own again.
  void Restore() {
    if (saved_ < 0) return;
    ::dup2(saved_, 2);
    ::close(saved_);
    ::close(pipe_[1]);
    saved_ = -1;
  }

 private:
  int pipe_[2] = {-1, -1};
  int saved_ = -1;
};

}  // namespace tavtest
