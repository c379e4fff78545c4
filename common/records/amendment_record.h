// The amendment record: one amendment to an agreement as 11338 bytes and
// 104 fields. Apart from its head (amdnum, agrnum, agrtype, amdtag,
// initiator, status) and the reason text, every field has the name, kind and
// width of the agreement field of that name. Stored over six tables
// (kAmendmentTables); reason is stored nowhere.
#pragma once

#include "common/records/record_fields.h"
#include "common/records/record_tables.h"

namespace tavdata {

// One amendment to an agreement.
// clang-format off
#define TAV_FIELDS_CAmendmentStruct(F) \
  F(0,     amdnum,         TEXT,   21) \
  F(21,    agrnum,         TEXT,   17) \
  F(38,    agrtype,        U8,     1) \
  F(39,    amdtag,         U8,     1) \
  F(40,    initiator,      CHAR,   1) \
  F(41,    status,         STATUS, 4) \
  F(45,    unitsn,         DBL,    8) \
  F(53,    unitpr,         DBL,    8) \
  F(61,    dealpr,         DBL,    8) \
  F(69,    trdcur,         TEXT,   4) \
  F(73,    paycur,         TEXT,   4) \
  F(77,    paydat_d,       TIME,   16) \
  F(93,    paydat_t,       U8,     1) \
  F(94,    payfro,         CHAR,   1) \
  F(95,    deldat_d,       TIME,   16) \
  F(111,   deldat_t,       U8,     1) \
  F(112,   delfro,         CHAR,   1) \
  F(113,   modify_time,    TIME,   16) \
  F(129,   incoming,       U8,     1) \
  F(130,   regist_c,       TEXT,   8) \
  F(138,   bclicd,         TEXT,   8) \
  F(146,   sclicd,         TEXT,   8) \
  F(154,   request,        U8,     1) \
  F(155,   settyp,         U8,     1) \
  F(156,   regist_n,       TEXT,   255) \
  F(411,   regpar,         U8,     1) \
  F(412,   anotes,         TEXT,   255) \
  F(667,   bondpr,         DBL,    8) \
  F(675,   accint,         DBL,    8) \
  F(683,   baccow_c,       TEXT,   8) \
  F(691,   bbankn_c,       TEXT,   8) \
  F(699,   baccnb,         TEXT,   81) \
  F(780,   bregnm_c,       TEXT,   8) \
  F(788,   bracct,         U8,     1) \
  F(789,   brgacc,         TEXT,   81) \
  F(870,   brefer,         TEXT,   81) \
  F(951,   saccow_c,       TEXT,   8) \
  F(959,   sbankn_c,       TEXT,   8) \
  F(967,   saccnb,         TEXT,   81) \
  F(1048,  sregnm_c,       TEXT,   8) \
  F(1056,  sracct,         U8,     1) \
  F(1057,  srgacc,         TEXT,   81) \
  F(1138,  srefer,         TEXT,   81) \
  F(1219,  msg_id,         TEXT,   33) \
  F(1252,  create_time,    TIME,   16) \
  F(1268,  seller_sch_id,  I32,    4) \
  F(1272,  seller_bacc_id, I32,    4) \
  F(1276,  seller_dacc_id, I32,    4) \
  F(1280,  buyer_sch_id,   I32,    4) \
  F(1284,  buyer_bacc_id,  I32,    4) \
  F(1288,  buyer_dacc_id,  I32,    4) \
  F(1292,  offer_sign,     TEXT,   97) \
  F(1389,  accept_sign,    TEXT,   97) \
  F(1486,  bladdr,         TEXT,   241) \
  F(1727,  baddrs,         TEXT,   241) \
  F(1968,  sladdr,         TEXT,   241) \
  F(2209,  saddrs,         TEXT,   241) \
  F(2450,  bclagr,         TEXT,   255) \
  F(2705,  bbinfo,         TEXT,   255) \
  F(2960,  baccow_n,       TEXT,   255) \
  F(3215,  bbankn_n,       TEXT,   255) \
  F(3470,  bregnm_n,       TEXT,   255) \
  F(3725,  bclist,         TEXT,   4) \
  F(3729,  sclagr,         TEXT,   255) \
  F(3984,  sbinfo,         TEXT,   255) \
  F(4239,  saccow_n,       TEXT,   255) \
  F(4494,  sbankn_n,       TEXT,   255) \
  F(4749,  sregnm_n,       TEXT,   255) \
  F(5004,  sclist,         TEXT,   4) \
  F(5008,  brgdoc,         TEXT,   255) \
  F(5263,  brgagr,         TEXT,   255) \
  F(5518,  srgdoc,         TEXT,   255) \
  F(5773,  srgagr,         TEXT,   255) \
  F(6028,  reason,         TEXT,   255) \
  F(6283,  gadd,           TEXT,   1025) \
  F(7308,  gmeasure,       TEXT,   33) \
  F(7341,  gnds,           DBL,    8) \
  F(7349,  gndss,          DBL,    8) \
  F(7357,  gsettyp,        U8,     1) \
  F(7358,  gprop,          TEXT,   255) \
  F(7613,  dpers,          TEXT,   255) \
  F(7868,  daddr,          TEXT,   255) \
  F(8123,  ttrans,         I32,    4) \
  F(8127,  dpoint,         TEXT,   255) \
  F(8382,  spoint,         TEXT,   255) \
  F(8637,  dstat_c,        TEXT,   7) \
  F(8644,  dstat_n,        TEXT,   255) \
  F(8899,  sstat_c,        TEXT,   7) \
  F(8906,  sstat_n,        TEXT,   255) \
  F(9161,  bstat_c,        TEXT,   7) \
  F(9168,  bstat_n,        TEXT,   255) \
  F(9423,  bregnn,         TEXT,   13) \
  F(9436,  sregnn,         TEXT,   13) \
  F(9449,  mbank_c,        TEXT,   8) \
  F(9457,  mbank_n,        TEXT,   255) \
  F(9712,  mbanks_c,       TEXT,   11) \
  F(9723,  mbankacc,       TEXT,   81) \
  F(9804,  dpayc,          TEXT,   4) \
  F(9808,  bfname,         TEXT,   255) \
  F(10063, bpost,          TEXT,   255) \
  F(10318, bdoc,           TEXT,   255) \
  F(10573, sfname,         TEXT,   255) \
  F(10828, spost,          TEXT,   255) \
  F(11083, sdoc,           TEXT,   255)
TAV_DEFINE_RECORD(CAmendmentStruct, 11338, TAV_FIELDS_CAmendmentStruct)
// clang-format on

// Storage of the amendment: each table holds amdnum and its range of fields;
// reason (between AmdOption and AmdGoods) belongs to no table.
inline constexpr StoredTable kAmendmentTableList[] = {
    {"AmdAgr", "AmdAgrHistory", offsetof(CAmendmentStruct, amdnum), offsetof(CAmendmentStruct, bladdr)},
    {"AmdAddress", "AmdAddressHistory", offsetof(CAmendmentStruct, bladdr), offsetof(CAmendmentStruct, bclagr)},
    {"AmdBuyer", "AmdBuyerHistory", offsetof(CAmendmentStruct, bclagr), offsetof(CAmendmentStruct, sclagr)},
    {"AmdSeller", "AmdSellerHistory", offsetof(CAmendmentStruct, sclagr), offsetof(CAmendmentStruct, brgdoc)},
    {"AmdOption", "AmdOptionHistory", offsetof(CAmendmentStruct, brgdoc), offsetof(CAmendmentStruct, reason)},
    {"AmdGoods", "AmdGoodsHistory", offsetof(CAmendmentStruct, gadd), sizeof(CAmendmentStruct)},
};
inline constexpr std::string_view kAmendmentRequired[] = {"agrnum",    "agrtype", "amdtag",
                                                          "initiator", "status",  "modify_time"};

inline constexpr CompoundLayout kAmendmentTables{&RecordTraits<CAmendmentStruct>::kInfo,
                                                 "amdnum",
                                                 "Amendment",
                                                 "AmendmentHistory",
                                                 kAmendmentTableList,
                                                 kAmendmentRequired,
                                                 kAmendmentRequired};

}  // namespace tavdata
