// The list templates over every record type the system's lists hold.
#include "objects/lists/data_lists.h"

#include "common/records/records.h"

namespace tav {

// Each line compiles all ordinary members of the template for that record type, used or not, so a
// type that does not fit fails here. A type may be listed only once per template.
template class CLst<tavdata::CAgrListRecStruct>;
template class CLst<tavdata::CAmendmentStruct>;
template class CLst<tavdata::CRevisionStruct>;
template class CLst<tavdata::CMessageStruct>;
template class CLst<tavdata::CFreedocShortStruct>;
template class CLst<tavdata::CEventStruct>;
template class CLst<tavdata::CParticipantStruct>;
template class CLst<tavdata::CIssueStruct>;
template class CLst<tavdata::CSecurityIssueStruct>;
template class CLst<tavdata::CCountryStruct>;
template class CLst<tavdata::CCurrencyStruct>;
template class CLst<tavdata::CBankStruct>;
template class CLst<tavdata::CStationStruct>;
template class CLst<tavdata::CDepoStruct>;
template class CLst<tavdata::CClientStruct>;
template class CLst<tavdata::CClientAgrStruct>;
template class CLst<tavdata::CBankAccountStruct>;
template class CLst<tavdata::CDepoAccountStruct>;
template class CLst<tavdata::CSchemaStruct>;
template class CLst<tavdata::CTrashStruct>;
template class CLst<tavdata::CUserStruct>;
template class CLst<tavdata::CTradeStruct>;

// Each of these record types also has a plain list above. The row counts divide the byte size by
// sizeof(X), so the record definition must be complete at this point.
template class CMergeList<tavdata::CBankStruct>;
template class CMergeList<tavdata::CCountryStruct>;
template class CMergeList<tavdata::CCurrencyStruct>;
template class CMergeList<tavdata::CIssueStruct>;
template class CMergeList<tavdata::CParticipantStruct>;
template class CMergeList<tavdata::CSecurityIssueStruct>;
template class CMergeList<tavdata::CDepoStruct>;
template class CMergeList<tavdata::CTradeStruct>;

// This list uses the default payload CData<X> and no table, and its record type has no CLst above.
template class CDataList<tavdata::CALockedStruct>;

}  // namespace tav
