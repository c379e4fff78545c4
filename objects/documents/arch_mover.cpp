#include "objects/documents/arch_mover.h"

#include <cstring>
#include <string>
#include <vector>

#include "common/errors/exceptions.h"
#include "database/connection/database.h"
#include "database/record/record.h"
#include "database/recordset/keys_in_both.h"
#include "objects/base/tav_db.h"
#include "objects/base/trans_guard.h"
#include "objects/documents/agreement.h"
#include "objects/documents/freedoc.h"
#include "objects/signatures/signature_attributes.h"

namespace tav {

// Both transactions of a move, begun main first, archive second. The
// target commits before the source, so that a failure between the two
// commits leaves the document in both databases rather than in neither.
// Whatever is still open at the end is rolled back, main first.
class CArchMover::Transactions {
 public:
  Transactions(CTAVDb* main, CTAVDb* archive, bool to_archive)
      : main_level_(Level(main)),
        archive_level_(Level(archive)),
        main_(main),
        archive_(archive),
        to_archive_(to_archive) {}
  ~Transactions() {
    (void)main_.Rollback();
    (void)archive_.Rollback();
  }
  Transactions(const Transactions&) = delete;
  Transactions& operator=(const Transactions&) = delete;

  CTransGuard& Target() { return to_archive_ ? archive_ : main_; }
  CTransGuard& Source() { return to_archive_ ? main_ : archive_; }
  // Whether the caller already holds a transaction on the target: then the
  // target's commit only lowers the level and the caller's end decides.
  bool TargetNested() const { return (to_archive_ ? archive_level_ : main_level_) > 0; }

  // A move that failed after its first write cannot take its writes back
  // out of a transaction the caller holds (an inner rollback only lowers
  // the level): that transaction is marked lost, so the caller's commit
  // fails and rolls everything back instead of keeping half a move.
  void AbandonCallersTransactions() {
    if (main_level_ > 0) MarkLost(main_.GetDb());
    if (archive_level_ > 0) MarkLost(archive_.GetDb());
  }

 private:
  static void MarkLost(CTAVDb* db) {
    if (db && db->GetDatabase()) db::AsDatabase(db->GetDatabase())->MarkTransactionLost(false);
  }

  static int32_t Level(CTAVDb* db) {
    return db && db->GetDatabase() ? db::AsDatabase(db->GetDatabase())->GetTransactionLevel() : 0;
  }

  int32_t main_level_;
  int32_t archive_level_;
  CTransGuard main_;
  CTransGuard archive_;
  bool to_archive_;
};

CArchMover::CArchMover(bool to_archive) : to_archive_(to_archive) {}

CArchMover::~CArchMover() = default;

CTAVDb* CArchMover::SourceDb() const { return to_archive_ ? CDbObject::GetMainDb() : CDbObject::GetArchiveDb(); }
CTAVDb* CArchMover::TargetDb() const { return to_archive_ ? CDbObject::GetArchiveDb() : CDbObject::GetMainDb(); }

CArchMover::Result CArchMover::TryMove(int32_t kind, const std::string& number) {
  CTAVDb* source = SourceDb();
  CTAVDb* target = TargetDb();
  // Without the pair there is no archive to hold the document.
  if (!source || !target) return Result::kAbsent;
  try {
    ResolveDuplicate(kind, number);
    Transactions tx(CDbObject::GetMainDb(), CDbObject::GetArchiveDb(), to_archive_);
    bool written = false;
    try {
      return MoveInside(tx, kind, number, &written) ? Result::kMoved : Result::kAbsent;
    } catch (...) {
      if (written) tx.AbandonCallersTransactions();
      throw;
    }
  } catch (...) {
    return Result::kFailed;
  }
}

// The steps of a move inside its two transactions; *written is set once
// the first write was sent.
bool CArchMover::MoveInside(Transactions& tx, int32_t kind, const std::string& number, bool* written) {
  Reached(Step::kLoad);
  UseSourceDb();
  if (!LoadDocument(number)) {
    // Nothing was changed: both levels end empty.
    tx.Target().Commit();
    tx.Source().Commit();
    return false;
  }
  UseTargetDb();
  Reached(Step::kInsert);
  *written = true;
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
  tx.Target().Commit();
  Reached(Step::kCommitSource);
  if (tx.TargetNested()) {
    // The copy in the target is not durable until the caller commits; the
    // source keeps its copy until then. Should the caller commit, the
    // document is in both databases and ResolveDuplicate keeps the main
    // database's copy; should it roll back, nothing has moved.
    ThrowIfFailed(tx.Source().Rollback());
    return true;
  }
  tx.Source().Commit();
  return true;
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
        // A key of the target's own: the source's key may be taken there.
        event_.GetRecord()->id = event_.NextId();
        event_.InsertRecord(event_.GetTableName(), row);
        if (from_live)
          event_.UseMainDb();
        else
          event_.UseArchiveDb();
        event_.GetRecord()->id = id;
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
  // Bound to the main database, as the source of a move into the archive.
  to_archive_ = true;
  bool in_main = false;
  try {
    UseSourceDb();
    in_main = DocumentStored(number);
  } catch (...) {
    to_archive_ = saved;
    throw;
  }
  to_archive_ = saved;
  if (!in_main) return false;
  CTransGuard tx(archive);
  try {
    to_archive_ = false;
    UseSourceDb();
    const bool in_archive = DocumentStored(number) && LoadDocument(number);
    if (in_archive) DeleteArchiveCopy(kind, number);
    to_archive_ = saved;
    tx.Commit();
    return in_archive;
  } catch (...) {
    to_archive_ = saved;
    throw;
  }
}

int32_t ResolveArchiveDuplicates(int32_t slice_rows) {
  CTAVDb* main = CDbObject::GetMainDb();
  CTAVDb* archive = CDbObject::GetArchiveDb();
  if (!main || !archive || main == archive) return 0;
  int32_t removed = 0;
  CAgreementArchMover agreements(true);
  for (const std::string& number :
       db::KeysInBoth(main->GetDatabase(), "Agr", archive->GetDatabase(), "AgrHistory", "agrnum", slice_rows))
    if (agreements.ResolveDuplicate(kAgreementSignatureKind, number)) ++removed;
  CFreedocArchMover freedocs(true);
  for (const std::string& number :
       db::KeysInBoth(main->GetDatabase(), "Freedoc", archive->GetDatabase(), "FreedocHistory", "docnum", slice_rows))
    if (freedocs.ResolveDuplicate(kFreedocSignatureKind, number)) ++removed;
  return removed;
}

}  // namespace tav
