// Crypto profiles, the command channel, mixins, stored parameters and the
// two file-name patterns of the service.
#include "velmix/api/export_support.h"

using namespace Quoryx;

namespace {

// [error] replies of the simple setters.
int ErrorReply(VelmixDLLContext* ctx, const char* method, const XmlRpcVariant& params, const char* failure, bool bare) {
  XmlRpcVariant reply;
  if (!CallService(ctx, method, params, reply, failure)) return 3;
  return RecordLastError(bare ? BareText(reply) : TextAt(reply, 0), ctx);
}
}  // namespace

VELMIX_API int GetCryptoNum(VelmixDLLContext* ctx, int kind) {
  VELMIX_EXPORT_FRAME("GetCryptoNum");
  if (!ctx) return RecordInvalid(kInvalidContext, nullptr, -3);
  XmlRpcVariant reply;
  if (!CallService(ctx, "GetCryptoNum", Params(ctx, kind), reply, "RPC call GetCryptoNum failed")) return -3;
  if (RecordLastError(TextAt(reply, 1), ctx) != 0) return -2;
  return IntAt(reply, 0);
}

VELMIX_API int SetCryptoDefault(VelmixDLLContext* ctx, int kind, int index) {
  VELMIX_EXPORT_FRAME("SetCryptoDefault");
  if (!ctx) return RecordInvalid(kInvalidContext, nullptr, 1);
  return ErrorReply(ctx, "SetCryptoDefault", Params(ctx, kind, index), "RPC call SetCryptoDefault failed", false);
}

VELMIX_API int PrepareCrypto(VelmixDLLContext* ctx, int kind, int index) {
  VELMIX_EXPORT_FRAME("PrepareCrypto");
  if (!ctx) return RecordInvalid(kInvalidContext, nullptr, 1);
  return ErrorReply(ctx, "PrepareCrypto", Params(ctx, kind, index), "RPC call PrepareCrypto failed", false);
}

VELMIX_API int GetCryptoProperty(VelmixDLLContext* ctx, int kind, int index, const char* name, char** value) {
  VELMIX_EXPORT_FRAME("GetCryptoProperty");
  if (!value) return RecordInvalid("Invalid return value pointer", ctx, 1);
  *value = nullptr;
  if (!ctx) return RecordInvalid(kInvalidContext, nullptr, 1);
  XmlRpcVariant reply;
  if (!CallService(ctx, "GetCryptoProperty", Params(ctx, kind, index, name), reply,
                   "RPC call GetCryptoProperty failed"))
    return 3;
  const std::string v = TextAt(reply, 0);
  if (RecordLastError(TextAt(reply, 1), ctx) != 0) return 2;
  return CopyOut(ctx, v, value);
}

VELMIX_API int Execute(VelmixDLLContext* ctx, const char* command, char** value) {
  VELMIX_EXPORT_FRAME("Execute");
  if (value) *value = nullptr;
  if (!ctx) return RecordInvalid(kInvalidContext, nullptr, 1);
  XmlRpcVariant reply;
  if (!CallService(ctx, "Execute", Params(ctx, command), reply, "RPC call Execute failed")) return 3;
  const std::string v = TextAt(reply, 0);
  const std::string error = TextAt(reply, 1);
  if (value) {
    int rc = CopyOut(ctx, v, value);
    if (rc != 0) return rc;
  }
  return RecordLastError(error, ctx);
}

VELMIX_API int AddMixin(VelmixDLLContext* ctx, const char* name, const char* body) {
  VELMIX_EXPORT_FRAME("AddMixin");
  if (!ctx) return RecordInvalid(kInvalidContext, nullptr, 1);
  return ErrorReply(ctx, "AddMixin", Params(ctx, name, body), "RPC call AddMixin failed", true);
}

VELMIX_API int RemoveMixin(VelmixDLLContext* ctx, const char* name) {
  VELMIX_EXPORT_FRAME("RemoveMixin");
  if (!ctx) return RecordInvalid(kInvalidContext, nullptr, 1);
  return ErrorReply(ctx, "RemoveMixin", Params(ctx, name), "RPC call RemoveMixin failed", true);
}

VELMIX_API int ReadVelmixParameter(VelmixDLLContext* ctx, const char* name, char** value, int64_t* number) {
  VELMIX_EXPORT_FRAME("ReadVelmixParameter");
  if (value) *value = nullptr;
  if (number) *number = 0;
  if (!name || !*name) return RecordInvalid("Invalid parameter name", ctx, 1);
  if (!ctx || !value) return RecordInvalid("Invalid context or return value pointer", ctx, 1);
  XmlRpcVariant reply;
  if (!CallService(ctx, "ReadVelmixParam", Params(ctx, name), reply, "RPC call GetVelmixParameter failed")) return 3;
  const std::string v = TextAt(reply, 0);
  if (RecordLastError(TextAt(reply, 1), ctx) != 0) return 2;
  const int32_t high = IntAt(reply, 2);
  const int32_t low = IntAt(reply, 3);
  if (number)
    *number =
        static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32) | static_cast<uint32_t>(low));
  return CopyOut(ctx, v, value);
}

VELMIX_API int SaveVelmixParameter(VelmixDLLContext* ctx, const char* name, const char* value) {
  VELMIX_EXPORT_FRAME("SaveVelmixParameter");
  if (!name || !value) return RecordInvalid("Invalid string pointer", ctx, 1);
  if (!ctx) return RecordInvalid(kInvalidContext, nullptr, 1);
  return ErrorReply(ctx, "SaveVelmixParam", Params(ctx, name, value), "RPC call SetVelmixParameter failed", false);
}

VELMIX_API int SetVelmixDetachedSignaturePattern(VelmixDLLContext* ctx, const char* pattern) {
  VELMIX_EXPORT_FRAME("SetVelmixDetachedSignaturePattern");
  if (!pattern) return RecordInvalid("Invalid string pointer", ctx, 1);
  if (!ctx) return RecordInvalid(kInvalidContext, nullptr, 1);
  return ErrorReply(ctx, "SetVelmixDetachedSignaturePattern", Params(ctx, pattern),
                    "RPC call SetVelmixDetachedSignaturePattern failed", false);
}

VELMIX_API int SetVelmixFolderMessageFilePattern(VelmixDLLContext* ctx, const char* pattern) {
  VELMIX_EXPORT_FRAME("SetVelmixFolderMessageFilePattern");
  if (!pattern) return RecordInvalid("Invalid string pointer", ctx, 1);
  if (!ctx) return RecordInvalid(kInvalidContext, nullptr, 1);
  return ErrorReply(ctx, "SetVelmixFolderMessageFilePattern", Params(ctx, pattern),
                    "RPC call SetVelmixFolderMessageFilePattern failed", false);
}
