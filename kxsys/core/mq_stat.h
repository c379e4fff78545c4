// The statistics registry of the message-queue transport, as far as the
// library core uses it: modules registered by key and name, text and
// caller-memory statistics announced under them, and the records of the
// binary modules (host program and library) registered at load. One
// registry per process, created at load and destroyed at unload; every
// call is safe on any thread.
#pragma once

#include <cstdint>
#include <string>

#include "kxsys/core/error_codes.h"

namespace kxsys::mq {

inline constexpr KxError kStatAlreadyRegistered = 0x10000;
inline constexpr KxError kStatInvalidName = 0x10006;

struct ModuleRecord {
  const void* key = nullptr;
  const char* type_name = "BinaryModule";
  uint32_t module_id = 0;
  char version[255] = {};
  char name[260] = {};
};

KX_INTERNAL void CreateStatRegistry();
KX_INTERNAL void DestroyStatRegistry();
KX_INTERNAL KxError KxMQStatRegisterModule(const void* key, const char* name, uint32_t* module);
KX_INTERNAL KxError KxMQStatAnnounceStatisticForUserData(uint32_t module, const char* name, int type, const void* data,
                                                         int32_t size);
KX_INTERNAL KxError KxMQStatUnregisterModule(uint32_t module);
// file: the module's file (null: the program); fills and registers the record.
KX_INTERNAL KxError KxMQStatSetBinaryModuleVersion(const char* file, ModuleRecord* record);
// Text of a statistic (tests and diagnostics); empty when unknown.
KX_INTERNAL std::string KxMQStatReadText(uint32_t module, const char* name);

}  // namespace kxsys::mq
