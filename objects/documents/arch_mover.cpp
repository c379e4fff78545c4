#include "objects/documents/arch_mover.h"

#include <cstring>

#include "common/errors/exceptions.h"
#include "database/record/record.h"
#include "objects/base/tav_db.h"
#include "objects/signatures/signature_attributes.h"

namespace tav {
namespace {

// Both transactions of a move; whatever is still open at the end is rolled back.
class MoveTransactions {
 public:
  MoveTransactions(CTAVDb* target, CTAVDb* source) : target_(target), source_(source) {
    ThrowIfFailed(target_->BeginTransaction());
    target_open_ = true;
    ThrowIfFailed(source_->BeginTransaction());
    source_open_ = true;
  }
  ~MoveTransactions() {
    if (source_open_) (void)source_->Rollback();
    if (target_open_) (void)target_->Rollback();
  }
  MoveTransactions(const MoveTransactions&) = delete;
  MoveTransactions& operator=(const MoveTransactions&) = delete;

  void CommitTarget() {
    target_open_ = false;
    ThrowIfFailed(target_->Commit());
  }
  void CommitSource() {
    source_open_ = false;
    ThrowIfFailed(source_->Commit());
  }
  // The source rolls back before the target: the reverse of their opening.
  void Abandon() {
    if (source_open_) (void)source_->Rollback();
    if (target_open_) (void)target_->Rollback();
    source_open_ = target_open_ = false;
  }

 private:
  CTAVDb* target_;
  CTAVDb* source_;
  bool target_open_ = false;
  bool source_open_ = false;
};

}  // namespace

CArchMover::CArchMover(bool to_archive) : to_archive_(to_archive) {}

CArchMover::~CArchMover() = default;

CTAVDb* CArchMover::SourceDb() const { return to_archive_ ? CDbObject::GetMainDb() : CDbObject::GetArchiveDb(); }
CTAVDb* CArchMover::TargetDb() const { return to_archive_ ? CDbObject::GetArchiveDb() : CDbObject::GetMainDb(); }

bool CArchMover::Move(int32_t kind, const std::string& number) {
  CTAVDb* source = SourceDb();
  CTAVDb* target = TargetDb();
  if (!source || !target) return false;
  try {
    ResolveDuplicate(kind, number);
    MoveTransactions tx(target, source);
    Reached(Step::kLoad);
    UseSourceDb();
    if (!LoadDocument(number)) {
      tx.CommitTarget();
      tx.CommitSource();
      return false;
    }
    UseTargetDb();
    Reached(Step::kInsert);
    InsertDocument();
    if (to_archive_)
      events_.UseMainDb();
    else
      events_.UseArchiveDb();
    if (LoadEvents(number)) MoveEvents();
    Reached(Step::kDependants);
    MoveDependants(number);
    Reached(Step::kSignatures);
    MoveSignatures(kind, number);
    UseSourceDb();
    Reached(Step::kDelete);
    DeleteDocument();
    Reached(Step::kCommitTarget);
    tx.CommitTarget();
    Reached(Step::kCommitSource);
    tx.CommitSource();
    return true;
  } catch (...) {
    return false;
  }
}

void CArchMover::MoveEvents() {
  const bool from_live = to_archive_;
  for (int32_t i = 0; i < events_.GetCount(); ++i) {
    const int32_t id = events_.GetRow(i)->id;
    const std::string msg_id = events_.GetText(i);
    Reached(Step::kEvent);
    // The row with its description, written to the target, then gone from the source.
    if (from_live)
      event_.UseMainDb();
    else
      event_.UseArchiveDb();
    if (event_.Load(id)) {
      IData* row = event_.GetData();
      row->AddRef();
      try {
        if (from_live)
          event_.UseArchiveDb();
        else
          event_.UseMainDb();
        event_.InsertRecord(event_.GetTableName(), row);
        if (from_live)
          event_.UseMainDb();
        else
          event_.UseArchiveDb();
        event_.DeleteRecord(event_.GetTableName(), row);
      } catch (...) {
        row->Release();
        throw;
      }
      row->Release();
    }
    if (msg_id.empty()) continue;
    Reached(Step::kMessage);
    // Into the archive the row keeps its id; back in the main table it is
    // matched by its msg_id and a new row takes the id the database gives.
    if (from_live)
      message_.UseMainDb();
    else
      message_.UseArchiveDb();
    if (!message_.LoadByMsgId(msg_id)) continue;
    message_.Delete();
    if (from_live)
      message_.UseArchiveDb();
    else
      message_.UseMainDb();
    message_.Merge();
  }
}

void CArchMover::MoveSignatures(int32_t kind, const std::string& number) {
  SignatureAttributeSet signatures = ReadSignatureAttributes(kind, number, SourceDb());
  ReplaceSignatureAttributes(kind, number, TargetDb(), signatures);
  DeleteSignatureAttributes(kind, number, SourceDb());
}

bool CArchMover::ResolveDuplicate(int32_t kind, const std::string& number) {
  CTAVDb* main = CDbObject::GetMainDb();
  CTAVDb* archive = CDbObject::GetArchiveDb();
  if (!main || !archive || main == archive) return false;
  const bool saved = to_archive_;
  // Bound to the archive as the source of a move out of it.
  to_archive_ = true;
  bool in_main = false;
  try {
    UseSourceDb();
    in_main = LoadDocument(number);
  } catch (...) {
    to_archive_ = saved;
    throw;
  }
  to_archive_ = saved;
  if (!in_main) return false;
  ThrowIfFailed(archive->BeginTransaction());
  try {
    to_archive_ = false;
    UseSourceDb();
    const bool in_archive = LoadDocument(number);
    if (in_archive) DeleteArchiveCopy(kind, number);
    to_archive_ = saved;
    ThrowIfFailed(archive->Commit());
    return in_archive;
  } catch (...) {
    to_archive_ = saved;
    (void)archive->Rollback();
    throw;
  }
}

}  // namespace tav
