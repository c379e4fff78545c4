// Net signals with a plain payload: a text (CStringNetQuery, and
// CObjnumNetQuery whose text is a document number) and a cancellation
// record (CCancelNetQuery). Their constructors check the source and read
// the payload with bounds: a text stops at the payload's end or its first
// zero byte, a record field at its width.
//
// The freedoc cancellation and the confirmation of a freedoc cancellation
// received from the centre are built only to check their payloads; they
// change nothing, answer nobody and log nothing.
//
// Threads: the main thread.
#pragma once

#include <cstdint>
#include <string>

#include "common/records/records.h"
#include "requests/frame/signal.h"
#include "transport/message_types.h"

class CStringNetQuery : public CNetSignal {
 public:
  // A null payload or one without data gives an empty text.
  CStringNetQuery(const CSignalSource* source, IData* payload);
  const std::string& GetText() const { return text_; }

 private:
  std::string text_;
};

class CObjnumNetQuery : public CStringNetQuery {
 public:
  CObjnumNetQuery(const CSignalSource* source, IData* payload) : CStringNetQuery(source, payload) {}
};

class CCancelNetQuery : public CNetSignal {
 public:
  // The payload must be one whole tavdata::CCancelStruct: a null payload
  // throws eutil::CArgumentNullException ("Not initialized IData"), any
  // other size eutil::CArgumentException naming "data".
  CCancelNetQuery(const CSignalSource* source, IData* payload);

  uint32_t GetSrcMt() const { return src_mt_; }
  const SYSTEMTIME& GetSrcDate() const { return src_date_; }
  const std::string& GetAgrNum() const { return agrnum_; }
  const std::string& GetDescr() const { return descr_; }

 private:
  uint32_t src_mt_ = 0;
  SYSTEMTIME src_date_{};
  std::string agrnum_;
  std::string descr_;
};

class CNetFreedocCancelQuery : public CCancelNetQuery {
 public:
  using CCancelNetQuery::CCancelNetQuery;
  uint32_t GetCode() const override { return trs::eNetFreedocCancelQuery; }
};

class CNetFreedocCancelConfQuery : public CObjnumNetQuery {
 public:
  using CObjnumNetQuery::CObjnumNetQuery;
  uint32_t GetCode() const override { return trs::eNetFreedocCancelConfQuery; }
};
