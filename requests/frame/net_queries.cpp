/*
 * Builds network signals from payload bytes; the string query accepts a missing payload, while the
 * cancel query throws.
 */
#include "requests/frame/net_queries.h"

#include <cstring>

namespace {}  // namespace

CStringNetQuery::CStringNetQuery(const CSignalSource* source, IData* payload) : CNetSignal(source) {
  if (payload == nullptr) return;
  const char* data = static_cast<const char*>(payload->GetData());
  if (data == nullptr) return;
  // Stops at the first zero byte or at the payload's size, so unterminated text is not read past
  // its end: four bytes 'A', 'B', 0, 'C' give "AB".
  text_.assign(data, strnlen(data, payload->GetSize()));
}

CCancelNetQuery::CCancelNetQuery(const CSignalSource* source, IData* payload) : CNetSignal(source) {
  if (payload == nullptr || payload->GetData() == nullptr) throw eutil::CArgumentNullException("Not initialized IData");
  // The exact size lets the copy below fill the whole record.
  if (payload->GetSize() != sizeof(tavdata::CCancelStruct)) throw eutil::CArgumentException("data");
  tavdata::CCancelStruct record;
  std::memcpy(static_cast<void*>(&record), payload->GetData(), sizeof(record));
  src_mt_ = static_cast<uint32_t>(record.src_mt);
  src_date_ = record.src_date;
  agrnum_ = tavdata::FieldText(record.agrnum);
  descr_ = tavdata::FieldText(record.descr);
}
