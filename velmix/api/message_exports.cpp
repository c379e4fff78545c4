// Mail messages of the service: making them, headers, date and sender,
// attachments and their signatures, posting and delivery status.
#include <time.h>

#include "velmix/api/export_support.h"

using namespace Quoryx;

namespace {
constexpr const char* kInvalidMessage = "Invalid VelmixMessage pointer";
constexpr const char* kInvalidOutput = "Invalid VelmixMessage or return value pointer";
constexpr const char* kInvalidMessageStreams = "Invalid VelmixMessage or VelmixStream pointers";
constexpr const char* kInvalidInt = "Invalid VelmixMessage or int pointers";
}  // namespace

VELMIX_API int InitVelmixMessage(VelmixMessage_s* message, VelmixDLLContext* ctx, VelmixAddress_s* recipient,
                                 const char* text) {
  VELMIX_EXPORT_FRAME("InitVelmixMessage");
  if (!message || !recipient) return RecordInvalid("Invalid VelmixMessage or VelmixAddress pointers", ctx, 1);
  if (!ctx) return RecordInvalid(kInvalidContext, nullptr, 1);
  return Construct(message, ctx, "VelmixMessageCtor", Params(ctx, recipient->handle, text),
                   "RPC call VelmixMessageCtor failed");
}

VELMIX_API int InitVelmixMessage2Folder(VelmixMessage_s* message, VelmixDLLContext* ctx, EDIFolder_s* folder,
                                        const char* text) {
  VELMIX_EXPORT_FRAME("InitVelmixMessage2Folder");
  if (!message || !folder) return RecordInvalid("Invalid VelmixMessage or EDIFolder pointers", ctx, 1);
  if (!ctx) return RecordInvalid(kInvalidContext, nullptr, 1);
  return Construct(message, ctx, "VelmixMessage2FolderCtor", Params(ctx, folder->handle, text),
                   "RPC call VelmixMessage2FolderCtor failed");
}

VELMIX_API int InitVelmixMessageFromStream(VelmixMessage_s* message, VelmixDLLContext* ctx, VelmixStream_s* stream,
                                           const char* text) {
  VELMIX_EXPORT_FRAME("InitVelmixMessageFromStream");
  if (!message || !stream) return RecordInvalid("Invalid VelmixMessage or VelmixStream pointers", ctx, 1);
  if (!ctx) return RecordInvalid(kInvalidContext, nullptr, 1);
  return Construct(message, ctx, "VelmixMessageFromStreamCtor", Params(ctx, stream->handle, text),
                   "RPC call VelmixMessageFromStreamCtor failed");
}

VELMIX_API int InitVelmixMessageByHandle(VelmixMessage_s* message, VelmixDLLContext* ctx, int handle) {
  VELMIX_EXPORT_FRAME("InitVelmixMessageByHandle");
  return ByHandle(message, ctx, handle, kInvalidMessage);
}

VELMIX_API int FreeVelmixMessage(VelmixMessage_s* message) {
  VELMIX_EXPORT_FRAME("FreeVelmixMessage");
  if (!Usable(message)) return RecordInvalid(kInvalidMessage, nullptr, 1);
  return Destroy(message, "VelmixMessageDtor");
}

VELMIX_API int GetVelmixMessageProperty(const VelmixMessage_s* message, const char* name, char** value) {
  VELMIX_EXPORT_FRAME("GetVelmixMessageProperty");
  if (value) *value = nullptr;
  if (!Usable(message) || !value) return RecordInvalid(kInvalidOutput, nullptr, 1);
  VelmixDLLContext* ctx = message->context;
  return ReadText(ctx, "VelmixMessageGet", Params(ctx, message->handle, name), value,
                  "RPC call VelmixMessageGet failed");
}

VELMIX_API int GetVelmixMessageHandle(const VelmixMessage_s* message) {
  VELMIX_EXPORT_FRAME("GetVelmixMessageHandle");
  return HandleOf(message, kInvalidMessage);
}

VELMIX_API int GetVelmixMessageCustomHeader(const VelmixMessage_s* message, const char* name, char** value) {
  VELMIX_EXPORT_FRAME("GetVelmixMessageCustomHeader");
  if (value) *value = nullptr;
  if (!Usable(message) || !value) return RecordInvalid(kInvalidOutput, nullptr, 1);
  VelmixDLLContext* ctx = message->context;
  return ReadText(ctx, "GetVelmixMessageCustomHeader", Params(ctx, message->handle, name), value,
                  "RPC call GetVelmixMessageCustomHeader failed");
}

VELMIX_API int SetVelmixMessageCustomHeader(VelmixMessage_s* message, const char* name, const char* value) {
  VELMIX_EXPORT_FRAME("SetVelmixMessageCustomHeader");
  if (!Usable(message) || !value || !name)
    return RecordInvalid("Invalid VelmixMessage or header or value pointers", nullptr, 1);
  VelmixDLLContext* ctx = message->context;
  return ErrorCall(ctx, "SetVelmixMessageCustomHeader", Params(ctx, message->handle, name, value),
                   "RPC call SetVelmixMessageCustomHeader failed");
}

VELMIX_API int RemoveVelmixMessageCustomHeader(VelmixMessage_s* message, const char* name) {
  VELMIX_EXPORT_FRAME("RemoveVelmixMessageCustomHeader");
  if (!Usable(message) || !name) return RecordInvalid("Invalid VelmixMessage or header pointer", nullptr, 1);
  VelmixDLLContext* ctx = message->context;
  XmlRpcVariant reply;
  if (!CallService(ctx, "RemoveVelmixMessageCustomHeader", Params(ctx, message->handle, name), reply,
                   "RPC call RemoveVelmixMessageCustomHeader failed"))
    return 3;
  const int32_t existed = IntAt(reply, 0);
  if (RecordLastError(TextAt(reply, 1), ctx) != 0) return 2;
  if (existed == 0) return RecordLastError("Non existent header", ctx);
  return 0;
}

VELMIX_API int GetVelmixMessageDate(const VelmixMessage_s* message, int64_t* seconds) {
  VELMIX_EXPORT_FRAME("GetVelmixMessageDate");
  if (!Usable(message) || !seconds) return RecordInvalid("Invalid VelmixMessage or time pointer", nullptr, 1);
  *seconds = 0;
  VelmixDLLContext* ctx = message->context;
  XmlRpcVariant reply;
  if (!CallService(ctx, "GetVelmixMessageDate", Params(ctx, message->handle), reply,
                   "RPC call GetVelmixMessageDate failed"))
    return 3;
  if (RecordLastError(TextAt(reply, 1), ctx) != 0) return 2;
  const XmlRpcTime& t = reply[0].asTime();
  struct tm tm = {};
  tm.tm_sec = t.sec;
  tm.tm_min = t.min;
  tm.tm_hour = t.hour;
  tm.tm_mday = t.mday;
  tm.tm_mon = t.mon;
  tm.tm_year = t.year;
  tm.tm_wday = t.wday;
  tm.tm_yday = t.yday;
  tm.tm_isdst = t.isdst;
  const time_t converted = mktime(&tm);
  *seconds = static_cast<int64_t>(converted);
  return 0;
}

VELMIX_API int GetVelmixMessageSender(const VelmixMessage_s* message, VelmixAddress_s* sender) {
  VELMIX_EXPORT_FRAME("GetVelmixMessageSender");
  if (!Usable(message) || !sender) return RecordInvalid("Invalid VelmixMessage or VelmixAddress pointers", nullptr, 1);
  VelmixDLLContext* ctx = message->context;
  XmlRpcVariant reply;
  if (!CallService(ctx, "GetVelmixMessageSender", Params(ctx, message->handle), reply,
                   "RPC call GetVelmixMessageSender failed"))
    return 3;
  sender->context = ctx;
  sender->handle = IntAt(reply, 0);
  return RecordLastError(TextAt(reply, 1), ctx);
}

VELMIX_API int VelmixAttachStreamToMessage(VelmixMessage_s* message, VelmixStream_s* stream, ProtectionLevel_t level) {
  VELMIX_EXPORT_FRAME("VelmixAttachStreamToMessage");
  if (!Usable(message) || !stream) return RecordInvalid(kInvalidMessageStreams, nullptr, 1);
  VelmixDLLContext* ctx = message->context;
  return BareCall(ctx, "VelmixAttachStreamToMessage", Params(ctx, message->handle, stream->handle, level),
                  "RPC call VelmixAttachStreamToMessage failed");
}

VELMIX_API int VelmixAttachSignedStreamToMessage(VelmixMessage_s* message, VelmixStream_s* stream,
                                                 VelmixStream_s* signature, ProtectionLevel_t level) {
  VELMIX_EXPORT_FRAME("VelmixAttachSignedStreamToMessage");
  if (!Usable(message) || !stream || !signature) return RecordInvalid(kInvalidMessageStreams, nullptr, 1);
  VelmixDLLContext* ctx = message->context;
  return BareCall(ctx, "VelmixAttachSignedStreamToMessage",
                  Params(ctx, message->handle, stream->handle, signature->handle, level),
                  "RPC call VelmixAttachSignedStreamToMessage failed");
}

VELMIX_API unsigned int VelmixMessageToStream(const VelmixMessage_s* message, VelmixStream_s* stream) {
  VELMIX_EXPORT_FRAME("VelmixMessageToStream");
  if (!Usable(message) || !stream) return static_cast<unsigned int>(RecordInvalid(kInvalidMessageStreams, nullptr, 0));
  VelmixDLLContext* ctx = message->context;
  return CountCall(ctx, "VelmixMessageToStream", Params(ctx, message->handle, stream->handle),
                   "RPC call VelmixMessageToStream failed");
}

VELMIX_API int GetNumOfVelmixMessageAttachments(const VelmixMessage_s* message, int* count) {
  VELMIX_EXPORT_FRAME("GetNumOfVelmixMessageAttachments");
  if (!Usable(message) || !count) return RecordInvalid(kInvalidInt, nullptr, 1);
  VelmixDLLContext* ctx = message->context;
  XmlRpcVariant reply;
  if (!CallService(ctx, "GetNumOfVelmixMessageAttachments", Params(ctx, message->handle), reply,
                   "RPC call GetNumOfVelmixMessageAttachments failed"))
    return 3;
  *count = IntAt(reply, 0);
  return RecordLastError(TextAt(reply, 1), ctx);
}

VELMIX_API int GetVelmixMessageAttachmentFilename(const VelmixMessage_s* message, int attachment, char** name) {
  VELMIX_EXPORT_FRAME("GetVelmixMessageAttachmentFilename");
  if (name) *name = nullptr;
  if (!Usable(message) || !name) return RecordInvalid(kInvalidOutput, nullptr, 1);
  VelmixDLLContext* ctx = message->context;
  return ReadText(ctx, "GetVelmixMessageAttachmentFilename", Params(ctx, message->handle, attachment), name,
                  "RPC call GetVelmixMessageAttachmentFilename failed");
}

VELMIX_API int GetVelmixMessageAttachmentSize(const VelmixMessage_s* message, int attachment, unsigned int* size) {
  VELMIX_EXPORT_FRAME("GetVelmixMessageAttachmentSize");
  if (!Usable(message) || !size) return RecordInvalid(kInvalidOutput, nullptr, 1);
  VelmixDLLContext* ctx = message->context;
  XmlRpcVariant reply;
  if (!CallService(ctx, "GetVelmixMessageAttachmentSize", Params(ctx, message->handle, attachment), reply,
                   "RPC call GetVelmixMessageAttachmentSize failed"))
    return 3;
  const int32_t value = IntAt(reply, 0);
  if (RecordLastError(TextAt(reply, 1), ctx) != 0) return 2;
  *size = static_cast<unsigned int>(value);
  return 0;
}

VELMIX_API unsigned int SaveVelmixMessageAttachment(const VelmixMessage_s* message, int attachment,
                                                    VelmixStream_s* stream) {
  VELMIX_EXPORT_FRAME("SaveVelmixMessageAttachment");
  if (!Usable(message) || !stream) return static_cast<unsigned int>(RecordInvalid(kInvalidMessageStreams, nullptr, 0));
  VelmixDLLContext* ctx = message->context;
  return CountCall(ctx, "SaveVelmixMessageAttachment", Params(ctx, message->handle, attachment, stream->handle),
                   "RPC call SaveVelmixMessageAttachment failed");
}

VELMIX_API unsigned int SaveVelmixMessageAttachmentSignature(const VelmixMessage_s* message, int attachment,
                                                             VelmixStream_s* stream) {
  VELMIX_EXPORT_FRAME("SaveVelmixMessageAttachmentSignature");
  if (!Usable(message) || !stream) return static_cast<unsigned int>(RecordInvalid(kInvalidMessageStreams, nullptr, 0));
  VelmixDLLContext* ctx = message->context;
  return CountCall(ctx, "SaveVelmixMessageAttachmentSignature",
                   Params(ctx, message->handle, attachment, stream->handle),
                   "RPC call SaveVelmixMessageAttachmentSignature failed");
}

VELMIX_API int GetNumOfVelmixMessageAttachmentSignatures(const VelmixMessage_s* message, int attachment, int* count) {
  VELMIX_EXPORT_FRAME("GetNumOfVelmixMessageAttachmentSignatures");
  if (!Usable(message) || !count) return RecordInvalid(kInvalidInt, nullptr, 1);
  VelmixDLLContext* ctx = message->context;
  XmlRpcVariant reply;
  if (!CallService(ctx, "GetNumOfVelmixMessageAttachmentSignatures", Params(ctx, message->handle, attachment), reply,
                   "RPC call GetNumOfVelmixMessageAttachmentSignatures failed"))
    return 3;
  *count = IntAt(reply, 0);
  return RecordLastError(TextAt(reply, 1), ctx);
}

VELMIX_API int GetVelmixMessageAttachmentSignatureAttr(const VelmixMessage_s* message, int attachment, int signature,
                                                       const char* name, char** value) {
  VELMIX_EXPORT_FRAME("GetVelmixMessageAttachmentSignatureAttr");
  if (value) *value = nullptr;
  if (!Usable(message) || !value) return RecordInvalid(kInvalidOutput, nullptr, 1);
  VelmixDLLContext* ctx = message->context;
  return ReadText(ctx, "GetVelmixMessageAttachmentSignatureAttr",
                  Params(ctx, message->handle, attachment, signature, name), value,
                  "RPC call GetVelmixMessageAttachmentSignatureAttr failed");
}

VELMIX_API int PostMessageTo(const VelmixMessage_s* message, VelmixURL* url, char** messageId) {
  VELMIX_EXPORT_FRAME("PostMessageTo");
  if (messageId) *messageId = nullptr;
  if (!Usable(message) || !url) return RecordInvalid("Invalid VelmixMessage or VelmixURL pointers", nullptr, 1);
  VelmixDLLContext* ctx = message->context;
  XmlRpcVariant reply;
  if (!CallService(ctx, "PostMessageTo", Params(ctx, message->handle, url->handle), reply,
                   "RPC call PostMessageTo failed"))
    return 3;
  const std::string id = TextAt(reply, 0);
  if (RecordLastError(TextAt(reply, 1), ctx) != 0) return 2;
  return messageId ? CopyOut(ctx, id, messageId) : 0;
}

VELMIX_API int GetMessageStatus(VelmixDLLContext* ctx, const char* messageId, int* status) {
  VELMIX_EXPORT_FRAME("GetMessageStatus");
  if (!messageId || !status) return RecordInvalid("Invalid MessageId or status pointer", ctx, 1);
  if (!ctx) return RecordInvalid(kInvalidContext, nullptr, 1);
  XmlRpcVariant reply;
  if (!CallService(ctx, "GetMessageStatus", Params(ctx, messageId), reply, "RPC call GetMessageStatus failed"))
    return 3;
  const int32_t value = IntAt(reply, 0);
  if (RecordLastError(TextAt(reply, 1), ctx) != 0) return 2;
  *status = value;
  return 0;
}

VELMIX_API int GetExactMessageStatus(VelmixDLLContext* ctx, const char* messageId, VelmixAddress_s* recipient,
                                     int* status, char** text) {
  VELMIX_EXPORT_FRAME("GetExactMessageStatus");
  if (!messageId || !status || !text) return RecordInvalid("Invalid MessageId or status or value pointers", ctx, 1);
  *text = nullptr;
  if (!ctx || !recipient) return RecordInvalid("Invalid context or VelmixAddress pointer", ctx, 1);
  XmlRpcVariant reply;
  if (!CallService(ctx, "GetExactMessageStatus", Params(ctx, messageId, recipient->handle), reply,
                   "RPC call GetExactMessageStatus failed"))
    return 3;
  const int32_t value = IntAt(reply, 0);
  const std::string statusText = TextAt(reply, 1);
  if (RecordLastError(TextAt(reply, 2), ctx) != 0) return 2;
  *status = value;
  return CopyOut(ctx, statusText, text);
}
