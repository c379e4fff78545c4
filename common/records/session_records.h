// Session and user records: the login request, the password policy, the
// user row with its certificate state, and the login reply. Their bytes are
// the wire format of the operator protocol; the user record's first sixteen
// fields are the columns of table User.
#pragma once

#include "common/records/record_fields.h"

namespace tavdata {

// Login request of an operator client: eLoginQuery, eLoginCertQuery.
// clang-format off
#define TAV_FIELDS_CLoginStruct(F) \
  F(0,   name,     TEXT, 31) \
  F(31,  password, TEXT, 65) \
  F(96,  majVer,   U32,  4) \
  F(100, minVer,   U32,  4) \
  F(104, buildNo,  U32,  4)
TAV_DEFINE_RECORD(CLoginStruct, 108, TAV_FIELDS_CLoginStruct)
// clang-format on

// The password policy sent to a client that has logged in.
// clang-format off
#define TAV_FIELDS_CPasswordPolicyStruct(F) \
  F(0,  m_minPasswordLength,           I32,  4) \
  F(4,  m_useTangledPassword,          BOOL, 1) \
  F(5,  m_checkOldPasswords,           BOOL, 1) \
  F(6,  m_passwordLifeTimeLeft,        I32,  4) \
  F(10, m_breakInactiveConnectionTime, I32,  4) \
  F(14, m_allowMultipleLogins,         BOOL, 1)
TAV_DEFINE_RECORD(CPasswordPolicyStruct, 15, TAV_FIELDS_CPasswordPolicyStruct)
// clang-format on

// One user: bytes 0 to 1011 are the columns of table User; ready, can_sign_fk,
// engine and sign come from the certificate list and are not stored.
// clang-format off
#define TAV_FIELDS_CUserStruct(F) \
  F(0,    id,                 I32,  4) \
  F(4,    name,               TEXT, 31) \
  F(35,   password,           TEXT, 45) \
  F(80,   perms,              I32,  4) \
  F(84,   snils,              TEXT, 13) \
  F(97,   e_mail,             TEXT, 255) \
  F(352,  fio,                TEXT, 128) \
  F(480,  phone,              TEXT, 33) \
  F(513,  modify_time,        TIME, 16) \
  F(529,  is_frozen,          U8,   1) \
  F(530,  old_perms,          I32,  4) \
  F(534,  passwords,          TEXT, 441) \
  F(975,  pwd_modify_time,    TIME, 16) \
  F(991,  need_to_change_pwd, BOOL, 1) \
  F(992,  last_login_time,    TIME, 16) \
  F(1008, login_errors,       I32,  4) \
  F(1012, ready,              BOOL, 1) \
  F(1013, can_sign_fk,        BOOL, 1) \
  F(1014, engine,             I32,  4) \
  F(1018, sign,               TEXT, 97)
TAV_DEFINE_RECORD(CUserStruct, 1115, TAV_FIELDS_CUserStruct)
// clang-format on

// Reply to a successful login: the user and the policy applied.
// clang-format off
#define TAV_FIELDS_CLoginReplyStruct(F) \
  F(0,    m_user,   REC, CUserStruct) \
  F(1115, m_policy, REC, CPasswordPolicyStruct)
TAV_DEFINE_RECORD(CLoginReplyStruct, 1130, TAV_FIELDS_CLoginReplyStruct)
// clang-format on

}  // namespace tavdata
