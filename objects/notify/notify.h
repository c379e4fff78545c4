// The notices the centre sends that are not documents, as the processing
// code reads them: CNotify holds a notification about one document and
// says which kind of document it concerns; CCCNotify holds a notice of the
// clearing centre. Neither is bound to a database. Both hold their record
// through a reference of their own. Readers of a notice without a record
// throw E_FAIL. One thread at a time.
#pragma once

#include <cstdint>
#include <string>

#include "common/payload/data.h"
#include "common/records/records.h"
#include "objects/lists/data_object.h"

namespace tav {

class CNotify : public CDataObject {
 public:
  // A default 333-byte record.
  CNotify();
  // Shares the payload (one more reference), copies nothing.
  explicit CNotify(IData* data);
  ~CNotify() override;
  CNotify(const CNotify&) = delete;
  CNotify& operator=(const CNotify&) = delete;

  IData* GetData() override { return data_; }
  void SetData(IData* data) override;

  void NewData();
  tavdata::CNotifyStruct* GetRecord();
  int32_t GetInfoType();
  std::string GetObjNum();
  // Info types 1, 2 and 3 become 20, 21 and 22; others stay.
  void NormalizeInfoType();
  bool IsLegacyInfoType();
  bool IsAgreementNotify();
  bool IsAmendmentNotify();
  bool IsFreedocNotify();
  bool IsClearingNotify();

 private:
  IData* data_ = nullptr;
  std::string text_;
};

class CCCNotify : public CDataObject {
 public:
  // An empty holder; the handler adopts the received payload (SetData).
  CCCNotify();
  ~CCCNotify() override;
  CCCNotify(const CCCNotify&) = delete;
  CCCNotify& operator=(const CCCNotify&) = delete;

  IData* GetData() override { return data_; }
  void SetData(IData* data) override;

  std::string GetObjNum();
  int32_t GetType();
  std::string GetState();
  std::string GetStatus();

 private:
  const tavdata::CCCNotifyStruct* Record();
  IData* data_;
};

}  // namespace tav
