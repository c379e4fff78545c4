// The outbox of one request: the messages to the centre that the request
// decided inside its transaction. Each message's row is written in the
// transaction (the composer journals it; the message is marked saved), the
// outbox only holds the message; after the commit the request posts the
// held messages to the network module, after a rollback it discards them,
// so a transaction that does not commit sends nothing and a committed one
// leaves rows that a restart sends again if the post did not happen.
//
// Threads: the main thread; one outbox per request.
#pragma once

#include <vector>

#include "common/errors/result_codes.h"
#include "net/tav_net.h"

class COutbox {
 public:
  // Holds a message whose row the open transaction has written.
  void Add(ComposeResultPtr message);
  // After the commit: hands every held message to the module in order and
  // empties the outbox. Without a module, or with one switched off by the
  // configuration, nothing is sent and the result is E_NET_ERROR;
  // otherwise the first failure of the module, or 0.
  [[nodiscard]] ResultCode PostAll(ITAVNet* net);
  // After a rollback: forgets every held message.
  void Discard() { messages_.clear(); }
  bool Empty() const { return messages_.empty(); }

 private:
  std::vector<ComposeResultPtr> messages_;
};
