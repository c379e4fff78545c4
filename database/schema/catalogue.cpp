#include "database/schema/catalogue.h"

#include <algorithm>
#include <array>
#include <type_traits>

#include "database/schema/descriptors.h"

namespace {

template <class D>
constexpr DescriptorInfo Describe(std::string_view name, bool has_table) {
  return DescriptorInfo{name,
                        D::kTableName,
                        D::kKeyName,
                        D::kAltKeyName,
                        std::span<const CColumn>(D::kColumns.data(), D::kColumns.size()),
                        D::kRecordSize,
                        D::kIndicatorSlots,
                        D::kTimestampSlots,
                        D::kRowSize,
                        has_table};
}

template <class D, class... T>
constexpr bool InList(DescriptorList<T...>*) {
  return (std::is_same_v<D, T> || ...);
}

template <class D>
constexpr bool HasTable() {
  return InList<D>(static_cast<TableDescriptors*>(nullptr));
}

#define TAV_DESCRIBE(D) Describe<D>(#D, HasTable<D>())

constexpr std::array kCatalogue = {
    TAV_DESCRIBE(CAddressDescriptor),
    TAV_DESCRIBE(CAddressHistoryDescriptor),
    TAV_DESCRIBE(CAgrDescriptor),
    TAV_DESCRIBE(CAgrHistoryDescriptor),
    TAV_DESCRIBE(CAgrListDescriptor),
    TAV_DESCRIBE(CAgrListHistoryDescriptor),
    TAV_DESCRIBE(CAgrStatusDescriptor),
    TAV_DESCRIBE(CAgreementDescriptor),
    TAV_DESCRIBE(CAgreementHistoryDescriptor),
    TAV_DESCRIBE(CAmdAddressDescriptor),
    TAV_DESCRIBE(CAmdAddressHistoryDescriptor),
    TAV_DESCRIBE(CAmdAgrDescriptor),
    TAV_DESCRIBE(CAmdAgrHistoryDescriptor),
    TAV_DESCRIBE(CAmdBuyerDescriptor),
    TAV_DESCRIBE(CAmdBuyerHistoryDescriptor),
    TAV_DESCRIBE(CAmdGoodsDescriptor),
    TAV_DESCRIBE(CAmdGoodsHistoryDescriptor),
    TAV_DESCRIBE(CAmdOptionDescriptor),
    TAV_DESCRIBE(CAmdOptionHistoryDescriptor),
    TAV_DESCRIBE(CAmdSellerDescriptor),
    TAV_DESCRIBE(CAmdSellerHistoryDescriptor),
    TAV_DESCRIBE(CAmendmentDescriptor),
    TAV_DESCRIBE(CAmendmentHistoryDescriptor),
    TAV_DESCRIBE(CArchAgrStatusDescriptor),
    TAV_DESCRIBE(CArchParamDescriptor),
    TAV_DESCRIBE(CBankAccDescriptor),
    TAV_DESCRIBE(CBankDescriptor),
    TAV_DESCRIBE(CBuyerDescriptor),
    TAV_DESCRIBE(CBuyerHistoryDescriptor),
    TAV_DESCRIBE(CClientAgrDescriptor),
    TAV_DESCRIBE(CClientDescriptor),
    TAV_DESCRIBE(CCountryDescriptor),
    TAV_DESCRIBE(CCurrencyDescriptor),
    TAV_DESCRIBE(CCurrentRevisionDescriptor),
    TAV_DESCRIBE(CDepoAccDescriptor),
    TAV_DESCRIBE(CDepoDescriptor),
    TAV_DESCRIBE(CEventDescriptor),
    TAV_DESCRIBE(CEventHistoryDescriptor),
    TAV_DESCRIBE(CFreedocDescriptor),
    TAV_DESCRIBE(CFreedocHistoryDescriptor),
    TAV_DESCRIBE(CFreedocShortDescriptor),
    TAV_DESCRIBE(CFreedocShortHistoryDescriptor),
    TAV_DESCRIBE(CGoodsDescriptor),
    TAV_DESCRIBE(CGoodsHistoryDescriptor),
    TAV_DESCRIBE(CIssueDescriptor),
    TAV_DESCRIBE(CMessageDescriptor),
    TAV_DESCRIBE(CMessageHistoryDescriptor),
    TAV_DESCRIBE(COfferDescriptor),
    TAV_DESCRIBE(COptionDescriptor),
    TAV_DESCRIBE(COptionHistoryDescriptor),
    TAV_DESCRIBE(CParamDescriptor),
    TAV_DESCRIBE(CPartDescriptor),
    TAV_DESCRIBE(CRevisionDescriptor),
    TAV_DESCRIBE(CSchemaDescriptor),
    TAV_DESCRIBE(CSecurityIssueDescriptor),
    TAV_DESCRIBE(CSellerDescriptor),
    TAV_DESCRIBE(CSellerHistoryDescriptor),
    TAV_DESCRIBE(CStationDescriptor),
    TAV_DESCRIBE(CTradeDescriptor),
    TAV_DESCRIBE(CTrashDescriptor),
    TAV_DESCRIBE(CUserDescriptor),
};
#undef TAV_DESCRIBE
static_assert(kCatalogue.size() == AllDescriptors::kSize);

}  // namespace

std::span<const DescriptorInfo> DescriptorCatalogue() { return kCatalogue; }

const DescriptorInfo* FindDescriptor(std::string_view descriptor) {
  auto it = std::find_if(kCatalogue.begin(), kCatalogue.end(),
                         [&](const DescriptorInfo& d) { return d.descriptor == descriptor; });
  return it == kCatalogue.end() ? nullptr : &*it;
}
