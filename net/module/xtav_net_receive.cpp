// The receiving side of the network module: the mail fetched from the
// mailer, checked and handed to the dispatch, held for a failure that
// passes or given back by the application (and then tried again at a
// slowing pace, the mails about its documents waiting behind it, the
// others going on), and confirmed once its processing committed. Members
// of XTAVNet; the command thread, but for what the application's thread
// asks and marks (IsBehindGivenBack, GiveBackInOrder) under the lock of
// the records.
#include <algorithm>
#include <cstring>
#include <string_view>

#include "common/errors/exceptions.h"
#include "common/errors/retry.h"
#include "common/text/cp1251.h"
#include "database/connection/database.h"
#include "net/cache/message_part_cache.h"
#include "net/module/xtav_net.h"
#include "net/net_fields.h"
#include "objects/messages/msg.h"
#include "objects/messages/offer.h"
#include "platform/clock.h"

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
  {
    std::lock_guard<std::mutex> lock(receivedMutex_);
    for (auto it = received_.begin(); it != received_.end(); ++it) {
      if (it->second.state == MailState::kNew && it->second.headerId == headerId) {
        received_.erase(it);
        break;
      }
    }
  }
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

XTAVNet::ReceivedMail* XTAVNet::FindMail(const std::string& mailId) {
  return const_cast<ReceivedMail*>(static_cast<const XTAVNet*>(this)->FindMail(mailId));
}

const XTAVNet::ReceivedMail* XTAVNet::FindMail(const std::string& mailId) const {
  if (mailId.empty()) return nullptr;
  for (const auto& [place, r] : received_) {
    if (r.mailId == mailId) return &r;
  }
  return nullptr;
}

XTAVNet::ReceivedMail& XTAVNet::AddReceived(MailState state) {
  ReceivedMail& r = received_[nextPlace_++];
  r.state = state;
  return r;
}

size_t XTAVNet::OwedMails() const {
  size_t n = 0;
  for (const auto& [place, r] : received_) n += !r.mailId.empty();
  return n;
}

void XTAVNet::SetMailState(const std::string& mailId, MailState state) {
  std::lock_guard<std::mutex> lock(receivedMutex_);
  if (ReceivedMail* r = FindMail(mailId)) r->state = state;
}

void XTAVNet::DropMail(const std::string& mailId) {
  std::lock_guard<std::mutex> lock(receivedMutex_);
  for (auto it = received_.begin(); it != received_.end(); ++it) {
    if (it->second.mailId == mailId) {
      received_.erase(it);
      return;
    }
  }
}

void XTAVNet::KeepWithinBound(ReceivedMail& r) {
  if (!r.mail) return;
  size_t others = 0;
  for (const auto& [place, o] : received_)
    if (&o != &r && o.mail) others += o.mail->KeptBytes();
  if (others + r.mail->KeptBytes() > keptLimit_.load()) r.mail->Forget();
}

std::chrono::milliseconds XTAVNet::RetryPause(uint32_t failures, size_t waiting) {
  if (failures <= 1) return std::chrono::milliseconds(0);
  const std::chrono::milliseconds ceiling = waiting > kManyWaiting ? kRetryCeilingMany : kRetryCeiling;
  if (failures >= 9) return ceiling;
  return std::min<std::chrono::milliseconds>(std::chrono::seconds(int64_t{1} << (failures - 2)), ceiling);
}

size_t XTAVNet::WaitingMails() const {
  size_t n = 0;
  for (const auto& [place, r] : received_)
    n += (r.state == MailState::kHeld || r.state == MailState::kGivenBack) && r.failures > 0;
  return n;
}

bool XTAVNet::Waits(const ReceivedMail& r) {
  return r.state == MailState::kHeld || r.state == MailState::kGivenBack || r.state == MailState::kBehind ||
         r.state == MailState::kProcessing;
}

bool XTAVNet::DocumentWaits(const std::set<std::string>& documents) const {
  for (const auto& [place, r] : received_) {
    if (!r.inOrder && !Waits(r)) continue;
    for (const std::string& d : r.documents)
      if (documents.count(d) != 0) return true;
  }
  return false;
}

bool XTAVNet::BehindEarlier(uint64_t place, bool inOrderOnly) const {
  const auto at = received_.find(place);
  if (at == received_.end() || at->second.documents.empty()) return false;
  const std::vector<std::string>& documents = at->second.documents;
  for (auto it = received_.begin(); it != at; ++it) {
    const ReceivedMail& e = it->second;
    if (!e.inOrder && (inOrderOnly || !Waits(e))) continue;
    for (const std::string& d : e.documents)
      if (std::find(documents.begin(), documents.end(), d) != documents.end()) return true;
  }
  return false;
}

XTAVNet::ReceivedMail* XTAVNet::NextWaitingMail() {
  const auto now = std::chrono::steady_clock::now();
  const auto waitsForDatabase = [](const ReceivedMail& r) {
    return (r.state == MailState::kHeld || r.state == MailState::kGivenBack) &&
           (r.cause == WaitCause::kDatabase || r.cause == WaitCause::kDatabaseAway);
  };
  if (allHeld_) {
    // Only the first mail that waits for the database is tried: it tells
    // when the cause has passed.
    for (auto& [place, r] : received_) {
      if (!waitsForDatabase(r) || !r.mail) continue;
      return r.due <= now ? &r : nullptr;
    }
    allHeld_ = false;
  }
  // The documents of the earlier mails that still wait (or are given back
  // in order): a mail about one of them waits too. Of the others, the one
  // due longest goes first; a mail behind another whose turn has come goes
  // at once.
  std::set<std::string> waiting;
  ReceivedMail* best = nullptr;
  for (auto& [place, r] : received_) {
    const bool waits = r.state == MailState::kHeld || r.state == MailState::kGivenBack ||
                       r.state == MailState::kBehind;
    if (waits && r.mail && (r.state == MailState::kBehind || r.due <= now)) {
      bool blocked = false;
      for (const std::string& d : r.documents) blocked = blocked || waiting.count(d) != 0;
      if (!blocked && r.state == MailState::kBehind) return &r;
      if (!blocked && (!best || r.due < best->due)) best = &r;
    }
    if (r.inOrder || Waits(r)) waiting.insert(r.documents.begin(), r.documents.end());
  }
  return best;
}

void XTAVNet::NoteFailure(ReceivedMail& r, WaitCause cause, const std::string& text) {
  const int64_t now = platform::Clock::Get().EpochMilliseconds();
  if (r.failures == 0) r.sinceMs = now;
  ++r.failures;
  r.due = std::chrono::steady_clock::now() + RetryPause(r.failures, WaitingMails());
  r.rush = false;
  r.cause = cause;
  r.causeText = text;
  // Its cause's ten minutes are counted from the first of its mails to
  // wait; every try is counted for the line that tells them.
  CauseTold& told = causes_[text];
  if (told.sinceMs == 0) told.sinceMs = told.warnedMs = r.sinceMs;
  ++told.tries;
  ++failedTries_;
  // Only the database away or read-only is every mail's. Two mails the
  // database refused for causes that pass say nothing of a third: each
  // waits alone, and the mails after them are taken.
  if (cause == WaitCause::kDatabaseAway) allHeld_ = true;
}

void XTAVNet::NoteAnswered(const ReceivedMail& r) {
  if (r.failures == 0) return;
  allHeld_ = false;
  // A mail that waited went through: what held the others for the same
  // cause may have passed too, so they are tried now rather than at the
  // end of their pauses (once each: a cause of their own keeps their
  // count, and their pace). At most once in kRushInterval, so causes that
  // end one by one do not try them all again at each (their own pace
  // finds them within a minute).
  const auto now = std::chrono::steady_clock::now();
  if (lastRush_ != std::chrono::steady_clock::time_point{} && now - lastRush_ < kRushInterval) return;
  lastRush_ = now;
  for (auto& [place, o] : received_)
    if (&o != &r && (o.state == MailState::kHeld || o.state == MailState::kGivenBack) && o.failures > 0 &&
        o.causeText == r.causeText) {
      o.due = std::min(o.due, now);
      o.rush = true;
    }
}

void XTAVNet::NoteDocuments(const std::vector<std::string>& documents) {
  char kind[48];
  std::snprintf(kind, sizeof kind, "MT%u_%u_%u", header_.GetType(), header_.GetSubtype(), header_.GetInfoType());
  std::lock_guard<std::mutex> lock(receivedMutex_);
  for (auto& [place, r] : received_) {
    if (r.mailId != currentMailId_) continue;
    r.kind = kind;
    for (const std::string& d : documents)
      if (!d.empty() && std::find(r.documents.begin(), r.documents.end(), d) == r.documents.end())
        r.documents.push_back(d);
    if (!BehindEarlier(place)) return;
    // As many behind one of its documents as are kept: this one stays at
    // the service, so the mails about other documents are taken meanwhile.
    for (const std::string& d : r.documents) {
      size_t behind = 0;
      for (const auto& [p, o] : received_)
        if (p != place && o.state == MailState::kBehind &&
            std::find(o.documents.begin(), o.documents.end(), d) != o.documents.end())
          ++behind;
      if (behind >= kBehindPerDocument) {
        leftFor_.insert(r.documents.begin(), r.documents.end());
        throw ReceivedMailLeft{};
      }
    }
    throw ReceivedMailBehind{};
  }
}

std::string XTAVNet::HandbookOf() const {
  return "MT" + std::to_string(header_.GetType()) + "_" + std::to_string(header_.GetSubtype()) + "_" +
         std::to_string(header_.GetInfoType());
}

std::string XTAVNet::DocumentsOf(const ReceivedMail& r) {
  // The documents it is about by their kind and number, as the
  // administrator finds them.
  std::string documents = r.kind.empty() ? std::string("?") : r.kind;
  for (const std::string& d : r.documents) documents += " " + d;
  return documents;
}

bool XTAVNet::TellWaiting(const ReceivedMail& r, bool sameCause) {
  // A try that met again the cause it waited for is counted (NoteFailure).
  if (sameCause) return false;
  CauseTold& told = causes_[r.causeText];
  const int64_t now = platform::Clock::Get().EpochMilliseconds();
  if (told.toldMs != 0 && now - told.toldMs < kToldStretchMs) {
    ++told.untold;
    if (told.untoldDocuments.size() < kNamedDocuments) told.untoldDocuments.push_back(DocumentsOf(r));
    return false;
  }
  told.toldMs = now;
  return true;
}

void XTAVNet::WriteLines(CLineHold::LineList& lines) {
  for (const CLineHold::Line& line : lines) (void)line.logger->Write(line.level, line.category, line.text.c_str());
  lines.clear();
}

namespace {

// "A, B, C" of the first names, then " (и ещё N)" for those not named.
std::string Named(const std::vector<std::string>& names, size_t count) {
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : ", ") + n;
  if (count > names.size()) out += std::string(" (и ещё "_cp) + std::to_string(count - names.size()) + ")";
  return out;
}

}  // namespace

void XTAVNet::TellWaitingMails() {
  std::vector<std::string> lines;
  {
    std::lock_guard<std::mutex> lock(receivedMutex_);
    const int64_t now = platform::Clock::Get().EpochMilliseconds();
    // The waiting mails by their cause: how many, since when the longest,
    // and the documents of the first kNamedDocuments.
    struct Group {
      size_t count = 0;
      int64_t sinceMs = INT64_MAX;
      std::string mailId;
      std::string first;
      std::vector<std::string> documents;
    };
    std::map<std::string, Group> groups;
    for (const auto& [place, r] : received_) {
      // Waiting, or under a try of it (handed over again until the
      // application answers).
      const bool waiting = r.state == MailState::kHeld || r.state == MailState::kGivenBack ||
                           r.state == MailState::kProcessing || (r.retry && r.state == MailState::kHandedOver);
      if (!waiting || r.failures == 0) continue;
      Group& g = groups[r.causeText];
      ++g.count;
      if (r.sinceMs < g.sinceMs) {
        g.sinceMs = r.sinceMs;
        g.mailId = r.mailId;
        g.first = DocumentsOf(r);
      }
      if (g.documents.size() < kNamedDocuments) g.documents.push_back(DocumentsOf(r));
    }
    for (const auto& [cause, g] : groups) {
      CauseTold& told = causes_[cause];
      if (told.sinceMs == 0) told.sinceMs = told.warnedMs = g.sinceMs;
    }
    for (auto it = causes_.begin(); it != causes_.end();) {
      const std::string& cause = it->first;
      CauseTold& told = it->second;
      // The new waiting mails left out, once the stretch in which their
      // cause was told is over.
      if (told.untold > 0 && now - told.toldMs >= kToldStretchMs) {
        lines.push_back(std::string("Обработка ещё "_cp) + std::to_string(told.untold) +
                        std::string(" сообщений отложена по той же причине: "_cp) + cause +
                        std::string(", документы: "_cp) + Named(told.untoldDocuments, told.untold));
        told.untold = 0;
        told.untoldDocuments.clear();
        told.toldMs = now;
      }
      const auto g = groups.find(cause);
      if (g == groups.end()) {
        // No mail waits for it any more.
        it = told.untold == 0 ? causes_.erase(it) : std::next(it);
        continue;
      }
      if (now - told.warnedMs >= kWaitWarningMs) {
        const long long minutes = (now - g->second.sinceMs) / 60000;
        if (g->second.count == 1) {
          lines.push_back(std::string("Сообщение ожидает повторной обработки "_cp) + std::to_string(minutes) +
                          std::string(" мин., причина: "_cp) + cause + std::string(", документ: "_cp) +
                          g->second.first + " [msg_id: " + g->second.mailId + "]");
        } else {
          lines.push_back(std::string("Сообщения ожидают повторной обработки: "_cp) +
                          std::to_string(g->second.count) + std::string(", дольше всех "_cp) +
                          std::to_string(minutes) + std::string(" мин., причина: "_cp) + cause +
                          std::string(", попыток за "_cp) + std::to_string((now - told.warnedMs) / 60000) +
                          std::string(" мин.: "_cp) + std::to_string(told.tries) +
                          std::string(", документы: "_cp) + Named(g->second.documents, g->second.count));
        }
        told.warnedMs = now;
        told.tries = 0;
      }
      ++it;
    }
  }
  for (const std::string& line : lines) LogOutageWarning("%s", line.c_str());
}

void XTAVNet::OnReceiveCommand(const CommandPacketPtr&) {
  ResetCurrentMessage();
  // A try of a mail that waited counts its time, however it ends.
  bool again = false;
  struct RetryTimer {
    const bool& again;
    std::atomic<uint64_t>& total;
    const std::chrono::steady_clock::time_point began = std::chrono::steady_clock::now();
    ~RetryTimer() {
      if (again)
        total += std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - began)
                     .count();
    }
  } timer{again, retryMicroseconds_};
  // The mail whose processing is under way: when it fails, nothing of it
  // was kept and its record goes, so the mail is processed when the service
  // hands it out again (after the command thread restored the connection),
  // not taken for one handed over already.
  std::string processing;
  try {
    // A mail held, given back or waiting behind another whose turn has
    // come goes first; then a new one, unless every mail is held.
    bool wasHeld = false;
    bool waited = false;  // a try of a mail that waited for a cause
    bool held = false;
    size_t full = 0;
    uint32_t marks = 0;
    bool tellFull = false;
    {
      std::lock_guard<std::mutex> lock(receivedMutex_);
      ReceivedMail* next = lastWasRetry_ && !allHeld_ ? nullptr : NextWaitingMail();
      lastWasRetry_ = next != nullptr;
      if (next) {
        again = true;
        wasHeld = next->state == MailState::kHeld && next->failures > 0;
        waited = next->failures > 0 && (next->state == MailState::kHeld || next->state == MailState::kGivenBack);
        // A try of a mail that waited: the application, which may take its
        // delivery before this thread has noted the hand-over, holds what it
        // writes until it knows whether the try said anything new.
        next->retry = waited;
        next->quietBack = false;
        next->lines.clear();
        next->rush = false;
        next->state = MailState::kProcessing;
        currentMailId_ = next->mailId;
        currentMail_ = std::move(next->mail);
        marks = next->inOrderMarks;
        processing = currentMailId_;
      } else if (allHeld_) {
        held = true;
      } else if (const size_t owed = OwedMails(); owed >= receivedLimit_.load()) {
        full = owed;
        const int64_t now = platform::Clock::Get().EpochMilliseconds();
        tellFull = !fullTold_ || now - fullToldMs_ >= kWaitWarningMs;
        if (tellFull) fullToldMs_ = now;
        fullTold_ = true;
      } else {
        fullTold_ = false;
      }
    }
    // Nothing to try before the cause every mail shares has passed, or as
    // many mails owed as are kept: the next is taken once one of them was
    // answered.
    if (held) return;
    if (full > 0) {
      if (tellFull)
        LogOutageWarning(
            "Почтовой службе не дан ответ на %u принятых сообщений: новые сообщения не принимаются, пока не будет "
            "дан ответ хотя бы на одно из них"_cp.data(),
            static_cast<unsigned>(full));
      return;
    }
    // A write refused as read-only may have met a session opened during a
    // read-only moment, which keeps refusing after it: the mail tried
    // again gets a session of its own.
    if (again && database_) (void)tav::db::AsDatabase(database_)->ReopenReadOnlySession();
    if (!again) {
      currentMail_ = CKeptMail::Of(mailer_ ? mailer_->NextIncoming() : nullptr);
      const tav::MailError code = mailer_ ? mailer_->GetLastErrorCode() : tav::MailNotInited;
      if (code == tav::MailNoMoreMessages) {
        ResetCurrentMessage();
        handedAgain_.clear();
        FinishUnconfirmedAtStart();
        ReopenForLeftMails();
        // A waiting mail whose turn has come is not left for the poller.
        bool due = false;
        {
          std::lock_guard<std::mutex> lock(receivedMutex_);
          due = NextWaitingMail() != nullptr;
        }
        if (due) queue_.Push(eNCReceive);
        return;
      }
      if (code != 0 || !currentMail_) {
        throw tav::VelmixException(std::string("при приеме сообщения"_cp), code != 0 ? code : tav::MailUnknown,
                                   mailer_ ? mailer_->GetLastErrorText() : std::string());
      }
      // A mail the module knows is told by its id alone, before anything
      // else of it is read.
      currentMailId_ = currentMail_->GetMessageId();
      bool known = false, confirming = false, leftAgain = false;
      {
        std::lock_guard<std::mutex> lock(receivedMutex_);
        if (ReceivedMail* r = FindMail(currentMailId_)) {
          known = true;
          confirming = r->confirming;
          // Handed over (or held) before: the mail of this hand-out is
          // kept instead, for the application may give it back (with what
          // was read of the mail before: the same mail's answers).
          if (!confirming) {
            if (r->mail) {
              r->mail->Rebind(std::move(currentMail_));
            } else {
              r->mail = std::move(currentMail_);
            }
          }
        } else if (const auto l = left_.find(currentMailId_); l != left_.end()) {
          // Left at the service in this session behind a document: while
          // one of its documents still waits it is left again, unread.
          leftAgain = DocumentWaits(std::set<std::string>(l->second.begin(), l->second.end()));
          if (!leftAgain) left_.erase(l);
        }
      }
      if (known || leftAgain) {
        // Its confirmation was given up while the service was away: a
        // processed one is confirmed now.
        if (confirming) {
          currentTavMsgId_ = currentMail_->GetTavMsgId();
          (void)ConfirmIfProcessed(currentTavMsgId_);
        }
        // The next mail is asked for at once, unless the service handed
        // this one out again once more since the last new mail: it hands
        // mails out as fast as they are asked for, and the next look is
        // the poller's.
        const bool first = handedAgain_.insert(currentMailId_).second;
        ResetCurrentMessage();
        if (first) queue_.Push(eNCReceive);
        return;
      }
      handedAgain_.clear();
    }
    signatureStream_ = currentMail_->GetAttachmentSignature(0);
    currentTavMsgId_ = currentMail_->GetTavMsgId();
    if (!again) {
      std::lock_guard<std::mutex> lock(receivedMutex_);
      ReceivedMail& added = AddReceived(MailState::kProcessing);
      added.mailId = currentMailId_;
      added.headerId = currentTavMsgId_;
      // One that waited in the session before: its tries go on at the
      // pace they had.
      if (const auto pace = paces_.find(currentMailId_); pace != paces_.end()) {
        added.failures = pace->second.failures;
        added.sinceMs = pace->second.sinceMs;
        paces_.erase(pace);
      }
    }
    processing = currentMailId_;
    const uint32_t generation = DatabaseGeneration();
    // What the try writes to the log is held until its outcome is known: a
    // try that says nothing new (it met again the cause its mail waited
    // for) writes nothing.
    CLineHold hold(kTryLines);
    // Nothing of it was kept: it stays unconfirmed, in the state given, and
    // its mail is kept to be processed again (a failure told once per mail
    // and cause, the others counted).
    auto keep = [&](MailState state, WaitCause cause, const std::string& text, const char* told) {
      if (told) LogWarning(told, currentMailId_.c_str());
      bool goOn = true;
      bool tell = true;
      {
        std::lock_guard<std::mutex> lock(receivedMutex_);
        if (ReceivedMail* r = FindMail(currentMailId_)) {
          const bool sameCause = waited && r->failures > 0 && r->cause == cause && r->causeText == text;
          r->retry = false;
          r->state = state;
          r->mail = std::move(currentMail_);
          KeepWithinBound(*r);
          if (state == MailState::kHeld) {
            NoteFailure(*r, cause, text);
            tell = TellWaiting(*r, sameCause);
          }
        }
        goOn = !allHeld_;
      }
      if (!tell) hold.DropUnkept();
      hold.Release();
      processing.clear();
      ResetCurrentMessage();
      // The mails that do not depend on it are taken meanwhile.
      if (goOn) queue_.Push(eNCReceive);
    };
    try {
      ProcessCurrentMail();
    } catch (const ReceivedMailBehind&) {
      // Told when it first waits behind; found behind again (the mail it
      // waits for was tried meanwhile), it says nothing new.
      if (!again)
        LogInfo("Сообщение будет обработано после предыдущего сообщения по тому же документу [msg_id: %s]"_cp.data(),
                currentMailId_.c_str());
      keep(MailState::kBehind, WaitCause::kNone, {}, nullptr);
      return;
    } catch (const ReceivedMailLeft&) {
      // Enough wait behind its document: it stays at the service, neither
      // kept nor confirmed, and comes again in a later session (or, handed
      // out again in this one once its document no longer waits, is taken
      // then).
      if (!again)
        LogInfo("Сообщение будет обработано после предыдущего сообщения по тому же документу [msg_id: %s]"_cp.data(),
                currentMailId_.c_str());
      {
        std::lock_guard<std::mutex> lock(receivedMutex_);
        if (const ReceivedMail* r = FindMail(currentMailId_); r && left_.size() < kLeftKept)
          left_[currentMailId_] = r->documents;
      }
      DropMail(currentMailId_);
      processing.clear();
      ResetCurrentMessage();
      queue_.Push(eNCReceive);
      return;
    } catch (const ReceivedMailHeld& h) {
      // The database is up but did not store what the mail needs (or the
      // part cache had no room): tried again at a slowing pace until it
      // does.
      keep(MailState::kHeld,
           h.cache ? WaitCause::kCache : h.everyMail ? WaitCause::kDatabaseAway : WaitCause::kDatabase, h.cause,
           "Обработка сообщения отложена [msg_id: %s]"_cp.data());
      return;
    } catch (const CTavException& e) {
      if (e.GetCode() != E_DB_NO_CONNECTION && !DatabaseAwaySince(generation)) throw;
      keep(MailState::kHeld, WaitCause::kDatabaseAway,
           std::string(tav::retry::CauseText(tav::retry::Cause::kConnection)),
           "Обработка сообщения отложена до восстановления соединения с базой данных [msg_id: %s]"_cp.data());
      return;
    }
    processing.clear();
    {
      std::lock_guard<std::mutex> lock(receivedMutex_);
      for (auto it = received_.begin(); it != received_.end(); ++it) {
        ReceivedMail& r = it->second;
        if (r.mailId != currentMailId_) continue;
        if (r.state == MailState::kRefused) {
          // Refused at the service: nothing more is owed for it.
          NoteAnswered(r);
          received_.erase(it);
        } else {
          // Handed over: kept until it is confirmed or given back. One the
          // module held went through: the others are tried now.
          if (wasHeld) NoteAnswered(r);
          r.state = MailState::kHandedOver;
          if (r.inOrderMarks == marks) r.inOrder = false;
          r.mail = std::move(currentMail_);
          KeepWithinBound(r);
          // The part that completed a list of several parts (or came again
          // for one joined already): the cache forgets the list once this
          // mail is answered, for the list is then merged or refused.
          if (context_.partCount > 1)
            if (const CMessagePartCache* cache = CMessagePartCache::Existing();
                cache && cache->IsComplete(CMessagePartCache::MakeKey(context_)))
              r.list = CMessagePartCache::MakeKey(context_);
          // A try of a mail that waited: its lines wait for what the
          // application makes of it (written once it went through or was
          // given back for another cause, left out when it was given back
          // for the cause it waited for).
          if (r.retry) r.lines = hold.Take();
        }
        break;
      }
    }
    hold.Release();
    ResetCurrentMessage();
    // A mail was taken: the next one is asked for behind the commands
    // already queued, instead of one mail per poller period; an empty
    // mailbox waits for the poller again.
    queue_.Push(eNCReceive);
  } catch (...) {
    if (!processing.empty()) DropMail(processing);
    ResetCurrentMessage();
    throw;
  }
}

// The row of a mail the service has the confirmation of, marked
// confirmed; false when the database was away or would not take the
// write for a cause that passes (a read-only moment): the mark is owed,
// for the mail does not come again. A row that cannot be marked for any
// other reason (or none to mark) owes nothing.
bool XTAVNet::MarkConfirmed(const std::string& msgId) {
  const uint32_t generation = DatabaseGeneration();
  tav::retry::CMetScope scope;
  if (tav::CMsg::SetConfirmed(database_, msgId)) return true;
  return !(DatabaseAwaySince(generation) || tav::retry::Met());
}

// The mails left at the service behind a document come again once it
// waits no longer: the receiving session is opened anew (the mails in hand
// and their records stay as they are), and the service hands out every
// mail it has not been answered for; those the module knows are known by
// their ids, the others are taken as new ones.
void XTAVNet::ReopenForLeftMails() {
  {
    std::lock_guard<std::mutex> lock(receivedMutex_);
    if (leftFor_.empty() || DocumentWaits(leftFor_)) return;
  }
  leftFor_.clear();
  LogInfo("net: the mails left at the service are asked for again");
  const tav::MailError rc = mailer_ ? mailer_->ReopenServers() : tav::MailNotInited;
  if (rc != 0)
    throw tav::VelmixException(std::string("при приеме сообщения"_cp), rc,
                               mailer_ ? mailer_->GetLastErrorText() : std::string());
  NewSession();
  queue_.Push(eNCReceive);
}

void XTAVNet::NewSession() {
  left_.clear();
  handedAgain_.clear();
}

// A stop between the service's confirmation of a mail and the mark of its
// row leaves the row waiting for a confirmation that was made: the mail
// does not come again. A row whose mail is still at the service is
// confirmed when it comes (ConfirmIfProcessed); the others are marked once
// a collection found the mailbox empty with nothing held back.
void XTAVNet::FinishUnconfirmedAtStart() {
  std::vector<std::string> unmarked, atStart;
  bool waiting = false;
  {
    std::lock_guard<std::mutex> lock(receivedMutex_);
    for (const auto& [place, r] : received_) {
      if (r.state == MailState::kConfirmed) unmarked.push_back(r.headerId);
      if (r.state == MailState::kNew) atStart.push_back(r.headerId);
      if (r.state == MailState::kHeld || r.state == MailState::kGivenBack || r.state == MailState::kBehind)
        waiting = true;
    }
  }
  auto drop = [&](MailState state, const std::string& headerId) {
    std::lock_guard<std::mutex> lock(receivedMutex_);
    for (auto it = received_.begin(); it != received_.end(); ++it) {
      if (it->second.state == state && it->second.headerId == headerId) {
        received_.erase(it);
        return;
      }
    }
  };
  for (const std::string& id : unmarked)
    if (MarkConfirmed(id)) drop(MailState::kConfirmed, id);
  if (atStart.empty() || waiting) return;
  for (const std::string& id : atStart) {
    bool awaiting = false;
    try {
      tav::CMsg row(database_);
      awaiting = row.IsAwaitingConfirmation(id);
    } catch (...) {
      continue;  // the database is away: tried again after the next empty collection
    }
    if (!awaiting) {
      drop(MailState::kNew, id);  // written anew since
      continue;
    }
    if (!tav::CMsg::SetConfirmed(database_, id)) continue;  // the database is away: tried again later
    LogWarning(
        "Сообщение обработано до перезапуска, а почтовая служба его уже не хранит: подтверждение отмечено в БД "
        "[msg_id: %s]"_cp.data(),
        id.c_str());
    drop(MailState::kNew, id);
  }
}

void XTAVNet::OnAgainCommand(const CommandPacketPtr& packet) {
  const std::vector<std::string> parts = SplitTokens(packet->text);
  if (parts.size() != 2) return;
  bool behind = false;
  bool tell = true;
  bool quiet = false;
  CLineHold::LineList lines;
  {
    std::lock_guard<std::mutex> lock(receivedMutex_);
    ReceivedMail* r = FindMail(parts[1]);
    // Confirmed already: nothing waits behind it.
    if (!r) return;
    if (r->state != MailState::kHandedOver || r->confirming || !r->mail) {
      // Given back already (it comes again once), or under its
      // confirmation: nothing more to do.
      if (r->state == MailState::kHandedOver) r->inOrder = false;
      return;
    }
    // Given back by the application (the database away, a document under
    // an operator's lock, a failure that passes): processed again once its
    // pause is over, or, when it was given back only for an earlier mail
    // about its document, once that one went on; it stays the module's
    // however often it comes back.
    uint64_t place = 0;
    for (const auto& [p, m] : received_)
      if (&m == r) place = p;
    behind = r->backBehind || BehindEarlier(place);
    r->backBehind = false;
    // The lines of its try the application did not take: what it made of
    // the try decides whether they are written.
    lines = std::move(r->lines);
    r->lines.clear();
    r->retry = false;
    // (Its quiet mark stays until its next try: the application asks for
    // it after the give-back, GivenBackAsBefore.)
    const bool sameCause = r->quietBack;
    quiet = sameCause;
    if (behind) {
      r->state = MailState::kBehind;
    } else {
      r->state = MailState::kGivenBack;
      NoteFailure(*r, r->backCause, r->backText);
      tell = TellWaiting(*r, sameCause);
    }
  }
  // The module's lines of the try go with the application's: written
  // unless it was given back for the cause it waited for.
  if (!quiet) WriteLines(lines);
  if (!behind && tell) LogWarning("Обработка сообщения отложена [msg_id: %s]"_cp.data(), parts[1].c_str());
}

// Marked given back before the command is queued: the application's next
// delivery, asked about at once, is then behind it. Runs on the
// application's thread, whose notes tell what its processing met.
void XTAVNet::GiveBackInOrder(const std::string& text) {
  const std::vector<std::string> parts = SplitTokens(text);
  if (parts.size() == 2) {
    const tav::retry::Cause met = tav::retry::MetCause();
    std::lock_guard<std::mutex> lock(receivedMutex_);
    for (auto& [place, r] : received_) {
      if (r.mailId != parts[1]) continue;
      r.inOrder = true;
      ++r.inOrderMarks;
      r.backBehind = BehindEarlier(place, true);
      // A loss of the connection (or an outage the notes do not name) and a
      // read-only database are every mail's; a lock not granted is its
      // document's.
      r.backCause = met == tav::retry::Cause::kNone || met == tav::retry::Cause::kConnection ||
                            met == tav::retry::Cause::kReadOnly
                        ? WaitCause::kDatabaseAway
                    : met == tav::retry::Cause::kLock ? WaitCause::kLock
                                                      : WaitCause::kDatabase;
      r.backText = std::string(tav::retry::CauseText(met == tav::retry::Cause::kNone ? tav::retry::Cause::kConnection : met));
      // A try of a mail that waited, given back for the cause it waited
      // for: it says nothing new.
      r.quietBack = r.retry && !r.backBehind && r.failures > 0 && r.cause == r.backCause && r.causeText == r.backText;
      break;
    }
  }
  queue_.PushAgainText(text);
}

bool XTAVNet::TakeRetryLines(const std::string& text, CLineHold& hold) {
  const std::vector<std::string> parts = SplitTokens(text);
  if (parts.size() != 2) return false;
  std::lock_guard<std::mutex> lock(receivedMutex_);
  ReceivedMail* r = FindMail(parts[1]);
  if (!r || !r->retry) return false;
  // The module's lines of the try go first, when it has noted the hand-over
  // already; otherwise what the application makes of it decides them later
  // (OnAgainCommand, OnConfirmCommand).
  if (r->state == MailState::kHandedOver) {
    hold.Put(std::move(r->lines));
    r->lines.clear();
  }
  return true;
}

bool XTAVNet::GivenBackAsBefore(const std::string& text) {
  const std::vector<std::string> parts = SplitTokens(text);
  if (parts.size() != 2) return false;
  std::lock_guard<std::mutex> lock(receivedMutex_);
  const ReceivedMail* r = FindMail(parts[1]);
  return r && r->quietBack;
}

bool XTAVNet::IsBehindGivenBack(const std::string& text) {
  const std::vector<std::string> parts = SplitTokens(text);
  if (parts.size() != 2) return false;
  std::lock_guard<std::mutex> lock(receivedMutex_);
  for (const auto& [place, r] : received_)
    if (r.mailId == parts[1]) return BehindEarlier(place, true);
  return false;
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
  bool known = false;
  {
    std::lock_guard<std::mutex> lock(receivedMutex_);
    // A text whose first part names the mail counts as well.
    ReceivedMail* r = FindMail(mailId);
    if (!r) r = FindMail(msgId);
    if (r) {
      known = true;
      r->confirming = true;
      r->inOrder = false;
      r->mail.reset();
    }
  }
  if (!known) {
    // Confirmed (or refused) already: a second confirmation of the same
    // mail only marks its row.
    tav::CMsg::SetConfirmed(database_, msgId);
    return;
  }
  // A confirmation made again (after the connection was restored, or given
  // up before) may have reached the service before its answer was lost:
  // one the service shows confirmed is not made a second time.
  const bool done = packet->attempts > 0 && mailer_ && mailer_->GetMessageStatus(mailId) >= kConfirmedAtService;
  const tav::MailError code = done ? tav::MailerOk : mailer_ ? mailer_->Confirm(mailId) : tav::MailNotInited;
  if (code != 0 && code != tav::MailServiceError) {
    throw tav::VelmixException(std::string("в момент подтверждения, что сообщение обработано"_cp), code,
                               mailer_ ? mailer_->GetLastErrorText() : std::string());
  }
  // The service has the confirmation: a mark that met the database away is
  // written later, for the mail does not come again.
  const bool unmarked = !MarkConfirmed(msgId);
  std::string list;
  CLineHold::LineList lines;
  {
    std::lock_guard<std::mutex> lock(receivedMutex_);
    const std::string& confirmed = FindMail(mailId) ? mailId : msgId;
    for (auto it = received_.begin(); it != received_.end(); ++it) {
      ReceivedMail& r = it->second;
      if (r.mailId.empty() || r.mailId != confirmed) continue;
      NoteAnswered(r);
      list = std::move(r.list);
      lines = std::move(r.lines);
      r.retry = false;
      if (unmarked) {
        r.state = MailState::kConfirmed;
        r.mailId.clear();
        r.headerId = msgId;
        r.confirming = false;
      } else {
        received_.erase(it);
      }
      break;
    }
  }
  // The lines of a try the application did not take went through.
  WriteLines(lines);
  // A list of several parts this mail completed was merged (or refused for
  // good): the cache forgets it.
  if (!list.empty())
    if (CMessagePartCache* cache = CMessagePartCache::Existing()) cache->ForgetJoined(list);
}
