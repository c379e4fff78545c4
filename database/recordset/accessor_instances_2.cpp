// One quarter of the accessor instances (accessor_instances.h): every
// fourth descriptor of the list, counting from the second.
#include "database/recordset/accessor_instances.h"

namespace tav::db {

// An explicit instantiation compiles the ordinary member functions of the class whether or not
// they are called. A descriptor that lacks something a member needs therefore fails to build here,
// even when no caller uses that member.
template class CStatement<CAddressHistoryDescriptor>;
template class CRecord<CAddressHistoryDescriptor>;
template class CRecordset<CAddressHistoryDescriptor>;
template class CTable<CAddressHistoryDescriptor>;

// Only the three general accessors, as for CAgrListDescriptor in the first part: neither of the
// pair is in the list of physical tables.
template class CStatement<CAgrListHistoryDescriptor>;
template class CRecord<CAgrListHistoryDescriptor>;
template class CRecordset<CAgrListHistoryDescriptor>;

template class CStatement<CAmdAddressDescriptor>;
template class CRecord<CAmdAddressDescriptor>;
template class CRecordset<CAmdAddressDescriptor>;
template class CTable<CAmdAddressDescriptor>;

template class CStatement<CAmdBuyerDescriptor>;
template class CRecord<CAmdBuyerDescriptor>;
template class CRecordset<CAmdBuyerDescriptor>;
template class CTable<CAmdBuyerDescriptor>;

template class CStatement<CAmdOptionDescriptor>;
template class CRecord<CAmdOptionDescriptor>;
template class CRecordset<CAmdOptionDescriptor>;
template class CTable<CAmdOptionDescriptor>;

// CAmendmentDescriptor has no CTable, although the CAmd descriptors just above it do. When a
// descriptor enters or leaves TAV_TABLE_DESCRIPTORS, its CTable line has to be added or removed
// here by hand, because the header's macros write only the extern declarations.
template class CStatement<CAmendmentDescriptor>;
template class CRecord<CAmendmentDescriptor>;
template class CRecordset<CAmendmentDescriptor>;

template class CStatement<CBankAccDescriptor>;
template class CRecord<CBankAccDescriptor>;
template class CRecordset<CBankAccDescriptor>;
template class CTable<CBankAccDescriptor>;

template class CStatement<CClientAgrDescriptor>;
template class CRecord<CClientAgrDescriptor>;
template class CRecordset<CClientAgrDescriptor>;
template class CTable<CClientAgrDescriptor>;

// The ninth group, place 4 * 8 + 2 = 34 of the list, again without a CTable.
template class CStatement<CCurrentRevisionDescriptor>;
template class CRecord<CCurrentRevisionDescriptor>;
template class CRecordset<CCurrentRevisionDescriptor>;

template class CStatement<CEventHistoryDescriptor>;
template class CRecord<CEventHistoryDescriptor>;
template class CRecordset<CEventHistoryDescriptor>;
template class CTable<CEventHistoryDescriptor>;

// The last group of this part without a CTable; the four after it have all four lines.
template class CStatement<CFreedocShortHistoryDescriptor>;
template class CRecord<CFreedocShortHistoryDescriptor>;
template class CRecordset<CFreedocShortHistoryDescriptor>;

template class CStatement<CMessageDescriptor>;
template class CRecord<CMessageDescriptor>;
template class CRecordset<CMessageDescriptor>;
template class CTable<CMessageDescriptor>;

template class CStatement<COptionHistoryDescriptor>;
template class CRecord<COptionHistoryDescriptor>;
template class CRecordset<COptionHistoryDescriptor>;
template class CTable<COptionHistoryDescriptor>;

template class CStatement<CSchemaDescriptor>;
template class CRecord<CSchemaDescriptor>;
template class CRecordset<CSchemaDescriptor>;
template class CTable<CSchemaDescriptor>;

// The fifteenth group, place 4 * 14 + 2 = 58, which ends this quarter.
template class CStatement<CStationDescriptor>;
template class CRecord<CStationDescriptor>;
template class CRecordset<CStationDescriptor>;
template class CTable<CStationDescriptor>;

}  // namespace tav::db
