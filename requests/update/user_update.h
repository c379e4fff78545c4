// The user update request: an administrator changes a user's record
// (profile, rights, password, frozen state), or a user changes his own
// password and full name.
//
// The row is found by login name in the User table (through the user
// profile) and written under its stored key, whatever key the payload
// carries. A password that is given and differs from the stored one is
// stored in its salted form, the stored form going to the head of the
// ten-entry history; with [Password Policy] CheckOldPasswords on, a
// password of the history is refused. An empty password leaves the stored
// one and the history as they are. No password, stored form or history
// entry reaches the log or a reply; the payload's password is overwritten
// by the stored form before the record is written.
//
// The users' edit lock must not be held by another connection; a success
// releases it, whoever held it.
//
// Threads: the main thread, one request at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "objects/handbooks/handbook_records.h"
#include "requests/update/update_query.h"

class CUpdateUserQuery : public CUpdateQuery {
 public:
  // The payload must be exactly one user record, else eutil::
  // CArgumentNullException "Not initialized IData".
  CUpdateUserQuery(const CSignalSource* source, uint32_t cookie, IData* payload);
  ~CUpdateUserQuery() override;

  uint32_t GetCode() const override { return trs::eUpdateUserQuery; }
  void LogReceived() override;
  void LogSatisfied() override;
  void LogNotSatisfied() override;
  // The administrator right, or the user's own record.
  void CheckRights() override;

  void CheckLock() override;
  void ReleaseLock() override;
  void ValidateChange() override;
  void PrepareRecord() override;
  void UpdateRecord() override;

  // "Не удалось обновить информацию о пользователе %1 (%2)."
  virtual void LogUpdateFailure(const std::string& reason);
  // The user in the list of users.
  std::string LostCommitCheck() override;

 private:
  // Refused with the reason, logged first.
  [[noreturn]] void Refuse(const std::string& reason);

  std::unique_ptr<tav::CUser> user_;
  // The login named by the payload, read at construction.
  std::string name_;
  bool admin_ = false;
  bool password_changed_ = false;
  tavdata::CUserStruct stored_{};
};
