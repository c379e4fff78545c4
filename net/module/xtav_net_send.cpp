// The sending side of the network module: the mail of a queued message
// composed, signed and sent through the mailer, the failure told to the
// application, the sent message's row marked and its signatures stored.
// Members of XTAVNet; the command thread only.
#include <cstring>

#include "common/errors/exceptions.h"
#include "common/text/cp1251.h"
#include "database/connection/database.h"
#include "net/module/xtav_net.h"
#include "net/net_fields.h"
#include "objects/messages/msg.h"
#include "objects/signatures/signature_attributes.h"
#include "platform/clock.h"

using namespace tav::literals;

namespace {

using netfields::Text;
using netfields::TextOf;

const char* const kSignatureAttributes[] = {
    "dn",     "subject",        "name",          "ticker",          "issuer",
    "date",   "key_not_before", "key_not_after", "cert_not_before", "cert_not_after",
    "serial", "verification",   "crl",           "crl_date",        "status"};

}  // namespace

// ------------------------------------------------------------------ send

std::unique_ptr<tav::MailMessage> XTAVNet::ComposeMail(const std::string& subject) {
  std::unique_ptr<tav::MailMessage> m =
      mailer_ ? mailer_->CreateMessage(config_.centreTicker, "TAVSRV", config_.centreEmail, subject, false) : nullptr;
  if (!m) {
    LogInfo("ошибка при создании сообщения: '%s'"_cp.data(), mailer_ ? mailer_->GetLastErrorText().c_str() : "");
    LogInfo("       [ticker: '%s', service: 'TAVSRV', email: '%s']", config_.centreTicker.c_str(),
            config_.centreEmail.c_str());
  }
  return m;
}

void XTAVNet::NotifySendFailure(uint32_t type, const std::string& number, const std::string& text) {
  if (!sink_) return;
  CNotifyInfo info;
  info.src_mt = type;
  info.src_date = platform::Clock::Get().UtcTime();
  info.info_type = type == 598 ? 21 : type == 700 ? 42 : 2;
  Text(info.objnum, number, 20);
  Text(info.descr, text, 254);
  const CNetMessageContext fresh;
  sink_->OnNetNotify(fresh, info);
}

void XTAVNet::ThrowSendFailure(const CComposeResult& r, int code) {
  LogComposeResult(r);
  throw tav::VelmixException(std::string("отправке сообщения"_cp), code, mailer_->GetLastErrorText());
}

void XTAVNet::OnSendCommand(const CommandPacketPtr& packet) {
  const ComposeResultPtr result = packet->result;
  if (!result) return;
  CComposeResult& r = *result;
  if (r.body.empty()) {
    LogInfo("%s", "попытка отправить сообщение нулевой длины"_cp.data());
    LogComposeResult(r);
    return;
  }
  char subject[512];
  snprintf(subject, sizeof subject, "MT%d_%d_%d; agrnum: %s", static_cast<int>(r.type), static_cast<int>(r.subtype),
           static_cast<int>(r.infoType), TextOf(r.objNum).c_str());
  if (state_.load() == eNSTurnedOff) {
    // Nothing goes out, and nobody refused it: the application is not
    // told of a refusal, and the message's row stays waiting to be sent,
    // so a start with the exchange switched on sends it.
    LogInfo(
        "Модуль Net отключён: сообщение %ld_%ld [msg_id: '%s', objnum: '%s'] не отправлено и ждёт включения обмена"_cp
            .data(),
        static_cast<long>(r.type), static_cast<long>(r.subtype), TextOf(r.msgId).c_str(), TextOf(r.objNum).c_str());
    return;
  }
  if (!mailerStarted_) {
    // The connection is down (a restart failed): a mail failure to retry,
    // not a message the centre refused.
    throw tav::VelmixException(std::string("отправке сообщения"_cp), tav::MailNotInited,
                               mailer_ ? mailer_->GetLastErrorText() : std::string());
  }
  // The row of a message sent is marked at once: with the database away
  // it could not be, so the send waits for the database to be back.
  if (DatabaseAway() && !WaitForDatabase()) return;
  std::unique_ptr<tav::MailMessage> mail = ComposeMail(subject);
  if (!mail) {
    // A service that did not answer made no message: a mail failure, so
    // the command is run again after the connection is restored. Only a
    // message the service refuses is dropped and the application told.
    const tav::MailError code = mailer_->GetLastErrorCode();
    if (tav::IsMailConnectionError(code)) ThrowSendFailure(r, code);
    LogInfo("%s", "не удалось создать сообщение"_cp.data());
    NotifySendFailure(r.type, TextOf(r.objNum), std::string("Ошибка при отправке сообщения"_cp));
    return;
  }
  const std::string id = TextOf(r.msgId);
  mail->SetMsgFormat(static_cast<int>(r.format));
  if (r.isSigned) {
    std::unique_ptr<tav::MailStream> body =
        mailer_->CreateStream(id + "tav.txt", r.body.data(), static_cast<uint32_t>(r.body.size()));
    std::unique_ptr<tav::MailStream> sign =
        body ? mailer_->CreateStream(id + "tav.sign", r.signature.data(), static_cast<uint32_t>(r.signature.size()))
             : nullptr;
    if (!body || !sign || !mail->AttachSignedStream(body.get(), sign.get())) {
      // A stream or the attachment the service did not answer for is a
      // mail failure to retry; only a refusal drops the message.
      const tav::MailError code = !body || !sign ? mailer_->GetLastErrorCode() : mail->GetCallError();
      if (tav::IsMailConnectionError(code)) ThrowSendFailure(r, code);
      LogError("%s", "не удалось скопировать сообщение вместе с подписями в новое сообщение"_cp.data());
      NotifySendFailure(r.type, TextOf(r.objNum), std::string("Ошибка при отправке подтверждения по сообщению"_cp));
      return;
    }
  } else if (const int rc = mail->AttachBuffer(id + "tav.txt", r.body); rc != 0) {
    // A mail without its body must not go out and be marked sent: the
    // failure is the mail service's, so the command is retried.
    ThrowSendFailure(r, rc);
  }
  // The signatures of the body are read before the post: they are made
  // when it is attached, and a read that fails afterwards could be
  // retried only by posting the message again.
  r.msgClass = GetMessageClass(r.type, r.subtype);
  if (r.msgClass == 1 || r.msgClass == 2) {
    ReadSignatureAttributes(false, mail.get(), r.signAttrs);
  } else {
    r.signAttrs.clear();
  }
  // Any call of the making that did not reach the service (a header, the
  // format, a signature read) leaves the mail incomplete: made again.
  if (const tav::MailError code = mail->GetCallError(); code != 0) ThrowSendFailure(r, code);
  const tav::MailError rc = mailer_->Send(mail.get(), false);
  if (rc != 0) {
    // The command thread runs the same packet again after restoring the
    // connection; it is not queued a second time, so it goes out once.
    ThrowSendFailure(r, rc);
  }
  const std::string mailId = mail->GetTavMsgId();
  // Marked sent at once: the row is what a restart goes by, and the longer
  // it waits after the post, the longer a stop in between would post the
  // message a second time. The signatures of a sent document are stored
  // in the same transaction, so a stop after it loses neither.
  MarkSent(r);
  if (r.msgClass == 1 || r.msgClass == 2) queue_.QueueNotification(result);
  const char* format =
      r.msgClass == 1   ? "Документное сообщение %ld_%ld [%s] отправлено успешно [objnum: '%s'] %d подписей"_cp.data()
      : r.msgClass == 2 ? "Информ. сообщение %ld_%ld [%s] отправлено успешно [objnum: '%s'] %d подписей"_cp.data()
                        : "сообщение %ld_%ld [%s] отправлено успешно [objnum: '%s'] %d подписей"_cp.data();
  LogInfo(format, static_cast<long>(r.type), static_cast<long>(r.subtype), mailId.c_str(), TextOf(r.objNum).c_str(),
          static_cast<int>(r.signAttrs.size()));
}

void XTAVNet::MarkSent(const CComposeResult& r) {
  const std::string id = TextOf(r.msgId);
  const bool document = (r.msgClass == 1 || r.msgClass == 2) && r.objType != 0 && !TextOf(r.objNum).empty();
  // A database that went away meanwhile is waited for: the row is marked
  // once it is back.
  for (;;) {
    const uint32_t generation = DatabaseGeneration();
    if (document) {
      try {
        ThrowIfFailed(database_->BeginTrans());
        try {
          tav::CMsg row(database_);
          if (!row.ReplaceMsgId(id, id)) ThrowResult(E_FAIL);
          const int32_t kind = static_cast<int32_t>(r.objType);
          if (r.msgClass == 1)
            tav::ReplaceSignatureAttributes(kind, TextOf(r.objNum), database_, r.signAttrs);
          else
            tav::MergeSignatureAttributes(kind, TextOf(r.objNum), database_, r.signAttrs);
        } catch (...) {
          (void)database_->Rollback();
          throw;
        }
        ThrowIfFailed(database_->CommitTrans());
        return;
      } catch (...) {
        if (DatabaseAwaySince(generation) && WaitForDatabase()) continue;
        // The mail went out: the row is marked all the same; this is the
        // one store of the signatures, so the failure is logged.
        LogError("can't store signatures of sent message [%s]", id.c_str());
      }
    }
    // The mark answers false for a failure of its own: with the database
    // away meanwhile the mail is not posted again, the mark waits for it.
    bool marked = false;
    try {
      tav::CMsg row(database_);
      marked = row.ReplaceMsgId(id, id);
    } catch (...) {
    }
    if (!marked && DatabaseAwaySince(generation) && WaitForDatabase()) continue;
    return;
  }
}

void ReadSignatureAttributes(bool requireAttachments, tav::MailMessage* mail, std::vector<CSignatureAttrs>& out) {
  out.clear();
  if (!mail) return;
  if (requireAttachments && mail->GetAttachmentCount() == 0) return;
  const int n = mail->GetSignatureCount(0);
  for (int i = 0; i < n; ++i) {
    CSignatureAttrs attrs;
    for (const char* name : kSignatureAttributes) attrs[name] = mail->GetSignatureAttribute(0, i, name);
    // A read that did not reach the service leaves the set incomplete:
    // the caller reads them all again.
    if (mail->GetCallError() != tav::MailerOk) return;
    out.push_back(std::move(attrs));
  }
}
