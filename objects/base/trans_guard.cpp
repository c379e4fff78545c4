/*
 * Ties one transaction level to a scope: a successful begin marks it open, and whichever ending
 * comes first clears the mark.
 */
#include "objects/base/trans_guard.h"

#include "common/errors/exceptions.h"
#include "objects/base/tav_db.h"

namespace tav {

CTransGuard::CTransGuard(CTAVDb* db) : db_(db) {
  if (!db_) ThrowResult(E_POINTER);
  ThrowIfFailed(db_->BeginTransaction());
  open_ = true;
}

CTransGuard::~CTransGuard() {
  if (open_) (void)Rollback();
}

void CTransGuard::Commit() {
  if (!open_) ThrowResult(E_FAIL);
  // Cleared before the commit, so a throw here cannot lead to a second ending.
  open_ = false;
  ThrowIfFailed(db_->Commit());
}

ResultCode CTransGuard::Rollback() {
  if (!open_) return S_OK;
  open_ = false;
  return db_->Rollback();
}

}  // namespace tav
