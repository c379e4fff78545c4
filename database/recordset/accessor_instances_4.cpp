// One quarter of the accessor instances (accessor_instances.h): every
// fourth descriptor of the list, counting from the fourth.
#include "database/recordset/accessor_instances.h"

namespace tav::db {

// The header has already declared these same instances extern in this unit. That is allowed
// because the definition follows the declaration; the include must stay above these lines, as the
// language does not permit the reverse order in one unit.
template class CStatement<CAgrHistoryDescriptor>;
template class CRecord<CAgrHistoryDescriptor>;
template class CRecordset<CAgrHistoryDescriptor>;
template class CTable<CAgrHistoryDescriptor>;

// No CTable, as for CAgreementHistoryDescriptor in the first part, while CAgrHistoryDescriptor
// just above has one. The similar names are separate descriptors and are listed separately.
template class CStatement<CAgreementDescriptor>;
template class CRecord<CAgreementDescriptor>;
template class CRecordset<CAgreementDescriptor>;

template class CStatement<CAmdAgrDescriptor>;
template class CRecord<CAmdAgrDescriptor>;
template class CRecordset<CAmdAgrDescriptor>;
template class CTable<CAmdAgrDescriptor>;

template class CStatement<CAmdGoodsDescriptor>;
template class CRecord<CAmdGoodsDescriptor>;
template class CRecordset<CAmdGoodsDescriptor>;
template class CTable<CAmdGoodsDescriptor>;

template class CStatement<CAmdSellerDescriptor>;
template class CRecord<CAmdSellerDescriptor>;
template class CRecordset<CAmdSellerDescriptor>;
template class CTable<CAmdSellerDescriptor>;

// The second and last group of this part without a CTable. A CTable line added here alone would
// still build an instance, but units that include the header would have no extern declaration for
// it and would go on instantiating their own.
template class CStatement<CArchAgrStatusDescriptor>;
template class CRecord<CArchAgrStatusDescriptor>;
template class CRecordset<CArchAgrStatusDescriptor>;

template class CStatement<CBuyerDescriptor>;
template class CRecord<CBuyerDescriptor>;
template class CRecordset<CBuyerDescriptor>;
template class CTable<CBuyerDescriptor>;

template class CStatement<CCountryDescriptor>;
template class CRecord<CCountryDescriptor>;
template class CRecordset<CCountryDescriptor>;
template class CTable<CCountryDescriptor>;

template class CStatement<CDepoDescriptor>;
template class CRecord<CDepoDescriptor>;
template class CRecordset<CDepoDescriptor>;
template class CTable<CDepoDescriptor>;

template class CStatement<CFreedocHistoryDescriptor>;
template class CRecord<CFreedocHistoryDescriptor>;
template class CRecordset<CFreedocHistoryDescriptor>;
template class CTable<CFreedocHistoryDescriptor>;

template class CStatement<CGoodsHistoryDescriptor>;
template class CRecord<CGoodsHistoryDescriptor>;
template class CRecordset<CGoodsHistoryDescriptor>;
template class CTable<CGoodsHistoryDescriptor>;

template class CStatement<COfferDescriptor>;
template class CRecord<COfferDescriptor>;
template class CRecordset<COfferDescriptor>;
template class CTable<COfferDescriptor>;

template class CStatement<CPartDescriptor>;
template class CRecord<CPartDescriptor>;
template class CRecordset<CPartDescriptor>;
template class CTable<CPartDescriptor>;

template class CStatement<CSellerDescriptor>;
template class CRecord<CSellerDescriptor>;
template class CRecordset<CSellerDescriptor>;
template class CTable<CSellerDescriptor>;

// The fifteenth group, place 4 * 15 = 60, the last of this quarter.
template class CStatement<CTrashDescriptor>;
template class CRecord<CTrashDescriptor>;
template class CRecordset<CTrashDescriptor>;
template class CTable<CTrashDescriptor>;

}  // namespace tav::db
