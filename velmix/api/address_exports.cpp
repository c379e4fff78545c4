// Mail addresses and mail folders of the service.
#include "velmix/api/export_support.h"

using namespace Quoryx;

namespace {
// Stands for a null address as well as one that Usable turns down, so the error text alone does
// not tell the two apart.
constexpr const char* kInvalidAddress = "Invalid VelmixAddress pointer";
constexpr const char* kInvalidFolder = "Invalid EDIFolder pointer";
}  // namespace

VELMIX_API int InitVelmixAddress(VelmixAddress_s* address, VelmixDLLContext* ctx, const char* s1, const char* s2,
                                 const char* s3, const char* s4, const char* s5) {
  VELMIX_EXPORT_FRAME("InitVelmixAddress");
  // The object is tested before the context, so with both null the error names the address. ctx
  // may itself be null in this call.
  if (!address) return RecordInvalid(kInvalidAddress, ctx, 1);
  if (!ctx) return RecordInvalid(kInvalidContext, nullptr, 1);
  return Construct(address, ctx, "VelmixAddressCtor", Params(ctx, s1, s2, s3, s4, s5),
                   "RPC call VelmixAddressCtor failed");
}

// Makes the same checks and sends the same five strings in the same order as InitVelmixAddress;
// only the remote constructor and its failure text differ.
VELMIX_API int InitVelmixAddressEx(VelmixAddress_s* address, VelmixDLLContext* ctx, const char* s1, const char* s2,
                                   const char* s3, const char* s4, const char* s5) {
  VELMIX_EXPORT_FRAME("InitVelmixAddressEx");
  if (!address) return RecordInvalid(kInvalidAddress, ctx, 1);
  if (!ctx) return RecordInvalid(kInvalidContext, nullptr, 1);
  return Construct(address, ctx, "VelmixAddressExCtor", Params(ctx, s1, s2, s3, s4, s5),
                   "RPC call VelmixAddressExCtor failed");
}

VELMIX_API int InitVelmixAddressByHandle(VelmixAddress_s* address, VelmixDLLContext* ctx, int handle) {
  VELMIX_EXPORT_FRAME("InitVelmixAddressByHandle");
  // Neither pointer is tested here: ByHandle gets both, along with the text for a bad address.
  return ByHandle(address, ctx, handle, kInvalidAddress);
}

VELMIX_API int FreeVelmixAddress(VelmixAddress_s* address) {
  VELMIX_EXPORT_FRAME("FreeVelmixAddress");
  // address->context is not read for an address that fails the check, so the error is passed on
  // without a context.
  if (!Usable(address)) return RecordInvalid(kInvalidAddress, nullptr, 1);
  return Destroy(address, "VelmixAddressDtor");
}

VELMIX_API int GetVelmixAddressProperty(const VelmixAddress_s* address, const char* name, char** value) {
  VELMIX_EXPORT_FRAME("GetVelmixAddressProperty");
  // Cleared before the checks, so a call turned down below leaves null and not an old pointer.
  // value can be null itself, hence the test.
  if (value) *value = nullptr;
  if (!Usable(address) || !value) return RecordInvalid("Invalid VelmixAddress or return value pointer", nullptr, 1);
  VelmixDLLContext* ctx = address->context;
  return ReadText(ctx, "VelmixAddressGet", Params(ctx, address->handle, name), value,
                  "RPC call VelmixAddressGet failed");
}

VELMIX_API int GetVelmixAddressHandle(const VelmixAddress_s* address) {
  VELMIX_EXPORT_FRAME("GetVelmixAddressHandle");
  return HandleOf(address, kInvalidAddress);
}

VELMIX_API int GetVelmixSenderAddress(VelmixDLLContext* ctx, VelmixAddress_s* address) {
  VELMIX_EXPORT_FRAME("GetVelmixSenderAddress");
  if (!address) return RecordInvalid(kInvalidAddress, ctx, 1);
  if (!ctx) return RecordInvalid(kInvalidContext, nullptr, 1);
  XmlRpcVariant reply;
  if (!CallService(ctx, "GetVelmixSenderAddress", Params(ctx), reply, "RPC call GetVelmixSenderAddress failed"))
    return 3;
  // RecordLastError gives 0 for an empty text and 2 otherwise, so an empty item 1 means success.
  // The address is written only past this point; a failed call leaves its old fields alone.
  if (RecordLastError(TextAt(reply, 1), ctx) != 0) return 2;
  address->handle = IntAt(reply, 0);
  address->context = ctx;
  return 0;
}

// Works like GetVelmixSenderAddress with a name as one more parameter: 3 when the call fails, 2
// when the service answers with an error text, 0 once the address is filled.
VELMIX_API int GetVelmixSelfAddress(VelmixDLLContext* ctx, const char* name, VelmixAddress_s* address) {
  VELMIX_EXPORT_FRAME("GetVelmixSelfAddress");
  if (!address) return RecordInvalid(kInvalidAddress, ctx, 1);
  if (!ctx) return RecordInvalid(kInvalidContext, nullptr, 1);
  XmlRpcVariant reply;
  if (!CallService(ctx, "GetVelmixSelfAddress", Params(ctx, name), reply, "RPC call GetVelmixSelfAddress failed"))
    return 3;
  // Held in a local until the error text has been checked, so a handle that comes with an error
  // never reaches the caller's address.
  const int32_t handle = IntAt(reply, 0);
  if (RecordLastError(TextAt(reply, 1), ctx) != 0) return 2;
  address->handle = handle;
  address->context = ctx;
  return 0;
}

VELMIX_API int InitEDIFolder(EDIFolder_s* folder, VelmixDLLContext* ctx, const char* s1, const char* s2, const char* s3,
                             const char* s4, const char* s5) {
  VELMIX_EXPORT_FRAME("InitEDIFolder");
  if (!folder) return RecordInvalid(kInvalidFolder, ctx, 1);
  if (!ctx) return RecordInvalid(kInvalidContext, nullptr, 1);
  return Construct(folder, ctx, "EDIFolderCtor", Params(ctx, s1, s2, s3, s4, s5), "RPC call EDIFolderCtor failed");
}

VELMIX_API int InitEDIFolderByHandle(EDIFolder_s* folder, VelmixDLLContext* ctx, int handle) {
  VELMIX_EXPORT_FRAME("InitEDIFolderByHandle");
  return ByHandle(folder, ctx, handle, kInvalidFolder);
}

// Takes no context parameter because the folder carries the one it was filled with.
VELMIX_API int FreeEDIFolder(EDIFolder_s* folder) {
  VELMIX_EXPORT_FRAME("FreeEDIFolder");
  if (!Usable(folder)) return RecordInvalid(kInvalidFolder, nullptr, 1);
  return Destroy(folder, "EDIFolderDtor");
}

VELMIX_API int GetEDIFolderProperty(const EDIFolder_s* folder, const char* name, char** value) {
  VELMIX_EXPORT_FRAME("GetEDIFolderProperty");
  if (value) *value = nullptr;
  // One test covers a bad folder and a null value, so the error is passed without a context even
  // when folder->context could be read.
  if (!Usable(folder) || !value) return RecordInvalid("Invalid EDIFolder or return value pointer", nullptr, 1);
  // Taken from the folder, so that a caller cannot pair its handle with another context.
  VelmixDLLContext* ctx = folder->context;
  return ReadText(ctx, "EDIFolderGet", Params(ctx, folder->handle, name), value, "RPC call EDIFolderGet failed");
}

VELMIX_API int GetEDIFolderHandle(const EDIFolder_s* folder) {
  VELMIX_EXPORT_FRAME("GetEDIFolderHandle");
  return HandleOf(folder, kInvalidFolder);
}
