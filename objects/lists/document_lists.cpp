/*
 * Builds the conditions by which the amendment and revision lists load their rows, and reads
 * single fields back from the rows held.
 */
#include "objects/lists/document_lists.h"

#include <cstring>

#include "objects/base/rec_object.h"

namespace tav {

std::string CAmendmentList::GetAmdNum(int32_t index) {
  const tavdata::CAmendmentStruct* row = GetAt(index);
  // The length is capped at the array size, so a number that fills the field without a terminator
  // is read correctly.
  return std::string(row->amdnum, strnlen(row->amdnum, sizeof row->amdnum));
}

// Depends on the descending modify_time order; with no rows, GetAt throws.
int32_t CAmendmentList::GetLatestStatus() { return GetAt(0)->status; }

bool CAmendmentList::LoadOpen(const std::string& agrnum) {
  const std::string where = "agrnum = " + SqlText(agrnum) + " AND status <> " + std::to_string(kRegistered);
  return Load(where.c_str());
}

std::string CRevisionList::ChangesCondition(int32_t since, const std::string& not_in, int32_t lifenum) {
  std::string where = "[revision] > " + std::to_string(since);
  // Left out when empty, because SQL does not accept NOT IN ().
  if (!not_in.empty()) where += " AND [revision] NOT IN (" + not_in + ")";
  where += " AND [lifenum] = " + std::to_string(lifenum);
  return where;
}

bool CRevisionList::LoadChanges(int32_t since, const std::string& not_in, int32_t lifenum) {
  return Load(ChangesCondition(since, not_in, lifenum).c_str());
}

}  // namespace tav
