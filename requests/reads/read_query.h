// The one-record reads of operators: an agreement (as stored or in its
// origin form), an amendment, a freedoc, a stored message, an event, or
// the signature attributes of a document, each from the main or the
// archive database. One frame for all (CReadQuery::Execute): receipt, the
// view right, the read, then the reply that takes the loaded object over
// (the request's holder is empty afterwards). A key that matches no row
// is answered with E_ABSENT, never with an empty record.
//
// The dispatch handler builds a request on its stack from the payload
// (a document number as zero-terminated text, an identifier in the first
// four bytes, or for signature attributes a kind byte and the number),
// runs Execute once and destroys it.
//
// Threads: the main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>

#include "objects/documents/agreement.h"
#include "objects/documents/amendment.h"
#include "objects/documents/freedoc.h"
#include "objects/journal/event.h"
#include "objects/messages/tav_message.h"
#include "requests/frame/data_replies.h"
#include "requests/frame/refusal.h"
#include "requests/frame/replies.h"
#include "requests/frame/request_args.h"
#include "requests/frame/signal.h"

class CReadQuery : public CConnSignal {
 public:
  CReadQuery(const CSignalSource* source, uint32_t cookie) : CConnSignal(source, cookie) {}

  void Execute() override;
  // Without the sink's view right: E_ACCESSDENIED with its table text.
  void CheckRights() override;
  // Reads the record into the held object or throws.
  virtual void Load() = 0;
};

// The agreement reads: the held agreement and its number.
class CAgrReadQuery : public CReadQuery {
 public:
  // archive: the agreement is read from the archive database.
  CAgrReadQuery(const CSignalSource* source, uint32_t cookie, IData* payload, bool archive);
  CReplySignal* MakeReply() override;
  CReplySignal* MakeErrorReply(const std::string& text) override;

  const std::string& GetNumber() const { return number_; }

 protected:
  // The agreement with its status note and trade memo; absent: E_ABSENT.
  void LoadWithNote();
  // The agreement with its draft amendment laid over; absent: E_ABSENT.
  void LoadOrigin();

  std::unique_ptr<tav::CAgreement> agreement_;
  std::string number_;
};

class CReadAgrQuery : public CAgrReadQuery {
 public:
  CReadAgrQuery(const CSignalSource* source, uint32_t cookie, IData* payload)
      : CAgrReadQuery(source, cookie, payload, false) {}
  uint32_t GetCode() const override { return trs::eReadAgrQuery; }
  void LogReceived() override;
  void LogSatisfied() override;
  void LogNotSatisfied() override;
  void Load() override { LoadWithNote(); }
};

class CReadOriginAgrQuery : public CReadAgrQuery {
 public:
  using CReadAgrQuery::CReadAgrQuery;
  uint32_t GetCode() const override { return trs::eReadOriginAgrQuery; }
  void LogReceived() override;
  void LogSatisfied() override;
  void LogNotSatisfied() override;
  void Load() override { LoadOrigin(); }
};

class CArchiveReadAgrQuery : public CAgrReadQuery {
 public:
  CArchiveReadAgrQuery(const CSignalSource* source, uint32_t cookie, IData* payload)
      : CAgrReadQuery(source, cookie, payload, true) {}
  uint32_t GetCode() const override { return trs::eArchiveReadAgrQuery; }
  void LogReceived() override;
  void LogSatisfied() override;
  void LogNotSatisfied() override;
  void Load() override { LoadWithNote(); }
};

class CArchiveReadOriginAgrQuery : public CArchiveReadAgrQuery {
 public:
  using CArchiveReadAgrQuery::CArchiveReadAgrQuery;
  uint32_t GetCode() const override { return trs::eArchiveReadOriginAgrQuery; }
  void LogReceived() override;
  void LogSatisfied() override;
  void LogNotSatisfied() override;
  void Load() override { LoadOrigin(); }
};

// A read of one record object by its key (a number as zero-terminated
// text, or an identifier in the payload's first four bytes) through the
// object's Read, answered with the object's record; a key that matches no
// row is answered with E_ABSENT.
template <class Object, class Key, uint32_t ReplyCode, auto Read>
class CObjectReadQuery : public CReadQuery {
 public:
  CObjectReadQuery(const CSignalSource* source, uint32_t cookie, IData* payload, bool archive)
      : CReadQuery(source, cookie), object_(std::make_unique<Object>()), key_(KeyOf(payload)) {
    if (archive) object_->UseArchiveDb();
  }
  void Load() override {
    if (!((*object_).*Read)(key_)) throw CCodeRefusal(E_ABSENT);
  }
  CReplySignal* MakeReply() override { return new CObjReply<Object, ReplyCode>(GetCookie(), object_.release()); }
  CReplySignal* MakeErrorReply(const std::string& text) override {
    return new CStrReplyT<ReplyCode>(GetCookie(), text);
  }
  const Key& GetKey() const { return key_; }

 private:
  static Key KeyOf(IData* payload) {
    if constexpr (std::is_same_v<Key, std::string>)
      return PayloadText(payload);
    else
      return PayloadInt32(payload);
  }

  std::unique_ptr<Object> object_;
  Key key_;
};

using CAmendmentRead =
    CObjectReadQuery<tav::CAmendment, std::string, trs::eAmendmentReply, &tav::CAmendment::LoadWithNote>;
using CFreedocRead = CObjectReadQuery<tav::CFreedoc, std::string, trs::eFreedocReply, &tav::CFreedoc::LoadWithNote>;
using CMessageRead = CObjectReadQuery<tav::CTavMessage, int32_t, trs::eMessageReply, &tav::CTavMessage::LoadById>;
using CEventRead = CObjectReadQuery<tav::CTavEvent, int32_t, trs::eEventReply, &tav::CTavEvent::Load>;

// The members: their codes and log lines.
#define TAV_READ_MEMBER(Name, Base, Code, Archive) \
  class Name : public Base { \
   public: \
    Name(const CSignalSource* source, uint32_t cookie, IData* payload) : Base(source, cookie, payload, Archive) {} \
    uint32_t GetCode() const override { return Code; } \
    void LogReceived() override; \
    void LogSatisfied() override; \
    void LogNotSatisfied() override; \
  };
TAV_READ_MEMBER(CReadAmdQuery, CAmendmentRead, trs::eReadAmdQuery, false)
TAV_READ_MEMBER(CArchiveReadAmdQuery, CAmendmentRead, trs::eArchiveReadAmdQuery, true)
TAV_READ_MEMBER(CReadFreedocQuery, CFreedocRead, trs::eReadFreedocQuery, false)
TAV_READ_MEMBER(CArchiveReadFreedocQuery, CFreedocRead, trs::eArchiveReadFreedocQuery, true)
TAV_READ_MEMBER(CMessageQuery, CMessageRead, trs::eMessageQuery, false)
TAV_READ_MEMBER(CArchiveMessageQuery, CMessageRead, trs::eArchiveMessageQuery, true)
TAV_READ_MEMBER(CEventQuery, CEventRead, trs::eEventQuery, false)
TAV_READ_MEMBER(CArchiveEventQuery, CEventRead, trs::eArchiveEventQuery, true)
#undef TAV_READ_MEMBER

// The signature attributes of one document: a vector of rows, empty when
// the document has none.
class CGetSignatureAttributesQuery : public CReadQuery {
 public:
  // payload: byte 0 the object kind, the zero-terminated number from byte
  // 1; a null payload throws CArgumentNullException ("Not initialized IData").
  CGetSignatureAttributesQuery(const CSignalSource* source, uint32_t cookie, IData* payload);
  ~CGetSignatureAttributesQuery() override;
  uint32_t GetCode() const override { return trs::eGetSignatureAttributesQuery; }
  void LogReceived() override;
  void LogSatisfied() override;
  void LogNotSatisfied() override;
  void Load() override;
  CReplySignal* MakeReply() override;
  CReplySignal* MakeErrorReply(const std::string& text) override;

  int32_t GetKindByte() const { return kind_; }
  const std::string& GetNumber() const { return number_; }

 protected:
  // The rows of the main or the archive database.
  void LoadFrom(tav::CTAVDb* database);

  CDataVector<tavdata::CSignatureAttributeStruct>* rows_ = nullptr;
  int32_t kind_ = 0;
  std::string number_;
};

class CGetArchSignatureAttributesQuery : public CGetSignatureAttributesQuery {
 public:
  using CGetSignatureAttributesQuery::CGetSignatureAttributesQuery;
  uint32_t GetCode() const override { return trs::eGetArchSignatureAttributesQuery; }
  void Load() override;
};
