// Handbook records: one row of each reference list. Every field is the
// column of the same name of the record's table, in the same order.
#pragma once

#include "common/records/record_fields.h"

namespace tavdata {

// A trade reported by the centre; table Trade, key tr_num.
// clang-format off
#define TAV_FIELDS_CTradeStruct(F) \
  F(0,   tr_num,           I32,  4) \
  F(4,   type,             TEXT, 2) \
  F(6,   status,           TEXT, 4) \
  F(10,  issue_name,       TEXT, 8) \
  F(18,  price,            DBL,  8) \
  F(26,  size,             DBL,  8) \
  F(34,  volume,           DBL,  8) \
  F(42,  trade_moment,     TIME, 16) \
  F(58,  affirm_moment,    TIME, 16) \
  F(74,  price_currency,   TEXT, 4) \
  F(78,  payment_currency, TEXT, 4) \
  F(82,  clear,            I32,  4) \
  F(86,  dcc,              TEXT, 4) \
  F(90,  delivery_date,    TIME, 16) \
  F(106, payment_date,     TIME, 16) \
  F(122, init_name,        TEXT, 8) \
  F(130, init_action,      TEXT, 2) \
  F(132, conf_name,        TEXT, 8) \
  F(140, conf_action,      TEXT, 2) \
  F(142, memo,             TEXT, 81) \
  F(223, pair,             TEXT, 8) \
  F(231, nkd1,             DBL,  8) \
  F(239, processed,        U8,   1)
TAV_DEFINE_RECORD(CTradeStruct, 240, TAV_FIELDS_CTradeStruct)
// clang-format on

// A link between a security issue and a depository; table SecurityIssue.
// clang-format off
#define TAV_FIELDS_CSecurityIssueStruct(F) \
  F(0,  id,    I32,  4) \
  F(4,  icode, TEXT, 8) \
  F(12, dcode, TEXT, 2) \
  F(14, issue, TEXT, 13) \
  F(27, descr, TEXT, 33)
TAV_DEFINE_RECORD(CSecurityIssueStruct, 60, TAV_FIELDS_CSecurityIssueStruct)
// clang-format on

// A trading participant; table Part.
// clang-format off
#define TAV_FIELDS_CParticipantStruct(F) \
  F(0,    id,            I32,  4) \
  F(4,    code,          TEXT, 8) \
  F(12,   name,          TEXT, 255) \
  F(267,  e_mail,        TEXT, 33) \
  F(300,  reg_num,       TEXT, 33) \
  F(333,  reg_dat,       TIME, 16) \
  F(349,  reg_auth,      TEXT, 128) \
  F(477,  prop_form,     TEXT, 17) \
  F(494,  fio,           TEXT, 128) \
  F(622,  position,      TEXT, 128) \
  F(750,  city,          TEXT, 31) \
  F(781,  address,       TEXT, 128) \
  F(909,  legal_address, TEXT, 128) \
  F(1037, phone,         TEXT, 33) \
  F(1070, fax,           TEXT, 33) \
  F(1103, inn,           TEXT, 13) \
  F(1116, okonh,         TEXT, 128) \
  F(1244, okpo,          TEXT, 9) \
  F(1253, modify_time,   TIME, 16) \
  F(1269, active,        U8,   1)
TAV_DEFINE_RECORD(CParticipantStruct, 1270, TAV_FIELDS_CParticipantStruct)
// clang-format on

// A security issue; table Issue. active is a set of flag bits.
// clang-format off
#define TAV_FIELDS_CIssueStruct(F) \
  F(0,   id,           I32,  4) \
  F(4,   zul_id,       TEXT, 8) \
  F(12,  type,         U8,   1) \
  F(13,  issue_type,   U8,   1) \
  F(14,  name,         TEXT, 255) \
  F(269, isin,         TEXT, 13) \
  F(282, reg_number,   TEXT, 32) \
  F(314, nominal,      DBL,  8) \
  F(322, nom_currency, TEXT, 4) \
  F(326, volume,       I32,  4) \
  F(330, properties,   TEXT, 255) \
  F(585, modify_time,  TIME, 16) \
  F(601, active,       U8,   1)
TAV_DEFINE_RECORD(CIssueStruct, 602, TAV_FIELDS_CIssueStruct)
// clang-format on

// A currency; table Currency.
// clang-format off
#define TAV_FIELDS_CCurrencyStruct(F) \
  F(0,   id,          I32,  4) \
  F(4,   code,        TEXT, 4) \
  F(8,   name,        TEXT, 128) \
  F(136, code_n,      TEXT, 6) \
  F(142, modify_time, TIME, 16) \
  F(158, active,      U8,   1)
TAV_DEFINE_RECORD(CCurrencyStruct, 159, TAV_FIELDS_CCurrencyStruct)
// clang-format on

// A country; table Country.
// clang-format off
#define TAV_FIELDS_CCountryStruct(F) \
  F(0,  id,          I32,  4) \
  F(4,  code,        TEXT, 4) \
  F(8,  name,        TEXT, 65) \
  F(73, modify_time, TIME, 16) \
  F(89, active,      U8,   1)
TAV_DEFINE_RECORD(CCountryStruct, 90, TAV_FIELDS_CCountryStruct)
// clang-format on

// A station; table Station.
// clang-format off
#define TAV_FIELDS_CStationStruct(F) \
  F(0,   id,     I32,  4) \
  F(4,   code,   TEXT, 7) \
  F(11,  name,   TEXT, 255) \
  F(266, active, U8,   1)
TAV_DEFINE_RECORD(CStationStruct, 267, TAV_FIELDS_CStationStruct)
// clang-format on

// A bank; table Bank.
// clang-format off
#define TAV_FIELDS_CBankStruct(F) \
  F(0,   id,          I32,  4) \
  F(4,   code,        TEXT, 8) \
  F(12,  name,        TEXT, 255) \
  F(267, ru_bic,      TEXT, 11) \
  F(278, swift_bic,   TEXT, 11) \
  F(289, cor_acc,     TEXT, 81) \
  F(370, modify_time, TIME, 16) \
  F(386, active,      U8,   1) \
  F(387, system,      U8,   1)
TAV_DEFINE_RECORD(CBankStruct, 388, TAV_FIELDS_CBankStruct)
// clang-format on

// A bank account of a client; table BankAcc.
// clang-format off
#define TAV_FIELDS_CBankAccountStruct(F) \
  F(0,   id,           I32,  4) \
  F(4,   client_id,    I32,  4) \
  F(8,   bank,         I32,  4) \
  F(12,  name,         TEXT, 65) \
  F(77,  bank_acc,     TEXT, 81) \
  F(158, bank_cor_acc, TEXT, 33) \
  F(191, bank_owner,   TEXT, 255) \
  F(446, bank_info,    TEXT, 255) \
  F(701, bic,          TEXT, 11) \
  F(712, inn,          TEXT, 13)
TAV_DEFINE_RECORD(CBankAccountStruct, 725, TAV_FIELDS_CBankAccountStruct)
// clang-format on

// A client of the participant; table Client.
// clang-format off
#define TAV_FIELDS_CClientStruct(F) \
  F(0,   id,            I32,  4) \
  F(4,   code,          TEXT, 8) \
  F(12,  name,          TEXT, 255) \
  F(267, prop_form,     TEXT, 21) \
  F(288, address,       TEXT, 128) \
  F(416, legal_address, TEXT, 128) \
  F(544, phone,         TEXT, 33) \
  F(577, fax,           TEXT, 33) \
  F(610, modify_time,   TIME, 16) \
  F(626, part_of,       TEXT, 2) \
  F(628, whose,         TEXT, 2) \
  F(630, active,        U8,   1) \
  F(631, def_schema,    I32,  4)
TAV_DEFINE_RECORD(CClientStruct, 635, TAV_FIELDS_CClientStruct)
// clang-format on

// An agreement of a client; table ClientAgr.
// clang-format off
#define TAV_FIELDS_CClientAgrStruct(F) \
  F(0,  id,          I32,  4) \
  F(4,  client_id,   I32,  4) \
  F(8,  client_type, I32,  4) \
  F(12, client_agr,  TEXT, 255)
TAV_DEFINE_RECORD(CClientAgrStruct, 267, TAV_FIELDS_CClientAgrStruct)
// clang-format on

// A depository; table Depo.
// clang-format off
#define TAV_FIELDS_CDepoStruct(F) \
  F(0,   id,          I32,  4) \
  F(4,   code,        TEXT, 2) \
  F(6,   name,        TEXT, 255) \
  F(261, account,     TEXT, 21) \
  F(282, modify_time, TIME, 16) \
  F(298, active,      U8,   1) \
  F(299, system,      U8,   1)
TAV_DEFINE_RECORD(CDepoStruct, 300, TAV_FIELDS_CDepoStruct)
// clang-format on

// A depository account of a client; table DepoAcc.
// clang-format off
#define TAV_FIELDS_CDepoAccountStruct(F) \
  F(0,   id,            I32,  4) \
  F(4,   client_id,     I32,  4) \
  F(8,   depo,          I32,  4) \
  F(12,  name,          TEXT, 65) \
  F(77,  depo_acc,      TEXT, 81) \
  F(158, depo_acc_type, I32,  4) \
  F(162, depo_agr_num,  TEXT, 81) \
  F(243, depo_agr_date, TIME, 16) \
  F(259, depo_agr_auth, TEXT, 255) \
  F(514, depo_owner,    TEXT, 255) \
  F(769, reg_num,       TEXT, 81) \
  F(850, reg_dat,       TIME, 16) \
  F(866, reg_auth,      TEXT, 128)
TAV_DEFINE_RECORD(CDepoAccountStruct, 994, TAV_FIELDS_CDepoAccountStruct)
// clang-format on

// A settlement schema: a client's bank account with a depository account; table Schema.
// clang-format off
#define TAV_FIELDS_CSchemaStruct(F) \
  F(0,   id,          I32,  4) \
  F(4,   name,        TEXT, 65) \
  F(69,  client_id,   I32,  4) \
  F(73,  bank_id,     I32,  4) \
  F(77,  depo_id,     I32,  4) \
  F(81,  modify_time, TIME, 16) \
  F(97,  pair,        TEXT, 8) \
  F(105, country,     TEXT, 4)
TAV_DEFINE_RECORD(CSchemaStruct, 109, TAV_FIELDS_CSchemaStruct)
// clang-format on

}  // namespace tavdata
