/* VelmixDLL, the client library of the local mail and crypto service
 * (libvelmix.so). Every object (address, folder, stream, filter, URL,
 * message, crypto profile) lives in the service; the library hands out
 * small handle records and turns each function into one XML-RPC call on
 * the connection of a context. The caller owns the handle records.
 *
 * Results of the int functions: 0 success, 1 a required pointer is null or
 * an argument is out of range, 2 the service answered with an error text
 * (or a check on its answer failed), 3 the call failed (no service, a
 * transport failure, a fault answer, no reply within the timeout), 4 a text
 * or array cannot be handed over. The text of the last failure is read with
 * GetLastVelmixError; why a call failed (the connection refused, what the
 * service answered instead of XML-RPC) is written by the client on the
 * standard error stream, one line a failure. Texts and arrays handed to the caller are allocated
 * with the allocate function given to InitContext (malloc when none) and
 * freed by the caller with the matching deallocation.
 *
 * Environment read by InitContext: XMLRPCPORT (service port, 12069),
 * XMLRPCVERBOSITY (log level, 0), XMLRPCCONNECTTIMEOUT (seconds to connect,
 * 10), XMLRPCREPLYTIMEOUT (seconds for a whole call, 300).
 *
 * Threads: any thread may call; calls on one context are serialised by the
 * context. FreeContext must not race with other use of the same context.
 * A reply of the wrong shape raises a C++ exception out of the function
 * (InitContext excepted); C++ callers catch it with catch (...).
 */
#ifndef VELMIX_VELMIX_H
#define VELMIX_VELMIX_H

#include <stdint.h>

#if defined(__cplusplus)
#define VELMIX_API extern "C" __attribute__((visibility("default")))
#else
#define VELMIX_API __attribute__((visibility("default")))
#endif

/* The two exported variables keep the language's own linkage. RpcPort is
 * kept for callers that link it: the library neither reads nor writes it
 * (the port comes from XMLRPCPORT). hDLLModule is the library's own module
 * handle (as dlopen gives it), stored when the library is loaded. */
extern __attribute__((visibility("default"))) int32_t RpcPort;
extern __attribute__((visibility("default"))) void* hDLLModule;

typedef struct VelmixDLLContext VelmixDLLContext;
typedef void* (*VelmixAllocateFunction)(unsigned int size);

/* Handle records: the service's handle of the object and the context it was
 * made through. */
typedef struct VelmixAddress_s {
  int32_t handle;
  VelmixDLLContext* context;
} VelmixAddress_s;
typedef struct EDIFolder_s {
  int32_t handle;
  VelmixDLLContext* context;
} EDIFolder_s;
typedef struct VelmixStream_s {
  int32_t handle;
  VelmixDLLContext* context;
} VelmixStream_s;
typedef struct VelmixFilter_s {
  int32_t handle;
  VelmixDLLContext* context;
} VelmixFilter_s;
typedef struct VelmixURL {
  int32_t handle;
  VelmixDLLContext* context;
} VelmixURL;
typedef struct VelmixMessage_s {
  int32_t handle;
  VelmixDLLContext* context;
} VelmixMessage_s;

/* How an attached stream is protected; the values are the service's
 * (2: signed). */
typedef int32_t ProtectionLevel_t;

/* Context, last error, service version and charset. */
VELMIX_API VelmixDLLContext* InitContext(const char* configPath, VelmixAllocateFunction allocate, int* err);
VELMIX_API void FreeContext(VelmixDLLContext* ctx);
VELMIX_API const char* GetLastVelmixError(VelmixDLLContext* ctx);
VELMIX_API int GetServiceVersion(VelmixDLLContext* ctx, int* major, int* minor, int* build, int* revision);
VELMIX_API int GetLocaleCharset(VelmixDLLContext* ctx, char** charset);

/* Crypto profiles, commands, mixins, parameters and patterns. */
VELMIX_API int GetCryptoNum(VelmixDLLContext* ctx, int kind);
VELMIX_API int SetCryptoDefault(VelmixDLLContext* ctx, int kind, int index);
VELMIX_API int PrepareCrypto(VelmixDLLContext* ctx, int kind, int index);
VELMIX_API int GetCryptoProperty(VelmixDLLContext* ctx, int kind, int index, const char* name, char** value);
VELMIX_API int Execute(VelmixDLLContext* ctx, const char* command, char** value);
VELMIX_API int AddMixin(VelmixDLLContext* ctx, const char* name, const char* body);
VELMIX_API int RemoveMixin(VelmixDLLContext* ctx, const char* name);
VELMIX_API int ReadVelmixParameter(VelmixDLLContext* ctx, const char* name, char** value, int64_t* number);
VELMIX_API int SaveVelmixParameter(VelmixDLLContext* ctx, const char* name, const char* value);
VELMIX_API int SetVelmixDetachedSignaturePattern(VelmixDLLContext* ctx, const char* pattern);
VELMIX_API int SetVelmixFolderMessageFilePattern(VelmixDLLContext* ctx, const char* pattern);

/* Addresses and folders. */
VELMIX_API int InitVelmixAddress(VelmixAddress_s* address, VelmixDLLContext* ctx, const char* s1, const char* s2,
                                 const char* s3, const char* s4, const char* s5);
VELMIX_API int InitVelmixAddressEx(VelmixAddress_s* address, VelmixDLLContext* ctx, const char* s1, const char* s2,
                                   const char* s3, const char* s4, const char* s5);
VELMIX_API int InitVelmixAddressByHandle(VelmixAddress_s* address, VelmixDLLContext* ctx, int handle);
VELMIX_API int FreeVelmixAddress(VelmixAddress_s* address);
VELMIX_API int GetVelmixAddressProperty(const VelmixAddress_s* address, const char* name, char** value);
VELMIX_API int GetVelmixAddressHandle(const VelmixAddress_s* address);
VELMIX_API int GetVelmixSenderAddress(VelmixDLLContext* ctx, VelmixAddress_s* address);
VELMIX_API int GetVelmixSelfAddress(VelmixDLLContext* ctx, const char* name, VelmixAddress_s* address);
VELMIX_API int InitEDIFolder(EDIFolder_s* folder, VelmixDLLContext* ctx, const char* s1, const char* s2, const char* s3,
                             const char* s4, const char* s5);
VELMIX_API int InitEDIFolderByHandle(EDIFolder_s* folder, VelmixDLLContext* ctx, int handle);
VELMIX_API int FreeEDIFolder(EDIFolder_s* folder);
VELMIX_API int GetEDIFolderProperty(const EDIFolder_s* folder, const char* name, char** value);
VELMIX_API int GetEDIFolderHandle(const EDIFolder_s* folder);

/* Streams and filters. Sizes, offsets and lengths above 2147483647 are
 * refused (they cannot travel as XML-RPC integers). */
VELMIX_API int InitVelmixStreamFromFile(VelmixStream_s* stream, VelmixDLLContext* ctx, const char* fileName,
                                        const char* s1, const char* s2);
VELMIX_API int InitVelmixStreamFromBuffer(VelmixStream_s* stream, VelmixDLLContext* ctx, const void* data,
                                          unsigned int size, const char* text);
VELMIX_API int InitVelmixStreamByHandle(VelmixStream_s* stream, VelmixDLLContext* ctx, int handle);
VELMIX_API int FreeVelmixStream(VelmixStream_s* stream);
VELMIX_API int GetVelmixStreamProperty(const VelmixStream_s* stream, const char* name, char** value);
VELMIX_API int GetVelmixStreamHandle(const VelmixStream_s* stream);
VELMIX_API int AddStreamFilter(VelmixStream_s* stream, VelmixFilter_s* filter);
VELMIX_API int RemoveStreamFilter(VelmixStream_s* stream, int filterNumber);
VELMIX_API unsigned int StreamWrite(VelmixStream_s* stream, const void* data, unsigned int size);
VELMIX_API unsigned int StreamRead(VelmixStream_s* stream, void* buffer, unsigned int size);
VELMIX_API unsigned int StreamTell(const VelmixStream_s* stream);
VELMIX_API unsigned int StreamLength(const VelmixStream_s* stream);
VELMIX_API unsigned int StreamSeek(VelmixStream_s* stream, unsigned int offset, int origin);
VELMIX_API unsigned int StreamWriteToStream(VelmixStream_s* from, VelmixStream_s* to);
VELMIX_API int SetStreamLength(const VelmixStream_s* stream, unsigned int length);
VELMIX_API int GetVelmixSubstream(VelmixStream_s* source, VelmixStream_s* target, unsigned int offset,
                                  unsigned int length);
VELMIX_API int InitVelmixCharsetFilter(VelmixFilter_s* filter, VelmixDLLContext* ctx, const char* s1, const char* s2,
                                       const char* s3);
VELMIX_API int InitVelmixCRLFFilter(VelmixFilter_s* filter, VelmixDLLContext* ctx, int mode, const char* text);
VELMIX_API int InitVelmixGZipFilter(VelmixFilter_s* filter, VelmixDLLContext* ctx, int mode, int level,
                                    const char* text);
VELMIX_API int InitVelmixFilterByHandle(VelmixFilter_s* filter, VelmixDLLContext* ctx, int handle);
VELMIX_API int FreeVelmixFilter(VelmixFilter_s* filter);

/* URLs, collection and confirmation. */
VELMIX_API int InitVelmixURL(VelmixURL* url, VelmixDLLContext* ctx, const char* urlText, const char* paramText);
VELMIX_API int InitVelmixURLByHandle(VelmixURL* url, VelmixDLLContext* ctx, int handle);
VELMIX_API int FreeVelmixURL(VelmixURL* url);
VELMIX_API int GetVelmixURLProperty(const VelmixURL* url, const char* name, char** value);
VELMIX_API int GetVelmixURLHandle(const VelmixURL* url);
VELMIX_API int VelmixURLSetWriteStream(VelmixURL* url, VelmixStream_s* stream);
VELMIX_API int VelmixURLSetReadStream(VelmixURL* url, VelmixStream_s* stream);
VELMIX_API int VelmixURLPerform(VelmixURL* url);
VELMIX_API int VelmixCollect(VelmixURL* url, const char* filter, unsigned int* count, VelmixMessage_s** messages);
VELMIX_API int Confirm(VelmixURL* receiveUrl, VelmixMessage_s* message, int code, const char* text, VelmixURL* sendUrl);
VELMIX_API int ConfirmMessage(VelmixURL* receiveUrl, const char* messageId, int code, const char* text,
                              VelmixURL* sendUrl);

/* Messages. */
VELMIX_API int InitVelmixMessage(VelmixMessage_s* message, VelmixDLLContext* ctx, VelmixAddress_s* recipient,
                                 const char* text);
VELMIX_API int InitVelmixMessage2Folder(VelmixMessage_s* message, VelmixDLLContext* ctx, EDIFolder_s* folder,
                                        const char* text);
VELMIX_API int InitVelmixMessageFromStream(VelmixMessage_s* message, VelmixDLLContext* ctx, VelmixStream_s* stream,
                                           const char* text);
VELMIX_API int InitVelmixMessageByHandle(VelmixMessage_s* message, VelmixDLLContext* ctx, int handle);
VELMIX_API int FreeVelmixMessage(VelmixMessage_s* message);
VELMIX_API int GetVelmixMessageProperty(const VelmixMessage_s* message, const char* name, char** value);
VELMIX_API int GetVelmixMessageHandle(const VelmixMessage_s* message);
VELMIX_API int GetVelmixMessageCustomHeader(const VelmixMessage_s* message, const char* name, char** value);
VELMIX_API int SetVelmixMessageCustomHeader(VelmixMessage_s* message, const char* name, const char* value);
VELMIX_API int RemoveVelmixMessageCustomHeader(VelmixMessage_s* message, const char* name);
VELMIX_API int GetVelmixMessageDate(const VelmixMessage_s* message, int64_t* seconds);
VELMIX_API int GetVelmixMessageSender(const VelmixMessage_s* message, VelmixAddress_s* sender);
VELMIX_API int VelmixAttachStreamToMessage(VelmixMessage_s* message, VelmixStream_s* stream, ProtectionLevel_t level);
VELMIX_API int VelmixAttachSignedStreamToMessage(VelmixMessage_s* message, VelmixStream_s* stream,
                                                 VelmixStream_s* signature, ProtectionLevel_t level);
VELMIX_API unsigned int VelmixMessageToStream(const VelmixMessage_s* message, VelmixStream_s* stream);
VELMIX_API int GetNumOfVelmixMessageAttachments(const VelmixMessage_s* message, int* count);
VELMIX_API int GetVelmixMessageAttachmentFilename(const VelmixMessage_s* message, int attachment, char** name);
VELMIX_API int GetVelmixMessageAttachmentSize(const VelmixMessage_s* message, int attachment, unsigned int* size);
VELMIX_API unsigned int SaveVelmixMessageAttachment(const VelmixMessage_s* message, int attachment,
                                                    VelmixStream_s* stream);
VELMIX_API unsigned int SaveVelmixMessageAttachmentSignature(const VelmixMessage_s* message, int attachment,
                                                             VelmixStream_s* stream);
VELMIX_API int GetNumOfVelmixMessageAttachmentSignatures(const VelmixMessage_s* message, int attachment, int* count);
VELMIX_API int GetVelmixMessageAttachmentSignatureAttr(const VelmixMessage_s* message, int attachment, int signature,
                                                       const char* name, char** value);
VELMIX_API int PostMessageTo(const VelmixMessage_s* message, VelmixURL* url, char** messageId);
VELMIX_API int GetMessageStatus(VelmixDLLContext* ctx, const char* messageId, int* status);
VELMIX_API int GetExactMessageStatus(VelmixDLLContext* ctx, const char* messageId, VelmixAddress_s* recipient,
                                     int* status, char** text);

#endif /* VELMIX_VELMIX_H */
