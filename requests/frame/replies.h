// The reply classes of the requests and the direct reply of the
// application core's own handlers.
//
// CReplyT<code> carries no payload; CStringReply one cp1251 text (the
// payload is the text with its terminating zero; JSON {"m_str": text});
// CStructReply<Struct, code> one record held inline (the record's bytes and
// its JSON form). A reply belongs to the sink it is handed to.
//
// CReply answers a request without a request object: it fills the package
// header itself and sends through the sink.
//
// Threads: the main thread.
#pragma once

#include <cstdint>
#include <string>

#include "common/payload/record_json.h"
#include "common/records/records.h"
#include "requests/frame/signal.h"
#include "transport/message_types.h"
#include "transport/package.h"

template <uint32_t Code>
class CReplyT : public CReplySignal {
 public:
  explicit CReplyT(uint32_t cookie) : CReplySignal(cookie) {}
  uint32_t GetCode() const override { return Code; }
};

class CStringReply : public CReplySignal {
 public:
  CStringReply(uint32_t cookie, std::string text) : CReplySignal(cookie), text_(std::move(text)) {}

  const void* GetPayload() const override { return text_.c_str(); }
  uint32_t GetPayloadSize() const override { return static_cast<uint32_t>(text_.size() + 1); }
  // {"m_str": the text in UTF-8}.
  Poco::Dynamic::Var ToJson() const override;

  const std::string& GetText() const { return text_; }

 private:
  std::string text_;
};

template <uint32_t Code>
class CStrReplyT : public CStringReply {
 public:
  CStrReplyT(uint32_t cookie, std::string text) : CStringReply(cookie, std::move(text)) {}
  uint32_t GetCode() const override { return Code; }
};

template <class Struct, uint32_t Code>
class CStructReply : public CReplySignal {
 public:
  explicit CStructReply(uint32_t cookie) : CReplySignal(cookie) {}
  CStructReply(uint32_t cookie, const Struct& record) : CReplySignal(cookie), record_(record) {}

  uint32_t GetCode() const override { return Code; }
  const void* GetPayload() const override { return &record_; }
  uint32_t GetPayloadSize() const override { return sizeof(Struct); }
  Poco::Dynamic::Var ToJson() const override { return tav::payload::CDataJson<Struct>::ToJson(record_); }

  Struct& GetRecord() { return record_; }

 private:
  Struct record_{};
};

// The reply instances of the request families: the success replies
// without payload, the text replies that carry a new document's number,
// and the failure replies (the text of the failure) of each family's code.
using CLoginReply = CStructReply<tavdata::CLoginReplyStruct, trs::eLoginReply>;
using CArchiveReply = CReplyT<trs::eArchiveReply>;
using CLockReply = CReplyT<trs::eLockReply>;
using CUnlockReply = CReplyT<trs::eUnlockReply>;
using CUpdateReply = CReplyT<trs::eUpdateReply>;
using CDeleteReply = CReplyT<trs::eDeleteReply>;
using CSentReply = CReplyT<trs::eSentReply>;
using CLogoutReply = CReplyT<trs::eLogoutReply>;
// A new agreement's, amendment's or freedoc's number; the amendment and
// freedoc inserts also fail with their own code.
using CAddReply = CStrReplyT<trs::eAddReply>;
using CAddAmendmentReply = CStrReplyT<trs::eAddAmendmentReply>;
using CAddFreedocReply = CStrReplyT<trs::eAddFreedocReply>;
using CLockErrorReply = CStrReplyT<trs::eLockReply>;
using CUnlockErrorReply = CStrReplyT<trs::eUnlockReply>;
// The failure of the agreement, handbook and user inserts, of every update,
// of the archive moves and of the requests to the centre.
using CUpdateErrorReply = CStrReplyT<trs::eUpdateReply>;
using CDeleteErrorReply = CStrReplyT<trs::eDeleteReply>;
// The error reply the application core sends when a handler fails.
inline constexpr uint32_t kGenericErrorReply = 0x0600FFFFu;
using CGenericErrorReply = CStrReplyT<kGenericErrorReply>;

// The direct reply of the application core's own handlers.
class CReply {
 public:
  // Stores the sink and fills the header: subtype 0, result code 0.
  void Init(TAVConnectionSink* sink, uint32_t type, uint32_t cookie);
  // Result code 0; header and payload through the sink; the sink releases
  // the payload after writing it when release is set.
  void Send(IData* payload, bool release);
  // The header alone, with the code as its result code (or, after the
  // database refused the work for itself, a reply that carries its words:
  // DatabaseRefusalText).
  void SendError(ResultCode code);
  // With a text (not empty): a failure reply of the same type and code
  // that carries the text, as the request families' failure replies do.
  void SendError(ResultCode code, const std::string& text);

  const trs::DataHeader& GetHeader() const { return header_; }

 private:
  TAVConnectionSink* sink_ = nullptr;
  trs::DataHeader header_;
};
