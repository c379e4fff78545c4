/*
 * Supplies the column choices and text fragments from which CMerge builds its SQL for five tables.
 * Each shape is a static built on first use and shared by the accessors of its class, so it must
 * not depend on a connection or delivery. The numbers are descriptor positions: reordering columns
 * there changes what gets updated.
 */
#include "database/compound/merge.h"

namespace tav::db {

using merge_detail::Range;

namespace {

std::vector<int32_t> Joined(std::vector<int32_t> a, int32_t b) {
  a.push_back(b);
  return a;
}

}  // namespace

// Column 7 is left out: a matched row keeps its stored value, an inserted one takes the delivered
// value.
const MergeShape& CBankMerge::Shape() const {
  static const MergeShape shape{1, Joined(Range(2, 6), 8), "", "", " ;", false};
  return shape;
}

// Stored 0x11 with delivered 0x06 gives 0x07: stored bit 4 is dropped.
const MergeShape& CIssueMerge::Shape() const {
  // A matched issue keeps its own bit 0 and takes bits 1, 2, 3 and 7 from
  // the delivery; an inserted one takes the delivered value whole.
  static const MergeShape shape{1,
                                Range(2, 11),
                                ", [Target].[active] = ([Source].[active] & 0x8e) | ([Target].[active] & 0x01) ",
                                ",[active] = (EXCLUDED.[active] & 0x8e) | ([Target].[active] & 0x01)",
                                ", CASE WHEN $action = 'INSERT' THEN 1 ELSE 2 END AS [output];",
                                true};
  return shape;
}

const MergeShape& CSecurityIssueMerge::Shape() const {
  static const MergeShape shape{1, Range(2, 4), "", "", " ;", false};
  return shape;
}

const MergeShape& CDepoMerge::Shape() const {
  static const MergeShape shape{1, Joined(Range(2, 4), 6), "", "", " ;", false};
  return shape;
}

// Column 0 is sent for inserts but never updated.
const MergeShape& CTradeMerge::Shape() const {
  static const MergeShape shape{0, Range(1, 22), "", "", " ;", false};
  return shape;
}

ResultCode CTradeMerge::Merge(IData* input, IData* result) {
  if (!input || !result) return E_POINTER;
  return CMerge::Merge(input, result);
}

}  // namespace tav::db
