// The agreement record: one whole agreement as 13816 bytes and 138 fields,
// the wire format of every request and reply that carries an agreement, and
// its agreement-list row, which is the record's first 288 bytes. The
// agreement is stored over six tables (kAgreementTables); the logical table
// Agreement lists all its fields.
#pragma once

#include "common/records/record_fields.h"
#include "common/records/record_tables.h"

namespace tavdata {

// One row of the agreement list: bytes 0 to 287 of the agreement record,
// field for field.
// clang-format off
#define TAV_FIELDS_CAgrListRecStruct(F) \
  F(0,   agrnum,       TEXT,   17) \
  F(17,  agrtype,      U8,     1) \
  F(18,  status,       STATUS, 4) \
  F(22,  vernum,       I32,    4) \
  F(26,  issuec,       TEXT,   8) \
  F(34,  unitsn,       DBL,    8) \
  F(42,  unitpr,       DBL,    8) \
  F(50,  dealpr,       DBL,    8) \
  F(58,  trdcur,       TEXT,   4) \
  F(62,  paycur,       TEXT,   4) \
  F(66,  bzulcd,       TEXT,   8) \
  F(74,  szulcd,       TEXT,   8) \
  F(82,  paydat_d,     TIME,   16) \
  F(98,  paydat_t,     U8,     1) \
  F(99,  payfro,       CHAR,   1) \
  F(100, deldat_d,     TIME,   16) \
  F(116, deldat_t,     U8,     1) \
  F(117, delfro,       CHAR,   1) \
  F(118, sgnter,       TIME,   16) \
  F(134, agrtime,      TIME,   16) \
  F(150, time,         TIME,   16) \
  F(166, modify_time,  TIME,   16) \
  F(182, incoming,     U8,     1) \
  F(183, trade_moment, TIME,   16) \
  F(199, regist_c,     TEXT,   8) \
  F(207, cc_state,     TEXT,   33) \
  F(240, icon,         I32,    4) \
  F(244, bexec,        U8,     1) \
  F(245, sexec,        U8,     1) \
  F(246, bclicd,       TEXT,   8) \
  F(254, sclicd,       TEXT,   8) \
  F(262, a_status,     STATUS, 4) \
  F(266, a_id,         TEXT,   21) \
  F(287, a_flag,       U8,     1)
TAV_DEFINE_RECORD(CAgrListRecStruct, 288, TAV_FIELDS_CAgrListRecStruct)
// clang-format on

// One whole agreement: its list-row fields, then the rest. The compound
// record spreads the fields over six tables (kAgreementTables below).
// clang-format off
#define TAV_FIELDS_CAgreementStruct(F) \
  TAV_FIELDS_CAgrListRecStruct(F) \
  F(288,   a_count,        I32,  4) \
  F(292,   request,        U8,   1) \
  F(293,   settyp,         U8,   1) \
  F(294,   regist_n,       TEXT, 255) \
  F(549,   regpar,         U8,   1) \
  F(550,   anotes,         TEXT, 255) \
  F(805,   bondpr,         DBL,  8) \
  F(813,   accint,         DBL,  8) \
  F(821,   sur_flag,       U8,   1) \
  F(822,   bparnm_c,       TEXT, 8) \
  F(830,   bclinm_c,       TEXT, 8) \
  F(838,   baccow_c,       TEXT, 8) \
  F(846,   bbankn_c,       TEXT, 8) \
  F(854,   baccnb,         TEXT, 81) \
  F(935,   bregnm_c,       TEXT, 8) \
  F(943,   bracct,         U8,   1) \
  F(944,   brgacc,         TEXT, 81) \
  F(1025,  brefer,         TEXT, 81) \
  F(1106,  sparnm_c,       TEXT, 8) \
  F(1114,  sclinm_c,       TEXT, 8) \
  F(1122,  saccow_c,       TEXT, 8) \
  F(1130,  sbankn_c,       TEXT, 8) \
  F(1138,  saccnb,         TEXT, 81) \
  F(1219,  sregnm_c,       TEXT, 8) \
  F(1227,  sracct,         U8,   1) \
  F(1228,  srgacc,         TEXT, 81) \
  F(1309,  srefer,         TEXT, 81) \
  F(1390,  tradenum,       I32,  4) \
  F(1394,  msg_id,         TEXT, 33) \
  F(1427,  create_time,    TIME, 16) \
  F(1443,  cancel_time,    TIME, 16) \
  F(1459,  seller_id,      I32,  4) \
  F(1463,  seller_sch_id,  I32,  4) \
  F(1467,  seller_bacc_id, I32,  4) \
  F(1471,  seller_dacc_id, I32,  4) \
  F(1475,  buyer_id,       I32,  4) \
  F(1479,  buyer_sch_id,   I32,  4) \
  F(1483,  buyer_bacc_id,  I32,  4) \
  F(1487,  buyer_dacc_id,  I32,  4) \
  F(1491,  offer_sign,     TEXT, 97) \
  F(1588,  accept_sign,    TEXT, 97) \
  F(1685,  bladdr,         TEXT, 241) \
  F(1926,  baddrs,         TEXT, 241) \
  F(2167,  bsurad,         TEXT, 241) \
  F(2408,  bsurla,         TEXT, 241) \
  F(2649,  sladdr,         TEXT, 241) \
  F(2890,  saddrs,         TEXT, 241) \
  F(3131,  ssurad,         TEXT, 241) \
  F(3372,  ssurla,         TEXT, 241) \
  F(3613,  bclagr,         TEXT, 255) \
  F(3868,  bbinfo,         TEXT, 255) \
  F(4123,  bparnm_n,       TEXT, 255) \
  F(4378,  bclinm_n,       TEXT, 255) \
  F(4633,  baccow_n,       TEXT, 255) \
  F(4888,  bbankn_n,       TEXT, 255) \
  F(5143,  bregnm_n,       TEXT, 255) \
  F(5398,  bclist,         TEXT, 4) \
  F(5402,  sclagr,         TEXT, 255) \
  F(5657,  sbinfo,         TEXT, 255) \
  F(5912,  sparnm_n,       TEXT, 255) \
  F(6167,  sclinm_n,       TEXT, 255) \
  F(6422,  saccow_n,       TEXT, 255) \
  F(6677,  sbankn_n,       TEXT, 255) \
  F(6932,  sregnm_n,       TEXT, 255) \
  F(7187,  sclist,         TEXT, 4) \
  F(7191,  comments,       TEXT, 255) \
  F(7446,  tr_deldat,      TIME, 16) \
  F(7462,  cc_status,      TEXT, 255) \
  F(7717,  cc_status_time, TIME, 16) \
  F(7733,  cc_dealpr,      DBL,  8) \
  F(7741,  brgdoc,         TEXT, 255) \
  F(7996,  brgagr,         TEXT, 255) \
  F(8251,  srgdoc,         TEXT, 255) \
  F(8506,  srgagr,         TEXT, 255) \
  F(8761,  gadd,           TEXT, 1025) \
  F(9786,  gmeasure,       TEXT, 33) \
  F(9819,  gnds,           DBL,  8) \
  F(9827,  gndss,          DBL,  8) \
  F(9835,  gsettyp,        U8,   1) \
  F(9836,  gprop,          TEXT, 255) \
  F(10091, dpers,          TEXT, 255) \
  F(10346, daddr,          TEXT, 255) \
  F(10601, ttrans,         I32,  4) \
  F(10605, dpoint,         TEXT, 255) \
  F(10860, spoint,         TEXT, 255) \
  F(11115, dstat_c,        TEXT, 7) \
  F(11122, dstat_n,        TEXT, 255) \
  F(11377, sstat_c,        TEXT, 7) \
  F(11384, sstat_n,        TEXT, 255) \
  F(11639, bstat_c,        TEXT, 7) \
  F(11646, bstat_n,        TEXT, 255) \
  F(11901, bregnn,         TEXT, 13) \
  F(11914, sregnn,         TEXT, 13) \
  F(11927, mbank_c,        TEXT, 8) \
  F(11935, mbank_n,        TEXT, 255) \
  F(12190, mbanks_c,       TEXT, 11) \
  F(12201, mbankacc,       TEXT, 81) \
  F(12282, dpayc,          TEXT, 4) \
  F(12286, bfname,         TEXT, 255) \
  F(12541, bpost,          TEXT, 255) \
  F(12796, bdoc,           TEXT, 255) \
  F(13051, sfname,         TEXT, 255) \
  F(13306, spost,          TEXT, 255) \
  F(13561, sdoc,           TEXT, 255)
TAV_DEFINE_RECORD(CAgreementStruct, 13816, TAV_FIELDS_CAgreementStruct)
// clang-format on

// Storage of the agreement: each table holds agrnum and the fields from its
// first to the next table's first; AgrHistory and the other archive twins
// have the same columns.
inline constexpr StoredTable kAgreementTableList[] = {
    {"Agr", "AgrHistory", offsetof(CAgreementStruct, agrnum), offsetof(CAgreementStruct, bladdr)},
    {"Address", "AddressHistory", offsetof(CAgreementStruct, bladdr), offsetof(CAgreementStruct, bclagr)},
    {"Buyer", "BuyerHistory", offsetof(CAgreementStruct, bclagr), offsetof(CAgreementStruct, sclagr)},
    {"Seller", "SellerHistory", offsetof(CAgreementStruct, sclagr), offsetof(CAgreementStruct, comments)},
    {"Option", "OptionHistory", offsetof(CAgreementStruct, comments), offsetof(CAgreementStruct, gadd)},
    {"Goods", "GoodsHistory", offsetof(CAgreementStruct, gadd), sizeof(CAgreementStruct)},
};
inline constexpr std::string_view kAgreementRequired[] = {"agrnum", "agrtype", "status", "issuec",
                                                          "unitsn", "unitpr",  "dealpr", "trdcur",
                                                          "paycur", "bzulcd",  "szulcd", "modify_time"};
inline constexpr std::string_view kAgreementHistoryRequired[] = {"agrnum", "agrtype", "status", "modify_time"};

inline constexpr CompoundLayout kAgreementTables{&RecordTraits<CAgreementStruct>::kInfo,
                                                 "agrnum",
                                                 "Agreement",
                                                 "AgreementHistory",
                                                 kAgreementTableList,
                                                 kAgreementRequired,
                                                 kAgreementHistoryRequired};

}  // namespace tavdata
