/*
 * Blanks the password fields of user rows in place and converts an agreement's record to JSON,
 * throwing E_FAIL when the record is absent or shorter than its struct.
 */
#include "requests/frame/data_replies.h"

namespace tav::replies {

void ClearPasswords(CDataObject& users) {
  IData* data = users.GetData();
  if (data == nullptr || data->GetData() == nullptr) return;
  auto* rows = static_cast<tavdata::CUserStruct*>(data->GetData());
  // A trailing partial row is dropped by the division, so the loop stays inside the block.
  const size_t count = data->GetSize() / sizeof(tavdata::CUserStruct);
  for (size_t i = 0; i < count; ++i) {
    // The whole array is zeroed, not just its first byte, because the payload shows the row's raw
    // memory.
    std::memset(rows[i].password, 0, sizeof rows[i].password);
    std::memset(rows[i].passwords, 0, sizeof rows[i].passwords);
  }
}

}  // namespace tav::replies

CAgreementReply::CAgreementReply(uint32_t cookie, tav::CAgreement* agreement)
    : CReplySignal(cookie), agreement_(agreement) {
  if (!agreement_) throw eutil::CArgumentNullException("agreement");
}

Poco::Dynamic::Var CAgreementReply::ToJson() const {
  IData* data = agreement_->GetData();
  if (data == nullptr || data->GetData() == nullptr || data->GetSize() < sizeof(tavdata::CAgreementStruct))
    ThrowResult(E_FAIL);
  return tav::replies::RowJson(*static_cast<const tavdata::CAgreementStruct*>(data->GetData()));
}
