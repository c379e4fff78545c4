/*
 * Moves keyword fields between MT598 message text and plain record structs, driven by tables whose
 * rows give a keyword's name, kind and byte offsets in the record. Reading walks the custom
 * fields, looks each name up and stores the value through the row's offsets. Presence and
 * exclusivity checks then run on the filled record, and writing goes through the same rows in an
 * order the caller lists. No state is kept between calls, so a table must always be paired with a
 * record of the layout its offsets were taken from.
 */
#include "formats/mt/mt598_keywords.h"

#include <cstring>

namespace SMParser {

// In these name tables the closing row is told apart by its null name, not by its number, since 0
// can also be a real code.
const MtNameEntry kAgrTypeNames[] = {{1, "ISSUE"}, {2, "GOODS"}, {0, nullptr}};
const MtNameEntry kTermBasisNames[] = {{1, "A"}, {2, "P"}, {3, "D"}, {4, "N"}, {5, "F"}, {0, nullptr}};
const MtNameEntry kSettleTypeNames[] = {{1, "DVP"}, {2, ""}, {3, "GTS"}, {0, nullptr}};
const MtNameEntry kRegParNames[] = {{1, "B"}, {2, "S"}, {3, "D"}, {0, nullptr}};
const MtNameEntry kAccountTypeNames[] = {{1, "OW"}, {2, "NM"}, {3, "TR"}, {5, "OT"}, {0, nullptr}};
// Rows need not be in numeric order, and other tables have gaps, so a code must be searched for
// and not used as an index.
const MtNameEntry kDeliveryBasisNames[] = {{1, "EXW"}, {2, "FCA"}, {4, "CPT"}, {3, "DAP"}, {0, nullptr}};
const MtNameEntry kTransportNames[] = {{1, "RAIL"}, {2, "ROAD"}, {0, nullptr}};
// The codes are the character values of the letters themselves: 66 is 'B' and 83 is 'S'.
const MtNameEntry kInitiatorNames[] = {{66, "B"}, {83, "S"}, {0, nullptr}};
const MtNameEntry kAgrStatusNames[] = {{1, "CONF SENT"},
                                       {2, "CONF DELIVERED"},
                                       {3, "CONF DENIAL SENT"},
                                       {4, "CONF DENIAL DELIVERED"},
                                       {5, "OFFER SENT"},
                                       {6, "OFFER DELIVERED"},
                                       {7, "OFFER DENIAL SENT"},
                                       {8, "OFFER DENIAL DELIVERED"},
                                       {9, "ACCEPTANCE SENT"},
                                       {10, "AGREEMENT REGISTERED"},
                                       {11, "CANCEL SENT"},
                                       {12, "CANCEL DELIVERED"},
                                       {13, "CANCEL DENIAL SENT"},
                                       {14, "CANCEL DENIAL DELIVERED"},
                                       {15, "CANCEL CONF SENT"},
                                       {16, "CANCEL REGISTERED"},
                                       {17, "UNICANCEL SENT"},
                                       {18, "UNICANCEL DELIVERED"},
                                       {19, "UNDEFINED"},
                                       {20, "FAILED"},
                                       {21, "EXECUTED"},
                                       {22, "TERMINATED"},
                                       {0, nullptr}};
// The numbering is separate from the other status tables: "OFFER SENT" is 1 here, 5 for agreements
// and 8 for orders, so codes can't be carried from one table to another.
const MtNameEntry kAmdStatusNames[] = {{1, "OFFER SENT"},
                                       {2, "OFFER DELIVERED"},
                                       {3, "OFFER DENIAL SENT"},
                                       {4, "OFFER DENIAL DELIVERED"},
                                       {5, "ACCEPTANCE SENT"},
                                       {6, "AMENDMENT REGISTERED"},
                                       {8, "FAILED"},
                                       {0, nullptr}};
// Code 0 is a real value here, "U", so a zeroed field reads the same as one set to "U".
const MtNameEntry kConvTypeNames[] = {{0, "U"}, {1, "P"}, {2, "D"}, {3, "V"}, {0, nullptr}};
const MtNameEntry kOrderStatusNames[] = {{2, "ORDER_CANCELED"},
                                         {1, "ORDER_REGISTERED"},
                                         {3, "ORDER_UNDEFINED"},
                                         {4, "CONF SENT"},
                                         {5, "CONF DELIVERED"},
                                         {6, "CONF DENIAL SENT"},
                                         {7, "CONF DENIAL DELIVERED"},
                                         {8, "OFFER SENT"},
                                         {9, "OFFER DELIVERED"},
                                         {10, "OFFER DENIAL SENT"},
                                         {11, "OFFER DENIAL DELIVERED"},
                                         {12, "ACCEPTANCE SENT"},
                                         {13, "FAILED"},
                                         {0, nullptr}};

// Works on its own copy of the table, so the caller's stays as it was, and overwrites may_omit on
// every row. With rows A, B, C and names {B}, all_but false makes only B omissible, while true
// makes A and C omissible and B required. A name that matches no row has no effect.
KeywordTable WithOmitted(KeywordTable t, std::initializer_list<const char*> names, bool all_but) {
  for (Keyword& k : t) {
    bool listed = false;
    for (const char* n : names) listed = listed || std::strcmp(n, k.name) == 0;
    k.may_omit = all_but ? !listed : listed;
  }
  return t;
}

// Returns a pointer into the table, valid only while that table lives unchanged, or null when the
// name is unknown. The first two characters are compared first to avoid most strcmp calls; with
// duplicate names the first row wins.
const Keyword* FindKeyword(const KeywordTable& t, const char* name) {
  for (const Keyword& k : t)
    if (k.name[0] == name[0] && k.name[1] == name[1] && std::strcmp(k.name, name) == 0) return &k;
  return nullptr;
}

void SkipLineValue(CMtReader& r) {
  for (;;) {
    const int t = r.NextToken();
    if (t == kTokCustomField || t == kTokField || t == kTokEndOfMessage || t == kTokEnd) {
      // The token that ends the value belongs to whatever comes next, so it is handed back for the
      // caller's loop to see.
      r.UngetToken();
      return;
    }
  }
}

namespace {
int32_t* Int(void* record, uint32_t off) { return reinterpret_cast<int32_t*>(At(record, off)); }
// Copies the bytes out, so this overload needs no alignment, unlike the pointer-returning helpers
// here, whose offsets must land on a properly placed object of that type.
int32_t Int(const void* record, uint32_t off) {
  int32_t v;
  std::memcpy(&v, At(record, off), sizeof v);
  return v;
}
KxTIME* Time(void* record, uint32_t off) { return reinterpret_cast<KxTIME*>(At(record, off)); }
const KxTIME* Time(const void* record, uint32_t off) { return reinterpret_cast<const KxTIME*>(At(record, off)); }
KxBCDII* Dec(void* record, uint32_t off) { return reinterpret_cast<KxBCDII*>(At(record, off)); }
const KxBCDII* Dec(const void* record, uint32_t off) { return reinterpret_cast<const KxBCDII*>(At(record, off)); }
}  // namespace

void ReadKeyword(CMtReader& r, const Keyword& k, void* rec) {
  const bool opt = k.may_omit;
  const int size = static_cast<int>(k.size), size2 = static_cast<int>(k.size2);
  switch (k.kind) {
    case kKwText:
      r.ReadText(At(rec, k.off), size, k.min, opt);
      break;
    case kKwNumber:
      r.ReadInt(Int(rec, k.off), k.digits, k.zero_ok, false, opt);
      break;
    case kKwDecimal:
      r.ReadDecimal(Dec(rec, k.off), 0, opt);
      break;
    case kKwDateTime:
      r.ReadDateTime(Time(rec, k.off), opt);
      break;
    case kKwDate:
      r.ReadDate(Time(rec, k.off), false, opt);
      break;
    case kKwDateOrTerm:
      r.ReadDateOrTerm(Time(rec, k.off), Int(rec, k.off2), opt);
      break;
    case kKwCodeOrName:
      r.ReadCodeOrName(At(rec, k.off), size, At(rec, k.off2), size2, opt);
      break;
    // Unlike the other kinds this ignores may_omit: a modifier must follow, "c" filling the code
    // at off or "n" the name at off2. Only one of the two is written per occurrence.
    case kKwClientCodeOrName: {
      if (r.NextToken() != kTokModifier) r.Fail(kErrInvalidNamedValue, k.name);
      if (std::strcmp(r.TokenValue(), "c") == 0) {
        r.ReadText(At(rec, k.off), size, 0, false);
        if (r.NextToken() != kTokModifier) r.UngetToken();  // a modifier right after the code is ignored
      } else if (std::strcmp(r.TokenValue(), "n") == 0) {
        r.ReadText(At(rec, k.off2), size2, 0, false);
      } else {
        r.Fail(kErrInvalidModifier, r.TokenValue());
      }
      break;
    }
    case kKwEnum:
      r.ReadEnum(Int(rec, k.off), k.table, opt);
      // Zero after the read means no value was stored, so a non-zero default replaces it: with
      // default 1, a field left at 0 becomes 1. A table in which 0 is a real code can't be
      // combined with a default.
      if (k.default_value && *Int(rec, k.off) == 0) *Int(rec, k.off) = k.default_value;
      break;
  }
}

// The main table is searched first, so a keyword found in both goes to record only. A fallback
// match is stored through the fallback table's offsets, so fallback_record must be valid whenever
// fallback is given. Keywords in neither table are skipped, not rejected.
void ReadKeywordBody(CMtReader& r, const KeywordTable& t, void* record, const KeywordTable* fallback,
                     void* fallback_record) {
  r.ForEachCustomField([&](const char* name) {
    if (const Keyword* k = FindKeyword(t, name)) return ReadKeyword(r, *k, record);
    if (fallback)
      if (const Keyword* k = FindKeyword(*fallback, name)) return ReadKeyword(r, *k, fallback_record);
    SkipLineValue(r);
  });
}

void ReadStrictKeywordBody(CMtReader& r, const KeywordTable& t, void* record) {
  r.ForEachCustomField([&](const char* name) {
    const Keyword* k = FindKeyword(t, name);
    // The dereference below relies on Fail not returning.
    if (!k) r.Fail(kErrInvalidSubfield, name);
    ReadKeyword(r, *k, record);
  });
}

// Takes the object number from the first field named key and passes over all others, later repeats
// included. If the key never appears, h.object_number is left untouched and no error is raised
// here.
void ReadObjectNumberHeader(CMtReader& r, tav::MessageHeaderRecord& h, const char* key) {
  bool found = false;
  r.ForEachCustomField([&](const char* name) {
    if (!found && std::strcmp(name, key) == 0) {
      r.ReadText(h.object_number, sizeof h.object_number, 5, false);
      found = true;
    }
    SkipLineValue(r);
  });
  r.ExpectEnd();
}

// Fails unless the named field holds a value, judged from the record and not from the text, so it
// must run after the body is read. The name must exist in the table, as the lookup result isn't
// checked.
void Present(CMtReader& r, const KeywordTable& t, const void* rec, const char* name) {
  const Keyword* k = FindKeyword(t, name);
  bool ok = true;
  switch (k->kind) {
    case kKwText:
      ok = At(rec, k->off)[0] != '\0';
      break;
    case kKwNumber:
    case kKwEnum:
      // Zero and negative numbers count as missing, and so does an enum whose stored code is 0.
      ok = Int(rec, k->off) > 0;
      break;
    case kKwDecimal:
      ok = !DecimalIsZero(Dec(rec, k->off));
      break;
    case kKwDateTime:
    case kKwDate:
      ok = !KxTimeIsNULL(Time(rec, k->off));
      break;
    case kKwDateOrTerm: {
      const bool date = !KxTimeIsNULL(Time(rec, k->off)), term = Int(rec, k->off2) != 0;
      // Exactly one of the two is accepted: both give the duplicate error, neither gives the
      // invalid value error below.
      if (date && term) r.Fail(kErrDuplicated);
      ok = date || term;
      break;
    }
    case kKwCodeOrName:
    case kKwClientCodeOrName:
      ok = At(rec, k->off)[0] || At(rec, k->off2)[0];
      break;
  }
  if (!ok) r.Fail(kErrInvalidNamedValue, name);
}

// Rejects a record with both code and name filled, but accepts one with neither; Present covers
// that case. It tests the first byte at both offsets, so it only suits kinds that keep text in
// both.
void Single(CMtReader& r, const KeywordTable& t, const void* rec, const char* name) {
  const Keyword* k = FindKeyword(t, name);
  if (At(rec, k->off)[0] && At(rec, k->off2)[0]) r.Fail(kErrDuplicated);
}

void WriteKeyword(CMtWriter& w, const Keyword& k, const void* rec, const WriteOptions& o) {
  switch (k.kind) {
    case kKwText:
      if (o.texts_always)
        w.WriteCustomText(k.name, At(rec, k.off), o.width);
      else
        w.WriteCustomTextOpt(k.name, At(rec, k.off), o.width);
      break;
    case kKwNumber:
      w.WriteCustomInt(k.name, Int(rec, k.off), false);
      break;
    case kKwDecimal:
      w.WriteCustomDecimal(k.name, Dec(rec, k.off));
      break;
    case kKwDateTime:
      w.WriteCustomDateTime(k.name, Time(rec, k.off));
      break;
    case kKwDate:
      w.WriteCustomDate(k.name, Time(rec, k.off), false);
      break;
    case kKwDateOrTerm:
      w.WriteCustomDateOrTerm(k.name, Time(rec, k.off), Int(rec, k.off2));
      break;
    case kKwClientCodeOrName:
      // Builds the field by hand instead of using the shared call below. The last argument is the
      // keyword's length plus 2, so 6 for a four-letter keyword.
      if (o.clients_always) {
        w.BeginCustomField(k.name);
        w.WriteCodeOrName(At(rec, k.off), At(rec, k.off2), 78, static_cast<int>(std::strlen(k.name)) + 2);
        w.NewLine();
        break;
      }
      [[fallthrough]];
    case kKwCodeOrName:
      w.WriteCustomCodeOrName(k.name, At(rec, k.off), At(rec, k.off2), 78);
      break;
    case kKwEnum:
      w.WriteCustomEnum(k.name, Int(rec, k.off), k.table);
      break;
  }
}

// Output follows the order list, not the table, and fields left out of the list aren't written.
// Each listed name must be in the table, because the lookup is dereferenced unchecked.
void WriteKeywords(CMtWriter& w, const KeywordTable& t, const void* rec, std::initializer_list<const char*> order,
                   const WriteOptions& o) {
  for (const char* name : order) WriteKeyword(w, *FindKeyword(t, name), rec, o);
}

}  // namespace SMParser
