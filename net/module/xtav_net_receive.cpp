// The receiving side of the network module: the mail fetched from the
// mailer, checked and handed to the dispatch, held while the database is
// away, given back by the application, and confirmed once its processing
// committed. Members of XTAVNet; the command thread only.
#include <algorithm>
#include <cstring>
#include <string_view>

#include "common/errors/exceptions.h"
#include "common/text/cp1251.h"
#include "database/connection/database.h"
#include "net/module/xtav_net.h"
#include "net/net_fields.h"
#include "objects/messages/msg.h"
#include "objects/messages/offer.h"

using namespace tav::literals;

namespace {

using netfields::Text;
using netfields::TextOf;

// A stored text and a received body compare without their closing NULs.
std::string_view WithoutClosingNuls(std::string_view text) {
  while (!text.empty() && text.back() == '\0') text.remove_suffix(1);
  return text;
}

// The delivery states from which on the service has a received mail's
// confirmation (10000 confirmed, 11000 and up confirmed with a text).
constexpr int kConfirmedAtService = 10000;

}  // namespace

// ------------------------------------------------------------------ receive

void XTAVNet::ResetCurrentMessage() {
  currentMailId_.clear();
  currentTavMsgId_.clear();
  header_ = tav::MessageInfoImp();
  context_ = CNetMessageContext();
  signatureStream_.reset();
  currentMail_.reset();
}

std::string XTAVNet::CurrentConfirmationText() const { return currentTavMsgId_ + ":" + currentMailId_; }

// The application keeps a received message's row under the id of its
// header, written by the processing that committed as processed with its
// confirmation due (incoming 3); a stop before the confirmation leaves the
// mail unconfirmed, so it comes again. Such a message is confirmed again,
// not processed a second time. So is one applied and confirmed (1) that its
// sender posted again (AppliedAgain).
bool XTAVNet::ConfirmIfProcessed(const std::string& headerId, bool appliedToo) {
  if (headerId.empty()) return false;
  unconfirmedAtStart_.erase(headerId);
  tav::CMsg row(database_);
  if (!row.LoadByMsgId(headerId)) return false;
  const uint8_t incoming = row.GetRecord()->incoming;
  if (incoming != tav::CMsg::kAwaitingConfirmation &&
      !(appliedToo && incoming == tav::CMsg::kConfirmed && AppliedAgain(row, headerId)))
    return false;
  LogWarning("Некритичная ошибка при приеме сообщения. Сообщение уже было обработано по сведениям из БД [msg_id: %s]"_cp
                 .data(),
             currentMailId_.c_str());
  (void)queue_.QueueConfirm(headerId + ":" + currentMailId_);
  return true;
}

// The mail in hand is one applied already: the row under its header's id
// holds its text, and a document forwarded through the centre also the
// signatures its Offer row kept. The id alone does not tell: the centre's
// countersigned document carries the header and the text of the offer it
// concludes, under more signatures.
bool XTAVNet::AppliedAgain(tav::CMsg& row, const std::string& headerId) {
  if (context_.body.empty()) return false;
  const std::string text = row.GetText();
  if (WithoutClosingNuls(text) != WithoutClosingNuls(std::string_view(context_.body.data(), context_.body.size())))
    return false;
  const uint32_t type = header_.GetType(), subtype = header_.GetSubtype();
  uint32_t message = 0;
  uint8_t kind = 0;
  ObjectTypes(type, subtype, message, kind);
  if (type == 598 && subtype == 101) kind = 1;
  if (kind == 0) return true;
  tav::COffer offer(database_);
  if (!offer.LoadByObject(kind, header_.GetObjectNumber()) || TextOf(offer.GetRecord()->msg_id) != headerId ||
      !signatureStream_)
    return false;
  const uint32_t length = signatureStream_->Length();
  std::vector<char> signatures(std::min<uint32_t>(length, tav::kMailSizeLimit), '\0');
  signatureStream_->Seek(0, 0);
  signatures.resize(signatureStream_->Read(signatures.data(), static_cast<uint32_t>(signatures.size())));
  signatureStream_->Seek(0, 0);
  ThrowIfStreamReadFailed(*signatureStream_);
  const std::string kept = offer.GetBody();
  return kept.size() == signatures.size() && std::equal(kept.begin(), kept.end(), signatures.begin());
}

void XTAVNet::ThrowIfMailReadFailed() {
  const tav::MailError code = currentMail_ ? currentMail_->GetCallError() : tav::MailerOk;
  if (code == tav::MailerOk) return;
  throw tav::VelmixException(std::string("при приеме сообщения"_cp), code,
                             mailer_ ? mailer_->GetLastErrorText() : std::string());
}

void XTAVNet::ThrowIfStreamReadFailed(tav::MailStream& stream) {
  const tav::MailError code = stream.GetCallError();
  if (code == tav::MailerOk) return;
  throw tav::VelmixException(std::string("при приеме сообщения"_cp), code,
                             mailer_ ? mailer_->GetLastErrorText() : std::string());
}

void XTAVNet::OnReceiveCommand(const CommandPacketPtr&) {
  ResetCurrentMessage();
  // The mail whose processing is under way: when it fails, nothing of it
  // was kept and it is no longer seen, so the mail is processed when the
  // service hands it out again (after the command thread restored the
  // connection), not taken for one handed over already.
  std::string processing;
  try {
    // A mail held while the database was away comes first.
    const bool again = !held_.empty();
    if (again) {
      currentMailId_ = std::move(held_.front().id);
      currentMail_ = std::move(held_.front().mail);
      held_.pop_front();
    } else {
      currentMail_ = mailer_ ? mailer_->NextIncoming() : nullptr;
      const tav::MailError code = mailer_ ? mailer_->GetLastErrorCode() : tav::MailNotInited;
      if (code == tav::MailNoMoreMessages) {
        ResetCurrentMessage();
        FinishUnconfirmedAtStart();
        return;
      }
      if (code != 0 || !currentMail_) {
        throw tav::VelmixException(std::string("при приеме сообщения"_cp), code != 0 ? code : tav::MailUnknown,
                                   mailer_ ? mailer_->GetLastErrorText() : std::string());
      }
    }
    signatureStream_ = currentMail_->GetAttachmentSignature(0);
    if (!again) currentMailId_ = currentMail_->GetMessageId();
    currentTavMsgId_ = currentMail_->GetTavMsgId();
    if (!again && seenIds_.count(currentMailId_) != 0) {
      if (const auto kept = handedOver_.find(currentMailId_); kept != handedOver_.end()) {
        // Handed over in an earlier session: the mail of this one is kept
        // instead, for the application may give it back.
        kept->second = std::move(currentMail_);
      } else {
        // Handed over and no longer kept: its confirmation was given up
        // while the service was away, so a processed one is confirmed now.
        (void)ConfirmIfProcessed(currentTavMsgId_);
      }
      ResetCurrentMessage();
      return;
    }
    seenIds_.insert(currentMailId_);
    processing = currentMailId_;
    TakePlace(currentMailId_);
    const uint32_t generation = DatabaseGeneration();
    // Nothing of it was kept: it stays unconfirmed and is held, to be
    // processed first at the next receive (told once per mail).
    auto hold = [&](const char* told) {
      if (!again) LogWarning(told, currentMailId_.c_str());
      if (currentMail_) held_.push_front({currentMailId_, std::move(currentMail_)});
      ResetCurrentMessage();
    };
    try {
      ProcessCurrentMail();
    } catch (const ReceivedMailHeld&) {
      // The database is up but did not store what the mail needs: tried
      // again with every receive the poller queues until it does.
      hold("Обработка сообщения отложена [msg_id: %s]"_cp.data());
      return;
    } catch (const CTavException& e) {
      if (e.GetCode() != E_DB_NO_CONNECTION && !DatabaseAwaySince(generation)) throw;
      hold("Обработка сообщения отложена до восстановления соединения с базой данных [msg_id: %s]"_cp.data());
      return;
    }
    processing.clear();
    ReleaseGivenBack(currentMailId_);
    if (currentMail_) {
      // Handed over (or refused): kept until it is confirmed or given back.
      if (handedOver_.count(currentMailId_) == 0) handedOrder_.push_back(currentMailId_);
      handedOver_[currentMailId_] = std::move(currentMail_);
      while (handedOrder_.size() > kHandedOverLimit) {
        if (handedOver_.erase(handedOrder_.front()) != 0) ForgetPlace(handedOrder_.front());
        handedOrder_.pop_front();
      }
    }
    ResetCurrentMessage();
    // A mail was taken: the next one is asked for behind the commands
    // already queued, instead of one mail per poller period; an empty
    // mailbox waits for the poller again.
    queue_.Push(eNCReceive);
  } catch (...) {
    if (!processing.empty()) {
      seenIds_.erase(processing);
      ReleaseGivenBack(processing);
    }
    ResetCurrentMessage();
    throw;
  }
}

// A stop between the service's confirmation of a mail and the mark of its
// row leaves the row waiting for a confirmation that was made: the mail
// does not come again. A row whose mail is still at the service is
// confirmed when it comes (ConfirmIfProcessed); the others are marked once
// a collection found the mailbox empty with nothing held back.
void XTAVNet::FinishUnconfirmedAtStart() {
  for (auto it = unmarked_.begin(); it != unmarked_.end();) {
    const uint32_t generation = DatabaseGeneration();
    const bool kept = !tav::CMsg::SetConfirmed(database_, *it) && DatabaseAwaySince(generation);
    it = kept ? std::next(it) : unmarked_.erase(it);
  }
  if (unconfirmedAtStart_.empty() || !held_.empty()) return;
  for (auto it = unconfirmedAtStart_.begin(); it != unconfirmedAtStart_.end();) {
    bool waiting = false;
    try {
      tav::CMsg row(database_);
      waiting = row.IsAwaitingConfirmation(*it);
    } catch (...) {
      ++it;  // the database is away: tried again after the next empty collection
      continue;
    }
    if (!waiting) {
      it = unconfirmedAtStart_.erase(it);  // written anew since
      continue;
    }
    if (!tav::CMsg::SetConfirmed(database_, *it)) {
      ++it;  // the database is away: tried again after the next empty collection
      continue;
    }
    LogWarning(
        "Сообщение обработано до перезапуска, а почтовая служба его уже не хранит: подтверждение отмечено в БД "
        "[msg_id: %s]"_cp.data(),
        it->c_str());
    it = unconfirmedAtStart_.erase(it);
  }
}

void XTAVNet::OnAgainCommand(const CommandPacketPtr& packet) {
  const std::vector<std::string> parts = SplitTokens(packet->text);
  if (parts.size() != 2) return;
  const auto it = handedOver_.find(parts[1]);
  if (it == handedOver_.end()) {
    // Confirmed already, or no longer kept: nothing waits behind it.
    const auto held = std::find_if(held_.begin(), held_.end(), [&](const HeldMail& h) { return h.id == parts[1]; });
    if (held == held_.end()) ReleaseGivenBack(parts[1]);
    return;
  }
  // Given back by the application (the database away, a document under an
  // operator's lock): processed again with the next receive, behind the
  // mails given back before it.
  LogWarning("Обработка сообщения отложена [msg_id: %s]"_cp.data(), parts[1].c_str());
  held_.push_back({parts[1], std::move(it->second)});
  handedOver_.erase(it);
}

void XTAVNet::TakePlace(const std::string& mailId) {
  std::lock_guard<std::mutex> lock(orderMutex_);
  places_.try_emplace(mailId, nextPlace_++);
}

void XTAVNet::ReleaseGivenBack(const std::string& mailId) {
  std::lock_guard<std::mutex> lock(orderMutex_);
  if (const auto it = places_.find(mailId); it != places_.end()) givenBackPlaces_.erase(it->second);
}

void XTAVNet::ForgetPlace(const std::string& mailId) {
  std::lock_guard<std::mutex> lock(orderMutex_);
  if (const auto it = places_.find(mailId); it != places_.end()) {
    givenBackPlaces_.erase(it->second);
    places_.erase(it);
  }
}

// Marked given back before the command is queued: the application's next
// delivery, asked about at once, is then behind it.
void XTAVNet::GiveBackInOrder(const std::string& text) {
  const std::vector<std::string> parts = SplitTokens(text);
  if (parts.size() == 2) {
    std::lock_guard<std::mutex> lock(orderMutex_);
    if (const auto it = places_.find(parts[1]); it != places_.end()) givenBackPlaces_.insert(it->second);
  }
  queue_.PushAgainText(text);
}

bool XTAVNet::IsBehindGivenBack(const std::string& text) {
  const std::vector<std::string> parts = SplitTokens(text);
  if (parts.size() != 2) return false;
  std::lock_guard<std::mutex> lock(orderMutex_);
  const auto it = places_.find(parts[1]);
  return it != places_.end() && !givenBackPlaces_.empty() && *givenBackPlaces_.begin() < it->second;
}

void XTAVNet::ProcessCurrentMail() {
  {
    tav::CMsg row(database_);
    if (row.LoadByMsgId(currentTavMsgId_) && row.GetRecord()->incoming == tav::CMsg::kAwaitingConfirmation) {
      LogWarning(
          "Некритичная ошибка при приеме сообщения. Сообщение уже было обработано по сведениям из БД [msg_id: %s]"_cp
              .data(),
          currentMailId_.c_str());
      (void)queue_.QueueConfirm(CurrentConfirmationText());
      return;
    }
  }
  Text(context_.tavMsgId, currentTavMsgId_, 32);
  context_.arrivalTime = eutil::CSystemTime::Now().Get();
  context_.mailMsgId = currentMailId_;
  context_.senderEmail = currentMail_->GetSenderEmail();
  context_.body = currentMail_->ReadBody();
  const int n = currentMail_->GetAttachmentCount();
  // A body (or the signature packet taken with the mail) that did not come
  // whole from the service is not the mail's: an outage, not a bad mail.
  ThrowIfMailReadFailed();
  if (n <= 0 || context_.body.empty()) {
    const std::string reason = n > 0 ? std::string("Не удается получить тело сообщения."_cp)
                                     : std::string("Сообщение не содержит аттачментов."_cp);
    LogFatal(
        "Ошибка при приеме сообщения. [%s] [msg_id: %s].\n\tТакая ситуация свидетельствует о том, что криптосистема ЭДО сконфигурирована неверно.\n\tПользователь ЭДО использует невалидные в данный момент сертфикаты, либо сертификаты валидны, но не зарегистрированы в ЭДО для данного пользователя.\n\tНеобходимо обратиться в службу поддержки ТАВ/ЭДО для устранения проблем конфигурации."_cp
            .data(),
        reason.c_str(), currentMailId_.c_str());
    // Anyone can send such a mail: it is kept in the trash and confirmed
    // once its row is stored, like every other mail that cannot be read;
    // the server serves on.
    ReportTrash("Ошибка при приеме сообщения. %s [msg_id: %s]"_cp.data(), reason.c_str(), currentMailId_.c_str());
    return;
  }
  LogInfo("Получено сообщение [msg_id: %s]"_cp.data(), currentMailId_.c_str());
  if (skipCount_ > 0) {
    --skipCount_;
    WriteReport(context_.body);
    return;
  }
  ReadSignatureAttributes(true, currentMail_.get(), context_.signatures);
  ThrowIfMailReadFailed();
  const std::vector<char> body = context_.body;
  if (body.size() >= 5 && std::memcmp(body.data(), "<?xml", 5) == 0) {
    DispatchXml(body);
  } else {
    DispatchText(body);
  }
}

void XTAVNet::OnConfirmCommand(const CommandPacketPtr& packet) {
  const std::vector<std::string> parts = SplitTokens(packet->text);
  if (parts.size() != 2) return;
  const std::string& msgId = parts[0];
  const std::string& mailId = parts[1];
  if (seenIds_.count(mailId) == 0 && seenIds_.count(msgId) == 0) {
    // Confirmed (or refused) already: a second confirmation of the same
    // mail only marks its row.
    tav::CMsg::SetConfirmed(database_, msgId);
    return;
  }
  handedOver_.erase(mailId);
  ForgetPlace(mailId);
  // A confirmation made again (after the connection was restored, or given
  // up before) may have reached the service before its answer was lost:
  // one the service shows confirmed is not made a second time.
  const bool done = packet->attempts > 0 && mailer_ && mailer_->GetMessageStatus(mailId) >= kConfirmedAtService;
  const tav::MailError code = done ? tav::MailerOk : mailer_ ? mailer_->Confirm(mailId) : tav::MailNotInited;
  if (code != 0 && code != tav::MailServiceError) {
    throw tav::VelmixException(std::string("в момент подтверждения, что сообщение обработано"_cp), code,
                               mailer_ ? mailer_->GetLastErrorText() : std::string());
  }
  if (seenIds_.erase(mailId) == 0) seenIds_.erase(msgId);
  // The service has the confirmation: a mark that met the database away is
  // written later, for the mail does not come again.
  const uint32_t generation = DatabaseGeneration();
  if (!tav::CMsg::SetConfirmed(database_, msgId) && DatabaseAwaySince(generation)) unmarked_.insert(msgId);
}
