// Body records of the MT598 agreement documents (101 agreement data, 102
// offer, 103 cancellation, 107 agreement state, 108 amendment) and of the
// order messages (104 order, 105 order with the seller's side, 106 order
// state). Plain data in natural alignment, zero-filled with their decimal
// type words set by their constructors; any thread.
#pragma once

#include "formats/mt/mt_records.h"

namespace SMParser {

// Holds the parsed message bodies as fixed-size structs whose fields the keyword tables reach by
// byte offset and size. Endings in the names matter: the KW_CN and KW_CCN macros paste _c and _n
// to find a code and a name, and KW_DT pastes _d and _t to find a date and a term. Mt598Offer,
// Mt598OrderAccept and Mt598OrderState embed a smaller record and pass InitDecimals on to it,
// while the agreement state and the amendment are flat. The size assertions stop the build when a
// layout changes.
struct Mt598AgreementData {
  char agrnum[17];
  int32_t agrtype;
  char issuec[8];
  Dec16_0 unitsn;
  char trdcur[4];
  Dec16_8 unitpr;
  Dec28_2 dealpr;
  Dec28_2 bondpr;
  Dec28_2 accint;
  Dec28_2 othint;
  char paycur[4];
  // A date-or-term value takes two fields: the date goes here and the term into deldat_t. paydat
  // below is split the same way.
  MtTime deldat_d;
  int32_t deldat_t;
  int32_t delfro;
  MtTime paydat_d;
  int32_t paydat_t;
  int32_t payfro;
  int32_t settyp;
  // Code and name are alternatives for one keyword, kept in separate fields so that a check after
  // the body can refuse both being filled.
  char regist_c[8];
  char regist_n[255];
  int32_t regpar;
  char anotes[255];
  char bparnm_c[8];
  char bparnm_n[255];
  char bzulcd[8];
  char bclinm_c[8];
  char bclinm_n[255];
  char bclicd[8];
  char bclist[4];
  char bclagr[255];
  char bladdr[255];
  char baddrs[255];
  char baccow_c[8];
  char baccow_n[255];
  char bbankn_c[8];
  char bbankn_n[255];
  char baccnb[81];
  char bbinfo[255];
  char bregnm_c[8];
  char bregnm_n[255];
  int32_t bracct;
  char brgacc[81];
  char brgdoc[255];
  char brgagr[255];
  char brefer[81];
  char szulcd[8];
  char ssurcd[8];
  char bsurcd[8];
  char bsurad[255];
  char bsurla[255];
  char gadd[1025];
  char gmeasure[33];
  Dec5_2 gnds;
  Dec28_2 gndss;
  int32_t gsettyp;
  char dpers[255];
  char daddr[255];
  int32_t ttrans;
  char dpoint[255];
  char bstatc[7];
  char bstatn[255];
  char dstatc[7];
  char dstatn[255];
  char bregnn[13];
  char dpayc[4];
  char bfname[255];
  char bpost[255];
  char bdoc[255];
  TAV_MT_RECORD(Mt598AgreementData)
  void InitDecimals() {
    // Zero fill leaves the type word of a decimal at 0, so a decimal member added above also needs
    // a line here, with the constant that matches its declared type.
    unitsn.Init(kType16_0);
    unitpr.Init(kType16_8);
    dealpr.Init(kType28_2);
    bondpr.Init(kType28_2);
    accint.Init(kType28_2);
    othint.Init(kType28_2);
    gnds.Init(kType5_2);
    gndss.Init(kType28_2);
  }
};
// Adding, widening or reordering fields can change this figure through padding, as int32_t members
// follow odd-sized texts. Offsets taken with offsetof adjust by themselves; a size or offset noted
// elsewhere does not.
static_assert(sizeof(Mt598AgreementData) == 7504);

// The agreement sits behind sgnter and agrtxt, so a table built on Mt598AgreementData fits only
// when given the address of agreement or when its offsets are raised by offsetof(Mt598Offer,
// agreement).
struct Mt598Offer {
  MtTime sgnter;
  char agrtxt[1025];
  Mt598AgreementData agreement;
  int32_t vernum;
  char sparnm_c[8];
  char sparnm_n[255];
  char sclinm_c[8];
  char sclinm_n[255];
  char sclicd[8];
  // 4 bytes here and 8 in the agreement state and the amendment; the same holds for bclist. A copy
  // between these records must go by the size of the destination.
  char sclist[4];
  char sclagr[255];
  char sladdr[255];
  char saddrs[255];
  char saccow_c[8];
  char saccow_n[255];
  char sbankn_c[8];
  char sbankn_n[255];
  char saccnb[81];
  char sbinfo[255];
  char sregnm_c[8];
  char sregnm_n[255];
  int32_t sracct;
  char srgacc[81];
  char srgdoc[255];
  char srgagr[255];
  char srefer[81];
  char ssurtx[1025];
  char bsurtx[1025];
  char screnm_c[8];
  char screnm_n[255];
  char sdebnm_c[8];
  char sdebnm_n[255];
  char ssurad[255];
  char ssurla[255];
  char bcrenm_c[8];
  char bcrenm_n[255];
  char bdebnm_c[8];
  char bdebnm_n[255];
  char gprop[255];
  char sstatc[7];
  char sstatn[255];
  char spoint[255];
  char sregnn[13];
  char mbankc[8];
  char mbankn[255];
  char mbanks[11];
  char mbankacc[81];
  char sfname[255];
  char spost[255];
  char sdoc[255];
  TAV_MT_RECORD(Mt598Offer)
  void InitDecimals() { agreement.InitDecimals(); }
};
static_assert(sizeof(Mt598Offer) == 17168);

// The one record here without int32_t or decimal members, hence its empty InitDecimals and a size,
// 3906, that is not a multiple of 4.
struct Mt598Cancel {
  char agrtxt[1025];
  char bparnm_c[8];
  char bparnm_n[255];
  char bzulcd[8];
  char bclinm_c[8];
  char bclinm_n[255];
  char bclagr[255];
  char sparnm_c[8];
  char sparnm_n[255];
  char szulcd[8];
  char sclinm_c[8];
  char sclinm_n[255];
  char sclagr[255];
  char agrnum[17];
  MtTime rgdate;
  char reason[255];
  char baddrs[255];
  char saddrs[255];
  char bladdr[255];
  char sladdr[255];
  TAV_MT_RECORD(Mt598Cancel)
  void InitDecimals() {}
};
static_assert(sizeof(Mt598Cancel) == 3906);

// Flat, with no embedded agreement: it repeats many fields of Mt598Offer and its agreement, but in
// another sequence and partly in other sizes. Neither a block copy nor a table of offsets can be
// carried over from those records.
struct Mt598AgreementState {
  char agrnum[17];
  int32_t agrtype;
  int32_t tradenum;
  int32_t status;
  char scpart[8];
  int32_t vernum;
  char sparnm_c[8];
  char sparnm_n[255];
  char szulcd[8];
  char sclicd[8];
  char sclist[8];
  char sclinm_c[8];
  char sclinm_n[255];
  char sclagr[255];
  char bparnm_c[8];
  char bparnm_n[255];
  char bzulcd[8];
  char bclicd[8];
  char bclist[8];
  char bclinm_c[8];
  char bclinm_n[255];
  char bclagr[255];
  char issuec[8];
  Dec16_0 unitsn;
  Dec16_8 unitpr;
  Dec28_2 dealpr;
  Dec28_2 bondpr;
  Dec28_2 accint;
  Dec28_2 othint;
  char trdcur[4];
  char paycur[4];
  MtTime deldat_d;
  int32_t deldat_t;
  int32_t delfro;
  MtTime paydat_d;
  int32_t paydat_t;
  int32_t payfro;
  char regist_c[8];
  char regist_n[255];
  int32_t regpar;
  int32_t sracct;
  char srgacc[81];
  char sregnm_c[8];
  char sregnm_n[255];
  char srgdoc[255];
  char srgagr[255];
  int32_t bracct;
  char brgacc[81];
  char bregnm_c[8];
  char bregnm_n[255];
  char brgdoc[255];
  char brgagr[255];
  char baccow_c[8];
  char baccow_n[255];
  char bbankn_c[8];
  char bbankn_n[255];
  char baccnb[81];
  char bbinfo[255];
  char saccow_c[8];
  char saccow_n[255];
  char sbankn_c[8];
  char sbankn_n[255];
  char saccnb[81];
  char sbinfo[255];
  int32_t settyp;
  char anotes[255];
  char bladdr[255];
  char sladdr[255];
  char baddrs[255];
  char saddrs[255];
  char brefer[81];
  char srefer[81];
  MtTime sgnter;
  char ssurcd[8];
  char screnm_c[8];
  char screnm_n[255];
  char sdebnm_c[8];
  char sdebnm_n[255];
  char ssurad[255];
  char ssurla[255];
  char bsurcd[8];
  char bcrenm_c[8];
  char bcrenm_n[255];
  char bdebnm_c[8];
  char bdebnm_n[255];
  char bsurad[255];
  char bsurla[255];
  int32_t bexec;
  int32_t sexec;
  MtTime agrtime;
  MtTime canceltime;
  char ccstate[33];
  char ccstatus[161];
  MtTime ccstatustime;
  // Decimal set apart from the group above; its type word is set in InitDecimals along with the
  // others.
  Dec28_2 ccdealpr;
  char gadd[1025];
  char gmeasure[33];
  Dec5_2 gnds;
  Dec28_2 gndss;
  int32_t gsettyp;
  char gprop[255];
  char dpers[255];
  char daddr[255];
  int32_t ttrans;
  char dpoint[255];
  char spoint[255];
  char dstatc[7];
  char dstatn[255];
  char sstatc[7];
  char sstatn[255];
  char bstatc[7];
  char bstatn[255];
  char bregnn[13];
  char sregnn[13];
  char mbankc[8];
  char mbankn[255];
  char mbanks[11];
  char mbankacc[81];
  char dpayc[4];
  char bfname[255];
  char bpost[255];
  char bdoc[255];
  char sfname[255];
  char spost[255];
  char sdoc[255];
  TAV_MT_RECORD(Mt598AgreementState)
  void InitDecimals() {
    unitsn.Init(kType16_0);
    unitpr.Init(kType16_8);
    dealpr.Init(kType28_2);
    bondpr.Init(kType28_2);
    accint.Init(kType28_2);
    othint.Init(kType28_2);
    ccdealpr.Init(kType28_2);
    gnds.Init(kType5_2);
    gndss.Init(kType28_2);
  }
};
static_assert(sizeof(Mt598AgreementState) == 14360);

// Also flat, with its own field sequence. It has no othint, unlike the agreement data and the
// agreement state, so code shared between them by field name cannot count on that member.
struct Mt598Amendment {
  char agrnum[17];
  int32_t agrtype;
  char amdnum[21];
  int32_t amdtag;
  int32_t initiator;
  char agrtxt[1025];
  int32_t status;
  char sclicd[8];
  char sclist[8];
  char sclagr[255];
  char bclicd[8];
  char bclist[8];
  char bclagr[255];
  Dec16_0 unitsn;
  Dec16_8 unitpr;
  Dec28_2 dealpr;
  Dec28_2 bondpr;
  Dec28_2 accint;
  char trdcur[4];
  char paycur[4];
  MtTime deldat_d;
  int32_t deldat_t;
  int32_t delfro;
  MtTime paydat_d;
  int32_t paydat_t;
  int32_t payfro;
  char regist_c[8];
  char regist_n[255];
  int32_t regpar;
  int32_t sracct;
  char srgacc[81];
  char sregnm_c[8];
  char sregnm_n[255];
  char srgdoc[255];
  char srgagr[255];
  char srefer[81];
  int32_t bracct;
  char brgacc[81];
  char bregnm_c[8];
  char bregnm_n[255];
  char brgdoc[255];
  char brgagr[255];
  char brefer[81];
  char baccow_c[8];
  char baccow_n[255];
  char bbankn_c[8];
  char bbankn_n[255];
  char baccnb[81];
  char bbinfo[255];
  char saccow_c[8];
  char saccow_n[255];
  char sbankn_c[8];
  char sbankn_n[255];
  char saccnb[81];
  char sbinfo[255];
  int32_t settyp;
  char anotes[255];
  char bladdr[255];
  char sladdr[255];
  char baddrs[255];
  char saddrs[255];
  char gadd[1025];
  char gmeasure[33];
  Dec5_2 gnds;
  Dec28_2 gndss;
  int32_t gsettyp;
  char gprop[255];
  char dpers[255];
  char daddr[255];
  int32_t ttrans;
  char dpoint[255];
  char spoint[255];
  char dstatc[7];
  char dstatn[255];
  char sstatc[7];
  char sstatn[255];
  char bstatc[7];
  char bstatn[255];
  char bregnn[13];
  char sregnn[13];
  char mbankc[8];
  char mbankn[255];
  char mbanks[11];
  char mbankacc[81];
  char dpayc[4];
  char bfname[255];
  char bpost[255];
  char bdoc[255];
  char sfname[255];
  char spost[255];
  char sdoc[255];
  TAV_MT_RECORD(Mt598Amendment)
  void InitDecimals() {
    // Seven decimals, seven lines: unitsn, unitpr, dealpr, bondpr and accint, then gnds and gndss.
    unitsn.Init(kType16_0);
    unitpr.Init(kType16_8);
    dealpr.Init(kType28_2);
    bondpr.Init(kType28_2);
    accint.Init(kType28_2);
    gnds.Init(kType5_2);
    gndss.Init(kType28_2);
  }
};
static_assert(sizeof(Mt598Amendment) == 11964);

// Decimals are declared here by storage size alone, as MtDecimal<10> or MtDecimal<16>, and not by
// the Dec names used in the agreement records.
struct Mt598Order {
  char ordnum[17];
  char brefer[81];
  char issuec[8];
  MtDecimal<10> unitsn;
  MtDecimal<10> unitpr;
  MtDecimal<16> dealpr;
  char trdcur[4];
  char paycur[4];
  int32_t convcurt;
  MtDecimal<10> convcurv;
  // Stands far from issuec although ISSUE follows ISSUEC among the keyword lines. The place of a
  // field in the struct has no bearing on reading or writing, which go by name and offset.
  char issue[13];
  MtTime settldat;
  int32_t settyp;
  char anotes[255];
  char szulcd[8];
  char bzulcd[8];
  char bclicd[8];
  char regist_c[8];
  char regist_n[255];
  char brgacc[81];
  int32_t bracct;
  char bregnm_c[8];
  char bregnm_n[255];
  char bankn_c[8];
  char bankn_n[255];
  char baccow_c[8];
  char baccow_n[255];
  char baccnb[81];
  char agrnum[17];
  TAV_MT_RECORD(Mt598Order)
  void InitDecimals() {
    // unitsn, unitpr and convcurv have the same C++ type, so only the constant given here tells
    // them apart: kType16_0 for the first, kType16_8 for the other two. Swapping them would still
    // compile.
    unitsn.Init(kType16_0);
    unitpr.Init(kType16_8);
    dealpr.Init(kType28_2);
    convcurv.Init(kType16_8);
  }
};
static_assert(sizeof(Mt598Order) == 1712);

// Traced layout: order ends at 1712 and the three texts after it at 1882, so 2 padding bytes put
// sracct at 1884. The two code-and-name pairs and saccnb then run from 1888 to 2495, and one more
// byte rounds the size up to 2496.
struct Mt598OrderAccept {
  Mt598Order order;
  char sclicd[8];
  char srefer[81];
  char srgacc[81];
  int32_t sracct;
  char sregnm_c[8];
  char sregnm_n[255];
  char saccow_c[8];
  char saccow_n[255];
  char saccnb[81];
  TAV_MT_RECORD(Mt598OrderAccept)
  void InitDecimals() { order.InitDecimals(); }
};
static_assert(sizeof(Mt598OrderAccept) == 2496);

// Embeds the accept record, which embeds the order, so a single table with offsets from the start
// of this struct can reach the fields of the three levels.
struct Mt598OrderState {
  Mt598OrderAccept accept;
  int32_t status;
  MtTime ordtime;
  MtTime canceltime;
  char ccstate[33];
  char ccstatus[161];
  MtTime ccstatustime;
  MtDecimal<16> ccdealpr;
  char scpart[8];
  char inpart[8];
  TAV_MT_RECORD(Mt598OrderState)
  void InitDecimals() {
    // Reaches the four decimals of the order through accept; only ccdealpr belongs to this level.
    accept.InitDecimals();
    ccdealpr.Init(kType28_2);
  }
};
static_assert(sizeof(Mt598OrderState) == 2756);

}  // namespace SMParser
