// Every table descriptor of the system and the two lists the accessors are
// instantiated over: all 61 descriptors, and the 44 physical tables that the
// program itself can create and drop (CTable<D>). Constant data; any thread.
#pragma once

#include <cstddef>

#include "database/schema/agreement_descriptors.h"
#include "database/schema/amendment_descriptors.h"
#include "database/schema/document_descriptors.h"
#include "database/schema/handbook_descriptors.h"
#include "database/schema/system_descriptors.h"

template <class... D>
struct DescriptorList {
  static constexpr size_t kSize = sizeof...(D);
  // Calls f.template operator()<D>() for each descriptor in order.
  template <class F>
  static void ForEach(F&& f) {
    (f.template operator()<D>(), ...);
  }
};

using AllDescriptors = DescriptorList<
    CAddressDescriptor,
    CAddressHistoryDescriptor,
    CAgrDescriptor,
    CAgrHistoryDescriptor,
    CAgrListDescriptor,
    CAgrListHistoryDescriptor,
    CAgrStatusDescriptor,
    CAgreementDescriptor,
    CAgreementHistoryDescriptor,
    CAmdAddressDescriptor,
    CAmdAddressHistoryDescriptor,
    CAmdAgrDescriptor,
    CAmdAgrHistoryDescriptor,
    CAmdBuyerDescriptor,
    CAmdBuyerHistoryDescriptor,
    CAmdGoodsDescriptor,
    CAmdGoodsHistoryDescriptor,
    CAmdOptionDescriptor,
    CAmdOptionHistoryDescriptor,
    CAmdSellerDescriptor,
    CAmdSellerHistoryDescriptor,
    CAmendmentDescriptor,
    CAmendmentHistoryDescriptor,
    CArchAgrStatusDescriptor,
    CArchParamDescriptor,
    CBankAccDescriptor,
    CBankDescriptor,
    CBuyerDescriptor,
    CBuyerHistoryDescriptor,
    CClientAgrDescriptor,
    CClientDescriptor,
    CCountryDescriptor,
    CCurrencyDescriptor,
    CCurrentRevisionDescriptor,
    CDepoAccDescriptor,
    CDepoDescriptor,
    CEventDescriptor,
    CEventHistoryDescriptor,
    CFreedocDescriptor,
    CFreedocHistoryDescriptor,
    CFreedocShortDescriptor,
    CFreedocShortHistoryDescriptor,
    CGoodsDescriptor,
    CGoodsHistoryDescriptor,
    CIssueDescriptor,
    CMessageDescriptor,
    CMessageHistoryDescriptor,
    COfferDescriptor,
    COptionDescriptor,
    COptionHistoryDescriptor,
    CParamDescriptor,
    CPartDescriptor,
    CRevisionDescriptor,
    CSchemaDescriptor,
    CSecurityIssueDescriptor,
    CSellerDescriptor,
    CSellerHistoryDescriptor,
    CStationDescriptor,
    CTradeDescriptor,
    CTrashDescriptor,
    CUserDescriptor>;
static_assert(AllDescriptors::kSize == 61);

// The physical tables with a DDL accessor.
using TableDescriptors = DescriptorList<
    CAddressDescriptor,
    CAddressHistoryDescriptor,
    CAgrDescriptor,
    CAgrHistoryDescriptor,
    CAmdAddressDescriptor,
    CAmdAgrDescriptor,
    CAmdBuyerDescriptor,
    CAmdGoodsDescriptor,
    CAmdOptionDescriptor,
    CAmdSellerDescriptor,
    CArchParamDescriptor,
    CBankAccDescriptor,
    CBankDescriptor,
    CBuyerDescriptor,
    CBuyerHistoryDescriptor,
    CClientAgrDescriptor,
    CClientDescriptor,
    CCountryDescriptor,
    CCurrencyDescriptor,
    CDepoAccDescriptor,
    CDepoDescriptor,
    CEventDescriptor,
    CEventHistoryDescriptor,
    CFreedocDescriptor,
    CFreedocHistoryDescriptor,
    CGoodsDescriptor,
    CGoodsHistoryDescriptor,
    CIssueDescriptor,
    CMessageDescriptor,
    CMessageHistoryDescriptor,
    COfferDescriptor,
    COptionDescriptor,
    COptionHistoryDescriptor,
    CParamDescriptor,
    CPartDescriptor,
    CRevisionDescriptor,
    CSchemaDescriptor,
    CSecurityIssueDescriptor,
    CSellerDescriptor,
    CSellerHistoryDescriptor,
    CStationDescriptor,
    CTradeDescriptor,
    CTrashDescriptor,
    CUserDescriptor>;
static_assert(TableDescriptors::kSize == 44);
