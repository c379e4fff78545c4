// One fuzz input through everything that reads what the service sends: the
// reply parser, then every typed read the exports make of a reply. Any
// input must end in a value, a refusal or an XmlRpcException, never a
// crash, a leak or undefined behaviour. Shared by the libFuzzer target and
// the seeded loop of the tests.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "velmix/rpc/xmlrpc_client.h"

namespace Quoryx {

inline void FuzzOneReply(const uint8_t* data, size_t size) {
  const std::string response(reinterpret_cast<const char*>(data), size);
  XmlRpcVariant result;
  bool fault = false;
  const char* reason = nullptr;
  if (!XmlRpcClient::parseReply(response, result, fault, reason)) return;
  try {
    result.writeXml();
    for (size_t i = 0; i < 4; ++i) {
      XmlRpcVariant copy = result;
      switch (i) {
        case 0:
          copy[i].asInt();
          break;
        case 1:
          copy[i].asText();
          break;
        case 2:
          copy[i].asBytes();
          break;
        default:
          copy[i].asTime();
          break;
      }
    }
  } catch (const XmlRpcException&) {
  }
}

}  // namespace Quoryx
