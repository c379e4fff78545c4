#include "net/module/xtav_net.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>

#include "common/errors/exceptions.h"
#include "common/text/cp1251.h"
#include "common/time/date_time.h"
#include "common/time/mw_time.h"
#include "database/connection/database.h"
#include "database/record/record.h"
#include "net/net_fields.h"
#include "objects/base/rec_object.h"
#include "objects/messages/msg.h"
#include "objects/messages/offer.h"
#include "objects/signatures/signature_attributes.h"
#include "objects/users/certificate_list.h"
#include "platform/clock.h"

using namespace tav::literals;

namespace {

using netfields::Text;
using netfields::TextOf;

XTAVNet* g_module = nullptr;

const char* StateName(int32_t state) {
  static const char* const kNames[] = {"eNSDone",     "eNSInited",  "eNSStarting", "eNSStarted",
                                       "eNSStopping", "eNSStopped", "eNSError"};
  return state >= 0 && state <= 6 ? kNames[state] : "error";
}

const char* const kSignatureAttributes[] = {
    "dn",     "subject",        "name",          "ticker",          "issuer",
    "date",   "key_not_before", "key_not_after", "cert_not_before", "cert_not_after",
    "serial", "verification",   "crl",           "crl_date",        "status"};

int32_t AtLeastOne(int32_t v) { return v < 1 ? 1 : v; }

// printf-like into the 2048 bytes of a log line; a longer text is cut.
std::string FormatV(const char* format, va_list args) {
  char buffer[2048];
  vsnprintf(buffer, sizeof buffer, format, args);
  return buffer;
}

}  // namespace

// ------------------------------------------------------------------ instance

XTAVNet* XTAVNet::Instance() {
  if (!g_module) g_module = new XTAVNet();
  return g_module;
}

XTAVNet* XTAVNet::Existing() { return g_module; }

void XTAVNet::FreeInstance() {
  XTAVNet* m = g_module;
  g_module = nullptr;
  delete m;
}

XTAVNet::XTAVNet()
    : textParser_(std::make_shared<tav::SwiftMessageParser>()), xmlParser_(std::make_shared<tav::XmlMessageParser>()) {
  handlers_[eNCSend] = &XTAVNet::OnSendCommand;
  handlers_[eNCConfirm] = &XTAVNet::OnConfirmCommand;
  handlers_[eNCReceive] = &XTAVNet::OnReceiveCommand;
  handlers_[eNCTick] = &XTAVNet::OnTickCommand;
  handlers_[eNCNotify] = &XTAVNet::OnNotificationCommand;
  handlers_[eNCAgain] = &XTAVNet::OnAgainCommand;
}

XTAVNet::~XTAVNet() {
  // The application always stops the module first; a module destroyed
  // with running threads stops them here rather than leaving them behind.
  pollStop_ = true;
  cmdStop_ = true;
  wake_.notify_all();
  if (commandThread_.joinable()) commandThread_.join();
  if (pollerThread_.joinable()) pollerThread_.join();
  if (mailerContext_ && mailer_) (void)mailer_->Release();
}

ResultCode XTAVNet::Destroy() {
  Guard(eNSDone);
  if (g_module == this) {
    FreeInstance();
  } else {
    FreeInstance();
    delete this;
  }
  return S_OK;
}

// ------------------------------------------------------------------ logging

void XTAVNet::LogV(uint32_t level, const char* format, va_list args) {
  if (!logger_) return;
  (void)logger_->Write(level, kLogNet, FormatV(format, args).c_str());
}

#define TAV_NET_LOG(Name, Level) \
  void XTAVNet::Name(const char* format, ...) { \
    va_list args; \
    va_start(args, format); \
    LogV(Level, format, args); \
    va_end(args); \
  }
TAV_NET_LOG(LogInfo, kLogInfo)
TAV_NET_LOG(LogWarning, kLogWarning)
TAV_NET_LOG(LogError, kLogError)
TAV_NET_LOG(LogFatal, kLogFatal)
#undef TAV_NET_LOG

void XTAVNet::LogComposeResult(const CComposeResult& r) {
  LogInfo("tav msg info: id=[%s], type=[MT%u_%u_%u], agrnum=[%s]", TextOf(r.msgId).c_str(), r.type, r.subtype,
          r.infoType, TextOf(r.objNum).c_str());
}

void XTAVNet::ReportFatal(ResultCode code, const char* format, ...) {
  if (!sink_) return;
  va_list args;
  va_start(args, format);
  const std::string text = FormatV(format, args);
  va_end(args);
  sink_->OnFatalError(code, text);
}

void XTAVNet::ReportTrash(const char* format, ...) {
  if (!sink_) return;
  va_list args;
  va_start(args, format);
  const std::string text = FormatV(format, args);
  va_end(args);
  sink_->OnNetTrash(context_, text);
}

// ------------------------------------------------------------------ state

void XTAVNet::SetState(int32_t state) {
  const int32_t old = state_.exchange(state);
  if (old == state) return;
  LogInfo("change TAVNnet state from [%s] to [%s]", StateName(old), StateName(state));
  if (sink_) sink_->OnStateChange(state, old);
}

void XTAVNet::Guard(int32_t expected) {
  const int32_t state = state_.load();
  if (state == eNSTurnedOff) {
    LogWarning("net module is turned off: expected state: %d", expected);
  } else if (state != expected) {
    LogWarning("unexpected state of net module: state %d, expected: %d", state, expected);
  }
}

void XTAVNet::Pause(std::atomic<bool>& flag, int64_t ms) {
  std::unique_lock<std::mutex> lock(wakeMutex_);
  wake_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return flag.load(); });
}

// ------------------------------------------------------------------ lifecycle

ResultCode XTAVNet::Init(tav::db::IDatabase* database, ILogger* logger, ITAVNetSink* sink, const CNetConfig& config) {
  Guard(eNSDone);
  if (!logger) return E_NET_ERROR;
  logger_ = logger;
  LogInfo("%s", "инициализация модуля NET..."_cp.data());
  if (!database || !sink) return E_NET_ERROR;
  database_ = database;
  sink_ = sink;
  skipCount_ = config.skipCount;
  if (&config != &config_) config_ = config;

  const char* failure = nullptr;
  std::string path;
  if (config_.mailIni.empty()) {
    failure = "Не задан путь к ini-файлу для модуля Net"_cp.data();
  } else if (std::error_code ec; !std::filesystem::is_regular_file(config_.mailIni, ec)) {
    path = std::filesystem::absolute(config_.mailIni, ec).string().substr(0, 260);
    LogInfo("Некорректный путь к ini-файлу для модуля Net [%s]"_cp.data(), path.c_str());
    failure = "";
  } else if (config_.centreEmail.empty()) {
    failure = "Не задан адрес сервера"_cp.data();
  } else if (config_.centreTicker.empty()) {
    failure = "Не задан тикер сервера"_cp.data();
  } else if (config_.companyCode.empty()) {
    failure = "Не задан код компании в ЗУЛ"_cp.data();
  } else if (config_.agrPreamble.empty()) {
    failure = "Не задан текст преамбулы договора"_cp.data();
  } else if (config_.cancelPreamble.empty()) {
    failure = "Не задан текст преамбулы соглашения о расторжении"_cp.data();
  } else if (config_.suretyPreamble.empty()) {
    failure = "Не задан текст преамбулы договора поручительства"_cp.data();
  } else if (config_.buyerSuretyText.empty()) {
    failure = "Не задан текст договора поручительства для покупателя (BSURTX)"_cp.data();
  } else if (config_.sellerSuretyText.empty()) {
    failure = "Не задан текст договора поручительства для продавца (SSURTX)"_cp.data();
  } else if (config_.amdPreamble.empty()) {
    failure = "Не задан текст преамбулы допсоглашения"_cp.data();
  } else if (config_.goodsPreamble.empty() || config_.goodsAmdPreamble.empty()) {
    failure = "Не задан текст преамбулы товарного договора "_cp.data();
  }
  if (failure) {
    if (*failure) LogInfo("%s", failure);
    database_ = nullptr;
    sink_ = nullptr;
    LogInfo("%s", "ошибка инициализации модуля NET"_cp.data());
    logger_ = nullptr;
    return E_NET_ERROR;
  }
  mailer_ = tav::CreateMailer("velmix");
  tav::SetParserLanguage(1);
  SetState(config_.netOff != 0 ? eNSTurnedOff : eNSInited);
  queue_.Init(database_, logger_);
  LogInfo("net:queue inited");
  LogInfo("%s", "модуль NET успешно инициализирован"_cp.data());
  return S_OK;
}

void XTAVNet::StartThreads() {
  cmdStop_ = false;
  pollStop_ = false;
  commandThread_ = std::thread([this] { CommandThreadProc(); });
  pollerThread_ = std::thread([this] { PollerThreadProc(); });
  LogInfo("net:threads started");
}

ResultCode XTAVNet::Start(int32_t) {
  Guard(eNSInited);
  LogInfo("%s", "запуск модуля NET..."_cp.data());
  SetState(eNSStarting);
  if (DoStart() != 0) return E_NET_ERROR;
  LogInfo("%s", "Модуль NET запущен."_cp.data());
  if (const ResultCode rc = LoadCertificates(-1); rc != S_OK) {
    LogError("%s", "Не удалось загрузить сертификаты при старте."_cp.data());
    return rc;
  }
  LogInfo("%s", "Справочник сертификатов загружен."_cp.data());
  queue_.Push(eNCReceive);
  return S_OK;
}

tav::MailError XTAVNet::DoStart() {
  LogInfo("do_start");
  tav::MailError rc = 0;
  for (int attempt = 1; attempt <= 3; ++attempt) {
    if (attempt > 1) LogInfo("repeating do_start command (%d)", attempt);
    mailerContext_ = false;
    rc = mailer_ ? mailer_->Init(config_.mailIni) : tav::MailNotInited;
    mailerContext_ = mailer_ != nullptr;
    if (rc == 0) {
      (void)mailer_->SetCryptoDefault(-1, 0);
      SetState(eNSStarted);
      mailerStarted_ = true;
      LogInfo("%s", "модуль NET запущен успешно"_cp.data());
      return 0;
    }
    LogInfo("core mail init failed err: %s(%u), msg: %s", tav::GetVelmixErrorName(rc).c_str(),
            static_cast<unsigned>(rc), mailer_ ? mailer_->GetLastErrorText().c_str() : "");
    SetState(eNSStopping);
    (void)DoStop();
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  }
  LogInfo("do_start failed");
  return rc;
}

tav::MailError XTAVNet::DoStop() {
  LogInfo("do_stop");
  skipCount_ = 0;
  mailerStarted_ = false;
  tav::MailError rc = 0;
  if (mailerContext_) {
    rc = mailer_ ? mailer_->Release() : 0;
    mailerContext_ = false;
  }
  SetState(eNSStopped);
  return rc;
}

tav::MailError XTAVNet::Restart() {
  LogInfo("net:restart");
  SetState(eNSStopping);
  (void)DoStop();
  SetState(eNSStarting);
  return DoStart();
}

ResultCode XTAVNet::Stop() {
  const int32_t state = state_.load();
  // A failed restart leaves the state at eNSStopped while the threads run:
  // they are stopped all the same.
  const bool running = commandThread_.joinable() || pollerThread_.joinable();
  if ((state == eNSDone || state == eNSStopped) && !running) return E_NET_INVALID_CALL_SEQ;
  if (state == eNSTurnedOff) LogInfo("%s", "Модуль Net был ОТКЛЮЧЁН."_cp.data());
  LogInfo("%s", "остановка модуля NET..."_cp.data());
  SetState(eNSStopping);
  pollStop_ = true;
  cmdStop_ = true;
  { std::lock_guard<std::mutex> lock(wakeMutex_); }
  wake_.notify_all();
  LogInfo("net:exit loop: true");
  LogInfo("net:msg loop thread stopped");
  if (commandThread_.joinable()) commandThread_.join();
  if (pollerThread_.joinable()) pollerThread_.join();
  LogInfo("%s", "Потоки модуля Net завершены."_cp.data());
  (void)DoStop();
  LogInfo("%s", "Модуль Net остановлен."_cp.data());
  return S_OK;
}

ResultCode XTAVNet::Release() {
  LogInfo("%s", "освобождение ресурсов модуля NET..."_cp.data());
  database_ = nullptr;
  sink_ = nullptr;
  SetState(eNSDone);
  LogInfo("%s", "ресурсы модуля NET освобождены"_cp.data());
  logger_ = nullptr;
  return S_OK;
}

// ------------------------------------------------------------------ threads

void XTAVNet::CommandThreadProc() {
  LogInfo("net:start_cmd_thread");
  // Limits of 0 or less would give up after every command, and a pause of
  // 0 would retry without rest: both are at least 1.
  const int32_t limit = AtLeastOne(std::max(config_.sendAttempts, config_.recvAttempts));
  const int32_t pause = AtLeastOne(std::min(config_.sendInterval, config_.recvInterval));
  while (!cmdStop_) {
    CommandPacketPtr packet = queue_.TakeNext();
    if (!packet) {
      Pause(cmdStop_, 100);
      continue;
    }
    if (packet->type >= kNetCommandSlots || !handlers_[packet->type]) continue;
    RunCommand(packet, limit, pause);
  }
  LogInfo("net:stop_cmd_thread");
}

void XTAVNet::RunCommand(const CommandPacketPtr& packet, int32_t limit, int32_t pause) {
  const Handler handler = handlers_[packet->type];
  const int type = static_cast<int>(packet->type);
  int32_t failures = 0;
  while (true) {
    try {
      (this->*handler)(packet);
      break;
    } catch (const tav::VelmixException& e) {
      LogError("VelmixException in net module: %s [cmd: %d]", e.what(), type);
      if (cmdStop_) break;
      ++packet->attempts;
      try {
        if (Restart() != 0) ++failures;
      } catch (const std::exception& x) {
        LogError("Exception in net module while restoring: %s", x.what());
        ++failures;
      } catch (...) {
        LogError("Unknown exception in net module while restoring.");
        ++failures;
      }
      if (failures >= limit) break;
      if (packet->attempts >= limit) {
        // The mail connection is up again but this command keeps failing:
        // it is given up (an outgoing message keeps its row waiting, a
        // confirmation comes again with its mail) instead of being retried
        // for ever.
        LogError("net: command %d given up after %d attempts", type, packet->attempts);
        break;
      }
      Pause(cmdStop_, int64_t{pause} * 1000);
      if (cmdStop_) break;
    } catch (const std::bad_alloc& e) {
      ReportFatal(E_NET_ERROR, "fatal error (bad_alloc) in net module: %s [cmd: %d]", e.what(), type);
      break;
    } catch (const std::exception& e) {
      ReportFatal(E_NET_ERROR, "fatal error (exception) in net module: %s [cmd: %d]", e.what(), type);
      break;
    } catch (...) {
      ReportFatal(E_NET_ERROR, "fatal error (unknown) in net module: n/a [cmd: %d]", type);
      break;
    }
  }
  if (failures >= limit && !cmdStop_) {
    skipCount_ = 0;
    SetState(eNSError);
    mailerStarted_ = false;
    ReportFatal(E_NET_ERROR, "ошибка Velmix: %s"_cp.data(), mailer_ ? mailer_->GetLastErrorText().c_str() : "");
  }
}

void XTAVNet::PollerThreadProc() {
  const int64_t period = int64_t{AtLeastOne(config_.pollPeriod)} * 1000;
  do {
    Pause(pollStop_, period);
    if (pollStop_) break;
    if (mailerStarted_) (void)queue_.PushReceiveIfIdle();
    queue_.Push(eNCTick);
  } while (!pollStop_);
}

void XTAVNet::OnTickCommand(const CommandPacketPtr&) {
  if (sink_) sink_->OnTick();
}

void XTAVNet::OnNotificationCommand(const CommandPacketPtr& packet) {
  if (!packet->result || !sink_) return;
  const CComposeResult& r = *packet->result;
  sink_->OnSentSignAttrs(r.msgClass, r.objType, TextOf(r.objNum), r.signAttrs);
}

// ------------------------------------------------------------------ queue

ResultCode XTAVNet::PostCommand(const ComposeResultPtr& result) {
  Guard(eNSStarted);
  // A message whose row cannot be written is not queued, and the caller
  // hears of it: it would be lost at the next start otherwise.
  if (!queue_.SaveOutgoing(result)) return E_NET_ERROR;
  queue_.Push(eNCSend, result);
  return S_OK;
}

ResultCode XTAVNet::PostConfirm(const std::string& text) {
  Guard(eNSStarted);
  // The row could not be marked with the database away: the mail is
  // processed again once it is back (and then only confirmed).
  if (!queue_.QueueConfirm(text) && DatabaseAway()) queue_.PushAgainText(text);
  return S_OK;
}

ResultCode XTAVNet::PostAgain(const std::string& text) {
  Guard(eNSStarted);
  queue_.PushAgainText(text);
  return S_OK;
}

bool XTAVNet::DatabaseAway() const {
  return database_ != nullptr && tav::db::AsDatabase(database_)->IsGone();
}

bool XTAVNet::WaitForDatabase() {
  tav::db::CDatabase* db = tav::db::AsDatabase(database_);
  LogWarning("%s", "Отправка сообщений ожидает восстановления соединения с базой данных"_cp.data());
  while (!cmdStop_) {
    database_->Lock();
    // A transaction of the application on it reopens it after its end.
    if (db->GetTransactionLevel() <= 0 && db->IsGone()) (void)db->Reconnect();
    const bool back = !db->IsGone();
    database_->Unlock();
    if (back) return true;
    Pause(cmdStop_, 1000);
  }
  return false;
}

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
    LogInfo("%s", "не удалось создать сообщение"_cp.data());
    NotifySendFailure(r.type, TextOf(r.objNum), std::string("Модуль Net отключён"_cp));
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
    if (tav::IsMailConnectionError(code)) {
      LogComposeResult(r);
      throw tav::VelmixException(std::string("отправке сообщения"_cp), code, mailer_->GetLastErrorText());
    }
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
        mailer_->CreateStream(id + "tav.sign", r.signature.data(), static_cast<uint32_t>(r.signature.size()));
    if (!body || !sign || !mail->AttachSignedStream(body.get(), sign.get())) {
      LogError("%s", "не удалось скопировать сообщение вместе с подписями в новое сообщение"_cp.data());
      NotifySendFailure(r.type, TextOf(r.objNum), std::string("Ошибка при отправке подтверждения по сообщению"_cp));
      return;
    }
  } else if (const int rc = mail->AttachBuffer(id + "tav.txt", r.body); rc != 0) {
    // A mail without its body must not go out and be marked sent: the
    // failure is the mail service's, so the command is retried.
    LogComposeResult(r);
    throw tav::VelmixException(std::string("отправке сообщения"_cp), rc, mailer_->GetLastErrorText());
  }
  const tav::MailError rc = mailer_->Send(mail.get(), false);
  if (rc != 0) {
    // The command thread runs the same packet again after restoring the
    // connection; it is not queued a second time, so it goes out once.
    LogComposeResult(r);
    throw tav::VelmixException(std::string("отправке сообщения"_cp), rc, mailer_->GetLastErrorText());
  }
  const std::string mailId = mail->GetTavMsgId();
  r.msgClass = GetMessageClass(r.type, r.subtype);
  if (r.msgClass == 1 || r.msgClass == 2) {
    ReadSignatureAttributes(false, mail.get(), r.signAttrs);
  } else {
    r.signAttrs.clear();
  }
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
        if (DatabaseAway() && WaitForDatabase()) continue;
        // The mail went out: the row is marked all the same, the signatures
        // still reach the application through its notification.
        LogError("can't store signatures of sent message [%s]", id.c_str());
      }
    }
    try {
      tav::CMsg row(database_);
      (void)row.ReplaceMsgId(id, id);
    } catch (const CTavException&) {
      if (DatabaseAway() && WaitForDatabase()) continue;
    } catch (...) {
    }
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
    out.push_back(std::move(attrs));
  }
}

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
// not processed a second time. A row already confirmed (1) is no such
// case: the centre's countersigned acceptance carries the header of the
// offer it accepts.
bool XTAVNet::ConfirmIfProcessed(const std::string& headerId) {
  if (headerId.empty()) return false;
  tav::CMsg row(database_);
  if (!row.LoadByMsgId(headerId)) return false;
  if (row.GetRecord()->incoming != tav::CMsg::kAwaitingConfirmation) return false;
  LogWarning("Некритичная ошибка при приеме сообщения. Сообщение уже было обработано по сведениям из БД [msg_id: %s]"_cp
                 .data(),
             currentMailId_.c_str());
  (void)queue_.QueueConfirm(headerId + ":" + currentMailId_);
  return true;
}

void XTAVNet::OnReceiveCommand(const CommandPacketPtr&) {
  ResetCurrentMessage();
  try {
    // A mail held while the database was away comes first.
    const bool again = !held_.empty();
    if (again) {
      currentMail_ = std::move(held_.front());
      held_.pop_front();
    } else {
      currentMail_ = mailer_ ? mailer_->NextIncoming() : nullptr;
      const tav::MailError code = mailer_ ? mailer_->GetLastErrorCode() : tav::MailNotInited;
      if (code == tav::MailNoMoreMessages) {
        ResetCurrentMessage();
        return;
      }
      if (code != 0 || !currentMail_) {
        throw tav::VelmixException(std::string("при приеме сообщения"_cp), code != 0 ? code : tav::MailUnknown,
                                   mailer_ ? mailer_->GetLastErrorText() : std::string());
      }
    }
    signatureStream_ = currentMail_->GetAttachmentSignature(0);
    currentMailId_ = currentMail_->GetMessageId();
    currentTavMsgId_ = currentMail_->GetTavMsgId();
    if (!again && seenIds_.count(currentMailId_) != 0) {
      ResetCurrentMessage();
      return;
    }
    seenIds_.insert(currentMailId_);
    try {
      ProcessCurrentMail();
    } catch (const CTavException& e) {
      if (e.GetCode() != E_DB_NO_CONNECTION && !DatabaseAway()) throw;
      // Nothing of it was kept: it stays unconfirmed and waits for the
      // database (told once per mail).
      if (!again)
        LogWarning("Обработка сообщения отложена до восстановления соединения с базой данных [msg_id: %s]"_cp.data(),
                   currentMailId_.c_str());
      if (currentMail_) held_.push_front(std::move(currentMail_));
      ResetCurrentMessage();
      return;
    }
    if (currentMail_) {
      // Handed over (or refused): kept until it is confirmed or given back.
      if (handedOver_.count(currentMailId_) == 0) handedOrder_.push_back(currentMailId_);
      handedOver_[currentMailId_] = std::move(currentMail_);
      while (handedOrder_.size() > kHandedOverLimit) {
        handedOver_.erase(handedOrder_.front());
        handedOrder_.pop_front();
      }
    }
    ResetCurrentMessage();
    // A mail was taken: the next one is asked for behind the commands
    // already queued, instead of one mail per poller period; an empty
    // mailbox waits for the poller again.
    queue_.Push(eNCReceive);
  } catch (...) {
    ResetCurrentMessage();
    throw;
  }
}

void XTAVNet::OnAgainCommand(const CommandPacketPtr& packet) {
  const std::vector<std::string> parts = SplitTokens(packet->text);
  if (parts.size() != 2) return;
  const auto it = handedOver_.find(parts[1]);
  if (it == handedOver_.end()) return;  // confirmed already, or no longer kept
  LogWarning("Обработка сообщения отложена до восстановления соединения с базой данных [msg_id: %s]"_cp.data(),
             parts[1].c_str());
  held_.push_back(std::move(it->second));
  handedOver_.erase(it);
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
  const tav::MailError code = mailer_ ? mailer_->Confirm(mailId) : tav::MailNotInited;
  if (code != 0 && code != tav::MailServiceError) {
    throw tav::VelmixException(std::string("в момент подтверждения, что сообщение обработано"_cp), code,
                               mailer_ ? mailer_->GetLastErrorText() : std::string());
  }
  if (seenIds_.erase(mailId) == 0) seenIds_.erase(msgId);
  (void)tav::CMsg::SetConfirmed(database_, msgId);
}

std::string MakeReportFileName() {
  const CKxTime now = CKxTime::Now();
  char name[64];
  snprintf(name, sizeof name, "log/%04d.%02d.%02d_%02d.%02d.%02d.rpt", now.year, now.month, now.day, now.hour,
           now.minute, now.second);
  return name;
}

void XTAVNet::WriteReport(const std::vector<char>& body) {
  (void)queue_.QueueConfirm(CurrentConfirmationText());
  const CKxTime now = CKxTime::Now();
  const std::string name = MakeReportFileName();
  // The report holds what an outsider sent and who signed it: readable by
  // the server's own user only, also when the file was there before.
  const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0 || ::fchmod(fd, 0600) != 0) {
    if (fd >= 0) ::close(fd);
    fputs("Can't open report file.\n", stdout);
    return;
  }
  const std::string rule(105, '=');
  char line[512];
  std::string f;
  f += rule + "\n";
  f += "Этот файл сгенерирован Мидсервером ТАВ в момент возникновения ошибки при обработке входящего сообщения.\n"_cp;
  f += "     Пожалуйста, отошлите его разработчикам ТАВ, чтобы они имели возможность повысить качество ПО.\n"_cp;
  f += rule + "\n";
  snprintf(line, sizeof line, "Время прихода сообщения:    %4d-%02d-%02d %02d:%02d:%02d\n"_cp.data(), now.year,
           now.month, now.day, now.hour, now.minute, now.second);
  f += line;
  f += std::string("Идентификатор сообщения:    "_cp) + currentMailId_ + "\n";
  f += std::string("ЭДО ID сообщения:           "_cp) + currentTavMsgId_ + "\n";
  f += std::string("Инициатор сообщения:        "_cp) + (currentMail_ ? currentMail_->GetSignerTicker(0) : "") + "\n";
  f += std::string("Email инициатора сообщения: "_cp) + (currentMail_ ? currentMail_->GetSenderEmail() : "") + "\n";
  f += std::string("DN инициатора сообщения:    "_cp) +
       (currentMail_ ? currentMail_->GetSignatureAttribute(0, 0, "dn") : "") + "\n";
  f += rule + "\n";
  f.append(body.data(), strnlen(body.data(), body.size()));
  for (size_t at = 0; at < f.size();) {
    const ssize_t n = ::write(fd, f.data() + at, f.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    at += static_cast<size_t>(n);
  }
  ::close(fd);
}

// ------------------------------------------------------------------ certificates

ResultCode XTAVNet::LoadCertificates(int32_t engine) {
  if (state_.load() == eNSTurnedOff) return S_OK;
  if (!mailerStarted_) return E_NET_ERROR;
  Guard(eNSStarted);
  if (!mailer_->PrepareCrypto(engine, 0)) return E_NET_ERROR;
  const int n = mailer_->GetCryptoNum(0);
  std::string list = std::to_string(n < 0 ? 0 : n) + "-";
  for (int i = 0; i < n; ++i) {
    const std::string dn = mailer_->GetCryptoProperty(i, "dn", 0);
    list += tav::GetSnilsFromDN(dn) + ":";
    list += mailer_->GetCryptoProperty(i, "ready", 0) + ":";
    list += mailer_->GetCryptoProperty(i, "signTreasury", 0) + ":";
    list += std::to_string(i) + ":";
    list += tav::FormatCertificateOwner(dn) + ":";
  }
  tav::ApplyCertificateList(false, list);
  return S_OK;
}

ResultCode XTAVNet::LoadUserCertificate(int32_t engine) {
  if (!mailerStarted_) return E_NET_ERROR;
  Guard(eNSStarted);
  (void)mailer_->SetCryptoDefault(engine, 0);
  return S_OK;
}

int32_t XTAVNet::GetCertificateCount() { return static_cast<int32_t>(context_.signatures.size()); }

std::vector<std::string> XTAVNet::GetCertificate(int32_t index) {
  std::vector<std::string> names;
  if (index < 0 || static_cast<size_t>(index) >= context_.signatures.size()) return names;
  for (const auto& kv : context_.signatures[static_cast<size_t>(index)]) names.push_back(kv.first);
  return names;
}

std::string XTAVNet::GetCertificateProperty(int32_t index, const std::string& name) {
  if (index < 0 || static_cast<size_t>(index) >= context_.signatures.size()) return {};
  return context_.signatures[static_cast<size_t>(index)].at(name);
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
