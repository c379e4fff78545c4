// The frame of the requests that load what they answer (the one-record
// reads and the lists): receipt, the right, the load, the success reply.
// Used by the families' Execute; the request is the caller's.
// Threads: the main thread, as the request.
#pragma once

#include <exception>

#include "common/errors/exceptions.h"
#include "requests/frame/refusal.h"

// A failure thrown is answered with its code and FailureText (what was
// wrong with a refused filter); any other
// exception is answered with ReplyFailed when answer_any, else let through.
template <class Request>
void LoadAndReply(Request& request, const CLogHandle& log, bool answer_any) {
  request.LogReceived();
  const tav::db::FilterRefusalNote filter;
  try {
    request.CheckRights();
    request.Load();
    request.ReplyOk();
  } catch (const CTavException& e) {
    request.ReplyError(e.GetCode(), FailureText(e, filter, log));
  } catch (const std::exception& e) {
    if (!answer_any) throw;
    request.ReplyFailed(e.what());
  }
}
