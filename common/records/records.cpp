#include "common/records/records.h"

namespace tavdata {
namespace {

#define TAV_RECORD_INFO_ENTRY(X) &RecordTraits<X>::kInfo,
constexpr const RecordInfo* kAllInfos[] = {TAV_ALL_RECORDS(TAV_RECORD_INFO_ENTRY)};
#undef TAV_RECORD_INFO_ENTRY

}  // namespace

std::span<const RecordInfo* const> AllRecordInfos() { return kAllInfos; }

const RecordInfo* FindRecordInfo(std::string_view name) {
  for (const RecordInfo* info : kAllInfos)
    if (info->name == name) return info;
  return nullptr;
}

}  // namespace tavdata
