// Copies between records of two kinds by field name (an amendment carries
// the agreement's terms under the agreement's names): a field is copied
// only when the other record has a field of that name, kind and width;
// texts end at their terminator and never run past their width.
// Pure functions over the callers' records: safe on any thread.
#pragma once

#include <cstring>
#include <initializer_list>
#include <string_view>

#include "common/records/record_fields.h"

namespace tav {

namespace record_copy_detail {

inline bool CopyField(void* dst, const tavdata::FieldInfo& d, const void* src, const tavdata::FieldInfo& s) {
  if (d.kind != s.kind || d.width != s.width) return false;
  if (d.kind == tavdata::FieldKind::kText)
    tavdata::StoreText(dst, d, tavdata::LoadText(src, s));
  else
    std::memcpy(tavdata::FieldBytes(dst, d), tavdata::FieldBytes(src, s), d.width);
  return true;
}

}  // namespace record_copy_detail

// Every field of dst with a namesake in src, except those named.
template <tavdata::Record D, tavdata::Record S>
void CopyNamesakeFields(D* dst, const S* src, std::initializer_list<std::string_view> except) {
  for (const tavdata::FieldInfo& d : tavdata::InfoOf<D>().Fields()) {
    bool skip = d.kind == tavdata::FieldKind::kTextTail || d.kind == tavdata::FieldKind::kBinaryTail;
    for (std::string_view name : except) skip = skip || name == d.name;
    if (skip) continue;
    if (const tavdata::FieldInfo* s = tavdata::InfoOf<S>().Find(d.name)) record_copy_detail::CopyField(dst, d, src, *s);
  }
}

// The named fields, from src to dst.
template <tavdata::Record D, tavdata::Record S>
void CopyNamedFields(D* dst, const S* src, std::initializer_list<std::string_view> names) {
  for (std::string_view name : names) {
    const tavdata::FieldInfo* d = tavdata::InfoOf<D>().Find(name);
    const tavdata::FieldInfo* s = tavdata::InfoOf<S>().Find(name);
    if (d && s) record_copy_detail::CopyField(dst, *d, src, *s);
  }
}

}  // namespace tav
