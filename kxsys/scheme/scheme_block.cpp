// The scheme binary block: writer with its options and the checked reader.
#include "kxsys/scheme/scheme_block.h"

#include <cstring>

#include "kxsys/kx_msg.h"
#include "kxsys/msg/codes.h"
#include "kxsys/scheme/scheme_model.h"

namespace kxsys::scheme {

using namespace kxsys::msg;
using NS_KxSysScheme::IndexColumn;
using NS_KxSysScheme::KxDBField;
using NS_KxSysScheme::KxDBIndex;
using NS_KxSysScheme::KxDBTableScheme;

namespace {

// Writes version 5: a scheme header, then for each item its counts, fields, indexes and custom
// pairs, in the order ReadItem takes them back. Counts go out ahead of the data, so the loops
// below must write exactly as many entries as the header promised. Primary table, primary key,
// field sources and defaults are not written.
KxERR Compose(KxMsgComposeState& st, KxDBScheme* s, uint32_t options) {
  KxERR e = KxMsgCompose(&st, "i1cu4u4", 5, s->name, static_cast<uint32_t>(s->items.size()), s->life.load());
  for (const auto& item : s->items) {
    // Catches an error that the previous item's index or custom loop left in e when it stopped
    // early.
    if (e != KxERR_OK) return e;
    const bool two = options & KX_SCHEME_BLOCK_TWO_INDEXES;
    const bool custom = options & KX_SCHEME_BLOCK_CUSTOM_FIELDS;
    // With the option set, a view (kind 2) goes out as kind 1, so the reader files it as a table.
    const int kind = options & KX_SCHEME_BLOCK_VIEWS_AS_TABLES ? 1 : item->kind;
    e = KxMsgCompose(&st, "i1cu4u4u4", kind, item->name, static_cast<uint32_t>(item->fields.size()),
                     two ? 2u : static_cast<uint32_t>(item->indexes.size()),
                     custom ? static_cast<uint32_t>(item->custom.size()) : 0u);
    for (const auto& f : item->fields) {
      if (e != KxERR_OK) return e;
      e = KxMsgCompose(&st, "ccu4u4", f->name, f->type, f->size, f->scale);
    }
    if (e != KxERR_OK) return e;
    // The item header has already promised two indexes, so an item with fewer ends the whole
    // write, and WriteSchemeBlock drops what was composed. An item with three gets its first two
    // written.
    if (two && item->indexes.size() < 2) return kWrongItemType;
    const size_t count = two ? 2 : item->indexes.size();
    for (size_t i = 0; i < count && e == KxERR_OK; ++i) {
      const auto& index = item->indexes[i];
      e = KxMsgCompose(&st, "ci1u4", index->name, index->unique, static_cast<uint32_t>(index->columns.size()));
      for (const auto& c : index->columns) {
        if (e != KxERR_OK) break;
        e = KxMsgCompose(&st, "ci1", c.name, c.descending ? 1 : 0);
      }
    }
    if (custom)
      for (const auto& c : item->custom) {
        if (e != KxERR_OK) break;
        e = KxMsgCompose(&st, "cc", c.first.c_str(), c.second.c_str());
      }
  }
  return e;
}

// A text item of the block as a name: 2 when absent, 7 when too long.
KxERR Name(const char* text, char (&out)[64]) { return SetName(out, text); }

// Builds the item through SetTableName, Create, AddField and AddIndex, so block data meets the
// model's own checks. The name is set first because the fields, indexes and log lines use t->name.
KxERR ReadItem(KxMsgParseState& ps, int version, Ref<KxDBTableScheme>& out) {
  int8_t kind = 0;
  const char* name = nullptr;
  uint32_t nf = 0, ni = 0, nc = 0;
  // A version 4 item header has no custom count, so nc stays 0 and the custom loop at the end does
  // nothing.
  KxERR e = version == 5 ? KxMsgParseGetPointer(&ps, "i1cu4u4u4", &kind, &name, &nf, &ni, &nc)
                         : KxMsgParseGetPointer(&ps, "i1cu4u4", &kind, &name, &nf, &ni);
  if (e != KxERR_OK) return e;
  if (kind != 1 && kind != 2) return kWrongItemType;
  Ref<KxDBTableScheme> t = Ref<KxDBTableScheme>::Adopt(new KxDBTableScheme(kind));
  if ((e = t->SetTableName(name)) != KxERR_OK) return e;
  for (uint32_t i = 0; i < nf; ++i) {
    const char* fname = nullptr;
    const char* type = nullptr;
    uint32_t size = 0, scale = 0;
    e = KxMsgParseGetPointer(&ps, "ccu4u4", &fname, &type, &size, &scale);
    // Null texts become an error before Create is called, so the log line below it never formats a
    // null fname.
    if (e == KxERR_OK && (fname == nullptr || type == nullptr)) e = KxERR_COMMON_WRONG_ARGUMENTS;
    Ref<KxDBField> f;
    if (e == KxERR_OK) {
      e = KxDBField::Create(t->name, fname, type, size, scale, f);
      if (e != KxERR_OK) LogError(e, "Error in db field block;tbl-name \"%s\",field name \"%s\"", t->name, fname);
    }
    if (e == KxERR_OK) e = t->AddField(f, false);
    if (e != KxERR_OK) {
      LogError(e, "Cannot parse table scheme fields; table name %s", t->name);
      return e;
    }
  }
  for (uint32_t i = 0; i < ni; ++i) {
    Ref<KxDBIndex> index = Ref<KxDBIndex>::Adopt(new KxDBIndex);
    const char* iname = nullptr;
    int8_t unique = 0;
    uint32_t columns = 0;
    e = KxMsgParseGetPointer(&ps, "ci1u4", &iname, &unique, &columns);
    if (e == KxERR_OK) e = Name(iname, index->name);
    index->unique = unique ? 1 : 0;
    for (uint32_t c = 0; e == KxERR_OK && c < columns; ++c) {
      const char* cname = nullptr;
      int8_t order = 0;
      e = KxMsgParseGetPointer(&ps, "ci1", &cname, &order);
      IndexColumn column{};
      if (e == KxERR_OK) e = Name(cname, column.name);
      // The cast turns negative bytes into large values: -1 becomes 255 and is refused like 2 and
      // above, leaving 0 for ascending and 1 for descending.
      if (e == KxERR_OK && static_cast<uint8_t>(order) > 1) {
        LogErrorNoCode("Wrong sort order value in schema block;index \"%s\"", index->name);
        e = KxERR_COMMON_WRONG_ARGUMENTS;
      }
      column.descending = order;
      if (e == KxERR_OK) index->columns.push_back(column);
    }
    if (e != KxERR_OK) {
      LogError(e, "Cannot load table scheme indexes; tbl-name \"%s\"", t->name);
      return e;
    }
    std::strcpy(index->table, t->name);
    // The columns must be filled in by now, since AddIndex refuses an index without any. Whether
    // they name real fields is checked later, when AddItem validates the item.
    if ((e = t->AddIndex(index)) != KxERR_OK) return e;
  }
  for (uint32_t i = 0; i < nc; ++i) {
    const char* cname = nullptr;
    const char* value = nullptr;
    if ((e = KxMsgParseGetPointer(&ps, "cc", &cname, &value)) != KxERR_OK) {
      LogError(e, "Cannot load table scheme custom fields; tbl-name \"%s\"", t->name);
      return e;
    }
    // A custom field needs a name but may have an empty value. A repeated name keeps both entries,
    // as custom is a multimap.
    if (cname == nullptr || value == nullptr || cname[0] == 0) {
      LogError(kWrongScheme, "Wrong custom field; tbl-name \"%s\"", t->name);
      return kWrongScheme;
    }
    t->custom.emplace(cname, value);
  }
  // Set only when the whole item was read; an earlier return releases the partly built item and
  // leaves out as it was.
  out = t;
  return KxERR_OK;
}

}  // namespace

KxERR WriteSchemeBlock(KxDBScheme* s, uint32_t options, std::vector<uint8_t>& out) {
  KxMsgComposeState st;
  KxMsgInitCompose(&st);
  KxERR e;
  try {
    e = Compose(st, s, options);
    // out changes only after a complete compose, and the bytes are copied before KxMsgFreeCompose
    // ends the state they are read from.
    if (e == KxERR_OK) out.assign(st.data, st.data + st.size);
  } catch (const std::bad_alloc&) {
    e = KxERR_COMMON_NO_MEMORY;
  }
  KxMsgFreeCompose(&st);
  return e;
}

KxERR ReadSchemeBlock(const void* block, uint32_t size, Ref<KxDBScheme>& out) {
  KxMsgParseState ps;
  KxERR e = KxMsgInitParse(&ps, block, size);
  if (e != KxERR_OK) return e;
  if (block == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
  int8_t version = 0;
  const char* name = nullptr;
  uint32_t n = 0;
  int32_t life = 0;
  if ((e = KxMsgParseGetPointer(&ps, "i1cu4u4", &version, &name, &n, &life)) != KxERR_OK) return e;
  if (version != 4 && version != 5) {
    LogErrorNoCode("Wrong db scheme version %i", version);
    return KxERR_COMMON_WRONG_ARGUMENTS;
  }
  try {
    Ref<KxDBScheme> s = Ref<KxDBScheme>::Adopt(new KxDBScheme);
    if ((e = SetName(s->name, name)) != KxERR_OK) return e;
    s->life.store(life);
    for (uint32_t i = 0; i < n; ++i) {
      Ref<KxDBTableScheme> t;
      if ((e = ReadItem(ps, version, t)) != KxERR_OK) return e;
      // SetTableName made the item's own name its primary table and the block carries no other, so
      // a view's fields get the view itself as their source table.
      t->ViewFixUp();
      if ((e = s->AddItem(t)) != KxERR_OK) return e;
    }
    KxMsgFreeParse(&ps);
    out = s;
    return KxERR_OK;
  } catch (const std::bad_alloc&) {
    return KxERR_COMMON_NO_MEMORY;
  }
}

}  // namespace kxsys::scheme

using namespace kxsys::scheme;

KxERR KxSchemeSaveSchemeToBlock(KxDBScheme* scheme, void* buffer, uint32_t* length) {
  return KxSchemeSaveSchemeToBlock2(scheme, buffer, length, 0);
}

KxERR KxSchemeSaveSchemeToBlock2(KxDBScheme* scheme, void* buffer, uint32_t* length, uint32_t options) {
  if (scheme == nullptr || length == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
  std::vector<uint8_t> block;
  KxERR e = WriteSchemeBlock(scheme, options, block);
  if (e != KxERR_OK) return e;
  // The capacity is kept because *length is overwritten before the checks. For a 200-byte block, a
  // null buffer yields 200 with KxERR_COMMON_REAL_SIZE_RETURNED, and a capacity of 100 yields 200
  // with KxERR_COMMON_BUFFER_TOO_SMALL and nothing copied.
  const uint32_t cap = *length;
  *length = static_cast<uint32_t>(block.size());
  if (buffer == nullptr) return KxERR_COMMON_REAL_SIZE_RETURNED;
  if (cap < block.size()) return KxERR_COMMON_BUFFER_TOO_SMALL;
  std::memcpy(buffer, block.data(), block.size());
  return KxERR_OK;
}

KxERR KxSchemeCreateSchemeFromBlock(const void* block, uint32_t size, KxDBScheme** out) {
  if (out == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
  *out = nullptr;
  Ref<KxDBScheme> s;
  KxERR e = ReadSchemeBlock(block, size, s);
  // Refuses what no single item can show: a scheme without items, or one index name used in two
  // items.
  if (e == KxERR_OK) e = s->Validate();
  // release() hands the reference to the caller, who must release it. On failure s drops it and
  // *out stays null.
  if (e == KxERR_OK) *out = s.release();
  return e;
}
