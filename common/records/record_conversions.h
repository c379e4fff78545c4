// The JSON conversions of the payload records, one pair per record type X:
//   Poco::Dynamic::Var XToJson(const X&[, uint32_t tailCapacity])
//                                          a new JSON object, one key per
//                                          field in record order; a tail is
//                                          read within tailCapacity bytes
//                                          beyond the record (0: the record
//                                          alone, the tail reads as empty)
//   void XFromJson(const Poco::Dynamic::Var& value, X& record, uint32_t tailCapacity)
//                                          fills every field from the key of
//                                          its name; a tail takes at most
//                                          tailCapacity bytes beyond the record
// e.g. CAgreementStructToJson / CAgreementStructFromJson. They are defined by
// the JSON mapping layer, which walks RecordTraits<X>::kFields for the keys
// and also supplies the RecordToJson / RecordFromJson hooks through which
// the payload wrappers reach them (common/payload/record_json.h).
#pragma once

#include <cstdint>

#include "common/records/records.h"

namespace Poco::Dynamic {
class Var;
}

namespace tavdata {

#define TAV_DECLARE_RECORD_JSON(X) \
  Poco::Dynamic::Var X##ToJson(const X& record); \
  Poco::Dynamic::Var X##ToJson(const X& record, uint32_t tailCapacity); \
  void X##FromJson(const Poco::Dynamic::Var& value, X& record, uint32_t tailCapacity);
TAV_ALL_RECORDS(TAV_DECLARE_RECORD_JSON)
#undef TAV_DECLARE_RECORD_JSON

}  // namespace tavdata
