// The signed documents the network module keeps: the Offer row of a
// received offer with the signature bytes it came with, the stored
// document sent again, and the agreement-list row that names an
// agreement's parties. Members of XTAVNet and CAgr; the command thread,
// and the caller's thread for a stored document sent again.
#include <cstring>

#include "common/errors/exceptions.h"
#include "common/errors/retry.h"
#include "common/text/cp1251.h"
#include "common/time/date_time.h"
#include "database/connection/database.h"
#include "database/record/record.h"
#include "net/module/xtav_net.h"
#include "net/net_fields.h"
#include "objects/base/rec_object.h"
#include "objects/messages/msg.h"
#include "objects/messages/offer.h"

using namespace tav::literals;

namespace {

using netfields::Text;
using netfields::TextOf;

}  // namespace

// ------------------------------------------------------------------ Offer rows

ResultCode XTAVNet::ReplaceOfferRow(uint8_t objType, const std::string& number, const std::string& msgId,
                                    const std::vector<char>& signature, std::string& failure) {
  const uint32_t generation = DatabaseGeneration();
  ResultCode rc = S_OK;
  try {
    ThrowIfFailed(database_->BeginTrans());
    try {
      tav::COffer old(database_);
      // The document's first offer has no row to replace.
      if (old.ExistsByObject(objType, number) && old.LoadByObject(objType, number))
        old.DeleteByObject(objType, number);
      tav::COffer offer(database_);
      offer.AllocBody(static_cast<uint32_t>(signature.size()));
      tavdata::COfferStruct* o = offer.GetRecord();
      Text(o->msg_id, msgId, 16);
      o->date = eutil::CSystemTime::Now().Get();
      o->obj_type = objType;
      Text(o->obj_num, number, 20);
      o->state = 0;
      if (!signature.empty()) std::memcpy(o->body, signature.data(), signature.size());
      offer.Insert();
    } catch (...) {
      (void)database_->Rollback();
      throw;
    }
    ThrowIfFailed(database_->CommitTrans());
  } catch (const CTavException& e) {
    // The database away goes on up, so the mail waits for it rather than
    // failing.
    if (e.GetCode() == E_DB_NO_CONNECTION) throw;
    failure = e.what();
    rc = E_NET_ERROR;
  } catch (const std::exception& e) {
    failure = e.what();
    rc = E_NET_ERROR;
  }
  return AwayIsNoConnection(generation, rc);
}

// A statement's failure need not say that the database went away (or was
// reopened meanwhile by the application's thread): asked of the database,
// such a failure is the database away, so the mail waits for it.
ResultCode XTAVNet::AwayIsNoConnection(uint32_t generation, ResultCode rc) {
  if (rc != S_OK && DatabaseAwaySince(generation)) ThrowResult(E_DB_NO_CONNECTION);
  return rc;
}

bool XTAVNet::SaveSignedDocument(const std::string& number, uint8_t objType, const tav::MessageInfo& header) {
  if (!signatureStream_) {
    // A packet that did not come from the service is no missing one.
    ThrowIfMailReadFailed();
    LogInfo("%s", "У сообщения отсутствуют подписи"_cp.data());
    return false;
  }
  // The packet read whole before the stored one goes: a read that missed
  // the service leaves the mail, and the row, as they were.
  const uint32_t length = signatureStream_->Length();
  std::vector<char> buffer(std::min<uint32_t>(length, tav::kMailSizeLimit), '\0');
  signatureStream_->Seek(0, 0);
  buffer.resize(signatureStream_->Read(buffer.data(), static_cast<uint32_t>(buffer.size())));
  ThrowIfStreamReadFailed(*signatureStream_);
  signatureStream_.reset();
  // The stored row (of the offer a cancellation or an amendment follows)
  // goes only with the new one in: a refused row leaves it as it was, so
  // the stored document can still be sent again.
  ResultCode inserted = S_OK;
  bool mends = false;
  tav::retry::Cause cause = tav::retry::Cause::kNone;
  std::string failure;
  {
    tav::retry::CMetScope scope;
    inserted = ReplaceOfferRow(objType, number, header.GetId(), buffer, failure);
    mends = tav::retry::Met();
    cause = tav::retry::MetCause();
  }
  if (inserted != S_OK) {
    const std::string n = header.GetObjectNumber();
    // The failure by the kind of document the row was for.
    static constexpr const char* kFailures[] = {
        nullptr,
        "не удалось сохранить оферту, agrnum=[%s]"_cp.data(),
        "не удалось сохранить заявку, ordnum=[%s]"_cp.data(),
        "не удалось сохранить допсоглашение, amdnum=[%s]"_cp.data(),
        "не удалось сохранить документ СФ, docnum=[%s]"_cp.data(),
    };
    if (objType >= 1 && objType < std::size(kFailures)) {
      LogInfo(kFailures[objType], n.c_str());
    } else {
      LogInfo("%s", "");
    }
    // The database did not store the row for a cause that passes (a full
    // disk, a lock not granted): no fault of the document. The mail is
    // processed again later, neither dropped nor refused.
    if (mends)
      throw ReceivedMailHeld{false, std::string(tav::retry::CauseText(cause)) + ": " + failure,
                             cause == tav::retry::Cause::kReadOnly};
    // Any other failure (a row the keys refuse) is the same at every try:
    // the document is refused, and the mails behind it go on.
    return false;
  }
  return true;
}

// ------------------------------------------------------------------ stored offers

ResultCode XTAVNet::LoadStoredOffer(uint32_t objType, const std::string& number, std::vector<char>& text,
                                    std::vector<char>& signature) {
  text.clear();
  signature.clear();
  try {
    tav::COffer offer(database_);
    if (!offer.LoadByObject(static_cast<uint8_t>(objType), number)) return E_NET_ERROR;
    const std::string sig = offer.GetBody();
    tav::CMsg row(database_);
    if (!row.LoadByMsgId(TextOf(offer.GetRecord()->msg_id))) return E_NET_ERROR;
    const std::string body = row.GetText();
    text.assign(body.begin(), body.end());
    signature.assign(sig.begin(), sig.end());
    return S_OK;
  } catch (const CTavException& e) {
    text.clear();
    signature.clear();
    // The database away is no fault of the document: the send waits for it.
    return e.GetCode() == E_DB_NO_CONNECTION || DatabaseAway() ? E_DB_NO_CONNECTION : E_NET_ERROR;
  } catch (...) {
    text.clear();
    signature.clear();
    return E_NET_ERROR;
  }
}

CAgr::CAgr(tav::db::IDatabase* database) : database_(database), row_(std::make_unique<tavdata::CAgrListRecStruct>()) {}

CAgr::~CAgr() = default;

bool CAgr::Load(const std::string& number) {
  row_ = std::make_unique<tavdata::CAgrListRecStruct>();
  tav::db::IRecord* r = database_ ? database_->CreateRecord("AgrListRec") : nullptr;
  if (!r) ThrowResult(E_OUTOFMEMORY);
  struct Releaser {
    tav::db::IRecord* r;
    ~Releaser() { r->Release(); }
  } releaser{r};
  auto* data = new CData<tavdata::CAgrListRecStruct>();
  struct DataReleaser {
    IData* d;
    ~DataReleaser() { d->Release(); }
  } dataReleaser{data};
  ThrowIfFailed(data->Allocate(sizeof(tavdata::CAgrListRecStruct)));
  r->SetWhere(("agrnum = " + tav::SqlText(number)).c_str());
  ThrowIfFailed(r->SetData(data));
  ThrowIfFailed(r->Read());
  const ResultCode rc = r->GetData(data);
  if (rc == S_DB_NO_DATA) {
    row_.reset();
    return false;
  }
  ThrowIfFailed(rc);
  *row_ = *static_cast<const tavdata::CAgrListRecStruct*>(data->GetData());
  return true;
}

std::string CAgr::GetBuyerCode() const {
  if (!row_) ThrowResult(E_FAIL);
  return TextOf(row_->bzulcd);
}

std::string CAgr::GetSellerCode() const {
  if (!row_) ThrowResult(E_FAIL);
  return TextOf(row_->szulcd);
}
