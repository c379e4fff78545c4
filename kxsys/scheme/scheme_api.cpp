// The scheme exports: references, getters, custom fields, copies, equality,
// the subset check, the derived history and replication schemes and dumps.
#include <atomic>
#include <cstring>
#include <new>

#include "kxsys/kx_log.h"
#include "kxsys/kx_printf.h"
#include "kxsys/msg/codes.h"
#include "kxsys/scheme/scheme_block.h"
#include "kxsys/scheme/scheme_model.h"

using namespace kxsys::scheme;
using namespace kxsys::msg;
using NS_KxSysScheme::KxDBField;
using NS_KxSysScheme::KxDBIndex;
using NS_KxSysScheme::KxDBTableScheme;

namespace {

// Short name for the code most functions below return on a null argument.
constexpr KxERR kArgs = KxERR_COMMON_WRONG_ARGUMENTS;

// Gives out a shared object, not a copy. The reference is added before the pointer is stored, and
// the caller has to give it back with the matching free function.
template <class T>
KxERR Hand(T* object, T** out) {
  object->AddRef();
  *out = object;
  return KxERR_OK;
}

// The field comes back as a plain pointer without a reference of its own, so it is good only while
// the table keeps the field. On failure f is left as it was.
KxERR FieldAt(KxDBTableScheme* t, uint32_t position, KxDBField*& f) {
  if (position >= t->fields.size()) return kNoSuchField;
  f = t->fields[position].get();
  return KxERR_OK;
}

// Default value and source are left out of the comparison: two fields that differ only in their
// default are equal.
bool EqualFields(const KxDBField& a, const KxDBField& b) {
  return std::strcmp(a.name, b.name) == 0 && std::strcmp(a.type, b.type) == 0 && a.size == b.size && a.scale == b.scale;
}

// Fields are compared position by position, so the same fields in another order make the tables
// differ. With options 0, only the table name and the fields count; kind and primary key are not
// looked at.
bool EqualTables(const KxDBTableScheme& a, const KxDBTableScheme& b, uint32_t options) {
  if (std::strcmp(a.name, b.name) != 0 || a.fields.size() != b.fields.size()) return false;
  for (size_t i = 0; i < a.fields.size(); ++i)
    if (!EqualFields(*a.fields[i], *b.fields[i])) return false;
  // Indexes are compared in order by table, uniqueness and columns with their direction. An
  // index's own name is ignored, so a renamed index still matches.
  if (options & (KX_SCHEME_EQ_INDEXES | KX_SCHEME_EQ_ALL)) {
    if (a.indexes.size() != b.indexes.size()) return false;
    for (size_t i = 0; i < a.indexes.size(); ++i) {
      const KxDBIndex &x = *a.indexes[i], &y = *b.indexes[i];
      if (std::strcmp(x.table, y.table) != 0 || x.unique != y.unique || x.columns.size() != y.columns.size())
        return false;
      for (size_t c = 0; c < x.columns.size(); ++c)
        if (std::strcmp(x.columns[c].name, y.columns[c].name) != 0 ||
            x.columns[c].descending != y.columns[c].descending)
          return false;
    }
  }
  if (options & (KX_SCHEME_EQ_CUSTOM | KX_SCHEME_EQ_ALL)) {
    if (a.custom.size() != b.custom.size()) return false;
    // Checking the sizes first lets both iterators advance together without a separate end test
    // for j.
    for (auto i = a.custom.begin(), j = b.custom.begin(); i != a.custom.end(); ++i, ++j)
      if (*i != *j) return false;
  }
  return true;
}

void Indent(char* buf, size_t n, int indent) { KxSysSNPrintf(buf, n, "%*c", indent, ' '); }

void DumpTable(KxDBTableScheme* t, int indent, size_t position) {
  char pad[128];
  Indent(pad, sizeof pad, indent);
  // Kind 1 is a table and 2 a view. Anything else is logged as an error and the rest of the item
  // is not dumped.
  if (t->kind != 1 && t->kind != 2) {
    KxLogErrorEx("Scheme", "Wrong item type %d; %s", t->kind, t->name);
    return;
  }
  // The position is cast to a pointer because the format prints it with %P.
  const void* pos = reinterpret_cast<const void*>(position);
  KxLogInfoEx("Scheme",
              t->kind == 1 ? "%*cTable %s (idx %P, primary %s, key %s):" : "%*cView %s (idx %P, primary %s, key %s):",
              indent, ' ', t->name, pos, t->primary_table, t->primary_key);
  for (size_t i = 0; i < t->fields.size(); ++i) {
    const KxDBField& f = *t->fields[i];
    KxLogInfoEx("Scheme", "%*cfield %P %s[%s, %d.%d]<-\"%s.%s\" default \"%s\"", indent + 2, ' ',
                reinterpret_cast<const void*>(i), f.name, f.type, f.size, f.scale, f.source_table, f.source_field,
                f.HasDefault() ? f.default_value.c_str() : "<NO VALUE>");
  }
  for (size_t i = 0; i < t->indexes.size(); ++i) {
    const KxDBIndex& x = *t->indexes[i];
    std::string columns;
    // Builds one string for the log line: columns id ascending and day descending give "id asc day
    // desc ".
    for (const auto& c : x.columns) columns += std::string(c.name) + (c.descending ? " desc " : " asc ");
    KxLogInfoEx("Scheme", "%*cindex %P %s %s %s %s", indent + 2, ' ', reinterpret_cast<const void*>(i), x.name, x.table,
                x.unique ? "unique" : "", columns.c_str());
  }
  for (const auto& c : t->custom)
    KxLogInfoEx("Scheme", "%*ccustom field %s %s", indent + 2, ' ', c.first.c_str(), c.second.c_str());
}

Ref<KxDBField> HistField(const char* table, const char* text) {
  // "name,type": the four history fields.
  std::string s = text;
  // Splits at the comma and reads the size from the digits after the type letter: "mode_hist,u1"
  // gives type "u1" and size 1, while the bare "t" gives size 0.
  size_t comma = s.find(',');
  std::string name = s.substr(0, comma), type = s.substr(comma + 1);
  uint32_t size = type.size() > 1 ? static_cast<uint32_t>(std::atoi(type.c_str() + 1)) : 0;
  Ref<KxDBField> f;
  // The result code is not passed on. The caller recognises a failure by the empty reference.
  KxDBField::Create(table, name.c_str(), type.c_str(), size, 0, f);
  return f;
}

// Writes the source out as a block and reads it back as a new scheme. The options take effect
// while writing, and the caller can then change the result without touching the source.
KxERR Derive(KxDBScheme* source, uint32_t options, Ref<KxDBScheme>& out) {
  std::vector<uint8_t> block;
  KxERR e = WriteSchemeBlock(source, options, block);
  if (e != KxERR_OK) return e;
  return ReadSchemeBlock(block.data(), static_cast<uint32_t>(block.size()), out);
}

}  // namespace

// Adds a reference to the same scheme, so changes made through one pointer show through the other.
// Null is accepted and handed on as null with KxERR_OK.
KxERR KxDBMakeNewPtrScheme(KxDBScheme* s, KxDBScheme** out) {
  if (out == nullptr) return kArgs;
  if (s) s->AddRef();
  *out = s;
  return KxERR_OK;
}
KxERR KxDBMakeNewPtrTableScheme(KxDBTableScheme* t, KxDBTableScheme** out) {
  if (out == nullptr) return kArgs;
  if (t) t->AddRef();
  *out = t;
  return KxERR_OK;
}
// Gives back one reference. Null is ignored and the result is KxERR_OK in either case, so cleanup
// code can call it without checks.
KxERR KxSchemeFreeScheme(KxDBScheme* s) {
  if (s) s->Release();
  return KxERR_OK;
}
KxERR KxSchemeFreeTableScheme(KxDBTableScheme* t) {
  if (t) t->Release();
  return KxERR_OK;
}
KxERR KxSchemeFreeIndex(KxDBIndex* i) {
  if (i) i->Release();
  return KxERR_OK;
}

KxERR KxSchemeGetSchemeName(KxDBScheme* s, char* buffer, uint32_t* length) {
  if (s == nullptr) return kArgs;
  return CopyOut(s->name, buffer, length);
}
KxERR KxSchemeGetLifeNum(KxDBScheme* s, int32_t* life) {
  if (s == nullptr || life == nullptr) return kArgs;
  *life = s->life.load();
  return KxERR_OK;
}
KxERR KxSchemeSetLifeNum(KxDBScheme* s, int32_t life) {
  if (s == nullptr) return kArgs;
  s->life.store(life);
  return KxERR_OK;
}
// Kind 0 counts all items, 1 the tables and 2 the views. An unknown kind gives kNoSuchItem here,
// whereas the two item getters below answer it with kArgs.
KxERR KxSchemeGetItemCount(KxDBScheme* s, uint32_t* count, int32_t kind) {
  if (s == nullptr || count == nullptr) return kArgs;
  if (kind < 0 || kind > 2) return kNoSuchItem;
  *count = static_cast<uint32_t>(kind == 0 ? s->items.size() : kind == 1 ? s->tables.size() : s->views.size());
  return KxERR_OK;
}
// The position counts within the chosen kind. If a table comes first and a view second, the view
// is at 1 for kind 0 and at 0 for kind 2. A position past the end is reported as kArgs.
KxERR KxSchemeGetItemByIndex(KxDBScheme* s, uint32_t position, KxDBTableScheme** out, int32_t kind) {
  if (s == nullptr || out == nullptr || kind < 0 || kind > 2) return kArgs;
  auto items = s->Items(kind);
  if (position >= items.size()) return kArgs;
  return Hand(items[position], out);
}
KxERR KxSchemeGetItemByName(KxDBScheme* s, const char* name, KxDBTableScheme** out, int32_t kind) {
  if (s == nullptr || out == nullptr || name == nullptr || name[0] == 0 || kind < 0 || kind > 2) return kArgs;
  for (KxDBTableScheme* t : s->Items(kind))
    if (std::strcmp(t->name, name) == 0) return Hand(t, out);
  // The code tells which kind of item was looked for, so callers that test for it must know the
  // kind they passed.
  return kind == 0 ? kNoSuchItem : kind == 1 ? kNoSuchTable : kNoSuchView;
}
KxERR KxSchemeGetTableCount(KxDBScheme* s, uint32_t* count) { return KxSchemeGetItemCount(s, count, 1); }
KxERR KxSchemeGetTableByIndex(KxDBScheme* s, uint32_t position, KxDBTableScheme** out) {
  return KxSchemeGetItemByIndex(s, position, out, 1);
}
KxERR KxSchemeGetTableByName(KxDBScheme* s, const char* name, KxDBTableScheme** out) {
  return KxSchemeGetItemByName(s, name, out, 1);
}
// A non-zero value from the callback ends the walk and is returned as the error code. The callback
// gets the table without an added reference and must take one to keep it.
KxERR KxSchemeEnumItemsFromScheme(KxDBScheme* s, KxSchemeItemCallback cb, void* user, int32_t kind) {
  if (s == nullptr || cb == nullptr) return kArgs;
  if (kind < 0 || kind > 2) return kNoSuchItem;
  for (KxDBTableScheme* t : s->Items(kind))
    if (int r = cb(t, user)) return static_cast<KxERR>(r);
  return KxERR_OK;
}
KxERR KxSchemeEnumTablesFromScheme(KxDBScheme* s, KxSchemeItemCallback cb, void* user) {
  return KxSchemeEnumItemsFromScheme(s, cb, user, 1);
}

KxERR KxSchemeGetTableName(KxDBTableScheme* t, char* buffer, uint32_t* length) {
  if (t == nullptr) return kArgs;
  return CopyOut(t->name, buffer, length);
}
KxERR KxSchemeGetPrimaryTableName(KxDBTableScheme* t, char* buffer, uint32_t* length) {
  if (t == nullptr) return kArgs;
  return CopyOut(t->primary_table, buffer, length);
}
KxERR KxSchemeGetPrimaryKey(KxDBTableScheme* t, uint32_t* position) {
  if (t == nullptr || position == nullptr) return kArgs;
  *position = 0;
  // A table without a primary key reports position 0 with KxERR_OK, the same answer as for a key
  // in the first field.
  if (t->primary_key[0] == 0) return KxERR_OK;
  return t->FindField(t->primary_key, *position);
}
KxERR KxSchemeGetFieldCount(KxDBTableScheme* t, uint32_t* count) {
  if (t == nullptr || count == nullptr) return kArgs;
  *count = static_cast<uint32_t>(t->fields.size());
  return KxERR_OK;
}
KxERR KxSchemeGetFieldIndexByName(KxDBTableScheme* t, const char* name, uint32_t* position) {
  if (t == nullptr || name == nullptr || position == nullptr) return kArgs;
  return t->FindField(name, *position);
}
// Fills a caller-owned structure with copies, so it stays valid after the table is freed. A
// position past the end gives kNoSuchField and leaves info unchanged.
KxERR KxSchemeGetFieldInfoByIndex(KxDBTableScheme* t, uint32_t position, KxSchemeFieldInfo* info) {
  if (t == nullptr || info == nullptr) return kArgs;
  KxDBField* f;
  KxERR e = FieldAt(t, position, f);
  if (e != KxERR_OK) return e;
  info->position = position;
  std::memcpy(info->name, f->name, 64);
  std::memcpy(info->type, f->type, 64);
  info->size = f->size;
  info->scale = f->scale;
  return KxERR_OK;
}
KxERR KxSchemeGetFieldInfoByName(KxDBTableScheme* t, const char* name, KxSchemeFieldInfo* info) {
  uint32_t p;
  KxERR e = KxSchemeGetFieldIndexByName(t, name, &p);
  // p has a value only if the name was found, hence the test first. Null checks are split between
  // the two calls: the first covers t and name, the second covers info.
  return e != KxERR_OK ? e : KxSchemeGetFieldInfoByIndex(t, p, info);
}
// A position past the count gives 0x8002 here.
KxERR KxSchemeGetFieldMaxSizeByIndex(KxDBTableScheme* t, uint32_t position, uint32_t* size) {
  if (t == nullptr || size == nullptr) return kArgs;
  KxDBField* f;
  KxERR e = FieldAt(t, position, f);
  if (e != KxERR_OK) return e;
  *size = f->MaxSize();
  return KxERR_OK;
}
KxERR KxSchemeGetTypeSizeInfo(KxDBTableScheme* t, uint32_t position, uint32_t* size, uint32_t* scale, char* letter) {
  if (t == nullptr || size == nullptr || scale == nullptr || letter == nullptr) return kArgs;
  KxDBField* f;
  KxERR e = FieldAt(t, position, f);
  if (e != KxERR_OK) return e;
  *size = f->size;
  *scale = f->scale;
  *letter = f->Letter();
  return KxERR_OK;
}
KxERR KxSchemeGetFieldSource(KxDBTableScheme* t, uint32_t position, char* buffer, uint32_t* length, int quoted) {
  if (t == nullptr) return kArgs;
  KxDBField* f;
  KxERR e = FieldAt(t, position, f);
  if (e != KxERR_OK) return e;
  char text[300];
  // Field id of table orders gives "orders"."id" with the quotes, or orders.id without them.
  KxSysSNPrintf(text, sizeof text, quoted ? "\"%s\".\"%s\"" : "%s.%s", f->source_table, f->source_field);
  return CopyOut(text, buffer, length);
}
KxERR KxSchemeGetFieldDefValueByIndex(KxDBTableScheme* t, uint32_t position, char* buffer, uint32_t* length) {
  if (t == nullptr || length == nullptr) return kArgs;
  // Unlike the other field getters, which use kNoSuchField, this one reports a position past the
  // end as kArgs.
  if (position >= t->fields.size()) return kArgs;
  KxDBField* f = t->fields[position].get();
  // A field without a default has length 0. A null buffer is a question about the size and so gets
  // KxERR_COMMON_REAL_SIZE_RETURNED; with a buffer the answer is KxERR_OK and the buffer is not
  // written.
  if (!f->HasDefault()) {
    *length = 0;
    return buffer == nullptr ? KxERR_COMMON_REAL_SIZE_RETURNED : KxERR_OK;
  }
  return CopyOut(f->default_value.c_str(), buffer, length);
}
KxERR KxSchemeGetFieldDefValueByName(KxDBTableScheme* t, const char* name, char* buffer, uint32_t* length) {
  uint32_t p;
  KxERR e = KxSchemeGetFieldIndexByName(t, name, &p);
  return e != KxERR_OK ? e : KxSchemeGetFieldDefValueByIndex(t, p, buffer, length);
}
KxERR KxSchemeGetIndexCount(KxDBTableScheme* t, uint32_t* count) {
  if (t == nullptr || count == nullptr) return kArgs;
  *count = static_cast<uint32_t>(t->indexes.size());
  return KxERR_OK;
}
KxERR KxSchemeGetIndexByIndex(KxDBTableScheme* t, uint32_t position, KxDBIndex** out) {
  if (t == nullptr || out == nullptr) return kArgs;
  if (position >= t->indexes.size()) return kNoSuchIndex;
  return Hand(t->indexes[position].get(), out);
}
KxERR KxSchemeGetCustomField(KxDBTableScheme* t, const char* name, char* buffer, uint32_t* length) {
  if (t == nullptr || name == nullptr) return kArgs;
  auto it = t->custom.find(name);
  if (it == t->custom.end()) return kNoSuchField;
  return CopyOut(it->second.c_str(), buffer, length);
}
// Adds the field or replaces the value of an existing one. The name must not be empty, but the
// value may be. The change is made in the shared table, so other holders of the same pointer see
// it.
KxERR KxSchemeSetCustomField(KxDBTableScheme* t, const char* name, const char* value) {
  if (t == nullptr || name == nullptr || value == nullptr || name[0] == 0) return kArgs;
  try {
    auto it = t->custom.find(name);
    if (it != t->custom.end())
      it->second = value;
    else
      t->custom.emplace(name, value);
  } catch (const std::bad_alloc&) {
    return KxERR_COMMON_NO_MEMORY;
  }
  return KxERR_OK;
}
// The strings passed to the callback belong to the table's own entries, so a callback that wants
// to keep them must copy them. A non-zero return stops the walk and becomes the result.
KxERR KxSchemeEnumCustomFields(KxDBTableScheme* t, KxSchemeCustomFieldCallback cb, void* user) {
  if (t == nullptr || cb == nullptr) return kArgs;
  for (const auto& c : t->custom)
    if (int r = cb(c.first.c_str(), c.second.c_str(), user)) return static_cast<KxERR>(r);
  return KxERR_OK;
}

KxERR KxSchemeGetIndexName(KxDBIndex* i, char* buffer, uint32_t* length) {
  if (i == nullptr) return kArgs;
  return CopyOut(i->name, buffer, length);
}
KxERR KxSchemeGetIndexTableName(KxDBIndex* i, char* buffer, uint32_t* length) {
  if (i == nullptr) return kArgs;
  return CopyOut(i->table, buffer, length);
}
KxERR KxSchemeGetIndexInfo(KxDBIndex* i, int32_t* unique) {
  if (i == nullptr || unique == nullptr) return kArgs;
  *unique = i->unique ? 1 : 0;
  return KxERR_OK;
}
KxERR KxSchemeGetIndexFieldCount(KxDBIndex* i, uint32_t* count) {
  if (i == nullptr || count == nullptr) return kArgs;
  *count = static_cast<uint32_t>(i->columns.size());
  return KxERR_OK;
}
KxERR KxSchemeGetIndexFieldInfo(KxDBIndex* i, uint32_t position, KxSchemeIndexField* column) {
  if (i == nullptr || column == nullptr) return kArgs;
  // A column position past the end is reported with the same code as a missing index.
  if (position >= i->columns.size()) return kNoSuchIndex;
  std::memcpy(column->name, i->columns[position].name, 64);
  column->descending = i->columns[position].descending;
  return KxERR_OK;
}

// Makes a separate scheme object that the caller owns and frees with KxSchemeFreeScheme. If memory
// runs out, the caller's pointer is not changed.
KxERR KxSchemeCopyScheme(KxDBScheme* s, KxDBScheme** out) {
  if (s == nullptr || out == nullptr) return kArgs;
  try {
    *out = new KxDBScheme(*s);
  } catch (const std::bad_alloc&) {
    return KxERR_COMMON_NO_MEMORY;
  }
  return KxERR_OK;
}
KxERR KxSchemeCopySchemeWithNewLifeNum(KxDBScheme* s, KxDBScheme** out, int32_t life) {
  KxERR e = KxSchemeCopyScheme(s, out);
  // The number is set on the copy, so the source keeps its own.
  if (e == KxERR_OK) (*out)->life.store(life);
  return e;
}
KxERR KxSchemeCopyTableScheme(KxDBTableScheme* t, KxDBTableScheme** out) {
  if (t == nullptr || out == nullptr) return kArgs;
  try {
    *out = new KxDBTableScheme(*t);
  } catch (const std::bad_alloc&) {
    return KxERR_COMMON_NO_MEMORY;
  }
  return KxERR_OK;
}

// Returns 1 or 0, not an error code. Two null schemes are equal, and one null is not. Items are
// compared in order, so the same tables in a different order count as different.
int KxSchemeEqualSchemesEx(KxDBScheme* a, KxDBScheme* b, uint32_t options) {
  if (a == nullptr || b == nullptr) return a == b;
  if (!(options & KX_SCHEME_EQ_SKIP_NAME) && std::strcmp(a->name, b->name) != 0) return 0;
  if (!(options & KX_SCHEME_EQ_SKIP_LIFENUM) && a->life.load() != b->life.load()) return 0;
  if (a->items.size() != b->items.size()) return 0;
  for (size_t i = 0; i < a->items.size(); ++i)
    if (!EqualTables(*a->items[i], *b->items[i], options)) return 0;
  return 1;
}
int KxSchemeEqualSchemes(KxDBScheme* a, KxDBScheme* b) {
  if (a == nullptr || b == nullptr) return a == b;
  if (std::strcmp(a->name, b->name) != 0 || a->life.load() != b->life.load()) return 0;
  // Name and life number were compared above, so they are skipped here. No flag for indexes or
  // custom fields is passed, so those don't affect the result.
  return KxSchemeEqualSchemesEx(a, b, KX_SCHEME_EQ_SKIP_NAME | KX_SCHEME_EQ_SKIP_LIFENUM);
}

// Returns 1 when each client item has a server item of the same name that holds all its fields,
// and then gives out a new scheme. On 0 the output pointer is left alone, and most failures are
// logged.
int KxDBIsSchemeSubset(KxDBScheme* server, KxDBScheme* client, KxDBScheme** out) {
  if (server == nullptr || client == nullptr || out == nullptr) return 0;
  if (std::strcmp(server->name, client->name) != 0) {
    LogErrorNoCode("Scheme names are different: '%s' vs '%s'", server->name, client->name);
    return 0;
  }
  try {
    Ref<KxDBScheme> result = Ref<KxDBScheme>::Adopt(new KxDBScheme);
    std::strcpy(result->name, server->name);
    for (const auto& c : client->items) {
      KxDBTableScheme* match = nullptr;
      std::vector<KxDBField*> fields;
      for (const auto& s : server->items) {
        if (std::strcmp(s->name, c->name) != 0) continue;
        // Fields gathered from an earlier candidate of the same name must not leak into this one.
        fields.clear();
        bool all = true;
        for (const auto& cf : c->fields) {
          KxDBField* found = nullptr;
          for (const auto& sf : s->fields)
            if (EqualFields(*cf, *sf)) {
              found = sf.get();
              break;
            }
          if (found == nullptr) {
            LogErrorNoCode("Field '%s' not  not found in table '%s'", cf->name, s->name);
            all = false;
            break;
          }
          fields.push_back(found);
        }
        if (all) {
          match = s.get();
          break;
        }
      }
      if (match == nullptr) {
        LogErrorNoCode("Table '%s' not found in server scheme '%s'", c->name, server->name);
        return 0;
      }
      // The new table takes its kind and names from the server item, and its fields in the
      // client's order. Adopt takes over the reference that comes with new, so none is added.
      Ref<KxDBTableScheme> t = Ref<KxDBTableScheme>::Adopt(new KxDBTableScheme(match->kind));
      std::strcpy(t->name, match->name);
      std::strcpy(t->primary_table, match->primary_table);
      for (KxDBField* f : fields)
        if (t->AddField(Ref<KxDBField>::Adopt(new KxDBField(*f)), false) != KxERR_OK) return 0;
      t->ViewFixUp();
      if (result->AddItem(t) != KxERR_OK) return 0;
    }
    *out = result.release();
    return 1;
  } catch (const std::bad_alloc&) {
    LogError(KxERR_COMMON_NO_MEMORY, "Can't check subscheme: '%s' vs '%s'", server->name, client->name);
    return 0;
  }
}

KxERR KxSchemeCreateHistScheme(KxDBScheme* source, KxDBScheme** out) {
  if (out == nullptr) return kArgs;
  *out = nullptr;
  if (source == nullptr) return kArgs;
  try {
    Ref<KxDBScheme> s;
    KxERR e = Derive(source, KX_SCHEME_BLOCK_VIEWS_AS_TABLES, s);
    if (e != KxERR_OK) return e;
    char name[64];
    KxSysSNPrintf(name, sizeof name, "%s_hist", source->name);
    std::strcpy(s->name, name);
    // The names gathered under the old table names no longer apply. The set is emptied before the
    // loop and refilled with each new name.
    s->item_names.clear();
    for (const auto& t : s->items) {
      KxSysSNPrintf(name, sizeof name, "%s_hist", t->name);
      // The rename comes first because the history fields, the index name and the index's table
      // below all use t->name. Table orders becomes orders_hist.
      if ((e = t->SetTableName(name)) != KxERR_OK) return e;
      s->item_names.insert(t->name);
      for (const char* text : {"trans_id_hist,i4", "ins_moment_hist,t", "mode_hist,u1", "logID_hist,i8"}) {
        Ref<KxDBField> f = HistField(t->name, text);
        if (!f) return KxERR_COMMON_NO_MEMORY;
        if ((e = t->AddField(f, true)) != KxERR_OK) return e;
      }
      // The source's indexes are dropped before the new one goes in, so the history table is left
      // with the single unique index on logID_hist.
      t->RemoveAllIndexes();
      Ref<KxDBIndex> index = Ref<KxDBIndex>::Adopt(new KxDBIndex);
      // The table name already carries its suffix here: orders gives IDX_orders_hist_logID_U.
      KxSysSNPrintf(index->name, sizeof index->name, "IDX_%s_logID_U", t->name);
      index->unique = 1;
      // The braces zero the column, so its descending flag is 0 and the order is ascending.
      NS_KxSysScheme::IndexColumn c{};
      std::strcpy(c.name, "logID_hist");
      index->columns.push_back(c);
      std::strcpy(index->table, t->name);
      if ((e = t->AddIndex(index)) != KxERR_OK) return e;
    }
    *out = s.release();
    return KxERR_OK;
  } catch (const std::bad_alloc&) {
    return KxERR_COMMON_NO_MEMORY;
  }
}

// The whole difference from the source comes from the block option; nothing is changed after the
// block is read back. The output is set to null first, so a failed call leaves null there.
KxERR KxSchemeCreateReplScheme(KxDBScheme* source, KxDBScheme** out) {
  if (out == nullptr) return kArgs;
  *out = nullptr;
  if (source == nullptr) return kArgs;
  try {
    Ref<KxDBScheme> s;
    KxERR e = Derive(source, KX_SCHEME_BLOCK_TWO_INDEXES, s);
    if (e != KxERR_OK) return e;
    *out = s.release();
    return KxERR_OK;
  } catch (const std::bad_alloc&) {
    return KxERR_COMMON_NO_MEMORY;
  }
}

void DumpTableScheme(KxDBTableScheme* t) {
  if (t != nullptr) DumpTable(t, 0, 0);
}

void DumpScheme(KxDBScheme* s) {
  if (s == nullptr) return;
  static std::atomic<int32_t*> point{nullptr};
  // The pointer to the log switch is fetched once and kept. The value behind it is read anew on
  // each call, so a later change of the switch takes effect.
  if (point.load() == nullptr) point = trcheckEx_KxLogCustExv_0(-1, 0, "Scheme", "---Scheme '%s'");
  // With the switch off the function stops here and saves the walk over all tables.
  if (point.load() == nullptr || *point.load() == 0) return;
  KxLogInfoEx("Scheme", "---Scheme '%s'", s->name);
  for (size_t i = 0; i < s->items.size(); ++i) DumpTable(s->items[i].get(), 2, i);
  KxLogInfoEx("Scheme", "Lifenumber %d", s->life.load());
  KxLogInfoEx("Scheme", "---");
}

void CheckOpenedSchemeHandles() {
  static std::atomic<int32_t*> point{nullptr};
  const char* format = "Opened db handles %d, opened table handles %u, opened fld handles %d";
  // The three counters are read one after another, so the numbers may belong to slightly different
  // moments when other threads create or free schemes.
  int32_t a = LiveCounters::schemes.load(), b = LiveCounters::tables.load(), c = LiveCounters::fields.load();
  // The first call passes the format and counts to trcheckEx_KxLogInfoEx_ and keeps the pointer it
  // returns. Later calls log through KxLogInfoEx, and only while the value behind that pointer is
  // not zero.
  if (point.load() == nullptr)
    point = trcheckEx_KxLogInfoEx_("Scheme", format, a, b, c);
  else if (*point.load())
    KxLogInfoEx("Scheme", format, a, b, c);
}
