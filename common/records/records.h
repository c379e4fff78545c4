// Every payload record of the system, and the list of their type names.
//
// TAV_ALL_RECORDS(R) expands R(X) once per record type X, for code that
// needs one entry per record (JSON declarations, message-code tables,
// layout checks). AllRecordInfos() gives their layouts at run time.
#pragma once

#include <span>

#include "common/records/agreement_change_records.h"
#include "common/records/agreement_record.h"
#include "common/records/amendment_record.h"
#include "common/records/freedoc_records.h"
#include "common/records/handbook_records.h"
#include "common/records/notify_records.h"
#include "common/records/session_records.h"
#include "common/records/stored_records.h"

// clang-format off
#define TAV_ALL_RECORDS(R)                                                                               \
  R(CLoginStruct) R(CPasswordPolicyStruct) R(CUserStruct) R(CLoginReplyStruct)                           \
  R(CNotifyStruct) R(CCCNotifyStruct) R(CObjnumNotifyStruct) R(CIdNotifyStruct) R(CFailedStruct)          \
  R(CObjnumStruct) R(CLongStruct) R(CStringStruct) R(CBinaryStruct) R(CRollQueryStruct)                  \
  R(CCurrentRevisionStruct) R(CParamStruct) R(CParamTrsStruct) R(CALockedStruct) R(CHLockedStruct)       \
  R(CTLockedStruct) R(CSLockedStruct)                                                                    \
  R(CTradeStruct) R(CSecurityIssueStruct) R(CParticipantStruct) R(CIssueStruct) R(CCurrencyStruct)       \
  R(CCountryStruct) R(CStationStruct) R(CBankStruct) R(CBankAccountStruct) R(CClientStruct)              \
  R(CClientAgrStruct) R(CDepoStruct) R(CDepoAccountStruct) R(CSchemaStruct)                              \
  R(CAgreementStruct)                                                                                    \
  R(CAgrListRecStruct) R(CAgrStatusStruct) R(CChangeStatusStruct) R(CChangeExecStruct) R(CCancelStruct)  \
  R(COfferStruct)                                                                                        \
  R(CAmendmentStruct)                                                                                    \
  R(CFreedocShortStruct) R(CFreedocStruct)                                                               \
  R(CEventStruct) R(CMessageStruct) R(CTrashStruct) R(CSignatureAttributeStruct) R(CRevisionStruct)
// clang-format on

namespace tavdata {

// The layouts of all records, in the order of TAV_ALL_RECORDS.
std::span<const RecordInfo* const> AllRecordInfos();

// The layout of the record type of that name ("CUserStruct"), or null.
const RecordInfo* FindRecordInfo(std::string_view name);

}  // namespace tavdata
