// Queue statistics of KxSys: one registry per process in which components
// register named modules and announce statistics over their own memory or
// text-producing functors; queries of category "Kx_MQ_STAT" (a text query
// language or the binary v2 request) read them on demand. Every function may
// be called from any thread; a statistic's owner changes a lockable value
// only between KxMQStatLockStatisticData and KxMQStatUnlockStatisticData.
#pragma once

#include <stdint.h>

#include "kxsys/kx_errors.h"
#include "kxsys/kx_msg.h"
#include "kxsys/kxsys_export.h"

#ifdef __cplusplus
#include "kxsys/kx_rc.h"
#endif

typedef struct KxMQStatModule KxMQStatModule;
typedef struct KxMQStatStatistic KxMQStatStatistic;

// Statistic types.
#define KxMQSTAT_NONE 0
#define KxMQSTAT_CHAR 1
#define KxMQSTAT_BYTE 2
#define KxMQSTAT_UINT16 3
#define KxMQSTAT_INT16 4
#define KxMQSTAT_UINT32 5
#define KxMQSTAT_INT32 6
#define KxMQSTAT_UINT64 7
#define KxMQSTAT_INT64 8
#define KxMQSTAT_BYTES 10
#define KxMQSTAT_TEXT 11
#define KxMQSTAT_TEXT_POINTER 12
#define KxMQSTAT_TIME 13
#define KxMQSTAT_FUNCTOR 14
#define KxMQSTAT_MASKED_FUNCTOR 15

#define KxERR_MQSTAT_ALREADY_REGISTERED 0x10000u
#define KxERR_MQSTAT_NOT_REGISTERED 0x10001u
#define KxERR_MQSTAT_ALREADY_ANNOUNCED 0x10002u
#define KxERR_MQSTAT_NOT_ANNOUNCED 0x10003u
#define KxERR_MQSTAT_LAME_STATISTIC 0x10004u
#define KxERR_MQSTAT_INVALID_QUERY 0x10005u
#define KxERR_MQSTAT_INVALID_NAME 0x10006u

#ifdef __cplusplus
class IMsgRouter;

// A statistic produced on demand (types 14 and 15); the registry holds a
// reference while the statistic exists.
class IStatFunctor : public kxsys::IRc {
 public:
  virtual const char* GetValueText() = 0;
  virtual void FreeValueText(const char* text) = 0;
};

// The registry's interface, in slot order.
class IStat {
 public:
  virtual KxERR RegisterModule(uintptr_t key, const char* name, KxMQStatModule** out) = 0;
  virtual KxERR UnregisterModule(KxMQStatModule* module) = 0;
  virtual KxERR AnnounceStatisticForUserData(KxMQStatModule* module, const char* name, uint32_t type, const void* data,
                                             int32_t size, uint32_t lockable, KxMQStatStatistic** out) = 0;
  virtual KxERR AnnounceFunctor(KxMQStatModule* module, const char* name, IStatFunctor* functor, uint32_t lockable,
                                uint32_t masked, KxMQStatStatistic** out) = 0;
  virtual KxERR LockStatisticData(KxMQStatModule* module, KxMQStatStatistic* statistic) = 0;
  virtual KxERR UnlockStatisticData(KxMQStatModule* module, KxMQStatStatistic* statistic) = 0;
  virtual KxERR RevokeStatisticData(KxMQStatModule* module, KxMQStatStatistic* statistic) = 0;
  virtual KxERR PurgeStatistics(KxMQStatModule* module) = 0;
  virtual KxERR OnRouterStarted(IMsgRouter* router) = 0;
  virtual void LogBinaryModules() = 0;
  virtual ~IStat() = default;
};
// The router endpoint's side of a local router program (the router
// implements these; the library calls them).
class CQueueElem {
 public:
  CQueueElem* next_elem = nullptr;
};

class ICallInDedicatedThread : public kxsys::IRc, public CQueueElem {
 public:
  virtual void Call() = 0;
};

class IStatReplyPoster {
 public:
  // Posts the message as a reply on behalf of the endpoint; the message
  // stays the caller's.
  virtual KxERR PostReply(KxMsgHandle reply) = 0;
};

class IStatRouterHost {
 public:
  virtual uint64_t GetConnectionId() = 0;
  // Calls object->Call() later on a thread of the router's own, holding a
  // reference until then.
  virtual void CallInDedicatedThread(ICallInDedicatedThread* object) = 0;
  virtual IStatReplyPoster* GetReplyPoster() = 0;
};

class IMsgConnection;

class IMsgRouter {
 public:
  // Writes the node name into a buffer of 1024 bytes.
  virtual void GetNodeName(char* buffer) = 0;
  virtual bool IsAdmin(const char* node) = 0;
  virtual KxERR RegisterConnection(IMsgConnection* connection, const char* address) = 0;
};

// A connection of the router, in slot order; the statistics endpoint is one.
class IMsgConnection : public kxsys::IRc {
 public:
  virtual uint64_t GetConnectionId() = 0;
  virtual uint64_t Reserved5() = 0;
  virtual bool Reserved6() = 0;
  virtual void GetPeerName(char* buffer, uint32_t size) = 0;
  virtual uint32_t Reserved8() = 0;
  virtual bool Reserved9() = 0;
  virtual bool Reserved10() = 0;
  virtual uint32_t Reserved11() = 0;
  virtual void GetAddress(char* buffer, uint32_t size) = 0;
  virtual uint32_t Reserved13(kxsys::IRc* object) = 0;
  virtual void Reserved14(uint64_t a, uint64_t b, kxsys::IRc* object) = 0;
  virtual KxERR PostData(uint32_t system_type, const void* data, uint32_t size, kxsys::IRc* completion,
                         uint32_t param) = 0;
  virtual KxERR PostMessage(KxMsgHandle message, kxsys::IRc* completion) = 0;
  virtual KxERR SendMessage(KxMsgHandle message) = 0;
  virtual KxERR SendData(uint32_t system_type, const void* data, uint32_t size, uint32_t param) = 0;
  virtual void Reserved19(uint64_t a, uint64_t b) = 0;
  virtual void Reserved20(uint64_t a, uint64_t b) = 0;
  virtual uint32_t Reserved21() = 0;
};
#else
typedef struct IStatFunctor IStatFunctor;
typedef struct IStat IStat;
typedef struct IStatRouterHost IStatRouterHost;
#endif

KX_API KxERR KxMQStatRegisterModule(uintptr_t key, const char* name, KxMQStatModule** out);
KX_API KxERR KxMQStatUnregisterModule(KxMQStatModule* module);
KX_API KxERR KxMQStatAnnounceStatisticForUserData(KxMQStatModule* module, const char* name, uint32_t type,
                                                  const void* data, int32_t size, uint32_t lockable,
                                                  KxMQStatStatistic** out);
KX_API KxERR KxMQStatAnnounceFunctor(KxMQStatModule* module, const char* name, IStatFunctor* functor, uint32_t lockable,
                                     uint32_t masked, KxMQStatStatistic** out);
KX_API KxERR KxMQStatLockStatisticData(KxMQStatModule* module, KxMQStatStatistic* statistic);
KX_API KxERR KxMQStatUnlockStatisticData(KxMQStatModule* module, KxMQStatStatistic* statistic);
KX_API KxERR KxMQStatRevokeStatisticData(KxMQStatModule* module, KxMQStatStatistic* statistic);
KX_API KxERR KxMQStatPurgeStatistics(KxMQStatModule* module);
// module: a loaded module's handle (dlopen), or null for the program itself.
// The buffers must live as long as the module stays registered.
KX_API KxERR KxMQStatSetBinaryModuleVersion(void* module, uintptr_t* key, const char** module_name,
                                            KxMQStatModule** out, char* version, uint32_t version_size, char* file_name,
                                            uint32_t file_name_size);

// Answers a text query of category "Kx_MQ_STAT" from a sender of the
// connection's node (or an administrator) and posts the reply on the MQ
// connection; 1 when the query itself succeeded, else 0.
KX_API int KxMQStatProcessMsg(uint32_t connection, KxMsgHandle query);
// The same for a message still in its block form; 1 when the block is a
// statistics query (answered or not), 0 otherwise.
KX_API int KxMQStatProcessMsgFromBlock(uint32_t connection, const void* block, uint32_t size);
// Queries: runs the query (v2 for message type 2, text otherwise) and
// builds the reply with "Kx_Type" 0; the caller posts and frees it.
KX_API KxERR KxMQStatInternalCreateReply(KxMsgHandle query, KxMsgHandle* reply);

// The statistics endpoint "@MQ_STAT@" of a local router: 1 and the registry
// (on which the router calls OnRouterStarted once routing runs), or 0 when
// an argument is null or the endpoint exists already.
KX_API int KxMQStatGetService(IStatRouterHost* host, IStat** service);
KX_API void KxMQStatFreeService(IStat* service);
