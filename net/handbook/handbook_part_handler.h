// The handling of one handbook part delivered by the centre: the part goes
// into the message-part cache; when all parts of its message are present,
// the records of the whole handbook, in part-number order, are posted to
// the main queue as the kind's net handbook query. After every part the
// notification eNetIssuesUpdated follows, unless the cache was just found
// damaged or memory ran out. A part the disk does not take is a failed
// processing: nothing is posted, so the mail stays unconfirmed and brings
// the part again. Every entry carries a copy of the message
// context (as a handle of CNetContextRegistry) and the confirmation text of
// the mail that brought the part, but for the notification that follows a
// handbook entry: the handbook entry alone answers its mail (confirmed once
// merged or refused for good, given back when its merge met a cause that
// passes), so the notification carries no text and answers nothing.
//
// A handler lives on the stack of one delivery, on the net module's command
// thread; parts are handled one at a time.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "common/log/logger.h"
#include "common/payload/data.h"
#include "common/queue/main_queue.h"
#include "common/records/handbook_records.h"
#include "common/text/cp1251.h"
#include "net/cache/message_part_cache.h"
#include "net/message_context.h"

namespace netcode {
inline constexpr uint32_t eNetTradeListQuery = 0x04040001;
inline constexpr uint32_t eNetParticipantsQuery = 0x04060001;
inline constexpr uint32_t eNetIssuesQuery = 0x04070001;
inline constexpr uint32_t eNetCountriesQuery = 0x04080001;
inline constexpr uint32_t eNetCurrenciesQuery = 0x040A0001;
inline constexpr uint32_t eNetBanksQuery = 0x040B0001;
inline constexpr uint32_t eNetDeposQuery = 0x040C0001;
inline constexpr uint32_t eNetSecurityIssuesQuery = 0x04160001;
inline constexpr uint32_t eNetStationsQuery = 0x04170001;
// scNet | dtCommon | 7; carries no payload.
inline constexpr uint32_t eNetIssuesUpdated = 0x04000007;
}  // namespace netcode

// The type name a handbook record goes by in the cache's error messages.
template <class Struct>
struct HandbookTypeName;
#define TAV_HANDBOOK_TYPE_NAME(S) \
  template <> \
  struct HandbookTypeName<tavdata::S> { \
    static constexpr const char* kName = "struct tavdata::" #S; \
  };
TAV_HANDBOOK_TYPE_NAME(CIssueStruct)
TAV_HANDBOOK_TYPE_NAME(CSecurityIssueStruct)
TAV_HANDBOOK_TYPE_NAME(CParticipantStruct)
TAV_HANDBOOK_TYPE_NAME(CCountryStruct)
TAV_HANDBOOK_TYPE_NAME(CCurrencyStruct)
TAV_HANDBOOK_TYPE_NAME(CDepoStruct)
TAV_HANDBOOK_TYPE_NAME(CBankStruct)
TAV_HANDBOOK_TYPE_NAME(CTradeStruct)
TAV_HANDBOOK_TYPE_NAME(CStationStruct)
#undef TAV_HANDBOOK_TYPE_NAME

template <class Struct, uint32_t Code>
class CHandbookPartHandler {
 public:
  CHandbookPartHandler() : log_{CLogger::Instance(), kLogNet}, queue_(&CMainQueue::Instance()) {}
  // A handler posting to another queue (the tests' own).
  explicit CHandbookPartHandler(CMainQueue& queue) : log_{CLogger::Instance(), kLogNet}, queue_(&queue) {}
  CHandbookPartHandler(const CHandbookPartHandler&) = delete;
  CHandbookPartHandler& operator=(const CHandbookPartHandler&) = delete;

  // Whether the last part handled could not be written (a full disk): a
  // failed processing that the net module tries again.
  bool NotKept() const { return notKept_; }

  // records: the part's record block (recordCount records), or null. False
  // when the cache refused the part: nothing is posted, and the caller keeps
  // the delivery in the trash, which confirms it.
  bool Handle(const CNetMessageContext& context, const void* records) {
    using namespace tav::literals;
    const std::string text = ConfirmationText(context);
    if (!records) {
      PostNotification(context, text);
      return true;
    }
    const int added = joiner_.AddPart(context, records);
    // Not written (a full disk): nothing posted, nothing for the trash, so
    // the mail stays unconfirmed and brings the part again (NotKept).
    notKept_ = added == CMessagePartJoiner<Struct>::kNotKept;
    if (notKept_) return true;
    if (added < 0) return false;
    if (added == 1) {
      const uint8_t* bytes = joiner_.GetBuffer();
      const int64_t size = joiner_.GetSize();
      if ((bytes && size == 0) || (!bytes && size != 0)) {
        log_.Error(
            "Поврежден кэш частей доставленных сообщений сервера ТАВ для типа сообщений %1. Необходимо "
            "повторить запрос этих данных с сервера ТАВ"_cp,
            HandbookTypeName<Struct>::kName);
        CMessagePartCache::Instance().Clear();
        return true;
      }
      if (!PostHandbook(context, text, bytes, size)) {
        log_.Error(
            "Ошибка кэша частей доставленных сообщений сервера ТАВ для типа сообщений %1: Недостаточно памяти. "
            "Необходимо повторить запрос этих данных с сервера ТАВ"_cp,
            HandbookTypeName<Struct>::kName);
        CMessagePartCache::Instance().Clear();
        return true;
      }
      PostNotification(context, std::string());
      return true;
    }
    PostNotification(context, text);
    return true;
  }

 private:
  // False when memory ran out; nothing is then left in the queue.
  bool PostHandbook(const CNetMessageContext& context, const std::string& text, const uint8_t* bytes, int64_t size) {
    if (size < 0 || size > static_cast<int64_t>(kMaxPayloadSize)) return false;
    IData* payload = nullptr;
    uint32_t handle = 0;
    try {
      payload = new CData<Struct>();
      if (payload->Allocate(static_cast<uint32_t>(size)) != S_OK) throw std::bad_alloc();
      if (size > 0) std::memcpy(payload->GetData(), bytes, static_cast<size_t>(size));
      handle = CNetContextRegistry::Add(std::make_unique<CNetMessageContext>(context));
      if (queue_->PostNotification(Code, handle, payload, text) != S_OK) throw std::bad_alloc();
      return true;
    } catch (const std::bad_alloc&) {
      CNetContextRegistry::Take(handle);
      if (payload) payload->Release();
      return false;
    }
  }

  void PostNotification(const CNetMessageContext& context, const std::string& text) {
    const uint32_t handle = CNetContextRegistry::Add(std::make_unique<CNetMessageContext>(context));
    if (queue_->PostNotification(netcode::eNetIssuesUpdated, handle, nullptr, text) != S_OK)
      CNetContextRegistry::Take(handle);
  }

  CLogHandle log_;
  CMainQueue* queue_;
  CMessagePartJoiner<Struct> joiner_;
  bool notKept_ = false;
};
