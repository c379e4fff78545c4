// Work that grows with the data (a list of every agreement) runs on the main
// thread in slices: one slice per turn, then the work queues itself again
// behind whatever came meanwhile, under its request's code, priority and
// source, as an entry whose payload is the work itself. So no other request
// waits more than one slice behind it, and every database statement still
// runs on the main thread, one at a time. The work of a connection that has
// closed is dropped unrun at its next turn (and with its entry wherever the
// queue drops one); the reply it would have sent is never made.
//
// Threads: the main thread builds, runs and destroys the work; the entry is
// released by whoever takes it out of the queue.
#pragma once

#include <cstdint>
#include <memory>

#include "common/payload/data.h"
#include "requests/frame/signal.h"

class CSlicedWork {
 public:
  virtual ~CSlicedWork() = default;
  // One slice: true while more remain.
  virtual bool Step() = 0;
};

// Rows a list reads per slice (a setting of the process; tests make it small).
int32_t ListSliceRows();
void SetListSliceRows(int32_t rows);

// Runs the first slice of the work of the request (code, source, cookie) and
// queues the rest.
void RunSliced(std::unique_ptr<CSlicedWork> work, const CSignalSource* source, uint32_t code, uint32_t cookie);
// When payload is the queued entry of sliced work: runs its next slice (or
// drops the work of a closed connection) and answers true; false for any
// other payload.
bool ResumeSliced(const CSignalSource* source, IData* payload);
