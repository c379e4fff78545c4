// The field lists of the conversions between payload and body records:
// X(kind, body field, payload field), one entry per field that travels.
// Kinds: TEXT (texts and addresses, copied up to the terminator and cut to
// the destination), SMALL (1 byte <-> 32 bits), NUMBER (32 bits), DEC
// (double <-> middleware decimal), DATE (system time <-> middleware
// date-time, to the second), PAYFRO and DELFRO (term basis character <->
// enumeration). The conversions and their tests walk the same lists.
#pragma once

// clang-format off
// The terms and the buyer's side, in an agreement's data and in an amendment.
#define TAV_MAP_TERMS_AND_BUYER(X) \
  X(TEXT, agrnum, agrnum) \
  X(TEXT, trdcur, trdcur) \
  X(TEXT, paycur, paycur) \
  X(TEXT, regist_c, regist_c) \
  X(TEXT, regist_n, regist_n) \
  X(TEXT, anotes, anotes) \
  X(TEXT, bclicd, bclicd) \
  X(TEXT, bclist, bclist) \
  X(TEXT, bclagr, bclagr) \
  X(TEXT, baccow_c, baccow_c) \
  X(TEXT, baccow_n, baccow_n) \
  X(TEXT, bbankn_c, bbankn_c) \
  X(TEXT, bbankn_n, bbankn_n) \
  X(TEXT, baccnb, baccnb) \
  X(TEXT, bbinfo, bbinfo) \
  X(TEXT, bregnm_c, bregnm_c) \
  X(TEXT, bregnm_n, bregnm_n) \
  X(TEXT, brgacc, brgacc) \
  X(TEXT, brgdoc, brgdoc) \
  X(TEXT, brgagr, brgagr) \
  X(TEXT, brefer, brefer) \
  X(TEXT, gadd, gadd) \
  X(TEXT, gmeasure, gmeasure) \
  X(TEXT, dpers, dpers) \
  X(TEXT, daddr, daddr) \
  X(TEXT, dpoint, dpoint) \
  X(TEXT, bregnn, bregnn) \
  X(TEXT, dpayc, dpayc) \
  X(TEXT, bfname, bfname) \
  X(TEXT, bpost, bpost) \
  X(TEXT, bdoc, bdoc) \
  X(TEXT, bstatc, bstat_c) \
  X(TEXT, bstatn, bstat_n) \
  X(TEXT, dstatc, dstat_c) \
  X(TEXT, dstatn, dstat_n) \
  X(TEXT, bladdr, bladdr) \
  X(TEXT, baddrs, baddrs) \
  X(SMALL, agrtype, agrtype) \
  X(SMALL, settyp, settyp) \
  X(SMALL, regpar, regpar) \
  X(SMALL, bracct, bracct) \
  X(SMALL, gsettyp, gsettyp) \
  X(SMALL, deldat_t, deldat_t) \
  X(SMALL, paydat_t, paydat_t) \
  X(NUMBER, ttrans, ttrans) \
  X(DEC, unitsn, unitsn) \
  X(DEC, unitpr, unitpr) \
  X(DEC, dealpr, dealpr) \
  X(DEC, bondpr, bondpr) \
  X(DEC, accint, accint) \
  X(DEC, gnds, gnds) \
  X(DEC, gndss, gndss) \
  X(DATE, deldat_d, deldat_d) \
  X(DATE, paydat_d, paydat_d) \
  X(PAYFRO, payfro, payfro) \
  X(DELFRO, delfro, delfro)

// The seller's side, in an offer and in an amendment.
#define TAV_MAP_SELLER_SIDE(X) \
  X(TEXT, sclicd, sclicd) \
  X(TEXT, sclist, sclist) \
  X(TEXT, sclagr, sclagr) \
  X(TEXT, saccow_c, saccow_c) \
  X(TEXT, saccow_n, saccow_n) \
  X(TEXT, sbankn_c, sbankn_c) \
  X(TEXT, sbankn_n, sbankn_n) \
  X(TEXT, saccnb, saccnb) \
  X(TEXT, sbinfo, sbinfo) \
  X(TEXT, sregnm_c, sregnm_c) \
  X(TEXT, sregnm_n, sregnm_n) \
  X(TEXT, srgacc, srgacc) \
  X(TEXT, srgdoc, srgdoc) \
  X(TEXT, srgagr, srgagr) \
  X(TEXT, srefer, srefer) \
  X(TEXT, gprop, gprop) \
  X(TEXT, spoint, spoint) \
  X(TEXT, sregnn, sregnn) \
  X(TEXT, mbankacc, mbankacc) \
  X(TEXT, sfname, sfname) \
  X(TEXT, spost, spost) \
  X(TEXT, sdoc, sdoc) \
  X(TEXT, sstatc, sstat_c) \
  X(TEXT, sstatn, sstat_n) \
  X(TEXT, mbankc, mbank_c) \
  X(TEXT, mbankn, mbank_n) \
  X(TEXT, mbanks, mbanks_c) \
  X(TEXT, sladdr, sladdr) \
  X(TEXT, saddrs, saddrs) \
  X(SMALL, sracct, sracct)

// The parties' names and the buyer's surety: an agreement's data only.
#define TAV_MAP_AGREEMENT_PARTIES(X) \
  X(TEXT, issuec, issuec) \
  X(TEXT, bparnm_c, bparnm_c) \
  X(TEXT, bparnm_n, bparnm_n) \
  X(TEXT, bzulcd, bzulcd) \
  X(TEXT, szulcd, szulcd) \
  X(TEXT, bclinm_c, bclinm_c) \
  X(TEXT, bclinm_n, bclinm_n) \
  X(TEXT, bsurad, bsurad) \
  X(TEXT, bsurla, bsurla)

// The seller's names and surety, the version and the signing term: an offer only.
#define TAV_MAP_OFFER_PARTIES(X) \
  X(TEXT, sparnm_c, sparnm_c) \
  X(TEXT, sparnm_n, sparnm_n) \
  X(TEXT, sclinm_c, sclinm_c) \
  X(TEXT, sclinm_n, sclinm_n) \
  X(TEXT, ssurad, ssurad) \
  X(TEXT, ssurla, ssurla) \
  X(NUMBER, vernum, vernum) \
  X(DATE, sgnter, sgnter)

// Agreement data: Mt598AgreementData <-> CAgreementStruct, both ways.
#define TAV_MAP_AGREEMENT_DATA(X) \
  TAV_MAP_TERMS_AND_BUYER(X) \
  TAV_MAP_AGREEMENT_PARTIES(X)

// The seller's side of an offer: Mt598Offer <-> CAgreementStruct, both ways.
#define TAV_MAP_OFFER(X) \
  TAV_MAP_SELLER_SIDE(X) \
  TAV_MAP_OFFER_PARTIES(X)

// The agreement as the centre holds it: Mt598AgreementState -> CAgreementStruct:
// the agreement's data, the offer's fields and the centre's own.
#define TAV_MAP_AGREEMENT_STATE(X) \
  TAV_MAP_AGREEMENT_DATA(X) \
  TAV_MAP_OFFER(X) \
  X(TEXT, ccstate, cc_state) \
  X(TEXT, ccstatus, cc_status) \
  X(NUMBER, tradenum, tradenum) \
  X(DEC, ccdealpr, cc_dealpr) \
  X(DATE, agrtime, agrtime) \
  X(DATE, canceltime, cancel_time) \
  X(DATE, ccstatustime, cc_status_time)

// Amendment: Mt598Amendment <-> CAmendmentStruct, both ways.
#define TAV_MAP_AMENDMENT(X) \
  TAV_MAP_TERMS_AND_BUYER(X) \
  TAV_MAP_SELLER_SIDE(X) \
  X(TEXT, amdnum, amdnum) \
  X(SMALL, amdtag, amdtag)
// clang-format on
