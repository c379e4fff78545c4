// The network module's life: the process-wide instance, its log lines and
// state, initialisation, start, stop and release, the command and poller
// threads, the command queue and the mail service's certificates. The
// module is built by XTAVNet::Instance (or the application's net object)
// and owned by whoever built it until Destroy / FreeInstance. Threads: the
// interface calls come from the application's main thread, and the queue
// they post to has its own mutex; the thread procedures run on their own
// threads.
#include "net/module/xtav_net.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <utility>

#include "common/errors/exceptions.h"
#include "common/text/cp1251.h"
#include "database/connection/database.h"
#include "net/net_fields.h"
#include "objects/users/certificate_list.h"

using namespace tav::literals;

namespace {

using netfields::Text;
using netfields::TextOf;

XTAVNet* g_module = nullptr;

// What the library's count of crypto profiles answers when the call did
// not reach the service.
constexpr int kCallFailed = -3;

const char* StateName(int32_t state) {
  static const char* const kNames[] = {"eNSDone",     "eNSInited",  "eNSStarting", "eNSStarted",
                                       "eNSStopping", "eNSStopped", "eNSError"};
  return state >= 0 && state <= 6 ? kNames[state] : "error";
}

int32_t AtLeastOne(int32_t v) { return v < 1 ? 1 : v; }

// The tries of one command before it is given up: the larger of the two
// limits, at least 1 (a limit of 0 or less would give up after every try).
int32_t AttemptLimit(const CNetConfig& c) { return AtLeastOne(std::max(c.sendAttempts, c.recvAttempts)); }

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
  queue_.Wake();
  wake_.notify_all();
  if (commandThread_.joinable()) commandThread_.join();
  if (pollerThread_.joinable()) pollerThread_.join();
  if (certificateThread_.joinable()) certificateThread_.join();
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
// An outage of the database or the mail service and its waits: written past
// the day's limit, whatever the clients made the log spend.
TAV_NET_LOG(LogOutageWarning, kLogWarning | kLogKept)
TAV_NET_LOG(LogOutageError, kLogError | kLogKept)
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
  // A mail whose reads did not all reach the service is not judged by what
  // they gave: a mail failure, so it is read again.
  ThrowIfMailReadFailed();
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
  {
    std::set<std::string> awaiting = queue_.TakeAwaitingAtStart();
    std::lock_guard<std::mutex> lock(receivedMutex_);
    received_.clear();
    for (const std::string& id : awaiting) AddReceived(MailState::kNew).headerId = id;
  }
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
  if (DoStart() != 0) {
    // The tries logged their causes as they went; the one that stops the
    // start is an Error.
    LogError("%s", LastStartFailure().c_str());
    return E_NET_ERROR;
  }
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
      NewSession();
      SetState(eNSStarted);
      mailerStarted_ = true;
      {
        std::lock_guard<std::mutex> lock(startFailureMutex_);
        startFailure_.clear();
      }
      LogInfo("%s", "модуль NET запущен успешно"_cp.data());
      return 0;
    }
    const std::string failure = "core mail init failed err: " + tav::GetVelmixErrorName(rc) + "(" +
                                std::to_string(static_cast<unsigned>(rc)) +
                                "), msg: " + (mailer_ ? mailer_->GetLastErrorText() : std::string());
    LogInfo("%s", failure.c_str());
    {
      std::lock_guard<std::mutex> lock(startFailureMutex_);
      startFailure_ = failure;
    }
    SetState(eNSStopping);
    (void)DoStop();
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  }
  LogInfo("do_start failed");
  return rc;
}

std::string XTAVNet::LastStartFailure() const {
  std::lock_guard<std::mutex> lock(startFailureMutex_);
  return startFailure_;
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
  // The mails held belong to the session that ended: the next one hands
  // them out again, in the service's order.
  {
    std::lock_guard<std::mutex> lock(receivedMutex_);
    // Their pace is kept for the next session, which hands them out again.
    paces_.clear();
    for (auto it = received_.begin(); it != received_.end();) {
      const MailState state = it->second.state;
      const bool waits = state == MailState::kHeld || state == MailState::kGivenBack || state == MailState::kBehind;
      if (waits && it->second.failures > 0)
        paces_[it->second.mailId] = Pace{it->second.failures, it->second.sinceMs};
      it = waits ? received_.erase(it) : std::next(it);
    }
    allHeld_ = false;
  }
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
  queue_.Wake();
  { std::lock_guard<std::mutex> lock(wakeMutex_); }
  wake_.notify_all();
  LogInfo("net:exit loop: true");
  LogInfo("net:msg loop thread stopped");
  if (commandThread_.joinable()) commandThread_.join();
  if (pollerThread_.joinable()) pollerThread_.join();
  // A certificate load still waiting on the service ends before its mailer.
  if (certificateThread_.joinable()) certificateThread_.join();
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
  // A pause of 0 would retry without rest: it is at least 1.
  const int32_t limit = AttemptLimit(config_);
  const int32_t pause = AtLeastOne(std::min(config_.sendInterval, config_.recvInterval));
  while (!cmdStop_) {
    // An empty queue is waited on for 100 ms at most; a push or a stop
    // ends the wait at once.
    CommandPacketPtr packet = queue_.WaitNext(std::chrono::milliseconds(100));
    if (!packet) continue;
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
      LogOutageError("VelmixException in net module: %s [cmd: %d]", e.what(), type);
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
        LogOutageError("net: command %d given up after %d attempts", type, packet->attempts);
        if (packet->type == eNCConfirm) givenUpConfirms_.push_back(packet->text);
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
  // Pending sends that the start could not read for a cause that passes.
  if (queue_.HasLeftToRestore()) queue_.RestoreLeft();
  // One try each: a service that still refuses gives it up at once, and
  // the next tick tries again.
  const int32_t limit = AttemptLimit(config_);
  for (std::string& text : std::exchange(givenUpConfirms_, {})) {
    auto p = std::make_shared<CommandPacket>();
    p->type = eNCConfirm;
    p->text = std::move(text);
    p->attempts = limit - 1;
    queue_.Push(p);
  }
  TellWaitingMails();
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
  const uint32_t generation = DatabaseGeneration();
  if (!queue_.QueueConfirm(text) && DatabaseAwaySince(generation)) GiveBackInOrder(text);
  return S_OK;
}

ResultCode XTAVNet::PostAgain(const std::string& text) {
  Guard(eNSStarted);
  const std::vector<std::string> parts = SplitTokens(text);
  if (parts.size() == 2) {
    // Given back for its document's lock: a cause of its own.
    std::lock_guard<std::mutex> lock(receivedMutex_);
    if (ReceivedMail* r = FindMail(parts[1])) {
      r->backBehind = false;
      r->backCause = WaitCause::kLock;
      r->backText = "документ заблокирован"_cp;
    }
  }
  queue_.PushAgainText(text);
  return S_OK;
}

ResultCode XTAVNet::PostAgainInOrder(const std::string& text) {
  Guard(eNSStarted);
  GiveBackInOrder(text);
  return S_OK;
}

bool XTAVNet::DatabaseAway() const {
  return database_ != nullptr && tav::db::AsDatabase(database_)->IsGone();
}

uint32_t XTAVNet::DatabaseGeneration() const {
  return database_ != nullptr ? tav::db::AsDatabase(database_)->Generation() : 0;
}

bool XTAVNet::DatabaseAwaySince(uint32_t generation) const {
  return DatabaseAway() || DatabaseGeneration() != generation;
}

bool XTAVNet::WaitForDatabase() {
  tav::db::CDatabase* db = tav::db::AsDatabase(database_);
  LogOutageWarning("%s", "Отправка сообщений ожидает восстановления соединения с базой данных"_cp.data());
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

// ------------------------------------------------------------------ certificates

// The certificate list is read from the service on a thread of its own,
// and the caller (an operator's login on the main thread) waits for it as
// long as the service answers: the load's calls take one turn on the
// mailer (the polls' calls wait, not the login's), and its start and each
// call have kCertificateCallBound, counted from the answer before it, so a
// slow service that answers every call lets the login through, while one
// that accepts calls and never answers them, or a command thread held in
// such a call (the mailer takes one call at a time), costs a login that
// bound once, not the whole reply time-out of every call, and never the
// main thread's other work; a load given up ends at its next answer. A
// load still waiting on the service answers the next one at once.
ResultCode XTAVNet::LoadCertificates(int32_t engine) {
  if (state_.load() == eNSTurnedOff) return S_OK;
  if (!mailerStarted_) return E_N_MAIL_NOTINITED;
  Guard(eNSStarted);
  if (certificateLoad_) {
    std::lock_guard<std::mutex> lock(certificateLoad_->mutex);
    if (!certificateLoad_->done) {
      LogOutageWarning("%s", "Почтовая служба не ответила на загрузку сертификатов"_cp.data());
      return E_NET_ERROR;
    }
  }
  if (certificateThread_.joinable()) certificateThread_.join();
  auto load = std::make_shared<CertificateLoad>();
  certificateLoad_ = load;
  certificateThread_ = std::thread([this, load, engine] {
    std::string list;
    const ResultCode rc = ReadCertificates(engine, list, [&load] {
      std::lock_guard<std::mutex> lock(load->mutex);
      load->answered = std::chrono::steady_clock::now();
      load->ready.notify_all();
      return !load->abandoned;
    });
    std::lock_guard<std::mutex> lock(load->mutex);
    load->rc = rc;
    load->list = std::move(list);
    load->done = true;
    load->ready.notify_all();
  });
  std::unique_lock<std::mutex> lock(load->mutex);
  while (!load->done) {
    const auto since = load->answered;
    if (!load->ready.wait_until(lock, since + kCertificateCallBound,
                                [&] { return load->done || load->answered != since; })) {
      load->abandoned = true;
      LogOutageWarning("%s", "Почтовая служба не ответила на загрузку сертификатов"_cp.data());
      return E_NET_ERROR;
    }
  }
  if (load->rc != S_OK) return load->rc;
  tav::ApplyCertificateList(false, load->list);
  return S_OK;
}

ResultCode XTAVNet::ReadCertificates(int32_t engine, std::string& list, const std::function<bool()>& answered) {
  struct Turn {
    explicit Turn(tav::Mailer& mailer) : mailer(mailer) { mailer.HoldTurn(); }
    ~Turn() { mailer.ReleaseTurn(); }
    tav::Mailer& mailer;
  } turn(*mailer_);
  // The call in progress when the load began is over: the bound of each
  // call counts from here.
  if (!answered()) return E_NET_ERROR;
  const bool prepared = mailer_->PrepareCrypto(engine, 0);
  if (!answered()) return E_NET_ERROR;
  if (!prepared) {
    // A call that did not reach the service (it went away, or no longer
    // knows the module's session after a restart) is no refusal: the
    // command thread meets it at once with a receive and opens the session
    // again, instead of at the next poll.
    if (mailer_->GetCryptoNum(0) == kCallFailed) {
      (void)queue_.PushReceiveIfIdle();
      return E_N_MAIL_NOTINITED;
    }
    return E_NET_ERROR;
  }
  const int n = mailer_->GetCryptoNum(0);
  if (!answered()) return E_NET_ERROR;
  list = std::to_string(n < 0 ? 0 : n) + "-";
  bool going = true;
  const auto property = [&](int i, const char* name) {
    if (!going) return std::string();
    std::string value = mailer_->GetCryptoProperty(i, name, 0);
    going = answered();
    return value;
  };
  for (int i = 0; i < n && going; ++i) {
    const std::string dn = property(i, "dn");
    list += tav::GetSnilsFromDN(dn) + ":";
    list += property(i, "ready") + ":";
    list += property(i, "signTreasury") + ":";
    list += std::to_string(i) + ":";
    list += tav::FormatCertificateOwner(dn) + ":";
  }
  return going ? S_OK : E_NET_ERROR;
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
