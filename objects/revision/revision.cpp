#include "objects/revision/revision.h"

#include <cstring>

#include "common/errors/exceptions.h"
#include "database/compound/record_output.h"
#include "objects/base/tav_db.h"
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

void CRevision::Register(int32_t signal) {
  CRevisionState& state = CRevisionState::Instance();
  CCurrentRevision current;
  // The revision sequence has reached its maximum: the next change starts
  // a new life. (An unloaded state, maximum 0, knows nothing yet.)
  const tavdata::CCurrentRevisionStruct cached = state.GetCurrent();
  if (cached.maximum_value != 0 && cached.revision == cached.maximum_value) current.Update();
  (void)current.Read();
  if (!current.GetData() || !current.GetData()->GetData()) ThrowResult(E_FAIL);
  state.SetLifenum(current.GetLifenum());

  NewData();
  tavdata::CRevisionStruct* row = GetRecord();
  row->signal = signal;
  row->lifenum = state.GetCurrent().lifenum;
  CopyField(row->desc, sizeof row->desc - 1, g_describer(static_cast<uint32_t>(signal)));

  const std::string where = "signal = " + std::to_string(signal);
  bool exists = Exists("Notify", where);
  if (!exists) {
    try {
      Insert();
    } catch (const CTavException&) {
      // Another server inserted the code's row in between: it is updated.
      if (!Exists("Notify", where)) throw;
      exists = true;
    }
    if (!exists) {
      if (GetCount() > 0) state.RecordOwnChange(signal, GetOutput()->revision);
      return;
    }
  }
  Update();
  const tavdata::CRevisionStruct* old_row = FirstRow(old_rows_);
  const tavdata::CRevisionStruct* new_row = FirstRow(new_rows_);
  if (GetCount() <= 0 || !old_row || !new_row) return;
  if (old_row->revision <= state.GetCurrent().revision) state.RecordOwnChange(signal, new_row->revision);
}

}  // namespace tav
