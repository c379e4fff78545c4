// The path from the scheme reader to the schema repository over the message
// queue: name resolution and the request/reply exchange. The queue client
// installs its implementation; until one is installed a repository request
// fails with 16 "COMMON:NOT_SUPPORTED". Set once before use; the calls run
// on the caller's thread (the asynchronous reply on the transport's).
#pragma once

#include <cstdint>

#include "kxsys/kx_msg.h"
#include "kxsys/kx_scheme.h"

namespace kxsys::scheme {

using ReplyHandler = void (*)(KxERR result, KxMsgHandle reply, void* context);

class SchemeRepositoryTransport {
 public:
  virtual KxERR Resolve(void* connection, const char* service, char* address, uint32_t size) = 0;
  // The reply becomes the caller's.
  virtual KxERR Send(void* connection, KxMsgHandle request, KxMsgHandle* reply, uint32_t wait) = 0;
  // The request stays the caller's; the handler gets the reply lent for the call.
  virtual KxERR AsyncSend(void* connection, KxMsgHandle request, uint32_t wait, ReplyHandler handler,
                          void* context) = 0;

 protected:
  ~SchemeRepositoryTransport() = default;
};

// Installs the transport (the message queue's, at load); gives the previous one.
KX_INTERNAL SchemeRepositoryTransport* SetSchemeRepositoryTransport(SchemeRepositoryTransport* transport);
// The scheme a repository reply carries (or the failure it reports).
KX_INTERNAL KxERR CheckRepositoryReply(KxMsgHandle reply, KxDBScheme** out);

}  // namespace kxsys::scheme
