// MT598 order messages: 104 order, 105 order with the seller's side, 106
// order state. Keyword tables, header and body passes, validation and
// writing order.
#include <cstring>

#include "formats/mt/mt598_family.h"
#include "formats/mt/mt598_keywords.h"
#include "formats/mt/mt598_records.h"

namespace SMParser {
namespace {

using O = Mt598Order;
using A = Mt598OrderAccept;
using S = Mt598OrderState;

// Maps the keyword lines of the three order subtypes to record fields and back. Base104 and
// Base105 give rows with offsets inside Mt598Order and Mt598OrderAccept; T104 and T105 keep them
// with their may-omit marks, and T106 rebases both onto Mt598OrderState and adds the state's own
// rows. The body pass and the writer choose by h.subtype, so the body must be the record of that
// subtype. For 104 and 105 the Validate functions run on the finished record, since a missing line
// can only be noticed once the whole body is read.
KeywordTable Base104() {
  KeywordTable t = {KW_TEXT("ORDNUM", O, ordnum, 5),
                    KW_TEXT("BREFER", O, brefer, 0),
                    KW_TEXT("ISSUEC", O, issuec, 0),
                    KW_TEXT("ISSUE", O, issue, 0),
                    KW_DEC("UNITSN", O, unitsn),
                    KW_DEC("UNITPR", O, unitpr),
                    KW_DEC("DEALPR", O, dealpr),
                    KW_TEXT("TRDCUR", O, trdcur, 3),
                    KW_TEXT("PAYCUR", O, paycur, 3),
                    KW_ENUM("CONVCURT", O, convcurt, kConvTypeNames),
                    KW_DEC("CONVCURV", O, convcurv),
                    KW_TIME("SETTLDAT", O, settldat),
                    KW_ENUM("SETTYP", O, settyp, kSettleTypeNames),
                    KW_TEXT("ANOTES", O, anotes, 0),
                    KW_TEXT("SZULCD", O, szulcd, 0),
                    KW_TEXT("BZULCD", O, bzulcd, 0),
                    KW_TEXT("BCLICD", O, bclicd, 0),
                    KW_CN("REGIST", O, regist),
                    KW_TEXT("BRGACC", O, brgacc, 0),
                    KW_ENUM("BRACCT", O, bracct, kAccountTypeNames),
                    KW_CN("BREGNM", O, bregnm),
                    KW_CN("BANKN", O, bankn),
                    KW_CN("BACCOW", O, baccow),
                    KW_TEXT("BACCNB", O, baccnb, 0),
                    KW_TEXT("AGRNUM", O, agrnum, 0)};
  // SETTYP may come without a value; the default then puts 2 into the field after its line. T106
  // starts from this table too, so it carries the same default.
  for (Keyword& k : t)
    if (!std::strcmp(k.name, "SETTYP")) k.default_value = 2;
  return t;
}

KeywordTable Base105() {
  return {KW_TEXT("SCLICD", A, sclicd, 0), KW_TEXT("SREFER", A, srefer, 0),
          KW_TEXT("SRGACC", A, srgacc, 0), KW_ENUM("SRACCT", A, sracct, kAccountTypeNames),
          KW_CN("SREGNM", A, sregnm),      KW_CN("SACCOW", A, saccow),
          KW_TEXT("SACCNB", A, saccnb, 0)};
}

const KeywordTable& T104() {
  // Only these five lines may come without a value. The mark concerns reading the line alone:
  // Validate104 still looks at BRGACC and SETTYP afterwards.
  static const KeywordTable t = WithOmitted(Base104(), {"BREFER", "SETTYP", "ANOTES", "BCLICD", "BRGACC"});
  return t;
}
const KeywordTable& T105() {
  static const KeywordTable t = WithOmitted(Base105(), {"SREFER", "SRGACC"});
  return t;
}
// Rebases a copy of a table onto an outer record. off2 moves only for kKwCodeOrName, the one
// two-field kind in Base104 and Base105; a row of another such kind, like kKwDateOrTerm, would
// need the same step here.
KeywordTable Shifted(KeywordTable t, uint32_t by) {
  for (Keyword& k : t) {
    k.off += by;
    if (k.kind == kKwCodeOrName) k.off2 += by;
  }
  return t;
}
const KeywordTable& T106() {
  static const KeywordTable t = [] {
    // Both shifts come to 0 while accept and order are the first members of their structs; taking
    // them from offsetof keeps the table right if a field is put before them.
    KeywordTable all = Shifted(Base104(), offsetof(S, accept) + offsetof(A, order));
    for (const Keyword& k : Shifted(Base105(), offsetof(S, accept))) all.push_back(k);
    for (const Keyword& k :
         {KW_ENUM("STATUS", S, status, kOrderStatusNames), KW_TIME("ORDTIME", S, ordtime),
          KW_TIME("CANCELTIME", S, canceltime), KW_TEXT("CCSTATE", S, ccstate, 0), KW_TEXT("CCSTATUS", S, ccstatus, 0),
          KW_TIME("CCSTATUSTIME", S, ccstatustime), KW_DEC("CCDEALPR", S, ccdealpr), KW_TEXT("SCPART", S, scpart, 0),
          KW_TEXT("INPART", S, inpart, 0)})
      all.push_back(k);
    for (Keyword& k : all)
      if (!std::strcmp(k.name, "STATUS")) k.default_value = 3;
    // With all_but set the list is reversed: ORDNUM and SETTLDAT need a value, the other keywords
    // may come without one.
    return WithOmitted(all, {"ORDNUM", "SETTLDAT"}, true);
  }();
  return t;
}

// Writing order shared by the three subtypes. A keyword added to Base104 but not here would be
// read and not written back.
#define K_ORDER_104 \
  { \
    "ORDNUM", "BREFER", "ISSUEC", "ISSUE", "UNITSN", "UNITPR", "DEALPR", "TRDCUR", "PAYCUR", "CONVCURT", "CONVCURV", \
        "SETTLDAT", "SETTYP", "ANOTES", "SZULCD", "BZULCD", "BCLICD", "REGIST", "BRGACC", "BRACCT", "BREGNM", "BANKN", \
        "BACCOW", "BACCNB", "AGRNUM" \
  }
#define K_ORDER_105 \
  { "SCLICD", "SREFER", "SRGACC", "SRACCT", "SREGNM", "SACCOW", "SACCNB" }
#define K_ORDER_106 \
  { "STATUS", "ORDTIME", "CANCELTIME", "CCSTATE", "CCSTATUS", "CCSTATUSTIME", "CCDEALPR", "SCPART", "INPART" }

// Present asks for a value, while Single only refuses a code and a name given together, so an
// order without REGIST passes here.
void Validate104(CMtReader& r, const O& o) {
  const KeywordTable& t = T104();
  for (const char* n :
       {"ORDNUM", "SZULCD", "BZULCD", "ISSUEC", "UNITSN", "UNITPR", "DEALPR", "TRDCUR", "PAYCUR", "SETTLDAT"})
    Present(r, t, &o, n);
  Single(r, t, &o, "REGIST");
  Present(r, t, &o, "BRGACC");
  Present(r, t, &o, "BRACCT");
  for (const char* n : {"BREGNM", "BACCOW", "BANKN"}) Single(r, t, &o, n);
  Present(r, t, &o, "BACCNB");
  Present(r, t, &o, "SETTYP");
}

void Validate105(CMtReader& r, const A& a) {
  const KeywordTable& t = T105();
  Present(r, t, &a, "SRGACC");
  Present(r, t, &a, "SRACCT");
  Single(r, t, &a, "SREGNM");
  Single(r, t, &a, "SACCOW");
  Present(r, t, &a, "SACCNB");
  Validate104(r, a.order);
}

}  // namespace

bool ReadMt598OrderHeader(CMtReader& r, tav::MessageHeaderRecord& h) {
  if (h.subtype < 104 || h.subtype > 106) return false;
  ReadObjectNumberHeader(r, h, "ORDNUM");
  return true;
}

bool ReadMt598OrderBody(CMtReader& r, const tav::MessageHeaderRecord& h, void* body) {
  switch (h.subtype) {
    case 104:
      ReadKeywordBody(r, T104(), body);
      Validate104(r, *static_cast<O*>(body));
      return true;
    case 105: {
      auto& a = *static_cast<A*>(body);
      // Keywords missing from T105 are looked up in T104 and stored through &a.order, because
      // T104's offsets count from the start of the nested order.
      ReadKeywordBody(r, T105(), &a, &T104(), &a.order);
      Validate105(r, a);
      return true;
    }
    case 106:
      // No Validate call follows for a state; the limits in the rows of T106 are what applies.
      ReadKeywordBody(r, T106(), body);
      return true;
  }
  return false;
}

bool WriteMt598OrderBody(CMtWriter& w, const tav::MessageHeaderRecord& h, const void* body) {
  switch (h.subtype) {
    case 104:
      WriteKeywords(w, T104(), body, K_ORDER_104);
      return true;
    case 105: {
      auto& a = *static_cast<const A*>(body);
      // Two calls, as each table fits only its own record; the order lines come before the
      // seller's.
      WriteKeywords(w, T104(), &a.order, K_ORDER_104);
      WriteKeywords(w, T105(), &a, K_ORDER_105);
      return true;
    }
    case 106:
      // One table covers the whole record here, so the three lists only set the sequence: order,
      // seller, state.
      WriteKeywords(w, T106(), body, K_ORDER_104);
      WriteKeywords(w, T106(), body, K_ORDER_105);
      WriteKeywords(w, T106(), body, K_ORDER_106);
      return true;
  }
  return false;
}

}  // namespace SMParser
