// Helpers shared by the exported functions: parameter arrays headed by the
// context id, the call with its failure message, reading reply elements and
// handing texts to the caller through the context's allocate function.
// Reading an element of another XML-RPC kind than expected throws the
// value's type error out of the export, as the callers expect.
#pragma once

#include <stdint.h>
#include <string.h>

#include <climits>
#include <string>

#include "velmix/api/context.h"
#include "velmix/rpc/xmlrpc_value.h"

namespace Quoryx {

// The failure text of an export called without a context it knows.
inline constexpr const char* kInvalidContext = "Invalid context pointer";

inline int RecordInvalid(const char* text, VelmixDLLContext* ctx, int result) {
  RecordLastError(text, ctx);
  return result;
}

inline XmlRpcVariant ToVariant(const char* text) { return XmlRpcVariant(text ? text : ""); }
inline XmlRpcVariant ToVariant(int32_t value) { return XmlRpcVariant(value); }
inline XmlRpcVariant ToVariant(XmlRpcVariant value) { return value; }

// [context id, args...]
template <class... A>
XmlRpcVariant Params(const VelmixDLLContext* ctx, A&&... args) {
  XmlRpcVariant p;
  p.push(XmlRpcVariant(ctx->contextId));
  (p.push(ToVariant(std::forward<A>(args))), ...);
  return p;
}

// An unsigned value of the interface travels as an XML-RPC integer: only
// values that fit one are sent.
inline bool FitsInt(unsigned int value) { return value <= static_cast<unsigned int>(INT32_MAX); }
inline constexpr const char* kValueOutOfRange = "Value out of range for the service";

// The call; on failure the message is recorded with the context.
inline bool CallService(VelmixDLLContext* ctx, const char* method, const XmlRpcVariant& params, XmlRpcVariant& reply,
                        const std::string& failure) {
  if (ctx->Call(method, params, reply)) return true;
  RecordLastError(failure, ctx);
  return false;
}

inline std::string FailureOf(const char* method) { return std::string("RPC call ") + method + " failed"; }

// Copies a text for the caller: nothing for an empty one (unless asked),
// 4 when there is no allocate function or it gives no memory.
inline int CopyOut(VelmixDLLContext* ctx, const std::string& value, char** out, bool evenEmpty = false) {
  if (value.empty() && !evenEmpty) return 0;
  if (!ctx->allocate) return RecordInvalid("Invalid callback function pointer", ctx, 4);
  if (value.size() >= UINT_MAX) return RecordInvalid("Can't allocate memory", ctx, 4);
  char* p = static_cast<char*>(ctx->allocate(static_cast<unsigned int>(value.size() + 1)));
  if (!p) return RecordInvalid("Can't allocate memory", ctx, 4);
  memcpy(p, value.c_str(), value.size() + 1);
  *out = p;
  return 0;
}

// Reply elements; a missing element reads as its kind's default.
inline int32_t IntAt(XmlRpcVariant& reply, size_t i) { return reply[i].asInt(); }
inline std::string TextAt(XmlRpcVariant& reply, size_t i) { return reply[i].asText(); }
inline std::string BareText(XmlRpcVariant& reply) { return reply.asText(); }

}  // namespace Quoryx

namespace Quoryx {

// A handle record that can reach its service: given and made through a context.
template <class R>
bool Usable(const R* record) {
  return record && record->context;
}

// Constructor pattern: the record is written from element 0 whenever the
// call succeeded, the result comes from the error text in element 1.
template <class R>
int Construct(R* record, VelmixDLLContext* ctx, const char* method, const XmlRpcVariant& params,
              const std::string& failure) {
  XmlRpcVariant reply;
  if (!CallService(ctx, method, params, reply, failure)) return 3;
  record->handle = IntAt(reply, 0);
  record->context = ctx;
  return RecordLastError(TextAt(reply, 1), ctx);
}

// Destructor pattern: [context id, handle], a bare error text back.
template <class R>
int Destroy(R* record, const char* method) {
  VelmixDLLContext* ctx = record->context;
  XmlRpcVariant reply;
  if (!CallService(ctx, method, Params(ctx, record->handle), reply, FailureOf(method))) return 3;
  return RecordLastError(BareText(reply), ctx);
}

// Property pattern: [value, error] back; the value handed over on success.
inline int ReadText(VelmixDLLContext* ctx, const char* method, const XmlRpcVariant& params, char** out,
                    const std::string& failure) {
  XmlRpcVariant reply;
  if (!CallService(ctx, method, params, reply, failure)) return 3;
  const std::string value = TextAt(reply, 0);
  if (RecordLastError(TextAt(reply, 1), ctx) != 0) return 2;
  return CopyOut(ctx, value, out);
}

// A call whose whole reply is the error text.
inline int BareCall(VelmixDLLContext* ctx, const char* method, const XmlRpcVariant& params,
                    const std::string& failure) {
  XmlRpcVariant reply;
  if (!CallService(ctx, method, params, reply, failure)) return 3;
  return RecordLastError(BareText(reply), ctx);
}

// A call whose reply is [error].
inline int ErrorCall(VelmixDLLContext* ctx, const char* method, const XmlRpcVariant& params,
                     const std::string& failure) {
  XmlRpcVariant reply;
  if (!CallService(ctx, method, params, reply, failure)) return 3;
  return RecordLastError(TextAt(reply, 0), ctx);
}

// Count pattern: [count, error]; the count is the result either way, 0 on
// a failed call.
inline unsigned int CountCall(VelmixDLLContext* ctx, const char* method, const XmlRpcVariant& params,
                              const std::string& failure) {
  XmlRpcVariant reply;
  if (!CallService(ctx, method, params, reply, failure)) return 0;
  const unsigned int count = static_cast<unsigned int>(IntAt(reply, 0));
  RecordLastError(TextAt(reply, 1), ctx);
  return count;
}

// By-handle pattern: fill the record, no call.
template <class R>
int ByHandle(R* record, VelmixDLLContext* ctx, int handle, const char* invalid) {
  if (!record) return RecordInvalid(invalid, ctx, 1);
  record->handle = handle;
  record->context = ctx;
  return 0;
}

template <class R>
int HandleOf(const R* record, const char* invalid) {
  if (!record) return RecordInvalid(invalid, nullptr, 0);
  return record->handle;
}

}  // namespace Quoryx
