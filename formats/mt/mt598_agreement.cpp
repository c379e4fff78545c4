// MT598 agreement documents: 101 agreement data, 102 offer and acceptance,
// 103 cancellation, 107 agreement state, 108 amendment. Keyword tables,
// header and body passes, validation and writing order.
#include <cstring>

#include "formats/mt/mt598_family.h"
#include "formats/mt/mt598_keywords.h"
#include "formats/mt/mt598_records.h"

namespace SMParser {
namespace {

// The order lists expand to braced lists of names, usable both as an argument of WriteKeywords and
// as the range of a for loop. Each goes with the keyword table of its message: a name added here
// needs an entry there, and a new table entry is not written until an order list names it.
#define K_ORDER_101_HEAD \
  { "AGRNUM", "AGRTYPE" }
// For agrtype 1, after the head. The lists of the two types cannot be merged by just skipping
// names, because shared keywords change places: here ANOTES comes before BLADDR and BREFER after
// BADDRS, while type 2 has BREFER, BLADDR, BADDRS, ANOTES.
#define K_ORDER_101_T1 \
  { \
    "SZULCD", "BPARNM", "BZULCD", "BCLINM", "BCLICD", "BCLIST", "BCLAGR", "ISSUEC", "UNITSN", "UNITPR", "DEALPR", \
        "BONDPR", "ACCINT", "OTHINT", "TRDCUR", "PAYCUR", "DELDAT", "DELFRO", "PAYDAT", "PAYFRO", "REGIST", "REGPAR", \
        "BRACCT", "BRGACC", "BREGNM", "BRGDOC", "BRGAGR", "BACCOW", "BBANKN", "BACCNB", "BBINFO", "SETTYP", "ANOTES", \
        "BLADDR", "BADDRS", "BREFER", "SSURCD", "BSURCD", "BSURAD", "BSURLA" \
  }
// For agrtype 2. It lacks BONDPR, ACCINT, OTHINT, SETTYP and the run from REGIST to BRGAGR, among
// others, and brings 18 names that type 1 does not have, such as GADD and BDOC. BREGNN here and
// BREGNM in type 1 are two keywords, one letter apart.
#define K_ORDER_101_T2 \
  { \
    "SZULCD", "BPARNM", "BZULCD", "BCLINM", "BCLICD", "BCLIST", "BCLAGR", "ISSUEC", "UNITSN", "UNITPR", "DEALPR", \
        "TRDCUR", "PAYCUR", "GADD", "GMEASURE", "GNDS", "GNDSS", "DELDAT", "DELFRO", "PAYDAT", "PAYFRO", "GSETTYP", \
        "DPERS", "DADDR", "TTRANS", "DPOINT", "BSTATC", "BSTATN", "DSTATC", "DSTATN", "BACCOW", "BREGNN", "BBANKN", \
        "BACCNB", "BBINFO", "DPAYC", "BREFER", "BLADDR", "BADDRS", "ANOTES", "BFNAME", "BPOST", "BDOC" \
  }
// AGRNUM and AGRTYPE are not repeated here, since Write102 has them written from the nested
// agreement before this list.
#define K_ORDER_102_HEAD \
  { "VERNUM", "AGRTXT" }
// The offer's own names for agrtype 1. Fields of the agreement have no place here, as they have
// gone out before.
#define K_ORDER_102_T1 \
  { \
    "SPARNM", "SCLINM", "SCLICD", "SCLIST", "SCLAGR", "SRACCT", "SRGACC", "SREGNM", "SRGDOC", "SRGAGR", "SACCOW", \
        "SBANKN", "SACCNB", "SBINFO", "SLADDR", "SADDRS", "SREFER", "SGNTER", "SSURTX", "BSURTX", "SCRENM", "SDEBNM", \
        "SSURAD", "SSURLA", "BCRENM", "BDEBNM" \
  }
// The agrtype 2 counterpart. Twelve of its names are not in the type 1 list, among them SREGNN,
// which is not the SREGNM of type 1.
#define K_ORDER_102_T2 \
  { \
    "SPARNM", "SCLINM", "SCLICD", "SCLIST", "SCLAGR", "GPROP", "SSTATC", "SSTATN", "SPOINT", "SACCOW", "SREGNN", \
        "SBANKN", "SACCNB", "SBINFO", "MBANKC", "MBANKN", "MBANKS", "MBANKACC", "SLADDR", "SADDRS", "SREFER", \
        "SFNAME", "SPOST", "SDOC" \
  }
// One order for every cancellation, as its table has no AGRTYPE to choose by. AGRNUM comes tenth
// here, not first as in 101.
#define K_ORDER_103 \
  { \
    "AGRTXT", "BPARNM", "BZULCD", "BCLINM", "BCLAGR", "SPARNM", "SZULCD", "SCLINM", "SCLAGR", "AGRNUM", "RGDATE", \
        "REASON", "BADDRS", "SADDRS", "BLADDR", "SLADDR" \
  }
// Written whatever the agrtype is, unlike the lists of 101, 102 and 108, where each type has a
// full list of its own.
#define K_ORDER_107 \
  { \
    "AGRNUM", "AGRTYPE", "TRADENUM", "STATUS", "SCPART", "VERNUM", "SPARNM", "SZULCD", "SCLICD", "SCLIST", "SCLINM", \
        "SCLAGR", "BPARNM", "BZULCD", "BCLICD", "BCLIST", "BCLINM", "BCLAGR", "ISSUEC", "UNITSN", "UNITPR", "DEALPR", \
        "BONDPR", "ACCINT", "OTHINT", "TRDCUR", "PAYCUR", "DELDAT", "DELFRO", "PAYDAT", "PAYFRO", "REGIST", "REGPAR", \
        "SRACCT", "SRGACC", "SREGNM", "SRGDOC", "SRGAGR", "BRACCT", "BRGACC", "BREGNM", "BRGDOC", "BRGAGR", "BACCOW", \
        "BBANKN", "BACCNB", "BBINFO", "SACCOW", "SBANKN", "SACCNB", "SBINFO", "SETTYP", "ANOTES", "BLADDR", "SLADDR", \
        "BADDRS", "SADDRS", "BREFER", "SREFER", "SGNTER", "SSURCD", "SCRENM", "SDEBNM", "SSURAD", "SSURLA", "BSURCD", \
        "BCRENM", "BDEBNM", "BSURAD", "BSURLA", "BEXEC", "SEXEC", "AGRTIME", "CANCELTIME", "CCSTATE", "CCSTATUS", \
        "CCSTATUSTIME", "CCDEALPR" \
  }
// Added after K_ORDER_107 for agrtype 2, not used in its place. Its 30 names are the 28 of
// K_GOODS_KEYWORDS plus GSETTYP and TTRANS, so compare both lists when a name is added.
#define K_ORDER_107_T2 \
  { \
    "GADD", "GMEASURE", "GNDS", "GNDSS", "GSETTYP", "GPROP", "DPERS", "DADDR", "TTRANS", "DPOINT", "SPOINT", "DSTATC", \
        "DSTATN", "SSTATC", "SSTATN", "BSTATC", "BSTATN", "BREGNN", "SREGNN", "MBANKC", "MBANKN", "MBANKS", \
        "MBANKACC", "DPAYC", "BFNAME", "BPOST", "BDOC", "SFNAME", "SPOST", "SDOC" \
  }
// Common to both types. Write108 picks out three of these names by their text, so a keyword
// renamed here has to be renamed there as well.
#define K_ORDER_108_HEAD \
  { "AGRNUM", "AGRTYPE", "AMDNUM", "AMDTAG", "INITIATOR", "AGRTXT", "STATUS" }
// Write108 loops over this list itself, because TRDCUR and PAYCUR take other options than the
// rest.
#define K_ORDER_108_T1 \
  { \
    "SCLICD", "SCLIST", "SCLAGR", "BCLICD", "BCLIST", "BCLAGR", "UNITSN", "UNITPR", "DEALPR", "BONDPR", "ACCINT", \
        "TRDCUR", "PAYCUR", "DELDAT", "DELFRO", "PAYDAT", "PAYFRO", "REGIST", "REGPAR", "SRACCT", "SRGACC", "SREGNM", \
        "SRGDOC", "SRGAGR", "SREFER", "BRACCT", "BRGACC", "BREGNM", "BRGDOC", "BRGAGR", "BREFER", "BACCOW", "BBANKN", \
        "BACCNB", "BBINFO", "SACCOW", "SBANKN", "SACCNB", "SBINFO", "SETTYP", "ANOTES", "BLADDR", "SLADDR", "BADDRS", \
        "SADDRS" \
  }
// Holds the 30 names of K_ORDER_107_T2 among the shared ones, but in another order: here the STATC
// and STATN names come before DPOINT and SPOINT, in 107 after them.
#define K_ORDER_108_T2 \
  { \
    "SCLICD", "SCLIST", "SCLAGR", "BCLICD", "BCLIST", "BCLAGR", "UNITSN", "UNITPR", "DEALPR", "TRDCUR", "PAYCUR", \
        "GADD", "GMEASURE", "GNDS", "GNDSS", "DELDAT", "DELFRO", "PAYDAT", "PAYFRO", "GSETTYP", "GPROP", "DPERS", \
        "DADDR", "TTRANS", "BSTATC", "BSTATN", "DSTATC", "DSTATN", "SSTATC", "SSTATN", "DPOINT", "SPOINT", "BACCOW", \
        "BREGNN", "BBANKN", "BACCNB", "BBINFO", "DPAYC", "SACCOW", "SREGNN", "SBANKN", "SACCNB", "SBINFO", "MBANKC", \
        "MBANKN", "MBANKS", "MBANKACC", "BREFER", "BLADDR", "BADDRS", "ANOTES", "SLADDR", "SADDRS", "SREFER", \
        "BFNAME", "BPOST", "BDOC", "SFNAME", "SPOST", "SDOC" \
  }

// Returns the table by value, so T101 can change its own copy. Each entry ties a keyword to one
// field of Mt598AgreementData. One table serves both agreement types: the first 42 entries are the
// head and the type 1 list, and the last 18 are written for type 2 alone. AGRTYPE matters beyond
// its own field, as validation and writing branch on whether agrtype is 1 or 2.
KeywordTable Base101() {
  KeywordTable t = {
      KW_TEXT("AGRNUM", Mt598AgreementData, agrnum, 5),
      KW_ENUM("AGRTYPE", Mt598AgreementData, agrtype, kAgrTypeNames),
      KW_TEXT("SZULCD", Mt598AgreementData, szulcd, 0),
      KW_CN("BPARNM", Mt598AgreementData, bparnm),
      KW_TEXT("BZULCD", Mt598AgreementData, bzulcd, 0),
      KW_CCN("BCLINM", Mt598AgreementData, bclinm),
      KW_TEXT("BCLICD", Mt598AgreementData, bclicd, 0),
      KW_TEXT("BCLIST", Mt598AgreementData, bclist, 0),
      KW_TEXT("BCLAGR", Mt598AgreementData, bclagr, 0),
      KW_TEXT("ISSUEC", Mt598AgreementData, issuec, 0),
      KW_DEC("UNITSN", Mt598AgreementData, unitsn),
      KW_DEC("UNITPR", Mt598AgreementData, unitpr),
      KW_DEC("DEALPR", Mt598AgreementData, dealpr),
      KW_DEC("BONDPR", Mt598AgreementData, bondpr),
      KW_DEC("ACCINT", Mt598AgreementData, accint),
      KW_DEC("OTHINT", Mt598AgreementData, othint),
      KW_TEXT("TRDCUR", Mt598AgreementData, trdcur, 3),
      KW_TEXT("PAYCUR", Mt598AgreementData, paycur, 3),
      KW_DT("DELDAT", Mt598AgreementData, deldat),
      KW_ENUM("DELFRO", Mt598AgreementData, delfro, kTermBasisNames),
      KW_DT("PAYDAT", Mt598AgreementData, paydat),
      KW_ENUM("PAYFRO", Mt598AgreementData, payfro, kTermBasisNames),
      KW_CN("REGIST", Mt598AgreementData, regist),
      KW_ENUM("REGPAR", Mt598AgreementData, regpar, kRegParNames),
      KW_ENUM("BRACCT", Mt598AgreementData, bracct, kAccountTypeNames),
      KW_TEXT("BRGACC", Mt598AgreementData, brgacc, 0),
      KW_CN("BREGNM", Mt598AgreementData, bregnm),
      KW_TEXT("BRGDOC", Mt598AgreementData, brgdoc, 0),
      KW_TEXT("BRGAGR", Mt598AgreementData, brgagr, 0),
      KW_CN("BACCOW", Mt598AgreementData, baccow),
      KW_CN("BBANKN", Mt598AgreementData, bbankn),
      KW_TEXT("BACCNB", Mt598AgreementData, baccnb, 0),
      KW_TEXT("BBINFO", Mt598AgreementData, bbinfo, 0),
      KW_ENUM("SETTYP", Mt598AgreementData, settyp, kSettleTypeNames),
      KW_TEXT("ANOTES", Mt598AgreementData, anotes, 0),
      KW_TEXT("BLADDR", Mt598AgreementData, bladdr, 0),
      KW_TEXT("BADDRS", Mt598AgreementData, baddrs, 0),
      KW_TEXT("BREFER", Mt598AgreementData, brefer, 0),
      KW_TEXT("SSURCD", Mt598AgreementData, ssurcd, 0),
      KW_TEXT("BSURCD", Mt598AgreementData, bsurcd, 0),
      KW_TEXT("BSURAD", Mt598AgreementData, bsurad, 0),
      KW_TEXT("BSURLA", Mt598AgreementData, bsurla, 0),
      KW_TEXT("GADD", Mt598AgreementData, gadd, 0),
      KW_TEXT("GMEASURE", Mt598AgreementData, gmeasure, 0),
      KW_DEC("GNDS", Mt598AgreementData, gnds),
      KW_DEC("GNDSS", Mt598AgreementData, gndss),
      KW_ENUM("GSETTYP", Mt598AgreementData, gsettyp, kDeliveryBasisNames),
      KW_TEXT("DPERS", Mt598AgreementData, dpers, 0),
      KW_TEXT("DADDR", Mt598AgreementData, daddr, 0),
      KW_ENUM("TTRANS", Mt598AgreementData, ttrans, kTransportNames),
      KW_TEXT("DPOINT", Mt598AgreementData, dpoint, 0),
      KW_TEXT("BSTATC", Mt598AgreementData, bstatc, 0),
      KW_TEXT("BSTATN", Mt598AgreementData, bstatn, 0),
      KW_TEXT("DSTATC", Mt598AgreementData, dstatc, 0),
      KW_TEXT("DSTATN", Mt598AgreementData, dstatn, 0),
      KW_TEXT("BREGNN", Mt598AgreementData, bregnn, 0),
      KW_TEXT("DPAYC", Mt598AgreementData, dpayc, 0),
      KW_TEXT("BFNAME", Mt598AgreementData, bfname, 0),
      KW_TEXT("BPOST", Mt598AgreementData, bpost, 0),
      KW_TEXT("BDOC", Mt598AgreementData, bdoc, 0),
  };
  return t;
}

// Holds only what Mt598Offer adds to an agreement. The nested part is covered by T101 with a
// pointer to offer.agreement, so AGRNUM or AGRTYPE does not belong here. As in Base101, the names
// of type 2 alone, twelve of them, stand at the end.
KeywordTable Base102() {
  KeywordTable t = {
      KW_NUM("VERNUM", Mt598Offer, vernum, 2, false),
      KW_TEXT("AGRTXT", Mt598Offer, agrtxt, 0),
      KW_CN("SPARNM", Mt598Offer, sparnm),
      KW_CCN("SCLINM", Mt598Offer, sclinm),
      KW_TEXT("SCLICD", Mt598Offer, sclicd, 0),
      KW_TEXT("SCLIST", Mt598Offer, sclist, 0),
      KW_TEXT("SCLAGR", Mt598Offer, sclagr, 0),
      KW_ENUM("SRACCT", Mt598Offer, sracct, kAccountTypeNames),
      KW_TEXT("SRGACC", Mt598Offer, srgacc, 0),
      KW_CN("SREGNM", Mt598Offer, sregnm),
      KW_TEXT("SRGDOC", Mt598Offer, srgdoc, 0),
      KW_TEXT("SRGAGR", Mt598Offer, srgagr, 0),
      KW_CN("SACCOW", Mt598Offer, saccow),
      KW_CN("SBANKN", Mt598Offer, sbankn),
      KW_TEXT("SACCNB", Mt598Offer, saccnb, 0),
      KW_TEXT("SBINFO", Mt598Offer, sbinfo, 0),
      KW_TEXT("SLADDR", Mt598Offer, sladdr, 0),
      KW_TEXT("SADDRS", Mt598Offer, saddrs, 0),
      KW_TEXT("SREFER", Mt598Offer, srefer, 0),
      KW_TIME("SGNTER", Mt598Offer, sgnter),
      KW_TEXT("SSURTX", Mt598Offer, ssurtx, 0),
      KW_TEXT("BSURTX", Mt598Offer, bsurtx, 0),
      KW_CN("SCRENM", Mt598Offer, screnm),
      KW_CN("SDEBNM", Mt598Offer, sdebnm),
      KW_TEXT("SSURAD", Mt598Offer, ssurad, 0),
      KW_TEXT("SSURLA", Mt598Offer, ssurla, 0),
      KW_CN("BCRENM", Mt598Offer, bcrenm),
      KW_CN("BDEBNM", Mt598Offer, bdebnm),
      KW_TEXT("GPROP", Mt598Offer, gprop, 0),
      KW_TEXT("SSTATC", Mt598Offer, sstatc, 0),
      KW_TEXT("SSTATN", Mt598Offer, sstatn, 0),
      KW_TEXT("SPOINT", Mt598Offer, spoint, 0),
      KW_TEXT("SREGNN", Mt598Offer, sregnn, 0),
      KW_TEXT("MBANKC", Mt598Offer, mbankc, 0),
      KW_TEXT("MBANKN", Mt598Offer, mbankn, 0),
      KW_TEXT("MBANKS", Mt598Offer, mbanks, 0),
      KW_TEXT("MBANKACC", Mt598Offer, mbankacc, 0),
      KW_TEXT("SFNAME", Mt598Offer, sfname, 0),
      KW_TEXT("SPOST", Mt598Offer, spost, 0),
      KW_TEXT("SDOC", Mt598Offer, sdoc, 0),
  };
  return t;
}

// Its sixteen entries match K_ORDER_103 name for name, which Write103 relies on when it looks each
// name up.
KeywordTable Base103() {
  KeywordTable t = {
      KW_TEXT("AGRTXT", Mt598Cancel, agrtxt, 0), KW_CN("BPARNM", Mt598Cancel, bparnm),
      KW_TEXT("BZULCD", Mt598Cancel, bzulcd, 0), KW_CCN("BCLINM", Mt598Cancel, bclinm),
      KW_TEXT("BCLAGR", Mt598Cancel, bclagr, 0), KW_CN("SPARNM", Mt598Cancel, sparnm),
      KW_TEXT("SZULCD", Mt598Cancel, szulcd, 0), KW_CCN("SCLINM", Mt598Cancel, sclinm),
      KW_TEXT("SCLAGR", Mt598Cancel, sclagr, 0), KW_TEXT("AGRNUM", Mt598Cancel, agrnum, 5),
      KW_TIME("RGDATE", Mt598Cancel, rgdate),    KW_TEXT("REASON", Mt598Cancel, reason, 0),
      KW_TEXT("BADDRS", Mt598Cancel, baddrs, 0), KW_TEXT("SADDRS", Mt598Cancel, saddrs, 0),
      KW_TEXT("BLADDR", Mt598Cancel, bladdr, 0), KW_TEXT("SLADDR", Mt598Cancel, sladdr, 0),
  };
  return t;
}

// The largest of the tables: the state keeps the B and S keywords together in one struct, with no
// nested agreement as in the offer. The same keyword can have a different entry elsewhere. STATUS
// takes its names from kAgrStatusNames here and from kAmdStatusNames in 108, and VERNUM passes
// true here and false in 102, so an entry copied from another table needs more than a new struct
// name.
KeywordTable Base107() {
  KeywordTable t = {
      KW_TEXT("AGRNUM", Mt598AgreementState, agrnum, 5),
      KW_ENUM("AGRTYPE", Mt598AgreementState, agrtype, kAgrTypeNames),
      KW_NUM("TRADENUM", Mt598AgreementState, tradenum, 9, true),
      KW_ENUM("STATUS", Mt598AgreementState, status, kAgrStatusNames),
      KW_TEXT("SCPART", Mt598AgreementState, scpart, 0),
      KW_NUM("VERNUM", Mt598AgreementState, vernum, 2, true),
      KW_CN("SPARNM", Mt598AgreementState, sparnm),
      KW_TEXT("SZULCD", Mt598AgreementState, szulcd, 0),
      KW_TEXT("SCLICD", Mt598AgreementState, sclicd, 0),
      KW_TEXT("SCLIST", Mt598AgreementState, sclist, 0),
      KW_CCN("SCLINM", Mt598AgreementState, sclinm),
      KW_TEXT("SCLAGR", Mt598AgreementState, sclagr, 0),
      KW_CN("BPARNM", Mt598AgreementState, bparnm),
      KW_TEXT("BZULCD", Mt598AgreementState, bzulcd, 0),
      KW_TEXT("BCLICD", Mt598AgreementState, bclicd, 0),
      KW_TEXT("BCLIST", Mt598AgreementState, bclist, 0),
      KW_CCN("BCLINM", Mt598AgreementState, bclinm),
      KW_TEXT("BCLAGR", Mt598AgreementState, bclagr, 0),
      KW_TEXT("ISSUEC", Mt598AgreementState, issuec, 0),
      KW_DEC("UNITSN", Mt598AgreementState, unitsn),
      KW_DEC("UNITPR", Mt598AgreementState, unitpr),
      KW_DEC("DEALPR", Mt598AgreementState, dealpr),
      KW_DEC("BONDPR", Mt598AgreementState, bondpr),
      KW_DEC("ACCINT", Mt598AgreementState, accint),
      KW_DEC("OTHINT", Mt598AgreementState, othint),
      KW_TEXT("TRDCUR", Mt598AgreementState, trdcur, 3),
      KW_TEXT("PAYCUR", Mt598AgreementState, paycur, 3),
      KW_DT("DELDAT", Mt598AgreementState, deldat),
      KW_ENUM("DELFRO", Mt598AgreementState, delfro, kTermBasisNames),
      KW_DT("PAYDAT", Mt598AgreementState, paydat),
      KW_ENUM("PAYFRO", Mt598AgreementState, payfro, kTermBasisNames),
      KW_CN("REGIST", Mt598AgreementState, regist),
      KW_ENUM("REGPAR", Mt598AgreementState, regpar, kRegParNames),
      KW_ENUM("SRACCT", Mt598AgreementState, sracct, kAccountTypeNames),
      KW_TEXT("SRGACC", Mt598AgreementState, srgacc, 0),
      KW_CN("SREGNM", Mt598AgreementState, sregnm),
      KW_TEXT("SRGDOC", Mt598AgreementState, srgdoc, 0),
      KW_TEXT("SRGAGR", Mt598AgreementState, srgagr, 0),
      KW_ENUM("BRACCT", Mt598AgreementState, bracct, kAccountTypeNames),
      KW_TEXT("BRGACC", Mt598AgreementState, brgacc, 0),
      KW_CN("BREGNM", Mt598AgreementState, bregnm),
      KW_TEXT("BRGDOC", Mt598AgreementState, brgdoc, 0),
      KW_TEXT("BRGAGR", Mt598AgreementState, brgagr, 0),
      KW_CN("BACCOW", Mt598AgreementState, baccow),
      KW_CN("BBANKN", Mt598AgreementState, bbankn),
      KW_TEXT("BACCNB", Mt598AgreementState, baccnb, 0),
      KW_TEXT("BBINFO", Mt598AgreementState, bbinfo, 0),
      KW_CN("SACCOW", Mt598AgreementState, saccow),
      KW_CN("SBANKN", Mt598AgreementState, sbankn),
      KW_TEXT("SACCNB", Mt598AgreementState, saccnb, 0),
      KW_TEXT("SBINFO", Mt598AgreementState, sbinfo, 0),
      KW_ENUM("SETTYP", Mt598AgreementState, settyp, kSettleTypeNames),
      KW_TEXT("ANOTES", Mt598AgreementState, anotes, 0),
      KW_TEXT("BLADDR", Mt598AgreementState, bladdr, 0),
      KW_TEXT("SLADDR", Mt598AgreementState, sladdr, 0),
      KW_TEXT("BADDRS", Mt598AgreementState, baddrs, 0),
      KW_TEXT("SADDRS", Mt598AgreementState, saddrs, 0),
      KW_TEXT("BREFER", Mt598AgreementState, brefer, 0),
      KW_TEXT("SREFER", Mt598AgreementState, srefer, 0),
      KW_TIME("SGNTER", Mt598AgreementState, sgnter),
      KW_TEXT("SSURCD", Mt598AgreementState, ssurcd, 0),
      KW_CN("SCRENM", Mt598AgreementState, screnm),
      KW_CN("SDEBNM", Mt598AgreementState, sdebnm),
      KW_TEXT("SSURAD", Mt598AgreementState, ssurad, 0),
      KW_TEXT("SSURLA", Mt598AgreementState, ssurla, 0),
      KW_TEXT("BSURCD", Mt598AgreementState, bsurcd, 0),
      KW_CN("BCRENM", Mt598AgreementState, bcrenm),
      KW_CN("BDEBNM", Mt598AgreementState, bdebnm),
      KW_TEXT("BSURAD", Mt598AgreementState, bsurad, 0),
      KW_TEXT("BSURLA", Mt598AgreementState, bsurla, 0),
      KW_ENUM("BEXEC", Mt598AgreementState, bexec, MtExecNames),
      KW_ENUM("SEXEC", Mt598AgreementState, sexec, MtExecNames),
      KW_TIME("AGRTIME", Mt598AgreementState, agrtime),
      KW_TIME("CANCELTIME", Mt598AgreementState, canceltime),
      KW_TEXT("CCSTATE", Mt598AgreementState, ccstate, 0),
      KW_TEXT("CCSTATUS", Mt598AgreementState, ccstatus, 0),
      KW_TIME("CCSTATUSTIME", Mt598AgreementState, ccstatustime),
      KW_DEC("CCDEALPR", Mt598AgreementState, ccdealpr),
      KW_TEXT("GADD", Mt598AgreementState, gadd, 0),
      KW_TEXT("GMEASURE", Mt598AgreementState, gmeasure, 0),
      KW_DEC("GNDS", Mt598AgreementState, gnds),
      KW_DEC("GNDSS", Mt598AgreementState, gndss),
      KW_ENUM("GSETTYP", Mt598AgreementState, gsettyp, kDeliveryBasisNames),
      KW_TEXT("GPROP", Mt598AgreementState, gprop, 0),
      KW_TEXT("DPERS", Mt598AgreementState, dpers, 0),
      KW_TEXT("DADDR", Mt598AgreementState, daddr, 0),
      KW_ENUM("TTRANS", Mt598AgreementState, ttrans, kTransportNames),
      KW_TEXT("DPOINT", Mt598AgreementState, dpoint, 0),
      KW_TEXT("SPOINT", Mt598AgreementState, spoint, 0),
      KW_TEXT("DSTATC", Mt598AgreementState, dstatc, 0),
      KW_TEXT("DSTATN", Mt598AgreementState, dstatn, 0),
      KW_TEXT("SSTATC", Mt598AgreementState, sstatc, 0),
      KW_TEXT("SSTATN", Mt598AgreementState, sstatn, 0),
      KW_TEXT("BSTATC", Mt598AgreementState, bstatc, 0),
      KW_TEXT("BSTATN", Mt598AgreementState, bstatn, 0),
      KW_TEXT("BREGNN", Mt598AgreementState, bregnn, 0),
      KW_TEXT("SREGNN", Mt598AgreementState, sregnn, 0),
      KW_TEXT("MBANKC", Mt598AgreementState, mbankc, 0),
      KW_TEXT("MBANKN", Mt598AgreementState, mbankn, 0),
      KW_TEXT("MBANKS", Mt598AgreementState, mbanks, 0),
      KW_TEXT("MBANKACC", Mt598AgreementState, mbankacc, 0),
      KW_TEXT("DPAYC", Mt598AgreementState, dpayc, 0),
      KW_TEXT("BFNAME", Mt598AgreementState, bfname, 0),
      KW_TEXT("BPOST", Mt598AgreementState, bpost, 0),
      KW_TEXT("BDOC", Mt598AgreementState, bdoc, 0),
      KW_TEXT("SFNAME", Mt598AgreementState, sfname, 0),
      KW_TEXT("SPOST", Mt598AgreementState, spost, 0),
      KW_TEXT("SDOC", Mt598AgreementState, sdoc, 0),
  };
  return t;
}

// Covers less of the agreement than the other tables: there is no entry for ISSUEC, OTHINT,
// BPARNM, SPARNM, BZULCD or SZULCD, so an amendment has no field tied to them. AMDNUM, AMDTAG and
// INITIATOR occur in this table alone.
KeywordTable Base108() {
  KeywordTable t = {
      KW_TEXT("AGRNUM", Mt598Amendment, agrnum, 5),
      KW_ENUM("AGRTYPE", Mt598Amendment, agrtype, kAgrTypeNames),
      KW_TEXT("AMDNUM", Mt598Amendment, amdnum, 8),
      KW_NUM("AMDTAG", Mt598Amendment, amdtag, 2, false),
      KW_ENUM("INITIATOR", Mt598Amendment, initiator, kInitiatorNames),
      KW_TEXT("AGRTXT", Mt598Amendment, agrtxt, 0),
      KW_ENUM("STATUS", Mt598Amendment, status, kAmdStatusNames),
      KW_TEXT("SCLICD", Mt598Amendment, sclicd, 0),
      KW_TEXT("SCLIST", Mt598Amendment, sclist, 0),
      KW_TEXT("SCLAGR", Mt598Amendment, sclagr, 0),
      KW_TEXT("BCLICD", Mt598Amendment, bclicd, 0),
      KW_TEXT("BCLIST", Mt598Amendment, bclist, 0),
      KW_TEXT("BCLAGR", Mt598Amendment, bclagr, 0),
      KW_DEC("UNITSN", Mt598Amendment, unitsn),
      KW_DEC("UNITPR", Mt598Amendment, unitpr),
      KW_DEC("DEALPR", Mt598Amendment, dealpr),
      KW_DEC("BONDPR", Mt598Amendment, bondpr),
      KW_DEC("ACCINT", Mt598Amendment, accint),
      KW_TEXT("TRDCUR", Mt598Amendment, trdcur, 3),
      KW_TEXT("PAYCUR", Mt598Amendment, paycur, 3),
      KW_DT("DELDAT", Mt598Amendment, deldat),
      KW_ENUM("DELFRO", Mt598Amendment, delfro, kTermBasisNames),
      KW_DT("PAYDAT", Mt598Amendment, paydat),
      KW_ENUM("PAYFRO", Mt598Amendment, payfro, kTermBasisNames),
      KW_CN("REGIST", Mt598Amendment, regist),
      KW_ENUM("REGPAR", Mt598Amendment, regpar, kRegParNames),
      KW_ENUM("SRACCT", Mt598Amendment, sracct, kAccountTypeNames),
      KW_TEXT("SRGACC", Mt598Amendment, srgacc, 0),
      KW_CN("SREGNM", Mt598Amendment, sregnm),
      KW_TEXT("SRGDOC", Mt598Amendment, srgdoc, 0),
      KW_TEXT("SRGAGR", Mt598Amendment, srgagr, 0),
      KW_TEXT("SREFER", Mt598Amendment, srefer, 0),
      KW_ENUM("BRACCT", Mt598Amendment, bracct, kAccountTypeNames),
      KW_TEXT("BRGACC", Mt598Amendment, brgacc, 0),
      KW_CN("BREGNM", Mt598Amendment, bregnm),
      KW_TEXT("BRGDOC", Mt598Amendment, brgdoc, 0),
      KW_TEXT("BRGAGR", Mt598Amendment, brgagr, 0),
      KW_TEXT("BREFER", Mt598Amendment, brefer, 0),
      KW_CN("BACCOW", Mt598Amendment, baccow),
      KW_CN("BBANKN", Mt598Amendment, bbankn),
      KW_TEXT("BACCNB", Mt598Amendment, baccnb, 0),
      KW_TEXT("BBINFO", Mt598Amendment, bbinfo, 0),
      KW_CN("SACCOW", Mt598Amendment, saccow),
      KW_CN("SBANKN", Mt598Amendment, sbankn),
      KW_TEXT("SACCNB", Mt598Amendment, saccnb, 0),
      KW_TEXT("SBINFO", Mt598Amendment, sbinfo, 0),
      KW_ENUM("SETTYP", Mt598Amendment, settyp, kSettleTypeNames),
      KW_TEXT("ANOTES", Mt598Amendment, anotes, 0),
      KW_TEXT("BLADDR", Mt598Amendment, bladdr, 0),
      KW_TEXT("SLADDR", Mt598Amendment, sladdr, 0),
      KW_TEXT("BADDRS", Mt598Amendment, baddrs, 0),
      KW_TEXT("SADDRS", Mt598Amendment, saddrs, 0),
      KW_TEXT("GADD", Mt598Amendment, gadd, 0),
      KW_TEXT("GMEASURE", Mt598Amendment, gmeasure, 0),
      KW_DEC("GNDS", Mt598Amendment, gnds),
      KW_DEC("GNDSS", Mt598Amendment, gndss),
      KW_ENUM("GSETTYP", Mt598Amendment, gsettyp, kDeliveryBasisNames),
      KW_TEXT("GPROP", Mt598Amendment, gprop, 0),
      KW_TEXT("DPERS", Mt598Amendment, dpers, 0),
      KW_TEXT("DADDR", Mt598Amendment, daddr, 0),
      KW_ENUM("TTRANS", Mt598Amendment, ttrans, kTransportNames),
      KW_TEXT("BSTATC", Mt598Amendment, bstatc, 0),
      KW_TEXT("BSTATN", Mt598Amendment, bstatn, 0),
      KW_TEXT("DSTATC", Mt598Amendment, dstatc, 0),
      KW_TEXT("DSTATN", Mt598Amendment, dstatn, 0),
      KW_TEXT("SSTATC", Mt598Amendment, sstatc, 0),
      KW_TEXT("SSTATN", Mt598Amendment, sstatn, 0),
      KW_TEXT("DPOINT", Mt598Amendment, dpoint, 0),
      KW_TEXT("SPOINT", Mt598Amendment, spoint, 0),
      KW_TEXT("BREGNN", Mt598Amendment, bregnn, 0),
      KW_TEXT("DPAYC", Mt598Amendment, dpayc, 0),
      KW_TEXT("SREGNN", Mt598Amendment, sregnn, 0),
      KW_TEXT("MBANKC", Mt598Amendment, mbankc, 0),
      KW_TEXT("MBANKN", Mt598Amendment, mbankn, 0),
      KW_TEXT("MBANKS", Mt598Amendment, mbanks, 0),
      KW_TEXT("MBANKACC", Mt598Amendment, mbankacc, 0),
      KW_TEXT("BFNAME", Mt598Amendment, bfname, 0),
      KW_TEXT("BPOST", Mt598Amendment, bpost, 0),
      KW_TEXT("BDOC", Mt598Amendment, bdoc, 0),
      KW_TEXT("SFNAME", Mt598Amendment, sfname, 0),
      KW_TEXT("SPOST", Mt598Amendment, spost, 0),
      KW_TEXT("SDOC", Mt598Amendment, sdoc, 0),
  };
  return t;
}

// Built on the first call and shared from then on. C++ runs the initialiser of a local static
// once, even when several threads arrive together, and the table is const afterwards, so its
// readers need no lock. Offers use this table too, for their nested agreement.
const KeywordTable& T101() {
  static const KeywordTable t = [] {
    KeywordTable k =
        WithOmitted(Base101(), {"AGRTYPE", "BONDPR", "ACCINT", "OTHINT", "DELFRO",  "PAYFRO", "SETTYP", "ANOTES",
                                "BCLICD",  "BCLAGR", "BLADDR", "BADDRS", "BBINFO",  "BRGACC", "BRGAGR", "BREFER",
                                "SSURCD",  "BSURCD", "BSURAD", "BSURLA", "GSETTYP", "TTRANS"});
    // SETTYP is the one entry whose default_value is changed, to 2. The names are compared as
    // text, because equal literals need not share an address. This has to happen on k, before it
    // becomes the constant table.
    for (Keyword& e : k)
      if (std::strcmp(e.name, "SETTYP") == 0) e.default_value = 2;
    return k;
  }();
  return t;
}

// Nothing is adjusted after the build, as SETTYP is not an offer keyword: it belongs to the nested
// agreement, where T101 brings its default of 2.
const KeywordTable& T102() {
  static const KeywordTable t =
      WithOmitted(Base102(), {"SGNTER", "SCLICD", "SCLAGR", "SLADDR", "SADDRS", "SBINFO", "SRGACC", "SRGAGR", "SREFER",
                              "SSURTX", "BSURTX", "SCRENM", "SDEBNM", "SSURAD", "SSURLA", "BCRENM", "BDEBNM"});
  return t;
}

// The six names that Validate103 checks are not in this list, and neither are BCLINM and SCLINM.
const KeywordTable& T103() {
  static const KeywordTable t =
      WithOmitted(Base103(), {"BCLAGR", "SCLAGR", "RGDATE", "REASON", "BADDRS", "SADDRS", "BLADDR", "SLADDR"});
  return t;
}

// A bare run of names without braces, so that it can continue the list inside the WithOmitted
// calls of T107 and T108. GSETTYP and TTRANS, the two names of K_ORDER_107_T2 with KW_ENUM
// entries, are not part of it.
#define K_GOODS_KEYWORDS \
  "GADD", "GMEASURE", "GNDS", "GNDSS", "GPROP", "DPERS", "DADDR", "DPOINT", "SPOINT", "DSTATC", "DSTATN", "SSTATC", \
      "SSTATN", "BSTATC", "BSTATN", "BREGNN", "SREGNN", "MBANKC", "MBANKN", "MBANKS", "MBANKACC", "DPAYC", "BFNAME", \
      "BPOST", "BDOC", "SFNAME", "SPOST", "SDOC"

// Built once, like T101. Its entries name fields of Mt598AgreementState, so a body pointer used
// with this table must point to one.
const KeywordTable& T107() {
  static const KeywordTable t = [] {
    // The third argument, true, is passed for 107 and 108 but not for 101 to 103. Look at what it
    // does in WithOmitted before carrying a name from one list to another.
    KeywordTable k =
        WithOmitted(Base107(), {"AGRNUM", "TRADENUM", "VERNUM", "BCLINM", "SCLINM", K_GOODS_KEYWORDS}, true);
    // The same default as in T101, set again because each message has its own SETTYP entry.
    for (Keyword& e : k)
      if (std::strcmp(e.name, "SETTYP") == 0) e.default_value = 2;
    return k;
  }();
  return t;
}

// Goes with Mt598Amendment in the same way, for reading as well as for writing.
const KeywordTable& T108() {
  static const KeywordTable t = [] {
    KeywordTable k =
        WithOmitted(Base108(), {"AGRNUM", "AMDNUM", "AMDTAG", "INITIATOR", "AGRTXT", K_GOODS_KEYWORDS}, true);
    for (Keyword& e : k)
      if (std::strcmp(e.name, "SETTYP") == 0) e.default_value = 2;
    return k;
  }();
  return t;
}

// Checks an agreement after it was read: the whole body of a 101 message or the nested part of a
// 102 one. AGRNUM and AGRTYPE are checked first, the rest depends on agrtype, and for a value
// other than 1 or 2 nothing more is checked. Single is used for KW_CN entries, such as BPARNM and
// BACCOW, and Present for the other kinds; keep to that split when adding a check.
void Validate101(CMtReader& r, const Mt598AgreementData& a) {
  const KeywordTable& t = T101();
  // P takes several names and checks them one by one in the order given. The struct pointer must
  // go with t, whose entries name fields of Mt598AgreementData.
  auto P = [&](std::initializer_list<const char*> names) {
    for (const char* n : names) Present(r, t, &a, n);
  };
  auto S = [&](const char* n) { Single(r, t, &a, n); };
  P({"AGRNUM", "AGRTYPE"});
  // Type 1 alone asks for SZULCD, REGIST, REGPAR, BRACCT, BREGNM, BRGDOC and SETTYP.
  if (a.agrtype == 1) {
    P({"SZULCD"});
    S("BPARNM");
    P({"BZULCD", "ISSUEC", "UNITSN", "UNITPR", "DEALPR", "TRDCUR", "PAYCUR", "DELDAT", "PAYDAT"});
    S("REGIST");
    P({"REGPAR", "BRACCT"});
    S("BREGNM");
    P({"BRGDOC"});
    S("BACCOW");
    S("BBANKN");
    P({"BACCNB", "SETTYP"});
  } else if (a.agrtype == 2) {
    // Type 2 asks for GMEASURE, BREGNN, BBINFO, DPAYC, BFNAME, BPOST and BDOC, none of which type
    // 1 checks. SZULCD is in its writing order but is not checked.
    S("BPARNM");
    P({"BZULCD", "ISSUEC", "UNITSN", "UNITPR", "DEALPR", "TRDCUR", "PAYCUR", "GMEASURE", "DELDAT", "PAYDAT"});
    S("BACCOW");
    P({"BREGNN"});
    S("BBANKN");
    P({"BACCNB", "BBINFO", "DPAYC", "BFNAME", "BPOST", "BDOC"});
  }
}

// Checks the offer's own fields first and the nested agreement last. P and S are bound to T102 and
// the offer here, so they cannot be used for a field of the agreement.
void Validate102(CMtReader& r, const Mt598Offer& o) {
  const KeywordTable& t = T102();
  auto P = [&](std::initializer_list<const char*> names) {
    for (const char* n : names) Present(r, t, &o, n);
  };
  auto S = [&](const char* n) { Single(r, t, &o, n); };
  P({"VERNUM", "AGRTXT"});
  // AGRTYPE is a field of the agreement, hence T101 with &o.agreement; T101 with &o would apply
  // its entries to the wrong struct. The check comes before the branch that depends on the value,
  // and Validate101 makes it once more.
  Present(r, T101(), &o.agreement, "AGRTYPE");
  if (o.agreement.agrtype == 1) {
    S("SPARNM");
    P({"SRACCT"});
    S("SREGNM");
    P({"SRGDOC"});
    S("SACCOW");
    S("SBANKN");
    P({"SACCNB"});
  } else if (o.agreement.agrtype == 2) {
    // Type 2 does not check SPARNM. SREGNN is checked where type 1 has SREGNM, and SBINFO, SFNAME,
    // SPOST and SDOC are added.
    S("SACCOW");
    P({"SREGNN"});
    S("SBANKN");
    P({"SACCNB", "SBINFO", "SFNAME", "SPOST", "SDOC"});
  }
  // Runs whatever the type is, so an offer goes through every check of a 101 message.
  Validate101(r, o.agreement);
}

// With no type to branch on, the same six checks apply to every cancellation. Other fields, such
// as REASON, RGDATE and BCLINM, are not checked.
void Validate103(CMtReader& r, const Mt598Cancel& c) {
  const KeywordTable& t = T103();
  Present(r, t, &c, "AGRTXT");
  Single(r, t, &c, "BPARNM");
  Present(r, t, &c, "BZULCD");
  Single(r, t, &c, "SPARNM");
  Present(r, t, &c, "SZULCD");
  Present(r, t, &c, "AGRNUM");
}

// Follows the same branches as Validate101. With an agrtype other than 1 or 2 only the head list
// is written. Write102 calls this as well, so a change of order or options here also changes the
// text of an offer.
void Write101(CMtWriter& w, const Mt598AgreementData& a) {
  WriteOptions o;
  // Set for 101, 102 and 103; the writers of 107 and 108 do not touch this option.
  o.clients_always = true;
  WriteKeywords(w, T101(), &a, K_ORDER_101_HEAD, o);
  if (a.agrtype == 1)
    WriteKeywords(w, T101(), &a, K_ORDER_101_T1, o);
  else if (a.agrtype == 2)
    WriteKeywords(w, T101(), &a, K_ORDER_101_T2, o);
}

void Write102(CMtWriter& w, const Mt598Offer& offer) {
  // The agreement goes first. An offer of type 1 thus passes through the lists in this order: head
  // of 101, type 1 of 101, head of 102, type 1 of 102.
  Write101(w, offer.agreement);
  WriteOptions o;
  o.clients_always = true;
  WriteKeywords(w, T102(), &offer, K_ORDER_102_HEAD, o);
  // The type comes from the nested agreement, so both halves of the text follow the same type.
  if (offer.agreement.agrtype == 1)
    WriteKeywords(w, T102(), &offer, K_ORDER_102_T1, o);
  else if (offer.agreement.agrtype == 2)
    WriteKeywords(w, T102(), &offer, K_ORDER_102_T2, o);
}

// Walks the order list itself, because one keyword takes other options than the rest. The result
// of FindKeyword is dereferenced at once, so every name in K_ORDER_103 must have an entry in T103.
void Write103(CMtWriter& w, const Mt598Cancel& c) {
  WriteOptions o, one_line;
  o.clients_always = true;
  // Used for REASON alone. Its other options keep their defaults, so clients_always is not set for
  // that keyword.
  one_line.width = 0;
  for (const char* name : K_ORDER_103)
    WriteKeyword(w, *FindKeyword(T103(), name), &c, std::strcmp(name, "REASON") == 0 ? one_line : o);
}

void Write107(CMtWriter& w, const Mt598AgreementState& s) {
  WriteKeywords(w, T107(), &s, K_ORDER_107);
  // Type 2 gets this list on top of the common one; every other agrtype, 1 included, ends with the
  // common list.
  if (s.agrtype == 2) WriteKeywords(w, T107(), &s, K_ORDER_107_T2);
}

// Sets texts_always keyword by keyword, which is why the head and the type 1 list are looped over
// here. As in Write103, every name in those two lists must have an entry in the table, here T108.
void Write108(CMtWriter& w, const Mt598Amendment& a) {
  WriteOptions always;
  always.texts_always = true;
  for (const char* name : K_ORDER_108_HEAD) {
    // strcmp gives 0 for equal texts, so this is true for AGRNUM, AMDNUM and AGRTXT. AGRTYPE,
    // AMDTAG, INITIATOR and STATUS go out with default options.
    const bool all = !std::strcmp(name, "AGRNUM") || !std::strcmp(name, "AMDNUM") || !std::strcmp(name, "AGRTXT");
    WriteKeyword(w, *FindKeyword(T108(), name), &a, all ? always : WriteOptions{});
  }
  if (a.agrtype == 1) {
    for (const char* name : K_ORDER_108_T1) {
      // Of the 45 names in the list, 43 are written with texts_always; TRDCUR and PAYCUR get
      // default options.
      const bool cur = !std::strcmp(name, "TRDCUR") || !std::strcmp(name, "PAYCUR");
      WriteKeyword(w, *FindKeyword(T108(), name), &a, cur ? WriteOptions{} : always);
    }
  } else if (a.agrtype == 2) {
    // No options are passed for type 2, so a shared keyword such as ANOTES is written with
    // texts_always for type 1 but not here.
    WriteKeywords(w, T108(), &a, K_ORDER_108_T2);
  }
}

}  // namespace

// Needs h.subtype to be set already. The five subtypes share one lookup, by the keyword AGRNUM,
// although its place differs: it opens a 101 text and comes tenth in a 103 one. In a 102 text it
// comes from the agreement part. For another subtype the result is false and h is left as it was.
bool ReadMt598AgreementHeader(CMtReader& r, tav::MessageHeaderRecord& h) {
  switch (h.subtype) {
    case 101:
    case 102:
    case 103:
    case 107:
    case 108:
      ReadObjectNumberHeader(r, h, "AGRNUM");
      return true;
  }
  return false;
}

// The body is untyped, so the caller must pass the struct that belongs to h.subtype, as the casts
// below show; the compiler cannot notice a wrong one. The result tells only whether the subtype is
// one of these five, not whether the body passed its checks.
bool ReadMt598AgreementBody(CMtReader& r, const tav::MessageHeaderRecord& h, void* body) {
  switch (h.subtype) {
    case 101: {
      auto& a = *static_cast<Mt598AgreementData*>(body);
      ReadKeywordBody(r, T101(), &a);
      // Checking has to follow reading, because it branches on the agrtype that the read has just
      // stored.
      Validate101(r, a);
      return true;
    }
    case 102: {
      auto& o = *static_cast<Mt598Offer*>(body);
      // Two tables with two targets: T102 goes with the offer and T101 with the agreement inside
      // it. Both sets of keywords stand in the same text, as Write102 puts one after the other.
      ReadKeywordBody(r, T102(), &o, &T101(), &o.agreement);
      Validate102(r, o);
      return true;
    }
    case 103: {
      auto& c = *static_cast<Mt598Cancel*>(body);
      ReadKeywordBody(r, T103(), &c);
      Validate103(r, c);
      return true;
    }
    // 107 and 108 have no validation step and return right after reading. The pointer is passed on
    // without a cast, so the table alone decides which struct it is taken for: Mt598AgreementState
    // for T107, Mt598Amendment for T108.
    case 107:
      ReadKeywordBody(r, T107(), body);
      return true;
    case 108:
      ReadKeywordBody(r, T108(), body);
      return true;
  }
  return false;
}

// Expects the same struct for each subtype as the reading side. Nothing is validated before
// writing, so the caller answers for the content. False means that the subtype is not one of these
// five and that nothing was written.
bool WriteMt598AgreementBody(CMtWriter& w, const tav::MessageHeaderRecord& h, const void* body) {
  switch (h.subtype) {
    case 101:
      Write101(w, *static_cast<const Mt598AgreementData*>(body));
      return true;
    case 102:
      Write102(w, *static_cast<const Mt598Offer*>(body));
      return true;
    case 103:
      Write103(w, *static_cast<const Mt598Cancel*>(body));
      return true;
    case 107:
      Write107(w, *static_cast<const Mt598AgreementState*>(body));
      return true;
    case 108:
      Write108(w, *static_cast<const Mt598Amendment*>(body));
      return true;
  }
  return false;
}

}  // namespace SMParser
