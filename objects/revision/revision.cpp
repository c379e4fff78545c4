#include "objects/revision/revision.h"

#include <cstring>

#include "common/errors/exceptions.h"
#include "database/compound/record_output.h"
#include "database/compound/revision_records.h"
#include "database/connection/statement_base.h"
#include "objects/base/tav_db.h"
#include "objects/base/trans_guard.h"
#include "objects/revision/revision_state.h"

namespace tav {
namespace {

std::string NoDescription(uint32_t) { return {}; }
CRevision::Describer g_describer = &NoDescription;

const tavdata::CRevisionStruct* FirstRow(IData* rows) {
  if (!rows || rows->GetSize() < sizeof(tavdata::CRevisionStruct)) return nullptr;
  return static_cast<const tavdata::CRevisionStruct*>(rows->GetData());
}

}  // namespace

bool CCurrentRevision::Read() {
  NewData();
  return ReadRecord("CurrentRevision", data_, "0=0", "", false);
}

void CRevision::SetDescriber(Describer describer) { g_describer = describer ? describer : &NoDescription; }

CRevision::CRevision()
    : new_rows_(new CDataVector<tavdata::CRevisionStruct>()), old_rows_(new CDataVector<tavdata::CRevisionStruct>()) {}

CRevision::~CRevision() {
  ReleaseHeld(old_rows_);
  ReleaseHeld(new_rows_);
}

void CRevision::Update() {
  IData* record = Held();
  ReleaseHeld(new_rows_);
  ReleaseHeld(old_rows_);
  new_rows_ = new CDataVector<tavdata::CRevisionStruct>();
  old_rows_ = new CDataVector<tavdata::CRevisionStruct>();
  UpdateOutputRecord("Notify", record, new_rows_, old_rows_);
  output_count_ = static_cast<int32_t>(new_rows_->GetSize() / sizeof(tavdata::CRevisionStruct));
}

// One registration, in one transaction under the log's write lock, so
// that the registrations of all processes follow one another:
// 1. the current revision and life number of the database are read;
// 2. the signal's row is written under that life number, the database
//    drawing its revision;
// 3. a drawn revision not above the one read means the sequence wrapped:
//    the next life number is drawn and the row written again under it, so
//    no change of the new life carries the old life's number;
// 4. the commit; then the change is recorded as the process's own, unless
//    the row as it was holds a change this process has not seen yet.
void CRevision::Register(int32_t signal) {
  CRevisionState& state = CRevisionState::Instance();
  const tavdata::CCurrentRevisionStruct seen = state.GetCurrent();
  if (RegisterAtOnce(signal, seen)) return;
  CTransGuard guard(GetDb());
  CRevisionLock lock;
  lock.Update();
  CCurrentRevision current;
  auto read_current = [&] {
    (void)current.Read();
    if (!current.GetData() || !current.GetData()->GetData()) ThrowResult(E_FAIL);
  };
  read_current();
  const int32_t before = current.GetRevision();

  Written written = WriteRow(signal, current.GetLifenum());
  const bool unseen = written.updated && (written.old_lifenum != seen.lifenum || written.old_revision > seen.revision);
  if (written.revision > 0 && written.revision <= before) {
    current.Update();
    read_current();
    written = WriteRow(signal, current.GetLifenum());
  }
  guard.Commit();
  state.SetLifenum(current.GetLifenum());
  if (written.revision > 0 && !unseen) state.RecordOwnChange(signal, written.revision);
}

// The usual registration in one statement: the row exists and the
// sequence is far from both its ends (see CRevisionEntryRec). Its change
// is the process's own unless the row as it was holds one not seen yet.
bool CRevision::RegisterAtOnce(int32_t signal, const tavdata::CCurrentRevisionStruct& seen) {
  CTAVDb* tav_db = GetDb();
  if (!tav_db || !tav_db->GetDatabase()) ThrowResult(E_OUTOFMEMORY);
  db::CRevisionEntryRec::Entry entry;
  {
    db::OperationLock lock(tav_db->GetDatabase());
    auto* writer = dynamic_cast<db::CRevisionEntryRec*>(tav_db->KeptRecord("RevisionEntry"));
    if (!writer) return false;
    ThrowIfFailed(writer->WriteEntry(signal, g_describer(static_cast<uint32_t>(signal)), &entry));
  }
  // Nothing written, or (which the distance from the ends rules out) a
  // revision that went round: the locked way decides.
  if (!entry.found || entry.revision <= entry.before) return false;
  CRevisionState& state = CRevisionState::Instance();
  state.SetLifenum(entry.lifenum);
  const bool unseen = entry.old_lifenum != seen.lifenum || entry.old_revision > seen.revision;
  if (!unseen) state.RecordOwnChange(signal, entry.revision);
  return true;
}

CRevision::Written CRevision::WriteRow(int32_t signal, int32_t lifenum) {
  NewData();
  tavdata::CRevisionStruct* row = GetRecord();
  row->signal = signal;
  row->lifenum = lifenum;
  CopyField(row->desc, sizeof row->desc - 1, g_describer(static_cast<uint32_t>(signal)));

  Written written;
  if (!Exists("Notify", "signal = " + std::to_string(signal))) {
    Insert();
    if (GetCount() > 0) written.revision = GetOutput()->revision;
    return written;
  }
  Update();
  const tavdata::CRevisionStruct* old_row = FirstRow(old_rows_);
  const tavdata::CRevisionStruct* new_row = FirstRow(new_rows_);
  if (GetCount() <= 0 || !old_row || !new_row) return written;
  written.updated = true;
  written.revision = new_row->revision;
  written.old_revision = old_row->revision;
  written.old_lifenum = old_row->lifenum;
  return written;
}

}  // namespace tav
