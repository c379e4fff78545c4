#include "transport/tav_connection_sink.h"

#include <algorithm>
#include <atomic>
#include <cstddef>

#include "common/errors/exceptions.h"
#include "common/queue/main_queue.h"
#include "common/security/proven_logins.h"
#include "common/text/cp1251.h"
#include "transport/connection.h"
#include "transport/connection_pool.h"
#include "transport/message_types.h"
#include "transport/package.h"

using namespace tav::literals;

namespace {

std::atomic<const trs::UserDirectory*> g_directory{nullptr};
std::atomic<TAVConnectionSink::SizeRule> g_size_rule{nullptr};

bool IsLogin(uint32_t type) { return type == trs::eLoginQuery || type == trs::eLoginCertQuery; }

// The login name a login's payload carries (empty when it carries none);
// its password is not copied.
std::string LoginName(const IData* payload) {
  constexpr size_t kAt = offsetof(tavdata::CLoginStruct, name);
  if (payload == nullptr || payload->GetData() == nullptr || payload->GetSize() <= kAt) return {};
  return tavdata::FieldText(static_cast<const char*>(payload->GetData()) + kAt,
                            std::min<size_t>(payload->GetSize() - kAt, sizeof(tavdata::CLoginStruct::name)));
}

}  // namespace

uint32_t GetRequestPriority(uint32_t code) {
  switch (code) {
    case trs::eLogoutQuery:
    case trs::eArchiveAgrPutQuery:
    case trs::eArchiveAgrGetQuery:
    case trs::eArchiveAgrDeleteQuery:
    case trs::eSysShutdownQuery:
    case trs::eSysDisconnectQuery:
      return 1;
    case trs::eLoginCertQuery:
      return 4;
    default:
      return 3;
  }
}

TAVConnectionSink::TAVConnectionSink(CConnectionPool* pool) : pool_(pool), log_{CLogger::Instance(), kLogKernel} {}

TAVConnectionSink::~TAVConnectionSink() {
  // What the main thread counted after the close.
  tally_.Flush();
  if (pool_ == nullptr) return;
  pool_->RemoveSink(this);
  // A connection that closed by itself stays attached until its session is
  // over: the disconnect has been handled, so the connection goes too.
  if (trs::Connection* connection = GetConnection()) pool_->ReleaseConnection(connection);
}

void TAVConnectionSink::SetPeerAddress(const std::string& address) {
  if (address.empty()) return;
  peer_address_ = address;
  // Until its login is read, the connection has the standing of its address.
  proven_ = tav::security::ProvenLogins::Instance().Knows(address);
  address_tally_ = CLogTally::ForAddress(address);
  tally_.SetAddress(address);
}

void TAVConnectionSink::SetUserDirectory(const trs::UserDirectory* directory) { g_directory.store(directory); }

void TAVConnectionSink::SetRequestSizeRule(SizeRule rule) { g_size_rule.store(rule); }

bool TAVConnectionSink::LoggedIn() const { return !GetUserName().empty(); }

bool TAVConnectionSink::AdmitPackage(const trs::DataHeader& header, uint32_t data_size) {
  // Before login nothing longer than a login is read.
  if (!LoggedIn()) return data_size <= sizeof(tavdata::CLoginStruct);
  const SizeRule rule = g_size_rule.load();
  return rule == nullptr || rule(header.type, data_size);
}

void TAVConnectionSink::Attach(trs::Connection* connection) {
  std::lock_guard<std::mutex> lock(mutex_);
  connection_ = connection;
}

void TAVConnectionSink::Detach(trs::Connection* connection) {
  (void)connection;
  std::lock_guard<std::mutex> lock(mutex_);
  connection_ = nullptr;
}

trs::Connection* TAVConnectionSink::GetConnection() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return connection_;
}

std::string TAVConnectionSink::GetUserName() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return user_name_;
}

void TAVConnectionSink::SetUserName(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (name != user_name_) user_kept_ = false;
  user_name_ = name;
}

void TAVConnectionSink::OnClose(ResultCode code) {
  closed_.store(true, std::memory_order_release);
  if (pool_) pool_->RemoveSink(this);
  if (refused_ > 0)
    AddressLog().Write(ClientLog(log_), kLogWarning, "Соединение закрыто; запросов до входа в систему отклонено: %1"_cp,
                       std::to_string(refused_));
  tally_.Flush();
  // What the connection still has queued has no one to answer to. A
  // stranger's close takes the turn of a stranger's request: until it is
  // served the closed connection keeps its thread's stack and its memory,
  // and a flood of strangers' logins would otherwise keep every such close
  // waiting behind them for as long as it lasts.
  const uint32_t priority =
      LoggedIn() ? GetRequestPriority(trs::eSysDisconnectQuery) : GetRequestPriority(trs::eLoginQuery);
  CMainQueue::Instance().PostLast(priority, this, trs::eSysDisconnectQuery, code);
}

void TAVConnectionSink::RefuseBeforeLogin(const trs::DataHeader& header) {
  if (refused_++ == 0)
    AddressLog().Write(log_.ByStranger(), kLogWarning, "Запрос [%1] до входа в систему отклонён"_cp,
                       std::to_string(static_cast<int32_t>(header.type)));
  trs::DataHeader refusal = header;
  refusal.subtype = 0;
  refusal.rc = E_ACCESSDENIED;
  SendReply(&refusal, nullptr, false);
}

bool TAVConnectionSink::MayQueue(const trs::DataHeader& header) {
  const uint32_t type = header.type;
  if (!LoggedIn()) {
    // One request at a time before login, and that a login.
    if (!IsLogin(type) || share_.items.load(std::memory_order_acquire) > 0) {
      RefuseBeforeLogin(header);
      return false;
    }
    return true;
  }
  if (IsLogin(type)) return true;
  bool allowed = true;
  ResultCode answer = E_ACCESSDENIED;
  if ((type & 0x7F000000u) == 0x03000000u) {
    try {
      allowed = CheckAdminRight(false);
    } catch (const CTavException& e) {
      // The user could not be read: answered with why, not as a refusal.
      allowed = false;
      answer = e.GetCode();
    }
  }
  if (!allowed) {
    // The workstation learns of the refusal in answer to its request.
    trs::DataHeader refusal = header;
    refusal.subtype = 0;
    refusal.rc = answer;
    SendReply(&refusal, nullptr, false);
  }
  return allowed;
}

void TAVConnectionSink::OnPackage(const trs::DataHeader* header, IData* payload) {
  if (header == nullptr || ended_ || overflowed_) {
    if (payload) payload->Release();
    return;
  }
  const uint32_t type = header->type;
  const uint32_t cls = type & 0x7F000000u;
  if (cls == 0x01000000u || cls == 0x02000000u || cls == 0x03000000u) {
    if (!MayQueue(*header)) {
      if (payload) payload->Release();
      return;
    }
    const int64_t size = CQueueShare::kItemBytes + (payload ? payload->GetSize() : 0);
    if (share_.items.load(std::memory_order_acquire) > 0 &&
        share_.bytes.load(std::memory_order_relaxed) + size > kMainQueueBytes) {
      overflowed_ = true;
      tally_.Write(ClientLog(log_), kLogError,
                   "Пользователь %1 передал больше запросов, чем помещается в очередь; соединение закрыто"_cp,
                   GetUserName());
      if (payload) payload->Release();
      if (trs::Connection* connection = GetConnection()) connection->Evict();
      return;
    }
    if (IsLogin(type)) {
      // A stranger's try is one of the lines its address caused.
      if (LoggedIn())
        log_.Info("Login packet received.");
      else
        AddressLog().Write(log_.ByStranger(), kLogInfo, "Login packet received.");
    }
    // Nothing the connection sends after its logout overtakes it.
    if (type == trs::eLogoutQuery) ended_ = true;
    // A stranger's login of a name whose password proved right from this
    // address lately (an operator at his own workstation) goes before the
    // other strangers' logins, as a login's certificate step does; any
    // other name's login from the address is a stranger's like any other,
    // and so is the connection from now on.
    const bool stranger_login = IsLogin(type) && !LoggedIn();
    const bool proven =
        stranger_login && tav::security::ProvenLogins::Instance().Proves(peer_address_, LoginName(payload));
    const uint32_t priority = proven ? GetRequestPriority(trs::eLoginCertQuery) : GetRequestPriority(type);
    const ResultCode rc = CMainQueue::Instance().PostFromConnection(priority, GetConnection(), this, type,
                                                                    header->cookie, payload, std::string(), &share_);
    // Once queued (a login waiting), so that it is never an idle one meanwhile.
    if (stranger_login) proven_ = proven;
    if (Failed(rc) && payload) payload->Release();
    return;
  }
  tally_.Write(ClientLog(log_), kLogError, "От пользователя %1 получено недопустимое сообщение [%2]"_cp, GetUserName(),
               std::to_string(static_cast<int32_t>(type)));
  if (payload) payload->Release();
}

namespace {

// Set while a notice goes through SendReply, which sinks of other kinds
// (and the tests') override to take every package.
thread_local bool t_notice = false;

}  // namespace

void TAVConnectionSink::SendReply(const trs::DataHeader* header, IData* payload, bool release) {
  Send(header, payload, release, t_notice);
}

void TAVConnectionSink::SendNotice(const trs::DataHeader* header, IData* payload, bool release) {
  struct Mark {
    Mark() { t_notice = true; }
    ~Mark() { t_notice = false; }
  } mark;
  SendReply(header, payload, release);
}

void TAVConnectionSink::Send(const trs::DataHeader* header, IData* payload, bool release, bool notice) {
  trs::Connection* connection = GetConnection();
  ResultCode rc = E_Q_ERROR_NOTCONN;
  if (connection && header) {
    rc = connection->SendData(*header, payload, release, notice);
  } else if (release && payload) {
    payload->Release();
  }
  // A notice for an operator whose connection has already closed (he left
  // as it went out) has nobody to fail: only a reply is missed.
  if (Failed(rc) && !(notice && rc == E_Q_ERROR_NOTCONN))
    tally_.Write(ClientLog(log_), kLogError, "Не удалось отослать ответ на запрос пользователя %1"_cp, GetUserName());
}

bool TAVConnectionSink::FindUser(tavdata::CUserStruct& user) const {
  const trs::UserDirectory* directory = g_directory.load();
  if (directory == nullptr) return false;
  uint64_t stamp = 0;
  const bool stamped = directory->ChangeStamp(stamp);
  std::string name;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    name = user_name_;
    if (stamped && user_kept_ && user_stamp_ == stamp && !name.empty()) {
      user = user_;
      return true;
    }
  }
  if (name.empty() || !directory->FindUser(name, user)) return false;
  if (!stamped) return true;
  std::lock_guard<std::mutex> lock(mutex_);
  // Kept only when nothing changed while the record was looked up.
  if (user_name_ == name) {
    user_ = user;
    user_stamp_ = stamp;
    user_kept_ = true;
  }
  return true;
}

bool TAVConnectionSink::CheckRight(uint32_t mask, std::string_view message, bool log) {
  tavdata::CUserStruct user;
  if (!FindUser(user)) return false;
  // Only a frozen account loses its rights. A demanded password change is
  // the workstation's to enforce; the own password stays changeable.
  if (user.is_frozen) return false;
  if (static_cast<uint32_t>(user.perms) & mask) return true;
  if (log) tally_.Write(log_.Kept(), kLogWarning, message, GetUserName());
  return false;
}

bool TAVConnectionSink::CheckViewRight() {
  return CheckRight(kViewRight, "Пользователь %1 не имеет права на просмотр"_cp, true);
}
bool TAVConnectionSink::CheckEditRight() {
  return CheckRight(kEditRight, "Пользователь %1 не имеет права на редактирование"_cp, true);
}
bool TAVConnectionSink::CheckSignRight() {
  return CheckRight(kSignRight, "Пользователь %1 не имеет права подписи"_cp, true);
}
bool TAVConnectionSink::CheckHandbookEditRight() {
  return CheckRight(kHandbookEditRight, "Пользователь %1 не имеет права на редактирование справочников"_cp, true);
}
bool TAVConnectionSink::CheckArchiveRight() {
  return CheckRight(kArchiveRight, "Пользователь %1 не имеет права на архивирование БД"_cp, true);
}
bool TAVConnectionSink::CheckExecMarkRight() {
  return CheckRight(kExecMarkRight, "Пользователь %1 не имеет права на установку меток об исполнении договоров"_cp,
                    true);
}
bool TAVConnectionSink::CheckAdminRight(bool quiet) {
  return CheckRight(kAdminRight, "Пользователь %1 не имеет прав администратора"_cp, !quiet);
}
bool TAVConnectionSink::CheckFkAgreementViewRight() {
  return CheckRight(kFkAgreementViewRight, "Пользователь %1 не имеет права на просмотр договоров ФК"_cp, true);
}
bool TAVConnectionSink::CheckFkStatementViewRight() {
  return CheckRight(kFkStatementViewRight, "Пользователь %1 не имеет права на просмотр выписок ФК"_cp, true);
}

bool TAVConnectionSink::CheckCertificate() {
  tavdata::CUserStruct user;
  if (!FindUser(user)) return false;
  if (!user.ready) {
    tally_.Write(log_.Kept(), kLogWarning, "Недоступен сертификат пользователя %1"_cp, GetUserName());
    return false;
  }
  if (user.can_sign_fk) return true;
  tally_.Write(log_.Kept(), kLogWarning, "Пользователь %1 не имеет права подписи Депозитных Договоров"_cp,
               GetUserName());
  return false;
}

void TAVConnectionSink::CloseConnection() {
  trs::Connection* connection = GetConnection();
  if (!connection) return;
  ended_ = true;
  // Off the list at once: no notice goes to a session that is ending.
  if (pool_) pool_->RemoveSink(this);
  connection->CloseAfterWrites();
}

namespace {

// The reply's payload as the package carries it, without a reference of
// its own: the reply owns the bytes and outlives the send.
class CReplyView final : public IData {
 public:
  explicit CReplyView(IData* payload) : payload_(payload) {}
  uint32_t GetSize() const override { return payload_ ? payload_->GetSize() : 0; }
  void* GetData() const override { return payload_ ? payload_->GetData() : nullptr; }
  int32_t AddRef() override { return 1; }
  int32_t Release() override { return 1; }
  ResultCode Allocate(uint32_t) override { return S_OK; }
  ResultCode Resize(uint32_t) override { return S_OK; }
  ResultCode Free() override { return S_OK; }
  void WriteAt(uint32_t, const void*, uint32_t) override {}
  ResultCode Write(const void*, uint32_t) override { return S_OK; }
  ResultCode WriteAll(const void*) override { return S_OK; }
  Poco::Dynamic::Var ToJson() const override { return payload_ ? payload_->ToJson() : Poco::Dynamic::Var(); }
  bool AppendJsonText(std::string& out) const override { return payload_ != nullptr && payload_->AppendJsonText(out); }

 private:
  IData* payload_;
};

}  // namespace

void TAVConnectionSink::SendHeader(trs::Reply* reply) {
  if (reply == nullptr) return;
  const trs::DataHeader header(reply->GetReplyCookie(), reply->GetReplyCode(), 0, reply->GetReplyResult());
  IData* payload = reply->GetReplyPayload();
  // A large list's rows that the reply gives away go out without a copy: a
  // binary package carries the bytes alone; the other kinds carry rows whose
  // JSON is the reply's (the REST reply's text is then written by the HTTP
  // worker).
  if (payload != nullptr && payload->GetSize() >= trs::kSharedPayloadBytes) {
    IData* rows = dynamic_cast<trs::BinaryTRSConnection*>(GetConnection()) != nullptr ? reply->TakeReplyBytes()
                                                                                       : reply->TakeReplyRows();
    if (rows != nullptr) {
      delete reply;
      SendReply(&header, rows, true);
      return;
    }
  }
  CReplyView view(payload);
  try {
    // A reply without a payload is a package without one (no "data" in
    // its JSON form).
    SendReply(&header, payload ? &view : nullptr, false);
  } catch (...) {
    delete reply;
    throw;
  }
  delete reply;
}

void TAVConnectionSink::ReplyOk(trs::Reply* reply) {
  if (reply == nullptr) throw eutil::CArgumentNullException("reply");
  reply->SetReplyResult(S_OK);
  SendHeader(reply);
}

void TAVConnectionSink::ReplyError(trs::Reply* reply, ResultCode code) {
  if (reply == nullptr) throw eutil::CArgumentNullException("reply");
  reply->SetReplyResult(code);
  SendHeader(reply);
}
