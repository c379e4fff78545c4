// Mail-server URLs, collection of incoming messages and confirmations.
#include "velmix/api/export_support.h"

using namespace Quoryx;

namespace {
constexpr const char* kInvalidUrl = "Invalid VelmixURL pointer";

int ConfirmReply(VelmixDLLContext* ctx, const char* method, const XmlRpcVariant& params) {
  XmlRpcVariant reply;
  if (!CallService(ctx, method, params, reply, FailureOf(method))) return 3;
  const int32_t found = IntAt(reply, 0);
  if (RecordLastError(TextAt(reply, 1), ctx) != 0) return 2;
  if (found == 0) return RecordLastError("Can't find message id in database", ctx);
  return 0;
}
}  // namespace

VELMIX_API int InitVelmixURL(VelmixURL* url, VelmixDLLContext* ctx, const char* urlText, const char* paramText) {
  VELMIX_EXPORT_FRAME("InitVelmixURL");
  if (!url) return RecordInvalid(kInvalidUrl, ctx, 1);
  if (!ctx) return RecordInvalid(kInvalidContext, nullptr, 1);
  return Construct(url, ctx, "VelmixURLCtor", Params(ctx, urlText, paramText), "RPC call VelmixURLCtor failed");
}

VELMIX_API int InitVelmixURLByHandle(VelmixURL* url, VelmixDLLContext* ctx, int handle) {
  VELMIX_EXPORT_FRAME("InitVelmixURLByHandle");
  return ByHandle(url, ctx, handle, kInvalidUrl);
}

VELMIX_API int FreeVelmixURL(VelmixURL* url) {
  VELMIX_EXPORT_FRAME("FreeVelmixURL");
  if (!Usable(url)) return RecordInvalid(kInvalidUrl, nullptr, 1);
  return Destroy(url, "VelmixURLDtor");
}

VELMIX_API int GetVelmixURLProperty(const VelmixURL* url, const char* name, char** value) {
  VELMIX_EXPORT_FRAME("GetVelmixURLProperty");
  if (value) *value = nullptr;
  if (!Usable(url) || !value) return RecordInvalid("Invalid VelmixURL or return value pointer", nullptr, 1);
  VelmixDLLContext* ctx = url->context;
  return ReadText(ctx, "VelmixURLGet", Params(ctx, url->handle, name), value, "RPC call VelmixURLGet failed");
}

VELMIX_API int GetVelmixURLHandle(const VelmixURL* url) {
  VELMIX_EXPORT_FRAME("GetVelmixURLHandle");
  return HandleOf(url, kInvalidUrl);
}

VELMIX_API int VelmixURLSetWriteStream(VelmixURL* url, VelmixStream_s* stream) {
  VELMIX_EXPORT_FRAME("VelmixURLSetWriteStream");
  if (!Usable(url) || !stream) return RecordInvalid("Invalid VelmixURL or VelmixStream pointer", nullptr, 1);
  VelmixDLLContext* ctx = url->context;
  return BareCall(ctx, "VelmixURLSetWriteStream", Params(ctx, url->handle, stream->handle),
                  "RPC call VelmixURLSetWriteStream failed");
}

VELMIX_API int VelmixURLSetReadStream(VelmixURL* url, VelmixStream_s* stream) {
  VELMIX_EXPORT_FRAME("VelmixURLSetReadStream");
  if (!Usable(url) || !stream) return RecordInvalid("Invalid VelmixURL or VelmixStream pointer", nullptr, 1);
  VelmixDLLContext* ctx = url->context;
  return BareCall(ctx, "VelmixURLSetReadStream", Params(ctx, url->handle, stream->handle),
                  "RPC call VelmixURLSetReadStream failed");
}

VELMIX_API int VelmixURLPerform(VelmixURL* url) {
  VELMIX_EXPORT_FRAME("VelmixURLPerform");
  if (!Usable(url)) return RecordInvalid(kInvalidUrl, nullptr, 1);
  VelmixDLLContext* ctx = url->context;
  return BareCall(ctx, "VelmixURLPerform", Params(ctx, url->handle), "RPC call VelmixURLPerform failed");
}

VELMIX_API int VelmixCollect(VelmixURL* url, const char* filter, unsigned int* count, VelmixMessage_s** messages) {
  VELMIX_EXPORT_FRAME("VelmixCollect");
  if (!Usable(url) || !count || !messages) return RecordInvalid("Invalid input pointers", nullptr, 1);
  *messages = nullptr;
  VelmixDLLContext* ctx = url->context;
  if (!FitsInt(*count)) return RecordInvalid(kValueOutOfRange, ctx, 1);
  XmlRpcVariant reply;
  if (!CallService(ctx, "VelmixCollect", Params(ctx, url->handle, static_cast<int32_t>(*count), filter), reply,
                   "RPC call VelmixCollect failed"))
    return 3;
  if (!ctx->allocate) return RecordInvalid("Invalid callback function pointer", ctx, 4);
  if (RecordLastError(TextAt(reply, 0), ctx) != 0) return 2;
  const int32_t n = IntAt(reply, 1);
  // The count comes from the service: it must match the handles that came
  // with it and the array must fit the allocate function's size.
  const uint64_t bytes = static_cast<uint64_t>(n < 0 ? 0 : n) * sizeof(VelmixMessage_s);
  if (n < 0 || static_cast<size_t>(n) > reply.size() - 2 || bytes > UINT_MAX)
    return RecordInvalid("Invalid message count in the service's reply", ctx, 2);
  *count = static_cast<unsigned int>(n);
  auto* array = static_cast<VelmixMessage_s*>(ctx->allocate(static_cast<unsigned int>(bytes)));
  if (!array) {
    *count = 0;
    return RecordInvalid("Can't allocate memory", ctx, 4);
  }
  *messages = array;
  for (int32_t i = 0; i < n; ++i) {
    array[i].handle = IntAt(reply, static_cast<size_t>(i) + 2);
    array[i].context = ctx;
  }
  return 0;
}

VELMIX_API int Confirm(VelmixURL* receiveUrl, VelmixMessage_s* message, int code, const char* text,
                       VelmixURL* sendUrl) {
  VELMIX_EXPORT_FRAME("Confirm");
  if (!message || !Usable(receiveUrl) || !sendUrl)
    return RecordInvalid("Invalid VelmixMessage or VelmixURL pointers", nullptr, 1);
  VelmixDLLContext* ctx = receiveUrl->context;
  return ConfirmReply(ctx, "Confirm", Params(ctx, receiveUrl->handle, message->handle, code, text, sendUrl->handle));
}

VELMIX_API int ConfirmMessage(VelmixURL* receiveUrl, const char* messageId, int code, const char* text,
                              VelmixURL* sendUrl) {
  VELMIX_EXPORT_FRAME("ConfirmMessage");
  if (!messageId || !Usable(receiveUrl) || !sendUrl)
    return RecordInvalid("Invalid MessageId or VelmixURL pointers", nullptr, 1);
  VelmixDLLContext* ctx = receiveUrl->context;
  return ConfirmReply(ctx, "ConfirmMessage", Params(ctx, receiveUrl->handle, messageId, code, text, sendUrl->handle));
}
