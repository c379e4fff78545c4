#include "requests/frame/outbox.h"

#include "requests/frame/net_module.h"

void COutbox::Add(ComposeResultPtr message) {
  if (message) messages_.push_back(std::move(message));
}

ResultCode COutbox::PostAll(ITAVNet* net) {
  std::vector<ComposeResultPtr> messages;
  messages.swap(messages_);
  if (messages.empty()) return S_OK;
  // A module that is switched off never sends: the messages stay queued
  // as their rows, for a later start.
  if (!IsNetWorking(net)) return E_NET_ERROR;
  ResultCode first = S_OK;
  for (const ComposeResultPtr& message : messages) {
    const ResultCode rc = net->PostCommand(message);
    if (Failed(rc) && Succeeded(first)) first = rc;
  }
  return first;
}
