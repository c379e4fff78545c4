// The scheme model's objects, checks and lookups.
#include "kxsys/scheme/scheme_model.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "kxsys/kx_bcd.h"
#include "kxsys/kx_log.h"
#include "kxsys/kx_printf.h"
#include "kxsys/msg/codes.h"

namespace kxsys::scheme {

using namespace kxsys::msg;

// Raised in every constructor, copies included, and lowered in the destructor; a new constructor
// must do the same or the count drifts.
std::atomic<int32_t> LiveCounters::schemes{0};
std::atomic<int32_t> LiveCounters::tables{0};
std::atomic<int32_t> LiveCounters::fields{0};

KxERR SetName(char (&buffer)[64], const char* text) {
  if (text == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
  size_t n = std::strlen(text);
  // 63 characters plus the terminator fill the buffer exactly. A refused text leaves the old name
  // in place.
  if (n > 63) return KxERR_COMMON_BUFFER_TOO_SMALL;
  std::memcpy(buffer, text, n + 1);
  return KxERR_OK;
}

// The size includes the terminator and is stored before the buffer is looked at, so a refused
// caller still learns it. For "abc", *length becomes 4; a capacity of 3 is refused and nothing is
// written.
KxERR CopyOut(const char* text, char* buffer, uint32_t* length) {
  if (length == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
  const uint32_t cap = *length;
  const uint32_t need = static_cast<uint32_t>(std::strlen(text) + 1);
  *length = need;
  if (buffer == nullptr) return KxERR_COMMON_REAL_SIZE_RETURNED;
  if (cap < need) return KxERR_COMMON_BUFFER_TOO_SMALL;
  std::memcpy(buffer, text, need);
  return KxERR_OK;
}

void LogError(KxERR code, const char* format, ...) {
  char line[1024];
  va_list args;
  va_start(args, format);
  KxSysVSNPrintf(line, sizeof line, format, args);
  va_end(args);
  // The finished text goes through "%s" so that a percent sign in a table or field name is not
  // read as a format again.
  KxLogErrorWithCodeEx(code, "Scheme", "%s", line);
}

void LogErrorNoCode(const char* format, ...) {
  char line[1024];
  va_list args;
  va_start(args, format);
  KxSysVSNPrintf(line, sizeof line, format, args);
  va_end(args);
  KxLogErrorEx("Scheme", "%s", line);
}

}  // namespace kxsys::scheme

namespace NS_KxSysScheme {

using namespace kxsys::msg;
using kxsys::scheme::LiveCounters;
using kxsys::scheme::LogError;
using kxsys::scheme::LogErrorNoCode;
using kxsys::scheme::SetName;

KxDBField::KxDBField() { ++LiveCounters::fields; }

// The base is default-constructed, so the copy starts its own reference count instead of taking
// over the source's.
KxDBField::KxDBField(const KxDBField& o)
    : kxsys::RcImpl<kxsys::IRc>(),
      size(o.size),
      scale(o.scale),
      explicit_source(o.explicit_source),
      default_value(o.default_value),
      has_default(o.has_default) {
  std::memcpy(name, o.name, 64);
  std::memcpy(type, o.type, 64);
  std::memcpy(source_field, o.source_field, 64);
  std::memcpy(source_table, o.source_table, 64);
  ++LiveCounters::fields;
}

KxDBField::~KxDBField() { --LiveCounters::fields; }

// Checks size and scale by type letter, builds the one canonical type text for them and requires
// type_text to match it. The field stores the canonical form, so saving and reading it back passes
// the same checks. Until a caller changes it, the source is the given table and the field's own
// name.
KxERR KxDBField::Create(const char* table, const char* fname, const char* type_text, uint32_t size, uint32_t scale,
                        Ref<KxDBField>& out) {
  if (table == nullptr || fname == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
  if (std::strlen(table) > 63 || std::strlen(fname) > 63) return KxERR_COMMON_BUFFER_TOO_SMALL;
  // With scale at most size, the letters that demand size 0 below also get scale 0.
  if (type_text == nullptr || scale > size) return kInvalidType;
  char canonical[64];
  const char letter = type_text[0];
  switch (letter) {
    case 'a':
    case 'f':
    case 't':
      if (size != 0) return kInvalidType;
      std::snprintf(canonical, sizeof canonical, "%c", letter);
      break;
    case 'i':
    case 'u':
      if (size != 1 && size != 2 && size != 4 && size != 8) return kInvalidType;
      std::snprintf(canonical, sizeof canonical, "%c%u", letter, size);
      break;
    case 'b':
    case 'c':
    case 'w':
    case 'z':
      std::snprintf(canonical, sizeof canonical, "%c%u", letter, size);
      break;
    case 'd':
    case 's':
      // Size and scale are packed as high and low byte: 10 and 2 give 0x0A02. The size limit is
      // tested first, which with scale <= size keeps both within their bytes.
      if (size >= 64 || !KxBCDIICheckTypeTL(static_cast<uint16_t>(size << 8 | scale))) return kInvalidType;
      std::snprintf(canonical, sizeof canonical, "%c%u.%u", letter, size, scale);
      break;
    default:
      return kInvalidType;
  }
  bool ok = std::strcmp(type_text, canonical) == 0;
  if (!ok && scale == 0) {
    // A zero scale may also be spelled out: "i4.0" is accepted for "i4", and "t0.0" for "t". Both
    // are stored in the short form.
    std::string suffixed = std::string(canonical) + (letter == 'a' || letter == 'f' || letter == 't' ? "0.0" : ".0");
    ok = suffixed == type_text;
  }
  if (!ok) return kInvalidType;
  Ref<KxDBField> f = Ref<KxDBField>::Adopt(new KxDBField);
  std::strcpy(f->name, fname);
  std::strcpy(f->type, canonical);
  f->size = size;
  f->scale = scale;
  std::strcpy(f->source_table, table);
  std::strcpy(f->source_field, fname);
  out = f;
  return KxERR_OK;
}

KxERR KxDBField::Check() const {
  if (name[0] == 0) {
    LogError(kWrongScheme, "No field name");
    return kWrongScheme;
  }
  return KxERR_OK;
}

uint32_t KxDBField::MaxSize() const {
  switch (Letter()) {
    case 'a':
      return 1;
    case 'b':
      return size;
    case 'c':
      return size + 1;
    case 'd':
    case 's':
      // Half the digits plus 2, and one more when size or scale is odd: size 10 scale 2 takes 7
      // bytes, size 5 scale 2 takes 5.
      return size / 2 + 2 + (((size | scale) & 1) ? 1 : 0);
    case 'f':
      return 8;
    case 'i':
    case 'u':
      return size;
    case 't':
      return 10;
    case 'w':
      return 2 * size + 2;
    case 'z':
      // Rounds the size up to a multiple of 4 and adds 4: size 5 gives 8 + 4 = 12.
      return (size + 3) / 4 * 4 + 4;
    default:
      return 0;
  }
}

// Looks at the index alone; it has no view of the table's fields, so KxDBTableScheme::Validate
// checks that the columns exist.
KxERR KxDBIndex::Validate() const {
  if (name[0] == 0) {
    LogError(kWrongScheme, "No index name");
    return kWrongScheme;
  }
  if (columns.empty()) {
    LogError(kWrongScheme, "wrong index '%s': no fields", name);
    return kWrongScheme;
  }
  for (size_t i = 0; i < columns.size(); ++i)
    for (size_t j = i + 1; j < columns.size(); ++j)
      if (std::strcmp(columns[i].name, columns[j].name) == 0) {
        LogError(kWrongScheme, "Duplicated field '%s' in index '%s'", columns[i].name, name);
        return kWrongScheme;
      }
  return KxERR_OK;
}

KxDBTableScheme::KxDBTableScheme(int32_t k) : kind(k) { ++LiveCounters::tables; }

// The references are copied, not the objects, so a change to a field through one table shows in
// the other, including the source_table that SetTableName rewrites. The copy's kind is 0, and
// AddItem takes only 1 and 2, so a kind must be assigned before the copy joins a scheme.
KxDBTableScheme::KxDBTableScheme(const KxDBTableScheme& o)
    : kxsys::RcImpl<kxsys::IRc>(),
      fields(o.fields),
      indexes(o.indexes),
      field_map(o.field_map),
      custom(o.custom),
      kind(0) {
  std::memcpy(name, o.name, 64);
  std::memcpy(primary_table, o.primary_table, 64);
  std::memcpy(primary_key, o.primary_key, 64);
  ++LiveCounters::tables;
}

KxDBTableScheme::~KxDBTableScheme() { --LiveCounters::tables; }

KxERR KxDBTableScheme::SetTableName(const char* text) {
  KxERR e = SetName(name, text);
  if (e != KxERR_OK) return e;
  // Renaming also resets the primary table, so SetPrimaryTable has to come after this call to
  // last. Fields with explicit_source set keep their source table.
  std::strcpy(primary_table, name);
  for (auto& f : fields)
    if (!f->explicit_source) std::strcpy(f->source_table, name);
  return KxERR_OK;
}

KxERR KxDBTableScheme::SetPrimaryTable(const char* text) { return SetName(primary_table, text); }

KxERR KxDBTableScheme::SetPrimaryKey(const char* text) {
  if (text == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
  // An empty text is accepted but leaves the present key unchanged; it does not clear it.
  if (text[0] == 0) return KxERR_OK;
  return SetName(primary_key, text);
}

KxERR KxDBTableScheme::AddField(const Ref<KxDBField>& field, bool at_front) {
  KxERR e = field->Check();
  if (e != KxERR_OK) return e;
  if (field_map.count(field->name)) {
    LogError(kWrongScheme, "Duplicated field name \"%s\";tbl-name \"%s\"", field->name, name);
    return kWrongScheme;
  }
  if (at_front) {
    // field_map holds positions in fields, so a front insert moves each one up first: with a at 0
    // and b at 1, adding c gives c 0, a 1, b 2.
    for (auto& entry : field_map) ++entry.second;
    fields.push_front(field);
    field_map[field->name] = 0;
  } else {
    fields.push_back(field);
    field_map[field->name] = static_cast<uint32_t>(fields.size() - 1);
  }
  return KxERR_OK;
}

KxERR KxDBTableScheme::AddIndex(const Ref<KxDBIndex>& index) {
  KxERR e = index->Validate();
  if (e != KxERR_OK) return e;
  // Names are compared within this table only; KxDBScheme::Validate compares them across the
  // scheme.
  for (const auto& i : indexes)
    if (std::strcmp(i->name, index->name) == 0) {
      LogError(kWrongScheme, "Duplicated index \"%s\";tbl-name \"%s\"", index->name, name);
      return kWrongScheme;
    }
  indexes.push_back(index);
  return KxERR_OK;
}

KxERR KxDBTableScheme::FindField(const char* fname, uint32_t& position) const {
  if (fname == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
  auto it = field_map.find(fname);
  if (it == field_map.end()) return kNoSuchField;
  position = it->second;
  return KxERR_OK;
}

// Points a view's fields at its primary table, so it must run after the fields are added and the
// primary table is set. Fields with an explicit source are left alone.
void KxDBTableScheme::ViewFixUp() {
  if (kind != 2) return;
  for (auto& f : fields)
    if (!f->explicit_source) std::strcpy(f->source_table, primary_table);
}

KxERR KxDBTableScheme::Validate() const {
  if (fields.empty()) {
    LogError(kWrongScheme, "Empty table scheme;tbl-name \"%s\"", name);
    return kWrongScheme;
  }
  if (kind == 2 && primary_table[0] == 0) {
    LogError(kWrongScheme, "View \"%s\" has no primary table", name);
    return kWrongScheme;
  }
  if (name[0] == 0) {
    LogError(kWrongScheme, "No table name");
    return kWrongScheme;
  }
  // Done here rather than in AddIndex, so indexes and fields may be added in either order.
  for (const auto& i : indexes)
    for (const auto& c : i->columns)
      if (!field_map.count(c.name)) {
        LogError(kNoSuchField, "Cannot get table field info;tbl-name \"%s\",index \"%s\",field name \"%s\"", name,
                 i->name, c.name);
        return kNoSuchField;
      }
  return KxERR_OK;
}

KxDBScheme::KxDBScheme() { ++LiveCounters::schemes; }

KxDBScheme::KxDBScheme(const KxDBScheme& o)
    : kxsys::RcImpl<kxsys::IRc>(), life(o.life.load()), items(o.items), tables(o.tables), views(o.views) {
  std::memcpy(name, o.name, 64);
  ++LiveCounters::schemes;
}

KxDBScheme::~KxDBScheme() { --LiveCounters::schemes; }

KxERR KxDBScheme::AddItem(const Ref<KxDBTableScheme>& item) {
  KxERR e = item->Validate();
  if (e != KxERR_OK) {
    LogError(e, "Wrong item \"%s\";sch-name \"%s\"", item->name, name);
    // The caller gets kWrongScheme whatever the item's fault; the specific code, such as
    // kNoSuchField for an unknown index column, appears only in the log.
    return kWrongScheme;
  }
  if (!item_names.insert(item->name).second) {
    LogError(kWrongScheme, "Duplicated item name \"%s\";sch-name \"%s\"", item->name, name);
    return kWrongScheme;
  }
  // tables and views hold positions in items, so the position is taken before the push and items
  // must not be reordered or erased on their own.
  const uint32_t position = static_cast<uint32_t>(items.size());
  if (item->kind == 1)
    tables.push_back(position);
  else if (item->kind == 2)
    views.push_back(position);
  else
    return kWrongItemType;
  items.push_back(item);
  return KxERR_OK;
}

KxERR KxDBScheme::Validate() const {
  if (items.empty()) {
    LogError(kWrongScheme, "No tables in scheme;sch-name '%s'", name);
    return kWrongScheme;
  }
  std::set<std::string> seen;
  for (const auto& item : items)
    for (const auto& i : item->indexes)
      if (!seen.insert(i->name).second) {
        LogError(kWrongScheme, "Non unique index name '%s'", i->name);
        return kWrongScheme;
      }
  return KxERR_OK;
}

// The pointers carry no added reference and are good only while the scheme keeps its items. With
// table A, view V and table B, kind 1 gives A and B through positions 0 and 2.
std::vector<KxDBTableScheme*> KxDBScheme::Items(int32_t k) const {
  std::vector<KxDBTableScheme*> v;
  if (k == 0) {
    for (const auto& i : items) v.push_back(i.get());
  } else {
    for (uint32_t p : k == 1 ? tables : views) v.push_back(items[p].get());
  }
  return v;
}

}  // namespace NS_KxSysScheme
