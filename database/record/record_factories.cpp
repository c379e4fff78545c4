/*
 * Registers, under its record name, the function that creates each plain single-row accessor. Add
 * binds one table descriptor to CRecord at compile time and stores the matching MakeAccessor in
 * the map under a run-time name; AddRecordFamily is the list of those pairs. CreateRecord later
 * looks a name up there and gets an IRecord, so nothing here opens a connection or runs SQL.
 */
#include "database/record/record_factories.h"

#include "database/connection/registry.h"
#include "database/recordset/accessor_instances.h"
#include "database/schema/descriptors.h"

namespace tav::db {
namespace {

template <class D>
void Add(CDatabase::RecordMap& map, const char* name) {
  // Callers see only IRecord, so a name paired with the wrong descriptor still compiles; it shows
  // only in the table and columns the accessor then uses.
  map.emplace(name, &MakeAccessor<CRecord<D>, IRecord>);
}

}  // namespace

void AddRecordFamily(CDatabase::RecordMap& map) {
  // In the order of registration; the compound records' names
  // ("Agreement", "AgreementHistory", "Amendment", "AmendmentHistory",
  // "Bank", "Depo", "Message", "CurrentRevision") come from their folder.
  Add<CAgrListDescriptor>(map, "AgrListRec");
  Add<CAgrDescriptor>(map, "Agr");
  Add<CAddressDescriptor>(map, "Address");
  Add<CBuyerDescriptor>(map, "Buyer");
  Add<CSellerDescriptor>(map, "Seller");
  Add<COptionDescriptor>(map, "Option");
  Add<CGoodsDescriptor>(map, "Goods");
  Add<CAgrHistoryDescriptor>(map, "AgrHistory");
  Add<CAddressHistoryDescriptor>(map, "AddressHistory");
  Add<CBuyerHistoryDescriptor>(map, "BuyerHistory");
  Add<CSellerHistoryDescriptor>(map, "SellerHistory");
  Add<COptionHistoryDescriptor>(map, "OptionHistory");
  Add<CGoodsHistoryDescriptor>(map, "GoodsHistory");
  Add<CAmdAgrDescriptor>(map, "AmdAgr");
  Add<CAmdAddressDescriptor>(map, "AmdAddress");
  Add<CAmdBuyerDescriptor>(map, "AmdBuyer");
  Add<CAmdSellerDescriptor>(map, "AmdSeller");
  Add<CAmdOptionDescriptor>(map, "AmdOption");
  Add<CAmdGoodsDescriptor>(map, "AmdGoods");
  Add<CAmdAgrHistoryDescriptor>(map, "AmdAgrHistory");
  Add<CAmdAddressHistoryDescriptor>(map, "AmdAddressHistory");
  Add<CAmdBuyerHistoryDescriptor>(map, "AmdBuyerHistory");
  Add<CAmdSellerHistoryDescriptor>(map, "AmdSellerHistory");
  Add<CAmdOptionHistoryDescriptor>(map, "AmdOptionHistory");
  Add<CAmdGoodsHistoryDescriptor>(map, "AmdGoodsHistory");
  Add<CFreedocDescriptor>(map, "Freedoc");
  Add<CFreedocShortDescriptor>(map, "FreedocShort");
  Add<CFreedocHistoryDescriptor>(map, "FreedocHistory");
  Add<CFreedocShortHistoryDescriptor>(map, "FreedocShortHistory");
  Add<CAgrStatusDescriptor>(map, "AgrStatus");
  // Works on table AgrHistory, as "AgrHistory" does, but with the columns of its own descriptor.
  Add<CArchAgrStatusDescriptor>(map, "AgrStatusHistory");
  Add<CTradeDescriptor>(map, "Trade");
  Add<CIssueDescriptor>(map, "Issue");
  Add<CSecurityIssueDescriptor>(map, "SecurityIssue");
  Add<CPartDescriptor>(map, "Part");
  Add<CClientDescriptor>(map, "Client");
  Add<CClientAgrDescriptor>(map, "ClientAgr");
  Add<CBankAccDescriptor>(map, "BankAcc");
  Add<CDepoAccDescriptor>(map, "DepoAcc");
  Add<CCurrencyDescriptor>(map, "Currency");
  Add<CCountryDescriptor>(map, "Country");
  Add<CMessageHistoryDescriptor>(map, "MessageHistory");
  Add<COfferDescriptor>(map, "Offer");
  Add<CEventDescriptor>(map, "Event");
  Add<CEventHistoryDescriptor>(map, "EventHistory");
  Add<CUserDescriptor>(map, "User");
  Add<CParamDescriptor>(map, "Param");
  Add<CArchParamDescriptor>(map, "ArchParam");
  // Second name for the descriptor of "Param": both accessors work on table System. "ArchParam"
  // and "ArchSystem" share table ArchSystem in the same way.
  Add<CParamDescriptor>(map, "[System]");
  Add<CArchParamDescriptor>(map, "ArchSystem");
  Add<CSchemaDescriptor>(map, "Schema");
  Add<CStationDescriptor>(map, "Station");
  // The compound records add their names here when they land
  // (AddCompoundRecordFamily from database/compound/).
}

}  // namespace tav::db
