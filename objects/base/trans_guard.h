// CTransGuard: one level of a transaction on one database of the pair
// (main or archive), for the length of a scope.
//
// The constructor begins the level through CTAVDb::BeginTransaction, which
// first repairs a lost connection when no transaction is open on it; a
// refused begin is thrown as its result code (CTavException) and leaves
// nothing open. The level ends exactly once: by Commit, by Rollback, or by
// a rollback in the destructor when the scope is left with the level still
// open (an exception from the work inside it). A commit that fails has
// still closed the level (the connection rolls back what it cannot commit)
// and is thrown as its result code.
//
// The guard is a local object of the code that writes; it does not own
// the database. Main thread only, like the database objects it guards.
#pragma once

#include "common/errors/result_codes.h"

namespace tav {

class CTAVDb;

class CTransGuard {
 public:
  // Begins; null db throws E_POINTER.
  explicit CTransGuard(CTAVDb* db);
  // Rolls back when still open; never throws.
  ~CTransGuard();
  CTransGuard(const CTransGuard&) = delete;
  CTransGuard& operator=(const CTransGuard&) = delete;

  // Commits the level; a failure is thrown after the level was closed.
  void Commit();
  // Rolls the level back; the rollback's own failure is answered, not thrown.
  ResultCode Rollback();

  bool IsOpen() const { return open_; }
  CTAVDb* GetDb() const { return db_; }

 private:
  CTAVDb* db_;
  bool open_ = false;
};

}  // namespace tav
