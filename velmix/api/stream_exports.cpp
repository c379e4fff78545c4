// Streams and stream filters of the service. Stream data crosses the
// connection as one base64 value per call.
#include "velmix/api/export_support.h"

using namespace Quoryx;

namespace {
constexpr const char* kInvalidStream = "Invalid VelmixStream pointer";
constexpr const char* kInvalidStreams = "Invalid VelmixStream pointers";
constexpr const char* kInvalidFilter = "Invalid VelmixFilter pointer";
}  // namespace

VELMIX_API int InitVelmixStreamFromFile(VelmixStream_s* stream, VelmixDLLContext* ctx, const char* fileName,
                                        const char* s1, const char* s2) {
  VELMIX_EXPORT_FRAME("InitVelmixStreamFromFile");
  if (!stream) return RecordInvalid(kInvalidStream, ctx, 1);
  if (!ctx) return RecordInvalid(kInvalidContext, nullptr, 1);
  const std::string absolute = MakeAbsolutePath(fileName, ctx);
  return Construct(stream, ctx, "VelmixStreamFileCtor", Params(ctx, absolute, s1, s2),
                   std::string("RPC call VelmixStreamFileCtor failed for ") + (fileName ? fileName : ""));
}

VELMIX_API int InitVelmixStreamFromBuffer(VelmixStream_s* stream, VelmixDLLContext* ctx, const void* data,
                                          unsigned int size, const char* text) {
  VELMIX_EXPORT_FRAME("InitVelmixStreamFromBuffer");
  if (!data && size != 0) return RecordInvalid("Invalid buffer pointer", ctx, 1);
  if (!stream) return RecordInvalid(kInvalidStream, ctx, 1);
  if (!ctx) return RecordInvalid(kInvalidContext, nullptr, 1);
  if (!FitsInt(size)) return RecordInvalid(kValueOutOfRange, ctx, 1);
  return Construct(stream, ctx, "VelmixStreamBufferCtor",
                   Params(ctx, XmlRpcVariant::Bytes(data, size), static_cast<int32_t>(size), text),
                   "RPC call VelmixStreamBufferCtor failed");
}

VELMIX_API int InitVelmixStreamByHandle(VelmixStream_s* stream, VelmixDLLContext* ctx, int handle) {
  VELMIX_EXPORT_FRAME("InitVelmixStreamByHandle");
  return ByHandle(stream, ctx, handle, kInvalidStream);
}

VELMIX_API int FreeVelmixStream(VelmixStream_s* stream) {
  VELMIX_EXPORT_FRAME("FreeVelmixStream");
  if (!Usable(stream)) return RecordInvalid(kInvalidStream, nullptr, 1);
  return Destroy(stream, "VelmixStreamDtor");
}

VELMIX_API int GetVelmixStreamProperty(const VelmixStream_s* stream, const char* name, char** value) {
  VELMIX_EXPORT_FRAME("GetVelmixStreamProperty");
  if (value) *value = nullptr;
  if (!Usable(stream) || !value) return RecordInvalid("Invalid VelmixStream or return value pointer", nullptr, 1);
  VelmixDLLContext* ctx = stream->context;
  return ReadText(ctx, "VelmixStreamGet", Params(ctx, stream->handle, name), value, "RPC call VelmixStreamGet failed");
}

VELMIX_API int GetVelmixStreamHandle(const VelmixStream_s* stream) {
  VELMIX_EXPORT_FRAME("GetVelmixStreamHandle");
  return HandleOf(stream, kInvalidStream);
}

VELMIX_API int AddStreamFilter(VelmixStream_s* stream, VelmixFilter_s* filter) {
  VELMIX_EXPORT_FRAME("AddStreamFilter");
  if (!Usable(stream) || !filter)
    return RecordInvalid("Invalid VelmixStream and/or VelmixFilter pointers", nullptr, -1);
  VelmixDLLContext* ctx = stream->context;
  XmlRpcVariant reply;
  if (!CallService(ctx, "AddStreamFilter", Params(ctx, stream->handle, filter->handle), reply,
                   "RPC call AddStreamFilter failed"))
    return -1;
  const int32_t number = IntAt(reply, 1);
  if (RecordLastError(TextAt(reply, 0), ctx) != 0) return -1;
  return number;
}

VELMIX_API int RemoveStreamFilter(VelmixStream_s* stream, int filterNumber) {
  VELMIX_EXPORT_FRAME("RemoveStreamFilter");
  if (!Usable(stream)) return RecordInvalid("Invalid VelmixStream and/or VelmixFilter pointers", nullptr, 1);
  VelmixDLLContext* ctx = stream->context;
  return ErrorCall(ctx, "RemoveStreamFilter", Params(ctx, stream->handle, filterNumber),
                   "RPC call RemoveStreamFilter failed");
}

VELMIX_API unsigned int StreamWrite(VelmixStream_s* stream, const void* data, unsigned int size) {
  VELMIX_EXPORT_FRAME("StreamWrite");
  if (!Usable(stream)) return static_cast<unsigned int>(RecordInvalid(kInvalidStream, nullptr, 0));
  VelmixDLLContext* ctx = stream->context;
  if (!FitsInt(size)) return static_cast<unsigned int>(RecordInvalid(kValueOutOfRange, ctx, 0));
  return CountCall(ctx, "VelmixStreamWrite",
                   Params(ctx, stream->handle, XmlRpcVariant::Bytes(data, data ? size : 0), static_cast<int32_t>(size)),
                   "RPC call VelmixStreamWrite failed");
}

VELMIX_API unsigned int StreamRead(VelmixStream_s* stream, void* buffer, unsigned int size) {
  VELMIX_EXPORT_FRAME("StreamRead");
  if (!Usable(stream)) return static_cast<unsigned int>(RecordInvalid(kInvalidStream, nullptr, 0));
  VelmixDLLContext* ctx = stream->context;
  if (!FitsInt(size)) return static_cast<unsigned int>(RecordInvalid(kValueOutOfRange, ctx, 0));
  XmlRpcVariant reply;
  if (!CallService(ctx, "VelmixStreamRead", Params(ctx, stream->handle, static_cast<int32_t>(size)), reply,
                   "RPC call VelmixStreamRead failed"))
    return 0;
  unsigned int count = static_cast<unsigned int>(IntAt(reply, 0));
  const std::string& data = reply[1].asBytes();
  // Never more than asked for, and with a buffer never more than arrived.
  if (count > size) count = size;
  if (buffer) {
    const size_t n = data.size() < size ? data.size() : size;
    memcpy(buffer, data.data(), n);
    if (count > n) count = static_cast<unsigned int>(n);
  }
  RecordLastError(TextAt(reply, 2), ctx);
  return count;
}

VELMIX_API unsigned int StreamTell(const VelmixStream_s* stream) {
  VELMIX_EXPORT_FRAME("StreamTell");
  if (!Usable(stream)) return static_cast<unsigned int>(RecordInvalid(kInvalidStream, nullptr, 0));
  VelmixDLLContext* ctx = stream->context;
  return CountCall(ctx, "VelmixStreamTell", Params(ctx, stream->handle), "RPC call VelmixStreamTell failed");
}

VELMIX_API unsigned int StreamLength(const VelmixStream_s* stream) {
  VELMIX_EXPORT_FRAME("StreamLength");
  if (!Usable(stream)) return static_cast<unsigned int>(RecordInvalid(kInvalidStream, nullptr, 0));
  VelmixDLLContext* ctx = stream->context;
  return CountCall(ctx, "VelmixStreamLength", Params(ctx, stream->handle), "RPC call VelmixStreamLength failed");
}

VELMIX_API unsigned int StreamSeek(VelmixStream_s* stream, unsigned int offset, int origin) {
  VELMIX_EXPORT_FRAME("StreamSeek");
  if (!Usable(stream)) return static_cast<unsigned int>(RecordInvalid(kInvalidStream, nullptr, 0));
  VelmixDLLContext* ctx = stream->context;
  if (!FitsInt(offset)) return static_cast<unsigned int>(RecordInvalid(kValueOutOfRange, ctx, 0));
  return CountCall(ctx, "VelmixStreamSeek", Params(ctx, stream->handle, static_cast<int32_t>(offset), origin),
                   "RPC call VelmixStreamSeek failed");
}

VELMIX_API unsigned int StreamWriteToStream(VelmixStream_s* from, VelmixStream_s* to) {
  VELMIX_EXPORT_FRAME("StreamWriteToStream");
  if (!Usable(from) || !to) return static_cast<unsigned int>(RecordInvalid(kInvalidStreams, nullptr, 0));
  VelmixDLLContext* ctx = from->context;
  return CountCall(ctx, "VelmixStream2Stream", Params(ctx, from->handle, to->handle),
                   "RPC call VelmixStream2Stream failed");
}

VELMIX_API int SetStreamLength(const VelmixStream_s* stream, unsigned int length) {
  VELMIX_EXPORT_FRAME("SetStreamLength");
  if (!Usable(stream)) return RecordInvalid(kInvalidStream, nullptr, 1);
  VelmixDLLContext* ctx = stream->context;
  if (!FitsInt(length)) return RecordInvalid(kValueOutOfRange, ctx, 1);
  XmlRpcVariant reply;
  if (!CallService(ctx, "VelmixSetStreamLength", Params(ctx, stream->handle, static_cast<int32_t>(length)), reply,
                   "RPC call SetStreamLength failed"))
    return 3;
  RecordLastError(TextAt(reply, 1), ctx);
  return IntAt(reply, 0) != 0 ? 2 : 0;
}

VELMIX_API int GetVelmixSubstream(VelmixStream_s* source, VelmixStream_s* target, unsigned int offset,
                                  unsigned int length) {
  VELMIX_EXPORT_FRAME("GetVelmixSubstream");
  if (!Usable(source) || !target) return RecordInvalid(kInvalidStreams, nullptr, 1);
  VelmixDLLContext* ctx = source->context;
  if (!FitsInt(offset) || !FitsInt(length)) return RecordInvalid(kValueOutOfRange, ctx, 1);
  return Construct(target, ctx, "GetVelmixSubstream",
                   Params(ctx, source->handle, static_cast<int32_t>(offset), static_cast<int32_t>(length)),
                   "RPC call GetVelmixSubstream failed");
}

VELMIX_API int InitVelmixCharsetFilter(VelmixFilter_s* filter, VelmixDLLContext* ctx, const char* s1, const char* s2,
                                       const char* s3) {
  VELMIX_EXPORT_FRAME("InitVelmixCharsetFilter");
  if (!filter) return RecordInvalid(kInvalidFilter, ctx, 1);
  if (!ctx) return RecordInvalid(kInvalidContext, nullptr, 1);
  return Construct(filter, ctx, "VelmixCharsetFilterCtor", Params(ctx, s1, s2, s3),
                   "RPC call InitVelmixCharsetFilter failed");
}

VELMIX_API int InitVelmixCRLFFilter(VelmixFilter_s* filter, VelmixDLLContext* ctx, int mode, const char* text) {
  VELMIX_EXPORT_FRAME("InitVelmixCRLFFilter");
  if (!filter) return RecordInvalid(kInvalidFilter, ctx, 1);
  if (!ctx) return RecordInvalid(kInvalidContext, nullptr, 1);
  return Construct(filter, ctx, "VelmixCRLFFilterCtor", Params(ctx, mode, text),
                   "RPC call InitVelmixCRLFFilter failed");
}

VELMIX_API int InitVelmixGZipFilter(VelmixFilter_s* filter, VelmixDLLContext* ctx, int mode, int level,
                                    const char* text) {
  VELMIX_EXPORT_FRAME("InitVelmixGZipFilter");
  if (!filter) return RecordInvalid(kInvalidFilter, ctx, 1);
  if (!ctx) return RecordInvalid(kInvalidContext, nullptr, 1);
  return Construct(filter, ctx, "VelmixGZipFilterCtor", Params(ctx, mode, level, text),
                   "RPC call InitVelmixGZipFilter failed");
}

VELMIX_API int InitVelmixFilterByHandle(VelmixFilter_s* filter, VelmixDLLContext* ctx, int handle) {
  VELMIX_EXPORT_FRAME("InitVelmixFilterByHandle");
  return ByHandle(filter, ctx, handle, kInvalidFilter);
}

VELMIX_API int FreeVelmixFilter(VelmixFilter_s* filter) {
  VELMIX_EXPORT_FRAME("FreeVelmixFilter");
  if (!Usable(filter)) return RecordInvalid("Invalid FreeVelmixFilter pointer", nullptr, 1);
  return Destroy(filter, "VelmixFilterDtor");
}
