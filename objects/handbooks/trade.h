// CTrade: one trade as the centre delivers it, a row of "Trade" keyed by
// its number tr_num. Agreements refer to trades by number; the agreement
// checks, the agreement read for a reply and the trade deletion read
// trades through this object. A new trade's number is drawn in the
// database (one more than both the highest stored number and the last one
// drawn), never taken from the row count, which repeats a stored number
// once rows were deleted.
//
// Fields are read and written through memcpy, never through pointers into
// the packed record. Operations that need the record throw E_FAIL without
// one; database failures are thrown as a CTavException with their code.
// Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "common/records/records.h"
#include "objects/base/rec_object.h"

namespace tav {

class CTrade : public CRec<tavdata::CTradeStruct> {
 public:
  CTrade() = default;
  ~CTrade() override = default;

  std::string GetTableName() override { return "Trade"; }
  // tr_num := the next trade number of the bound database.
  void AssignNewKey() override;
  // The trade with that number; false when there is none.
  bool LoadByNum(int32_t tr_num);
  // Whether the trade exists and its type is exactly "A".
  static bool IsTypeA(int32_t tr_num);

  tavdata::CTradeStruct* GetStruct() { return GetRecord(); }
  int32_t GetNum();
  void SetNum(int32_t tr_num);
  std::string GetType();
};

}  // namespace tav
