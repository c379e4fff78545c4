// Middleware messages of KxSys: the type-string composer and parser over
// caller-owned states, message objects with standard and named fields, the
// message binary block, and composer and parser objects behind one interface.
// A message is changed by one thread at a time; handles may be duplicated and
// freed on any thread. Compose and parse states belong to one thread at a time.
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#include "kxsys/kx_errors.h"
#include "kxsys/kxsys_export.h"

#ifdef __cplusplus
#include "kxsys/kx_rc.h"
#endif

// Growing output of the composer; data comes from KxSysParserMemAlloc.
typedef struct KxMsgComposeState {
  uint8_t* data;
  uint32_t size;
  uint32_t capacity;
  uint8_t measure_only;  // non-zero: only size advances
  uint32_t reserved;
} KxMsgComposeState;

// Borrowed input of the parser.
typedef struct KxMsgParseState {
  const uint8_t* data;
  uint32_t size;
  uint32_t index;
} KxMsgParseState;

typedef void* (*KxMsgAllocator)(uint32_t size);

// Parse modes of KxMsgVParse.
#define KX_PARSE_AUTO 0
#define KX_PARSE_POINTER 1
#define KX_PARSE_COPY 2
#define KX_PARSE_ALLOC_COPY 3
#define KX_PARSE_DIRECT 4

KX_API KxERR KxSysGetNextType(const char* type, uint32_t* length, uint32_t* size, uint32_t* scale);
KX_API void* KxSysParserMemAlloc(uint32_t size);
KX_API void* KxSysParserMemRealloc(void* p, uint32_t size);
KX_API KxERR KxSysParserMemFree(void* p);
KX_API void KxParserMemCheckpoint(void* state);
KX_API KxERR KxParserMemDiff(void* a, void* b, void* c);
KX_API void KxParserMemDump(void* state);

KX_API KxERR KxMsgInitCompose(KxMsgComposeState* state);
KX_API KxERR KxMsgInitComposeForAppend(KxMsgComposeState* state, const void* bytes, uint32_t length);
KX_API KxERR KxMsgInitComposeForAppend2(KxMsgComposeState* state, const void* bytes, uint32_t length,
                                        uint32_t minimum_capacity);
KX_API KxERR KxMsgResetCompose(KxMsgComposeState* state);
KX_API KxERR KxMsgResetComposeForAppend(KxMsgComposeState* state, const void* bytes, uint32_t length);
KX_API KxERR KxMsgFreeCompose(KxMsgComposeState* state);
KX_API KxERR KxMsgCompose(KxMsgComposeState* state, const char* type, ...);
KX_API KxERR KxMsgVCompose(KxMsgComposeState* state, const char* type, va_list args);
KX_API KxERR KxMsgComposeFromParser(KxMsgComposeState* state, KxMsgParseState* parser);

KX_API KxERR KxMsgInitParse(KxMsgParseState* state, const void* data, uint32_t size);
KX_API KxERR KxMsgResetParse(KxMsgParseState* state);
KX_API KxERR KxMsgParseGetCurrentIndex(KxMsgParseState* state, uint32_t* index);
KX_API KxERR KxMsgParseSetCurrentIndex(KxMsgParseState* state, uint32_t index);
KX_API KxERR KxMsgFreeParse(KxMsgParseState* state);
KX_API KxERR KxMsgParse(KxMsgParseState* state, KxMsgAllocator allocator, const char* type, ...);
KX_API KxERR KxMsgParseGetPointer(KxMsgParseState* state, const char* type, ...);
KX_API KxERR KxMsgParseCopy(KxMsgParseState* state, const char* type, ...);
KX_API KxERR KxMsgParseAllocCopy(KxMsgParseState* state, KxMsgAllocator allocator, const char* type, ...);
KX_API KxERR KxMsgVParse(KxMsgParseState* state, int mode, KxMsgAllocator allocator, const char* type, va_list args);

// Messages.
typedef struct KxMessage KxMessage;
typedef KxMessage* KxMsgHandle;

KX_API KxERR KxMsgCreateMessage(KxMsgHandle* out);
KX_API KxERR KxMsgDuplicateMessageHandle(KxMsgHandle msg, KxMsgHandle* out);
KX_API KxERR KxMsgFreeMessage(KxMsgHandle msg);
KX_API void KxMsgMemCheckpoint(void* state);
KX_API KxERR KxMsgMemDiff(void* a, void* b, void* c);
KX_API void KxMsgMemDump(void* state);

KX_API KxERR KxMsgSetType(KxMsgHandle msg, uint32_t type);
KX_API KxERR KxMsgGetType(KxMsgHandle msg, uint32_t* type);
KX_API KxERR KxMsgSetSendId(KxMsgHandle msg, uint64_t id);
KX_API KxERR KxMsgSetReplyId(KxMsgHandle msg, uint64_t id);
KX_API KxERR KxMsgGetReplyId(KxMsgHandle msg, uint64_t* id);
KX_API KxERR KxMsgSetAddrFrom(KxMsgHandle msg, const char* text);
KX_API KxERR KxMsgSetAddrTo(KxMsgHandle msg, const char* text);
KX_API KxERR KxMsgSetCategory(KxMsgHandle msg, const char* text);
KX_API KxERR KxMsgGetAddrTo(KxMsgHandle msg, const char** text);
KX_API KxERR KxMsgGetCategory(KxMsgHandle msg, const char** text);
KX_API KxERR KxMsgSetBody(KxMsgHandle msg, const void* data, uint32_t size);
KX_API KxERR KxMsgSetBodyStr(KxMsgHandle msg, const char* text);
KX_API KxERR KxMsgGetBody(KxMsgHandle msg, const void** data, uint32_t* size);
KX_API KxERR KxMsgGetBodySize(KxMsgHandle msg, uint32_t* size);
KX_API KxERR KxMsgCopyBody(KxMsgHandle msg, void* buffer, uint32_t* capacity);
KX_API KxERR KxMsgComposeBody(KxMsgHandle msg, const char* type, ...);
KX_API KxERR KxMsgComposeBodyV(KxMsgHandle msg, const char* type, va_list args);
KX_API KxERR KxMsgParseBodyCopy(KxMsgHandle msg, const char* type, ...);
KX_API KxERR KxMsgParseBodyCopyV(KxMsgHandle msg, const char* type, va_list args);
KX_API KxERR KxMsgParseBodyGetPointer(KxMsgHandle msg, const char* type, ...);

KX_API KxERR KxMsgSetField(KxMsgHandle msg, const char* name, const void* data, uint32_t size);
KX_API KxERR KxMsgSetFieldStr(KxMsgHandle msg, const char* name, const char* text);
KX_API KxERR KxMsgSetFieldINT8(KxMsgHandle msg, const char* name, int8_t value);
KX_API KxERR KxMsgSetFieldUINT8(KxMsgHandle msg, const char* name, uint8_t value);
KX_API KxERR KxMsgSetFieldINT16(KxMsgHandle msg, const char* name, int16_t value);
KX_API KxERR KxMsgSetFieldUINT16(KxMsgHandle msg, const char* name, uint16_t value);
KX_API KxERR KxMsgSetFieldINT32(KxMsgHandle msg, const char* name, int32_t value);
KX_API KxERR KxMsgSetFieldUINT32(KxMsgHandle msg, const char* name, uint32_t value);
KX_API KxERR KxMsgSetFieldINT64(KxMsgHandle msg, const char* name, int64_t value);
KX_API KxERR KxMsgSetFieldUINT64(KxMsgHandle msg, const char* name, uint64_t value);
KX_API KxERR KxMsgGetBinaryField(KxMsgHandle msg, const char* name, const void** data, uint32_t* size);
KX_API KxERR KxMsgGetStrField(KxMsgHandle msg, const char* name, const char** text);
KX_API KxERR KxMsgCopyField(KxMsgHandle msg, const char* name, void* buffer, uint32_t* capacity);
KX_API KxERR KxMsgCopyFieldINT8(KxMsgHandle msg, const char* name, int8_t* out);
KX_API KxERR KxMsgCopyFieldUINT8(KxMsgHandle msg, const char* name, uint8_t* out);
KX_API KxERR KxMsgCopyFieldINT16(KxMsgHandle msg, const char* name, int16_t* out);
KX_API KxERR KxMsgCopyFieldUINT16(KxMsgHandle msg, const char* name, uint16_t* out);
KX_API KxERR KxMsgCopyFieldINT32(KxMsgHandle msg, const char* name, int32_t* out);
KX_API KxERR KxMsgCopyFieldUINT32(KxMsgHandle msg, const char* name, uint32_t* out);
KX_API KxERR KxMsgCopyFieldINT64(KxMsgHandle msg, const char* name, int64_t* out);
KX_API KxERR KxMsgCopyFieldUINT64(KxMsgHandle msg, const char* name, uint64_t* out);

// The message block.
typedef struct KxMsgFieldDescriptor {
  uintptr_t key;  // 0..6 a standard field index, otherwise a const char* name
  uint32_t size;
  const void* data;
} KxMsgFieldDescriptor;

KX_API KxERR KxMsgGetMessageBlockSize(KxMsgHandle msg, uint32_t* size);
KX_API KxERR KxMsgSaveMessageToBlock(KxMsgHandle msg, void* buffer, uint32_t capacity);
KX_API KxERR KxMsgSaveMessageToComposer(KxMsgComposeState* state, KxMsgHandle msg);
KX_API KxERR KxMsgSaveMessageToComposerWithLength(KxMsgComposeState* state, KxMsgHandle msg);
KX_API KxERR KxMsgCreateMessageFromBlock(const void* block, uint32_t size, KxMsgHandle* out, uint32_t* consumed);
KX_API KxERR KxMsgCopyMessage(KxMsgHandle* out, KxMsgHandle source);
KX_API KxERR KxMsgCreateMessageFromParser(KxMsgParseState* state, KxMsgHandle* inout);
KX_API KxERR KxMsgGetStandartFieldsFromBlock(const void* block, uint32_t size, uint32_t* type, uint64_t* send_id,
                                             uint64_t* reply_id, const char** from, const char** to,
                                             const char** category, const void** body, uint32_t* body_size);
KX_API KxERR KxMsgCopyFieldFromBlock(const void* block, uint32_t size, const char* name, void* buffer,
                                     uint32_t* capacity);
KX_API KxERR KxMsgCopyFieldFromBlockINT8(const void* block, uint32_t size, const char* name, int8_t* out);
KX_API KxERR KxMsgCopyFieldFromBlockUINT8(const void* block, uint32_t size, const char* name, uint8_t* out);
KX_API KxERR KxMsgCopyFieldFromBlockINT16(const void* block, uint32_t size, const char* name, int16_t* out);
KX_API KxERR KxMsgCopyFieldFromBlockUINT16(const void* block, uint32_t size, const char* name, uint16_t* out);
KX_API KxERR KxMsgCopyFieldFromBlockINT32(const void* block, uint32_t size, const char* name, int32_t* out);
KX_API KxERR KxMsgCopyFieldFromBlockUINT32(const void* block, uint32_t size, const char* name, uint32_t* out);
KX_API KxERR KxMsgCopyFieldFromBlockINT64(const void* block, uint32_t size, const char* name, int64_t* out);
KX_API KxERR KxMsgCopyFieldFromBlockUINT64(const void* block, uint32_t size, const char* name, uint64_t* out);
KX_API KxERR KxMsgSetStandartFieldToBlock(void* block, uint32_t size, const char* name, const void* value,
                                          uint32_t value_size);
KX_API KxERR KxMsgFieldGetMessageBlockSize(const KxMsgFieldDescriptor* fields, uint32_t count, uint32_t* size);
KX_API KxERR KxMsgFieldSaveMessageToBlock(const KxMsgFieldDescriptor* fields, uint32_t count, void* buffer,
                                          uint32_t capacity);

// Composer and parser objects.
#ifdef __cplusplus
class IKxSysComposer : public kxsys::IRc {
 public:
  virtual KxERR Reserved(uint32_t) = 0;
  virtual KxERR Compose(const char* type, va_list args) = 0;
  virtual KxERR ComposeAtIndex(uint32_t index, const char* type, va_list args) = 0;
  virtual KxERR GetBuffer(const void** buffer) = 0;
  virtual KxERR GetSize(uint32_t* size) = 0;
  virtual KxERR Reset() = 0;
};

class IKxSysParser : public kxsys::IRc {
 public:
  virtual KxERR Reserved(uint32_t) = 0;
  virtual KxERR Init(const void* data, uint32_t size) = 0;
  virtual KxERR Reset() = 0;
  virtual KxERR Parse(const char* type, va_list args) = 0;
  virtual KxERR GetIndex(uint32_t* index) = 0;
};
#else
typedef struct IKxSysComposer IKxSysComposer;
typedef struct IKxSysParser IKxSysParser;
#endif

KX_API KxERR KxSysCreateBinaryComposer(IKxSysComposer** out);
KX_API KxERR KxSysCreateBinaryParser(IKxSysParser** out);
KX_API KxERR KxSysCompose(IKxSysComposer* composer, const char* type, ...);
KX_API KxERR KxSysComposeAtIndex(IKxSysComposer* composer, uint32_t index, const char* type, ...);
KX_API KxERR KxSysComposeGetBuffer(IKxSysComposer* composer, const void** buffer);
KX_API KxERR KxSysComposeGetSize(IKxSysComposer* composer, uint32_t* size);
KX_API KxERR KxSysResetComposer(IKxSysComposer* composer);
KX_API KxERR KxSysFreeComposer(IKxSysComposer* composer);
KX_API KxERR KxSysInitParser(IKxSysParser* parser, const void* data, uint32_t size);
KX_API KxERR KxSysParse(IKxSysParser* parser, const char* type, ...);
KX_API KxERR KxSysGetIndex(IKxSysParser* parser, uint32_t* index);
KX_API KxERR KxSysFreeParser(IKxSysParser* parser);
