// The replies that answer with what a read or list request loaded: a list
// of rows (CLstReply), one record object (CObjReply), one agreement
// (CAgreementReply) or a vector of records (CObjVectorReply). Each takes
// over the object the request filled and shows it twice from the same
// object: as payload bytes (the records back to back as they lie in
// memory, the binary form) and as a JSON value (an array with one object
// per row, or the record's object). Nothing is copied into the reply.
//
// The users list never carries a password: the reply empties the
// password and password-history fields of every row when it takes the
// list over, so neither form can show them.
//
// A reply belongs to the sink it is handed to, which sends and deletes it;
// its destructor deletes the object it holds. Threads: the main thread.
#pragma once

#include <Poco/JSON/Array.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "common/errors/exceptions.h"
#include "common/payload/data_vector.h"
#include "common/payload/payload_instances.h"
#include "common/payload/record_json.h"
#include "common/records/records.h"
#include "objects/documents/agreement.h"
#include "objects/lists/data_lists.h"
#include "requests/frame/signal.h"
#include "transport/message_types.h"

namespace tav::replies {

// The row record of a list class (CLst or CDataList).
template <class X, class V>
X ListRowType(const CLst<X, V>*);
template <class X, class P>
X ListRowType(const CDataList<X, P>*);
template <class List>
using ListRow = decltype(ListRowType(static_cast<const List*>(nullptr)));

// Row index of a list, checked: an index outside the rows throws
// CArgumentOutOfRangeException, a list without data the code E_FAIL.
template <class X>
const X* RowAt(CDataObject& list, int32_t index) {
  if (index < 0 || index >= list.GetCount()) throw eutil::CArgumentOutOfRangeException("index");
  IData* data = list.GetData();
  if (data == nullptr || data->GetData() == nullptr) ThrowResult(E_FAIL);
  return static_cast<const X*>(data->GetData()) + index;
}

// The JSON object of one record.
template <class X>
Poco::Dynamic::Var RowJson(const X& row) {
  return tav::payload::CDataJson<X>::ToJson(row);
}

// Empties the password and the password history of every user row held.
void ClearPasswords(CDataObject& users);

}  // namespace tav::replies

// A list of rows; the list may be null (no payload, an empty JSON value).
template <class List, uint32_t Code>
class CLstReply : public CReplySignal {
 public:
  using Row = tav::replies::ListRow<List>;

  CLstReply(uint32_t cookie, List* list) : CReplySignal(cookie), list_(list) {
    if constexpr (std::is_same_v<Row, tavdata::CUserStruct>) {
      if (list_) tav::replies::ClearPasswords(*list_);
    }
  }

  uint32_t GetCode() const override { return Code; }
  const void* GetPayload() const override { return list_ ? list_->GetBuffer() : nullptr; }
  uint32_t GetPayloadSize() const override { return list_ ? list_->GetSize() : 0; }
  // An array with one object per row, in row order.
  Poco::Dynamic::Var ToJson() const override {
    if (!list_) return {};
    Poco::JSON::Array::Ptr rows = new Poco::JSON::Array();
    const int32_t count = list_->GetCount();
    for (int32_t i = 0; i < count; ++i) rows->add(tav::replies::RowJson(*tav::replies::RowAt<Row>(*list_, i)));
    return rows;
  }

  List* GetList() const { return list_.get(); }

  // The list's rows leave it for the package.
  IData* TakeReplyBytes() override {
    IData* rows = list_ ? list_->GetData() : nullptr;
    if (rows == nullptr) return nullptr;
    rows->AddRef();
    list_->SetData(nullptr);
    return rows;
  }
  // A record vector's JSON is an array of its rows' objects, as ToJson's.
  IData* TakeReplyRows() override {
    if constexpr (tav::payload::JsonRecord<Row> && tavdata::Record<Row>) {
      if (list_ && dynamic_cast<CDataVector<Row>*>(list_->GetData()) != nullptr) return TakeReplyBytes();
    }
    return nullptr;
  }

 private:
  std::unique_ptr<List> list_;
};

// One record object (an event, a message, an amendment, a freedoc).
template <class Object, uint32_t Code>
class CObjReply : public CReplySignal {
 public:
  // object must not be null.
  CObjReply(uint32_t cookie, Object* object) : CReplySignal(cookie), object_(NotNull(object)) {}

  uint32_t GetCode() const override { return Code; }
  const void* GetPayload() const override { return object_->GetBuffer(); }
  uint32_t GetPayloadSize() const override { return object_->GetSize(); }
  // The record's JSON object; E_FAIL thrown when the object holds no record.
  Poco::Dynamic::Var ToJson() const override {
    IData* data = object_->GetData();
    if (data == nullptr || data->GetData() == nullptr) ThrowResult(E_FAIL);
    return data->ToJson();
  }

  Object* GetObject() const { return object_.get(); }

 private:
  static Object* NotNull(Object* object) {
    if (object == nullptr) throw eutil::CArgumentNullException("object");
    return object;
  }
  std::unique_ptr<Object> object_;
};

// One agreement as its read left it (the record and what its load added
// behind it); the JSON form is the agreement record's.
class CAgreementReply : public CReplySignal {
 public:
  // agreement must not be null.
  CAgreementReply(uint32_t cookie, tav::CAgreement* agreement);

  uint32_t GetCode() const override { return trs::eAgrReply; }
  const void* GetPayload() const override { return agreement_->GetBuffer(); }
  uint32_t GetPayloadSize() const override { return agreement_->GetSize(); }
  Poco::Dynamic::Var ToJson() const override;

  tav::CAgreement* GetAgreement() const { return agreement_.get(); }

 private:
  std::unique_ptr<tav::CAgreement> agreement_;
};

// A vector of records.
template <class X, uint32_t Code>
class CObjVectorReply : public CReplySignal {
 public:
  // rows must not be null.
  CObjVectorReply(uint32_t cookie, CDataVector<X>* rows) : CReplySignal(cookie), rows_(NotNull(rows)) {}
  ~CObjVectorReply() override {
    if (rows_) rows_->Release();
  }

  uint32_t GetCode() const override { return Code; }
  const void* GetPayload() const override { return rows_->GetData(); }
  uint32_t GetPayloadSize() const override { return rows_->GetSize(); }
  // An array with one object per element, in order.
  Poco::Dynamic::Var ToJson() const override {
    Poco::JSON::Array::Ptr out = new Poco::JSON::Array();
    const size_t count = rows_->GetSize() / sizeof(X);
    const X* first = static_cast<const X*>(rows_->GetData());
    for (size_t i = 0; i < count; ++i) out->add(tav::replies::RowJson(first[i]));
    return out;
  }

  CDataVector<X>* GetRows() const { return rows_; }

 private:
  static CDataVector<X>* NotNull(CDataVector<X>* rows) {
    if (rows == nullptr) throw eutil::CArgumentNullException("rows");
    return rows;
  }
  CDataVector<X>* rows_;
};

using CSignatureAttributesReply = CObjVectorReply<tavdata::CSignatureAttributeStruct, trs::eSignatureAttributesReply>;
