// Every table descriptor of the system, and the lists the accessors are
// instantiated over: all 61 descriptors, and the 44 physical tables that the
// program itself creates and drops (CTable<D>). Constant data; any thread.
#pragma once

#include <cstddef>
#include <type_traits>

#include "database/schema/agreement_descriptors.h"
#include "database/schema/amendment_descriptors.h"
#include "database/schema/document_descriptors.h"
#include "database/schema/handbook_descriptors.h"
#include "database/schema/system_descriptors.h"

// X(D) once per descriptor class, in order of the class name.
// clang-format off
#define TAV_ALL_DESCRIPTORS(X) \
  X(CAddressDescriptor) \
  X(CAddressHistoryDescriptor) \
  X(CAgrDescriptor) \
  X(CAgrHistoryDescriptor) \
  X(CAgrListDescriptor) \
  X(CAgrListHistoryDescriptor) \
  X(CAgrStatusDescriptor) \
  X(CAgreementDescriptor) \
  X(CAgreementHistoryDescriptor) \
  X(CAmdAddressDescriptor) \
  X(CAmdAddressHistoryDescriptor) \
  X(CAmdAgrDescriptor) \
  X(CAmdAgrHistoryDescriptor) \
  X(CAmdBuyerDescriptor) \
  X(CAmdBuyerHistoryDescriptor) \
  X(CAmdGoodsDescriptor) \
  X(CAmdGoodsHistoryDescriptor) \
  X(CAmdOptionDescriptor) \
  X(CAmdOptionHistoryDescriptor) \
  X(CAmdSellerDescriptor) \
  X(CAmdSellerHistoryDescriptor) \
  X(CAmendmentDescriptor) \
  X(CAmendmentHistoryDescriptor) \
  X(CArchAgrStatusDescriptor) \
  X(CArchParamDescriptor) \
  X(CBankAccDescriptor) \
  X(CBankDescriptor) \
  X(CBuyerDescriptor) \
  X(CBuyerHistoryDescriptor) \
  X(CClientAgrDescriptor) \
  X(CClientDescriptor) \
  X(CCountryDescriptor) \
  X(CCurrencyDescriptor) \
  X(CCurrentRevisionDescriptor) \
  X(CDepoAccDescriptor) \
  X(CDepoDescriptor) \
  X(CEventDescriptor) \
  X(CEventHistoryDescriptor) \
  X(CFreedocDescriptor) \
  X(CFreedocHistoryDescriptor) \
  X(CFreedocShortDescriptor) \
  X(CFreedocShortHistoryDescriptor) \
  X(CGoodsDescriptor) \
  X(CGoodsHistoryDescriptor) \
  X(CIssueDescriptor) \
  X(CMessageDescriptor) \
  X(CMessageHistoryDescriptor) \
  X(COfferDescriptor) \
  X(COptionDescriptor) \
  X(COptionHistoryDescriptor) \
  X(CParamDescriptor) \
  X(CPartDescriptor) \
  X(CRevisionDescriptor) \
  X(CSchemaDescriptor) \
  X(CSecurityIssueDescriptor) \
  X(CSellerDescriptor) \
  X(CSellerHistoryDescriptor) \
  X(CStationDescriptor) \
  X(CTradeDescriptor) \
  X(CTrashDescriptor) \
  X(CUserDescriptor)
// clang-format on

// X(D) once per descriptor of a physical table with a DDL accessor.
#define TAV_TABLE_DESCRIPTORS(X) \
  X(CAddressDescriptor) \
  X(CAddressHistoryDescriptor) \
  X(CAgrDescriptor) \
  X(CAgrHistoryDescriptor) \
  X(CAmdAddressDescriptor) \
  X(CAmdAgrDescriptor) \
  X(CAmdBuyerDescriptor) \
  X(CAmdGoodsDescriptor) \
  X(CAmdOptionDescriptor) \
  X(CAmdSellerDescriptor) \
  X(CArchParamDescriptor) \
  X(CBankAccDescriptor) \
  X(CBankDescriptor) \
  X(CBuyerDescriptor) \
  X(CBuyerHistoryDescriptor) \
  X(CClientAgrDescriptor) \
  X(CClientDescriptor) \
  X(CCountryDescriptor) \
  X(CCurrencyDescriptor) \
  X(CDepoAccDescriptor) \
  X(CDepoDescriptor) \
  X(CEventDescriptor) \
  X(CEventHistoryDescriptor) \
  X(CFreedocDescriptor) \
  X(CFreedocHistoryDescriptor) \
  X(CGoodsDescriptor) \
  X(CGoodsHistoryDescriptor) \
  X(CIssueDescriptor) \
  X(CMessageDescriptor) \
  X(CMessageHistoryDescriptor) \
  X(COfferDescriptor) \
  X(COptionDescriptor) \
  X(COptionHistoryDescriptor) \
  X(CParamDescriptor) \
  X(CPartDescriptor) \
  X(CRevisionDescriptor) \
  X(CSchemaDescriptor) \
  X(CSecurityIssueDescriptor) \
  X(CSellerDescriptor) \
  X(CSellerHistoryDescriptor) \
  X(CStationDescriptor) \
  X(CTradeDescriptor) \
  X(CTrashDescriptor) \
  X(CUserDescriptor)

namespace tav::db {

// Holds descriptor classes as a pack of types; no descriptor object is created, because every
// member of a descriptor is reached statically through D. ForEach and Contains are fold
// expressions over the pack, so the compiler unrolls them and no table is searched at run time. An
// empty list still compiles: kSize is 0, ForEach calls nothing and Contains gives false.
template <class... D>
struct DescriptorList {
  // Counts pack entries, not distinct types, so a class listed twice counts twice.
  static constexpr size_t kSize = sizeof...(D);
  // Calls f.template operator()<D>() for each descriptor, in order.
  template <class F>
  static void ForEach(F&& f) {
    (f.template operator()<D>(), ...);
  }
  // Tells at compile time whether X is in the list, so callers can branch on it with if constexpr.
  // TableDescriptors::Contains<CFreedocDescriptor>() is true, while the same call for
  // CFreedocShortDescriptor is false, although both name the table Freedoc.
  template <class X>
  static constexpr bool Contains() {
    // The match is on the exact type. A history descriptor that derives from a listed class is not
    // found through its base and needs an entry of its own.
    return (std::is_same_v<X, D> || ...);
  }
};

using AllDescriptors =
    DescriptorList<CAddressDescriptor, CAddressHistoryDescriptor, CAgrDescriptor, CAgrHistoryDescriptor,
                   CAgrListDescriptor, CAgrListHistoryDescriptor, CAgrStatusDescriptor, CAgreementDescriptor,
                   CAgreementHistoryDescriptor, CAmdAddressDescriptor, CAmdAddressHistoryDescriptor, CAmdAgrDescriptor,
                   CAmdAgrHistoryDescriptor, CAmdBuyerDescriptor, CAmdBuyerHistoryDescriptor, CAmdGoodsDescriptor,
                   CAmdGoodsHistoryDescriptor, CAmdOptionDescriptor, CAmdOptionHistoryDescriptor, CAmdSellerDescriptor,
                   CAmdSellerHistoryDescriptor, CAmendmentDescriptor, CAmendmentHistoryDescriptor,
                   CArchAgrStatusDescriptor, CArchParamDescriptor, CBankAccDescriptor, CBankDescriptor,
                   CBuyerDescriptor, CBuyerHistoryDescriptor, CClientAgrDescriptor, CClientDescriptor,
                   CCountryDescriptor, CCurrencyDescriptor, CCurrentRevisionDescriptor, CDepoAccDescriptor,
                   CDepoDescriptor, CEventDescriptor, CEventHistoryDescriptor, CFreedocDescriptor,
                   CFreedocHistoryDescriptor, CFreedocShortDescriptor, CFreedocShortHistoryDescriptor, CGoodsDescriptor,
                   CGoodsHistoryDescriptor, CIssueDescriptor, CMessageDescriptor, CMessageHistoryDescriptor,
                   COfferDescriptor, COptionDescriptor, COptionHistoryDescriptor, CParamDescriptor, CPartDescriptor,
                   CRevisionDescriptor, CSchemaDescriptor, CSecurityIssueDescriptor, CSellerDescriptor,
                   CSellerHistoryDescriptor, CStationDescriptor, CTradeDescriptor, CTrashDescriptor, CUserDescriptor>;
using TableDescriptors =
    DescriptorList<CAddressDescriptor, CAddressHistoryDescriptor, CAgrDescriptor, CAgrHistoryDescriptor,
                   CAmdAddressDescriptor, CAmdAgrDescriptor, CAmdBuyerDescriptor, CAmdGoodsDescriptor,
                   CAmdOptionDescriptor, CAmdSellerDescriptor, CArchParamDescriptor, CBankAccDescriptor,
                   CBankDescriptor, CBuyerDescriptor, CBuyerHistoryDescriptor, CClientAgrDescriptor, CClientDescriptor,
                   CCountryDescriptor, CCurrencyDescriptor, CDepoAccDescriptor, CDepoDescriptor, CEventDescriptor,
                   CEventHistoryDescriptor, CFreedocDescriptor, CFreedocHistoryDescriptor, CGoodsDescriptor,
                   CGoodsHistoryDescriptor, CIssueDescriptor, CMessageDescriptor, CMessageHistoryDescriptor,
                   COfferDescriptor, COptionDescriptor, COptionHistoryDescriptor, CParamDescriptor, CPartDescriptor,
                   CRevisionDescriptor, CSchemaDescriptor, CSecurityIssueDescriptor, CSellerDescriptor,
                   CSellerHistoryDescriptor, CStationDescriptor, CTradeDescriptor, CTrashDescriptor, CUserDescriptor>;
// The two assertions count the type lists alone. A new descriptor must also be entered in the
// matching X macro above, which is a separate copy of the same names, and the number here has to
// move with it.
static_assert(AllDescriptors::kSize == 61);
// The 17 classes left out include the short freedoc rows, which share a table with the full ones,
// and CCurrentRevisionDescriptor, whose relation the database provides. The order is by class
// name, not by dependency: CBankAccDescriptor stands before CBankDescriptor and CClientDescriptor,
// the tables its REFERENCES clauses point to.
static_assert(TableDescriptors::kSize == 44);

// The first column of D that has no field of its name at its offset in
// D::Record, or whose bytes do not fit that field, -2 when the record size differs, or -1 when
// the descriptor matches its record. Long columns have no field to match.
template <class D>
constexpr int FirstRecordMismatch() {
  // InfoOf describes the fields the record struct really has; the rest of the function holds the
  // descriptor's hand-written offsets against it.
  const tavdata::RecordInfo& r = tavdata::InfoOf<typename D::Record>();
  // Sizes are compared first, since a differing total already means the two layouts disagree. The
  // code -2 cannot be taken for a column index, which starts at 0, nor for the -1 of a full match.
  if (r.size != static_cast<uint32_t>(D::kRecordSize)) return -2;
  for (size_t i = 0; i < std::size(D::kColumns); ++i) {
    const SColumn& c = D::kColumns[i];
    // The offset of a long column is no field position: CMessageDescriptor gives text offset 0,
    // where id already lies. Without this skip such columns would be reported as mismatches.
    if (IsLongType(c.type)) continue;
    // Stays false when no field carries the column's name, so a missing field and a misplaced one
    // are reported the same way.
    bool fits = false;
    for (uint32_t k = 0; k < r.fieldCount; ++k) {
      // Fields are searched by name, so the struct may declare them in another order than the
      // columns.
      const tavdata::FieldInfo& f = r.fields[k];
      // The string_view makes this a comparison of text, not of pointer addresses.
      if (f.name != std::string_view(c.name)) continue;
      // The offset must be equal, but the field may be wider than needed. The needed width comes
      // from FieldBufferLength, which sees the whole column table and the record size, and not
      // from c.size alone: password in CUserDescriptor is declared with 64 characters but has just
      // 45 bytes, from 35 up to the next column at 80.
      fits = f.offset == static_cast<uint32_t>(c.offset) &&
             f.width >= static_cast<uint32_t>(FieldBufferLength(D::kColumns, i, D::kRecordSize));
      // The first field of that name decides; a later one is not tried.
      break;
    }
    // The index leads straight to the faulty entry: for CFreedocDescriptor a result of 3 would
    // mean partconf.
    if (!fits) return static_cast<int>(i);
  }
  // Reached when no column failed, which includes a table made up of long columns alone.
  return -1;
}

}  // namespace tav::db
