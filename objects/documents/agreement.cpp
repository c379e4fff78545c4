#include "objects/documents/agreement.h"

#include <algorithm>
#include <cstring>

#include "common/errors/exceptions.h"
#include "common/sync/lock_manager.h"
#include "common/time/date_time.h"
#include "database/record/record.h"
#include "database/recordset/recordset.h"
#include "objects/base/tav_db.h"
#include "objects/documents/agreement_rules.h"
#include "objects/documents/agreement_status.h"
#include "objects/documents/amendment.h"
#include "objects/documents/amendment_status.h"
#include "objects/documents/record_copy.h"
#include "objects/journal/event.h"
#include "objects/messages/tav_message.h"
#include "objects/signatures/signature_attributes.h"

namespace tav {

namespace {

template <size_t N>
void StoreAgreementText(char (&field)[N], const std::string& text) {
  CopyField(field, N - 1, text);
}

// The extended record of LoadWithNote: the agreement, the trade memo (80
// characters and zero), the note's length and the note with its zero.
constexpr uint32_t kMemoOffset = sizeof(tavdata::CAgreementStruct);
constexpr uint32_t kMemoWidth = 81;
constexpr uint32_t kNoteLengthOffset = kMemoOffset + kMemoWidth;
constexpr uint32_t kNoteOffset = kNoteLengthOffset + 4;
static_assert(kNoteOffset == 13901);

struct RecordsetHolder {
  explicit RecordsetHolder(db::IRecordset* r) : rs(r) {}
  ~RecordsetHolder() {
    if (rs) {
      rs->Close();
      rs->Release();
    }
  }
  RecordsetHolder(const RecordsetHolder&) = delete;
  RecordsetHolder& operator=(const RecordsetHolder&) = delete;
  db::IRecordset* rs;
};

}  // namespace

// ---- CAgreement -----------------------------------------------------------

CAgreement::CAgreement(IData* payload) {
  if (!payload) throw eutil::CArgumentNullException();
  const uint32_t n = std::min<uint32_t>(payload->GetSize(), sizeof(tavdata::CAgreementStruct));
  if (n && payload->GetData()) std::memcpy(static_cast<void*>(GetRecord()), payload->GetData(), n);
}

CTAVDb* CAgreement::UseMainDb() {
  live_ = 1;
  return CDbObject::UseMainDb();
}

CTAVDb* CAgreement::UseArchiveDb() {
  live_ = 0;
  return CDbObject::UseArchiveDb();
}

std::string CAgreement::GetTableName() { return live_ ? "Agreement" : "AgreementHistory"; }

void CAgreement::AssignNewKey() { (void)NewAgrNum(); }

std::string CAgreement::GetAgrNum() const {
  if (!data_ || !data_->GetData()) ThrowResult(E_FAIL);
  return tavdata::FieldText(static_cast<const tavdata::CAgreementStruct*>(data_->GetData())->agrnum);
}
void CAgreement::SetAgrNum(const std::string& number) { StoreAgreementText(GetRecord()->agrnum, number); }
int32_t CAgreement::GetStatus() { return GetRecord()->status; }
void CAgreement::SetStatus(int32_t status) { GetRecord()->status = status; }
std::string CAgreement::GetActiveAmdNum() { return tavdata::FieldText(GetRecord()->a_id); }
void CAgreement::SetActiveAmdNum(const std::string& number) { StoreAgreementText(GetRecord()->a_id, number); }
int32_t CAgreement::GetActiveAmdStatus() { return GetRecord()->a_status; }
void CAgreement::SetActiveAmdStatus(int32_t status) { GetRecord()->a_status = status; }
uint8_t CAgreement::GetActiveAmdFlag() { return GetRecord()->a_flag; }
void CAgreement::SetActiveAmdFlag(uint8_t flag) { GetRecord()->a_flag = flag; }
std::string CAgreement::GetBuyerCode() { return tavdata::FieldText(GetRecord()->bzulcd); }
std::string CAgreement::GetSellerCode() { return tavdata::FieldText(GetRecord()->szulcd); }
uint8_t CAgreement::GetBuyerExec() { return GetRecord()->bexec; }
uint8_t CAgreement::GetSellerExec() { return GetRecord()->sexec; }

void CAgreement::StampTimes() {
  const SYSTEMTIME now = eutil::CSystemTime::Now().Get();
  GetRecord()->time = now;
  GetRecord()->modify_time = now;
}

// ---- locks ----------------------------------------------------------------

void CAgreement::Lock(const trs::ConnectionSink* holder) {
  if (!holder) throw eutil::CArgumentNullException();
  CLockManager::Instance().LockAgreement(this, holder);
}

void CAgreement::Unlock() { CLockManager::Instance().UnlockAgreement(this); }

void CAgreement::CheckLock(const trs::ConnectionSink* holder) {
  CLockManager::Instance().CheckAgreementLock(this, holder);
}

// ---- numbers, validation, status --------------------------------------------

std::string CAgreement::NewAgrNum() {
  tavdata::CAgreementStruct* a = GetRecord();
  std::string number;
  if (a->tradenum == 0) {
    const std::string code = GetParam("zul_id");
    // One statement in the database: two servers never draw the same
    // number. A number held already (a received document took it: the
    // parties' codes may share their first five letters) is passed over.
    do {
      number = OrdinaryAgreementNumber(code, std::to_string(DrawParam("max_agr_num")));
    } while (NumberTaken(number));
  } else {
    // The agreement list's columns do not include tradenum, so the rows are
    // selected from the agreements' main table, which has it.
    const std::string where = "tradenum = " + std::to_string(a->tradenum);
    char c = 0;
    {
      RecordsetHolder rows(SelectMain("Agr", where.c_str()));
      c = MaxNumberSuffix(c, rows.rs);
    }
    {
      RecordsetHolder rows(SelectArchive("AgrHistory", where.c_str()));
      c = MaxNumberSuffix(c, rows.rs);
    }
    number = TradeAgreementNumber(GetRecord()->agrtype, GetRecord()->tradenum, c);
  }
  SetAgrNum(number);
  return number;
}

bool CAgreement::Stored(const std::string& number) {
  return CRecObject::Exists(live_ ? "Agr" : "AgrHistory", "agrnum = " + SqlText(number));
}

bool CAgreement::NumberTaken(const std::string& number) {
  CAgreement main;
  if (main.Stored(number)) return true;
  CAgreement archived;
  archived.UseArchiveDb();
  return archived.Stored(number);
}

bool CAgreement::IsOwnStored(const std::string& number, const std::string& own_code, bool sender_is_seller,
                             const std::string& received_seller, const std::string& received_buyer,
                             std::string* holder) {
  for (const bool live : {true, false}) {
    CAgreement stored;
    if (!live) stored.UseArchiveDb();
    if (!stored.Stored(number) || !stored.Load(number)) continue;
    const std::string sender = sender_is_seller ? stored.GetSellerCode() : stored.GetBuyerCode();
    if (holder) *holder = sender.empty() ? own_code : sender;
    if (stored.GetSellerCode() != received_seller || stored.GetBuyerCode() != received_buyer) return true;
    return !own_code.empty() && sender == own_code;
  }
  return false;
}

char CAgreement::MaxNumberSuffix(char start, db::IRecordset* rows) {
  (void)GetRecord();
  char c = start;
  CData<tavdata::CAgreementStruct> row;
  ThrowIfFailed(row.Allocate(sizeof(tavdata::CAgreementStruct)));
  while (!rows->IsEof()) {
    ThrowIfFailed(rows->Fetch());
    if (rows->IsEof()) break;
    ThrowIfFailed(rows->GetData(&row));
    c = FoldNumberSuffix(c, tavdata::FieldText(static_cast<const tavdata::CAgreementStruct*>(row.GetData())->agrnum));
  }
  return c;
}

bool CAgreement::IsAnonymousTrade() { return IsAnonymousTradeNumber(*GetRecord()); }

void CAgreement::Validate(bool is_new) {
  const tavdata::CAgreementStruct& a = *GetRecord();
  const std::string own_code = GetParam("zul_id");
  ValidateAgreement(a, is_new, own_code, [](int32_t tr_num) -> std::optional<std::string> {
    CTrade trade;
    if (!trade.LoadByNum(tr_num)) return std::nullopt;
    return tavdata::FieldText(trade.GetRecord()->status);
  });
}

bool CAgreement::IsTransitionAllowed(int32_t status) { return IsAgreementTransitionAllowed(GetStatus(), status); }

std::string CAgreement::GetStatusName() { return AgreementStatusNameOf(GetStatus()); }

void CAgreement::BumpVersion() {
  tavdata::CAgreementStruct* a = GetRecord();
  switch (a->status) {
    case agr_status::OFFER_REJECTED:
    case agr_status::OFFER_DENIAL_RECEIVED:
      a->vernum = a->vernum >= 1 ? a->vernum + 1 : 1;
      break;
    case agr_status::CONF_RECEIVED:
    case agr_status::CONF_DENIAL_DELIVERED:
      if (a->vernum < 1) a->vernum = 1;
      break;
    default:
      break;
  }
}

// ---- loading ----------------------------------------------------------------

bool CAgreement::Load(const std::string& number) {
  NewData();
  SetAgrNum(number);
  return ReadRecord(GetTableName(), Held(), "", "", false);
}

std::string CAgreement::GetStatusNote() {
  CTavEvent event;
  if (!live_) event.UseArchiveDb();
  if (!event.FindLatest(GetAgrNum(), static_cast<uint32_t>(GetStatus()))) return {};
  return event.GetDescription();
}

bool CAgreement::LoadWithNote(const std::string& number) {
  std::string note;
  NewData();
  SetAgrNum(number);
  bool found = false;
  if (ReadRecordWithNote(GetTableName(), Held(), note, found)) {
    if (!found) return false;
  } else {
    if (!Load(number)) return false;
    note = GetStatusNote();
  }
  std::string memo;
  if (live_ && GetRecord()->tradenum != 0) {
    CTrade trade;
    if (trade.LoadByNum(GetRecord()->tradenum)) memo = tavdata::FieldText(trade.GetRecord()->memo);
  }
  // The record read once, copied into the extended one.
  const tavdata::CAgreementStruct loaded = *GetRecord();
  NewData(kNoteOffset + static_cast<uint32_t>(note.size()) + 1);
  uint8_t* bytes = static_cast<uint8_t*>(Held()->GetData());
  std::memcpy(bytes, &loaded, sizeof loaded);
  const int32_t length = static_cast<int32_t>(note.size());
  std::memcpy(bytes + kNoteLengthOffset, &length, sizeof length);
  std::memcpy(bytes + kNoteOffset, note.c_str(), note.size() + 1);
  CopyField(reinterpret_cast<char*>(bytes + kMemoOffset), kMemoWidth - 1, memo);
  return true;
}

bool CAgreement::LoadWithDraftAmendment(const std::string& number) {
  if (!Load(number)) return false;
  if (GetActiveAmdFlag() == 0) return true;
  CAmendment amendment;
  if (!live_) amendment.UseArchiveDb();
  if (amendment.Load(GetAgrNum() + "-0")) ApplyAmendment(amendment);
  return true;
}

void CAgreement::ApplyAmendment(CAmendment& amendment) {
  tavdata::CAgreementStruct* a = GetRecord();
  CopyNamedFields(a, amendment.GetRecord(),
                  {"agrtype",       "unitsn",        "unitpr",         "dealpr",         "trdcur",
                   "paycur",        "paydat_d",      "paydat_t",       "payfro",         "deldat_d",
                   "deldat_t",      "delfro",        "regist_c",       "bclicd",         "sclicd",
                   "settyp",        "regist_n",      "regpar",         "anotes",         "bondpr",
                   "accint",        "baccow_c",      "bbankn_c",       "baccnb",         "bregnm_c",
                   "bracct",        "brgacc",        "brefer",         "saccow_c",       "sbankn_c",
                   "saccnb",        "sregnm_c",      "sracct",         "srgacc",         "srefer",
                   "msg_id",        "seller_sch_id", "seller_bacc_id", "seller_dacc_id", "buyer_sch_id",
                   "buyer_bacc_id", "buyer_dacc_id", "bladdr",         "baddrs",         "sladdr",
                   "saddrs",        "bclagr",        "bbinfo",         "baccow_n",       "bbankn_n",
                   "bregnm_n",      "bclist",        "sclagr",         "sbinfo",         "saccow_n",
                   "sbankn_n",      "sregnm_n",      "sclist",         "brgdoc",         "brgagr",
                   "srgdoc",        "srgagr",        "gadd",           "gmeasure",       "gnds",
                   "gndss",         "gsettyp",       "gprop",          "dpers",          "daddr",
                   "ttrans",        "dpoint",        "spoint",         "dstat_c",        "dstat_n",
                   "sstat_c",       "sstat_n",       "bstat_c",        "bstat_n",        "bregnn",
                   "sregnn",        "mbank_c",       "mbank_n",        "mbanks_c",       "mbankacc",
                   "dpayc",         "bfname",        "bpost",          "bdoc",           "sfname",
                   "spost",         "sdoc"});
  a->modify_time = eutil::CSystemTime::Now().Get();
  a->incoming = 0;
  a->request = 0;
  a->a_status = 0;
  StoreAgreementText(a->a_id, "");
}

bool CAgreement::Exists() {
  CData<tavdata::CAgrStatusStruct> status;
  ThrowIfFailed(status.Allocate(sizeof(tavdata::CAgrStatusStruct)));
  CopyField(static_cast<tavdata::CAgrStatusStruct*>(status.GetData())->agrnum, 16, GetAgrNum());
  return ReadRecord(live_ ? "AgrStatus" : "AgrStatusHistory", &status, "", "", false);
}

// ---- writing ----------------------------------------------------------------

void CAgreement::Delete() {
  const std::string number = GetAgrNum();
  CTavEventList events;
  CTavEvent event;
  CTavMessage message;
  if (!live_) {
    events.UseArchiveDb();
    event.UseArchiveDb();
    message.UseArchiveDb();
  }
  if (events.LoadByObject(0, number)) {
    for (int32_t i = 0; i < events.GetCount(); ++i) {
      const std::string msg_id = events.GetText(i);
      if (!msg_id.empty() && message.LoadByMsgId(msg_id)) message.Delete();
      if (event.Load(events.GetRow(i)->id)) event.DeleteRecord(event.GetTableName(), event.GetData());
    }
  }
  db::IRecord* r = CreateRecord(GetTableName());
  ResultCode rc = r->SetData(Held());
  if (Succeeded(rc)) rc = r->Delete();
  r->Release();
  ThrowIfFailed(rc);
}

void CAgreement::RefreshActiveAmendment() {
  tavdata::CAgreementStruct* a = GetRecord();
  CAmendmentList amendments;
  if (!amendments.LoadOpen(GetAgrNum())) {
    StoreAgreementText(a->a_id, "");
    a->a_status = 0;
    a->a_flag = 0;
    return;
  }
  const tavdata::CAmendmentStruct* first = amendments.GetAt(0);
  StoreAgreementText(a->a_id, tavdata::FieldText(first->amdnum));
  a->a_status = first->status;
  a->a_flag = amendments.GetCount() == 1 ? 1 : 2;
}

bool CAgreement::FailActiveAmendment() {
  using namespace amd_status;
  tavdata::CAgreementStruct* a = GetRecord();
  const std::string amdnum = tavdata::FieldText(a->a_id);
  const int32_t s = a->a_status;
  if (amdnum.empty() || s == OFFER_DENIAL_RECEIVED || s == OFFER_REJECTED || s == OFFER_DENIAL_DELIVERED ||
      s == AMENDMENT_FAILED || s == AMENDMENT_REGISTERED)
    return false;
  CAmendment amendment;
  CTavEvent event;
  if (!live_) {
    amendment.UseArchiveDb();
    event.UseArchiveDb();
  }
  if (!amendment.Load(amdnum)) return false;
  amendment.SetStatus(AMENDMENT_FAILED);
  amendment.Update();
  event.Create(0, "");
  event.SetAgrNum(GetAgrNum());
  event.SetEvent(static_cast<uint32_t>(AMENDMENT_FAILED));
  event.SetUser("tav");
  event.Insert();
  a->a_status = AMENDMENT_FAILED;
  StampTimes();
  return true;
}

void CAgreement::ClearSellerDetails() {
  tavdata::CAgreementStruct* a = GetRecord();
  if (a->status != agr_status::CONF_DENIAL_RECEIVED) return;
  a->sracct = 0;
  StoreAgreementText(a->srgacc, "");
  StoreAgreementText(a->sregnm_c, "");
  StoreAgreementText(a->sregnm_n, "");
  StoreAgreementText(a->srgdoc, "");
  StoreAgreementText(a->srgagr, "");
  StoreAgreementText(a->saccow_c, "");
  StoreAgreementText(a->saccow_n, "");
  StoreAgreementText(a->sbankn_c, "");
  StoreAgreementText(a->sbankn_n, "");
  StoreAgreementText(a->saccnb, "");
  StoreAgreementText(a->sbinfo, "");
  StoreAgreementText(a->saddrs, "");
  StoreAgreementText(a->srefer, "");
  StoreAgreementText(a->sladdr, "");
  StoreAgreementText(a->ssurad, "");
  StoreAgreementText(a->ssurla, "");
}

// ---- the archive mover ------------------------------------------------------

void CAgreementArchMover::UseSourceDb() {
  if (to_archive_)
    agreement_.UseMainDb();
  else
    agreement_.UseArchiveDb();
}

void CAgreementArchMover::UseTargetDb() {
  if (to_archive_)
    agreement_.UseArchiveDb();
  else
    agreement_.UseMainDb();
}

void CAgreementArchMover::MoveDependants(const std::string& number) {
  if (to_archive_)
    amendments_.UseMainDb();
  else
    amendments_.UseArchiveDb();
  if (!amendments_.Load(("agrnum = " + SqlText(number)).c_str())) return;
  CAmendment amendment;
  for (int32_t i = 0; i < amendments_.GetCount(); ++i) {
    const std::string amdnum = amendments_.GetAmdNum(i);
    auto source = [&] {
      if (to_archive_)
        amendment.UseMainDb();
      else
        amendment.UseArchiveDb();
    };
    source();
    if (!amendment.Load(amdnum)) continue;
    if (to_archive_)
      amendment.UseArchiveDb();
    else
      amendment.UseMainDb();
    amendment.Insert();
    source();
    amendment.Delete();
    MoveSignatures(kAmendmentSignatureKind, amdnum);
  }
}

void CAgreementArchMover::DeleteArchiveCopy(int32_t kind, const std::string& number) {
  CAmendmentList amendments;
  amendments.UseArchiveDb();
  if (amendments.Load(("agrnum = " + SqlText(number)).c_str())) {
    CAmendment amendment;
    amendment.UseArchiveDb();
    for (int32_t i = 0; i < amendments.GetCount(); ++i) {
      const std::string amdnum = amendments.GetAmdNum(i);
      if (amendment.Load(amdnum)) amendment.Delete();
      DeleteSignatureAttributes(kAmendmentSignatureKind, amdnum, CDbObject::GetArchiveDb());
    }
  }
  agreement_.Delete();
  DeleteSignatureAttributes(kind, number, CDbObject::GetArchiveDb());
}

bool MoveAgreementFromArchive(const std::string& number, const trs::ConnectionSink* connection) {
  return RestoreAgreementFromArchive(number, connection) == CArchMover::Result::kMoved;
}

CArchMover::Result RestoreAgreementFromArchive(const std::string& number, const trs::ConnectionSink* /*connection*/) {
  CAgreementArchMover mover(false);
  return mover.TryMove(kAgreementSignatureKind, number);
}

}  // namespace tav
