// The process's statistics registry behind IStat and the KxMQStat exports:
// modules by name (several per name, by key), their statistic slots, and the
// text and v2 queries that read them. Created at library load, destroyed at
// unload. The registry lock (recursive) covers every registration and every
// query; a statistic's own lock covers its value while it is formatted.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kxsys/kx_mq_stat.h"
#include "kxsys/kxsys_export.h"

struct KxMQStatStatistic {
  const void* value;  // caller's data, or the functor for types 14 and 15
  uint32_t type;
  int32_t size;
  uint32_t index;
  std::string name;
  std::recursive_mutex lock;
  bool lockable;
  bool functor_held;
};

struct KxMQStatModule {
  uintptr_t key;
  std::string name;
  std::vector<KxMQStatStatistic*> statistics;  // null: an empty slot
  uint32_t number;                             // printed and selected by queries
};

namespace NS_Stat {

// The log category of the statistics registry and its queries, and the code
// a message that is not a statistics query is answered with.
inline constexpr const char* kStatCategory = "MQ_stat";
inline constexpr KxERR kNotAStatQuery = 0x10007;

class OnRouterStartedHandler {
 public:
  virtual KxERR OnRouterStarted(IMsgRouter* router) = 0;
};

class KX_INTERNAL CMQStat : public IStat {
 public:
  KxERR RegisterModule(uintptr_t key, const char* name, KxMQStatModule** out) override;
  KxERR UnregisterModule(KxMQStatModule* module) override;
  KxERR AnnounceStatisticForUserData(KxMQStatModule* module, const char* name, uint32_t type, const void* data,
                                     int32_t size, uint32_t lockable, KxMQStatStatistic** out) override;
  KxERR AnnounceFunctor(KxMQStatModule* module, const char* name, IStatFunctor* functor, uint32_t lockable,
                        uint32_t masked, KxMQStatStatistic** out) override;
  KxERR LockStatisticData(KxMQStatModule* module, KxMQStatStatistic* statistic) override;
  KxERR UnlockStatisticData(KxMQStatModule* module, KxMQStatStatistic* statistic) override;
  KxERR RevokeStatisticData(KxMQStatModule* module, KxMQStatStatistic* statistic) override;
  KxERR PurgeStatistics(KxMQStatModule* module) override;
  KxERR OnRouterStarted(IMsgRouter* router) override;
  void LogBinaryModules() override;
  ~CMQStat() override;

  // Text query over a zero-terminated text; appends the answer to out.
  KxERR RunTextQuery(const char* text, std::string* out, int64_t id);
  // Text query from a query message (category and body checks first).
  KxERR RunTextQueryFromMessage(KxMsgHandle query, std::string* out, int64_t* id);
  KxERR RunV2Query(KxMsgHandle query, std::string* out);

  int64_t NextRequestId() { return ++requests_; }
  void SetRouterStartedHandler(OnRouterStartedHandler* handler) { router_handler_ = handler; }

 private:
  KxERR Announce(KxMQStatModule* module, const char* name, uint32_t type, const void* value, int32_t size,
                 bool lockable, IStatFunctor* functor, KxMQStatStatistic** out);
  bool Registered(KxMQStatModule* module) const;
  void Delete(KxMQStatStatistic* s);

  std::atomic<int32_t> requests_{0};
  std::map<std::string, std::vector<KxMQStatModule*>> modules_;
  std::recursive_mutex lock_;
  OnRouterStartedHandler* router_handler_ = nullptr;
  uint32_t next_number_ = 1;
};

KX_INTERNAL KxERR KxMQStatCreate();
KX_INTERNAL void KxMQStatDestroy();
// The process's registry; null before load and after unload.
KX_INTERNAL CMQStat* Registry();

// Builds the reply to a query: category, reply id, swapped addresses,
// "Kx_Type" and a copy of the body.
KX_INTERNAL KxERR BuildReply(KxMsgHandle query, uint32_t type, const void* body, uint32_t size, int64_t id,
                             KxMsgHandle* reply);

}  // namespace NS_Stat
