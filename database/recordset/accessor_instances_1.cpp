// One quarter of the accessor instances (accessor_instances.h): every
// fourth descriptor of the list, counting from the first.
#include "database/recordset/accessor_instances.h"

namespace tav::db {

// Units that include the header see these classes declared extern and rely on the definitions
// here, so a descriptor that stays in the list but loses its lines can leave those units with
// unresolved symbols at link time. Each instance may be defined only once in the program: a
// descriptor moved to another part has to leave this one.
template class CStatement<CAddressDescriptor>;
template class CRecord<CAddressDescriptor>;
template class CRecordset<CAddressDescriptor>;
template class CTable<CAddressDescriptor>;

// No CTable here: the header declares CTable extern for the descriptors of TAV_TABLE_DESCRIPTORS
// alone, and the other three accessors for TAV_ALL_DESCRIPTORS.
template class CStatement<CAgrListDescriptor>;
template class CRecord<CAgrListDescriptor>;
template class CRecordset<CAgrListDescriptor>;

template class CStatement<CAgreementHistoryDescriptor>;
template class CRecord<CAgreementHistoryDescriptor>;
template class CRecordset<CAgreementHistoryDescriptor>;

template class CStatement<CAmdAgrHistoryDescriptor>;
template class CRecord<CAmdAgrHistoryDescriptor>;
template class CRecordset<CAmdAgrHistoryDescriptor>;

template class CStatement<CAmdGoodsHistoryDescriptor>;
template class CRecord<CAmdGoodsHistoryDescriptor>;
template class CRecordset<CAmdGoodsHistoryDescriptor>;

template class CStatement<CAmdSellerHistoryDescriptor>;
template class CRecord<CAmdSellerHistoryDescriptor>;
template class CRecordset<CAmdSellerHistoryDescriptor>;

// The seventh group, so place 4 * 6 + 1 = 25 of the list. The linker does not care which part
// holds an instance; a descriptor inserted in the middle of the list shifts the places after it,
// which upsets the every-fourth rule but not the build.
template class CStatement<CArchParamDescriptor>;
template class CRecord<CArchParamDescriptor>;
template class CRecordset<CArchParamDescriptor>;
template class CTable<CArchParamDescriptor>;

template class CStatement<CBuyerHistoryDescriptor>;
template class CRecord<CBuyerHistoryDescriptor>;
template class CRecordset<CBuyerHistoryDescriptor>;
template class CTable<CBuyerHistoryDescriptor>;

template class CStatement<CCurrencyDescriptor>;
template class CRecord<CCurrencyDescriptor>;
template class CRecordset<CCurrencyDescriptor>;
template class CTable<CCurrencyDescriptor>;

template class CStatement<CEventDescriptor>;
template class CRecord<CEventDescriptor>;
template class CRecordset<CEventDescriptor>;
template class CTable<CEventDescriptor>;

// The one group from here to the end of this part that has no CTable.
template class CStatement<CFreedocShortDescriptor>;
template class CRecord<CFreedocShortDescriptor>;
template class CRecordset<CFreedocShortDescriptor>;

template class CStatement<CIssueDescriptor>;
template class CRecord<CIssueDescriptor>;
template class CRecordset<CIssueDescriptor>;
template class CTable<CIssueDescriptor>;

template class CStatement<COptionDescriptor>;
template class CRecord<COptionDescriptor>;
template class CRecordset<COptionDescriptor>;
template class CTable<COptionDescriptor>;

template class CStatement<CRevisionDescriptor>;
template class CRecord<CRevisionDescriptor>;
template class CRecordset<CRevisionDescriptor>;
template class CTable<CRevisionDescriptor>;

template class CStatement<CSellerHistoryDescriptor>;
template class CRecord<CSellerHistoryDescriptor>;
template class CRecordset<CSellerHistoryDescriptor>;
template class CTable<CSellerHistoryDescriptor>;

// The sixteenth group, place 4 * 15 + 1 = 61. The other parts hold fifteen groups each, so by the
// same count a descriptor appended to the list comes at place 62 and belongs in the second part.
template class CStatement<CUserDescriptor>;
template class CRecord<CUserDescriptor>;
template class CRecordset<CUserDescriptor>;
template class CTable<CUserDescriptor>;

}  // namespace tav::db
