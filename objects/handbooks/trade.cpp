/*
 * Reads and keys single trade records through the record held by CTrade. The number travels inside
 * that record: LoadByNum puts it there before the read, and AssignNewKey puts a drawn one there
 * for a later insert. GetNum, SetNum and GetType copy bytes at field offsets.
 */
#include "objects/handbooks/trade.h"

#include <cstddef>
#include <cstring>

#include "database/record/counter_draw.h"
#include "database/recordset/recordset.h"

namespace tav {
namespace {

using Trade = tavdata::CTradeStruct;

}  // namespace

void CTrade::AssignNewKey() {
  std::string table;
  {
    // The name is copied out and the recordset closed by the inner block before the draw starts.
    db::CRecordsetHolder rs(CreateRecordset(GetTableName()));
    table = rs->GetTableName();
  }
  int32_t number = 0;
  ThrowIfFailed(db::DrawNextKey(GetDatabase(), CounterTable(), table.c_str(), "tr_num", &number));
  SetNum(number);
}

bool CTrade::LoadByNum(int32_t tr_num) {
  NewData();
  SetNum(tr_num);
  // The condition is empty, so the number set in the fresh record is what selects the row.
  return ReadRecord(GetTableName(), Held(), "", "", false);
}

bool CTrade::IsTypeA(int32_t tr_num) {
  CTrade trade;
  return trade.LoadByNum(tr_num) && trade.GetType() == "A";
}

int32_t CTrade::GetNum() {
  int32_t number = 0;
  std::memcpy(&number, static_cast<const uint8_t*>(Held()->GetData()) + offsetof(Trade, tr_num), sizeof number);
  return number;
}

void CTrade::SetNum(int32_t tr_num) {
  std::memcpy(static_cast<uint8_t*>(Held()->GetData()) + offsetof(Trade, tr_num), &tr_num, sizeof tr_num);
}

std::string CTrade::GetType() {
  const char* type = reinterpret_cast<const char*>(Held()->GetData()) + offsetof(Trade, type);
  // strnlen stops at the field width, so a type that fills the field without a zero is still read
  // within bounds.
  return std::string(type, strnlen(type, sizeof(Trade::type)));
}

}  // namespace tav
