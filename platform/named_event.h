// The named stop event: an event that another process of the same user
// (the stop command, an installer) sets to ask a server to stop. It is a
// FIFO "/dev/shm/tav-event.NAME" of mode 0600 owned by the server's user;
// each server started with the name holds it open for reading and a set is
// one byte written into it, which one waiting server takes. A set finds out
// whether a server of that name runs at all (the FIFO has a reader) and
// fails when none does; what a FIFO holds goes with its last reader, so no
// set stays pending for a later server of the name. The last server of the
// name to end removes the file.
//
// The waiting server wakes its own wait with Interrupt, which touches
// nothing outside the process: another server of the same name never sees
// it. Wait runs on one thread; Interrupt from any thread.
#pragma once

#include <memory>
#include <string>

namespace platform {

class NamedEvent {
 public:
  // Makes the event of this name for the own user, or joins the one that
  // another server of the name holds. Throws std::runtime_error (the reason
  // in its text) when the name is unusable or the FIFO belongs to another
  // user or is open to others.
  explicit NamedEvent(const std::string& name);
  ~NamedEvent();
  NamedEvent(const NamedEvent&) = delete;
  NamedEvent& operator=(const NamedEvent&) = delete;

  // Sets the event of a server waiting on the name. False, with the reason
  // in *error, when no server of that name runs or it cannot be reached.
  static bool SetExisting(const std::string& name, std::string* error);
  // The file behind the name.
  static std::string PathOf(const std::string& name);

  // Blocks until another process sets the event (true) or Interrupt was
  // called (false).
  bool Wait();
  // Wakes Wait (now or at its next call) with false.
  void Interrupt();
  const std::string& Name() const { return name_; }

 private:
  void Close();

  std::string name_;
  std::string path_;
  int read_fd_ = -1;
  int keep_fd_ = -1;  // a writer of our own: the FIFO never reports hang-up
  int wake_[2] = {-1, -1};
};

}  // namespace platform
