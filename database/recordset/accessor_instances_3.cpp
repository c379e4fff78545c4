// One quarter of the accessor instances (accessor_instances.h): every
// fourth descriptor of the list, counting from the third.
#include "database/recordset/accessor_instances.h"

namespace tav::db {

// The bodies of the template members must be visible at this point, and they can only arrive
// through the header's includes. Moving a body into a source file of its own would leave nothing
// to instantiate here. The lines also have to stay inside tav::db, the namespace of the templates
// they name without a qualifier.
template class CStatement<CAgrDescriptor>;
template class CRecord<CAgrDescriptor>;
template class CRecordset<CAgrDescriptor>;
template class CTable<CAgrDescriptor>;

template class CStatement<CAgrStatusDescriptor>;
template class CRecord<CAgrStatusDescriptor>;
template class CRecordset<CAgrStatusDescriptor>;

// This group and the next three have no CTable. The word History in a name does not decide that:
// CMessageHistoryDescriptor further down has one. Go by TAV_TABLE_DESCRIPTORS when adding a line.
template class CStatement<CAmdAddressHistoryDescriptor>;
template class CRecord<CAmdAddressHistoryDescriptor>;
template class CRecordset<CAmdAddressHistoryDescriptor>;

template class CStatement<CAmdBuyerHistoryDescriptor>;
template class CRecord<CAmdBuyerHistoryDescriptor>;
template class CRecordset<CAmdBuyerHistoryDescriptor>;

template class CStatement<CAmdOptionHistoryDescriptor>;
template class CRecord<CAmdOptionHistoryDescriptor>;
template class CRecordset<CAmdOptionHistoryDescriptor>;

template class CStatement<CAmendmentHistoryDescriptor>;
template class CRecord<CAmendmentHistoryDescriptor>;
template class CRecordset<CAmendmentHistoryDescriptor>;

// From here to the end of this part every group has a CTable, so each takes four lines.
template class CStatement<CBankDescriptor>;
template class CRecord<CBankDescriptor>;
template class CRecordset<CBankDescriptor>;
template class CTable<CBankDescriptor>;

template class CStatement<CClientDescriptor>;
template class CRecord<CClientDescriptor>;
template class CRecordset<CClientDescriptor>;
template class CTable<CClientDescriptor>;

template class CStatement<CDepoAccDescriptor>;
template class CRecord<CDepoAccDescriptor>;
template class CRecordset<CDepoAccDescriptor>;
template class CTable<CDepoAccDescriptor>;

template class CStatement<CFreedocDescriptor>;
template class CRecord<CFreedocDescriptor>;
template class CRecordset<CFreedocDescriptor>;
template class CTable<CFreedocDescriptor>;

template class CStatement<CGoodsDescriptor>;
template class CRecord<CGoodsDescriptor>;
template class CRecordset<CGoodsDescriptor>;
template class CTable<CGoodsDescriptor>;

template class CStatement<CMessageHistoryDescriptor>;
template class CRecord<CMessageHistoryDescriptor>;
template class CRecordset<CMessageHistoryDescriptor>;
template class CTable<CMessageHistoryDescriptor>;

template class CStatement<CParamDescriptor>;
template class CRecord<CParamDescriptor>;
template class CRecordset<CParamDescriptor>;
template class CTable<CParamDescriptor>;

template class CStatement<CSecurityIssueDescriptor>;
template class CRecord<CSecurityIssueDescriptor>;
template class CRecordset<CSecurityIssueDescriptor>;
template class CTable<CSecurityIssueDescriptor>;

// The fifteenth group, place 4 * 14 + 3 = 59 of the list.
template class CStatement<CTradeDescriptor>;
template class CRecord<CTradeDescriptor>;
template class CRecordset<CTradeDescriptor>;
template class CTable<CTradeDescriptor>;

}  // namespace tav::db
