#include "transport/server.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <stdexcept>

#include "common/security/proven_logins.h"
#include "common/text/cp1251.h"
#include "transport/connection.h"

using namespace tav::literals;

namespace trs {
namespace {

// A failure the error table does not name still fails.
ResultCode FailureOf(int error) {
  const ResultCode code = MapSocketError(error);
  return code != 0 ? code : E_NET_ERROR;
}

bool Erase(std::vector<Connection*>& list, Connection* connection) {
  auto it = std::find(list.begin(), list.end(), connection);
  if (it == list.end()) return false;
  list.erase(it);
  return true;
}

}  // namespace

Connection* BinaryConnectionBuilder::CreateConnection(ConnectionOwner* owner, platform::SocketHandle socket,
                                                      ConnectionSink* sink) {
  return new BinaryServerConnection(owner, socket, sink);
}

Server::Server() : log_{CLogger::Instance(), kLogKernel} {}

Server::~Server() { StopServing(); }

void Server::StopServing() {
  JoinAcceptThreads();
  Shutdown();
}

void Server::JoinAcceptThreads() {
  running_ = false;
  stopping_ = true;
  stop_.Signal();
  std::map<uint16_t, std::thread> threads;
  {
    std::lock_guard lock(ports_mutex_);
    threads.swap(accept_threads_);
  }
  for (auto& [port, thread] : threads)
    if (thread.joinable()) thread.join();
}

void Server::AddConnection(Connection* connection) {
  std::lock_guard lock(mutex_);
  connections_.push_back(connection);
}

void Server::RemoveConnection(Connection* connection) {
  std::lock_guard lock(mutex_);
  if (!Erase(connections_, connection)) Erase(closed_, connection);
}

size_t Server::ConnectionCount() const {
  std::lock_guard lock(mutex_);
  return connections_.size();
}

void Server::ConnectionClosed(Connection* connection) {
  std::lock_guard lock(mutex_);
  if (Erase(connections_, connection)) closed_.push_back(connection);
}

bool Server::IsLive(Connection* connection) const {
  std::lock_guard lock(mutex_);
  return std::find(connections_.begin(), connections_.end(), connection) != connections_.end();
}

size_t Server::ClosedConnectionCount() const {
  std::lock_guard lock(mutex_);
  return closed_.size();
}

ResultCode Server::CreateListenSocket(uint16_t port) {
  const platform::SocketHandle s = platform::CreateTcpSocket();
  if (s == platform::kInvalidSocket) return FailureOf(platform::LastSocketError());
  if (!platform::SetKeepAlive(s, kKeepAliveIdleMs, kKeepAliveIntervalMs)) {
    platform::CloseSocket(s);
    return E_NET_ERROR;
  }
  std::lock_guard lock(ports_mutex_);
  if (!ports_.emplace(port, s).second) platform::CloseSocket(s);
  return S_OK;
}

ResultCode Server::BindAndListen(uint16_t port) {
  last_listen_failure_.clear();
  platform::SocketHandle s;
  {
    std::lock_guard lock(ports_mutex_);
    auto it = ports_.find(port);
    if (it == ports_.end()) return E_Q_ERROR_NOTSOCK;
    s = it->second;
  }
  if (platform::BindAndListen(s, port, listen_address_.c_str())) return S_OK;
  const int error = platform::LastSocketError();
  last_listen_failure_ = (listen_address_.empty() ? std::string("0.0.0.0") : listen_address_) + ":" +
                         std::to_string(port) + ": " + std::strerror(error);
  return FailureOf(error);
}

uint16_t Server::BoundPort(uint16_t port) const {
  std::lock_guard lock(ports_mutex_);
  auto it = ports_.find(port);
  return it == ports_.end() ? 0 : platform::LocalPort(it->second);
}

ResultCode Server::Listen(uint16_t port, ConnectionBuilder* builder) {
  ResultCode rc = CreateListenSocket(port);
  if (Failed(rc)) {
    log_.Error("Не удалось создать слушающий сокет TCP."_cp);
    return rc;
  }
  rc = BindAndListen(port);
  if (Failed(rc)) {
    log_.Error("Не удалось привязать слушающий сокет TCP к порту."_cp);
    if (!last_listen_failure_.empty()) log_.Error("TCP listener %1", last_listen_failure_);
    std::lock_guard lock(ports_mutex_);
    auto it = ports_.find(port);
    if (it != ports_.end() && accept_threads_.count(port) == 0) {
      platform::CloseSocket(it->second);
      ports_.erase(it);
    }
    return rc;
  }
  if (!running_) {
    stop_.Drain();
    stopping_ = false;
    running_ = true;
  }
  {
    std::lock_guard lock(ports_mutex_);
    accept_threads_.emplace(port, std::thread([this, port, builder] { AcceptThreadProc(port, builder); }));
  }
  log_.Info("Сетевой протокол %1 доступен на порту TCP %2"_cp, "TAV TRS", std::to_string(BoundPort(port)));
  return S_OK;
}

void Server::AcceptThreadProc(uint16_t port, ConnectionBuilder* builder) {
  while (running_) {
    try {
      AcceptLoop(port, builder);
    } catch (const std::exception& e) {
      log_.Error("Ошибка при приёме соединения TCP: %1"_cp, e.what());
      return;
    }
  }
}

ResultCode Server::AcceptLoop(uint16_t port, ConnectionBuilder* builder) {
  platform::SocketHandle listening;
  {
    std::lock_guard lock(ports_mutex_);
    auto it = ports_.find(port);
    if (it == ports_.end()) throw std::out_of_range("invalid map<K, T> key");
    listening = it->second;
  }
  const platform::SocketReadiness ready = platform::WaitSocket(listening, false, stop_, -1);
  if (stopping_) return E_Q_ERROR_CLOSEWITHOUTACCEPT;
  if (!ready.readable) return S_OK;
  const platform::SocketHandle s = platform::Accept(listening);
  if (s == platform::kInvalidSocket) {
    const int error = platform::LastSocketError();
    const ResultCode code = MapSocketError(error);
    if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM) {
      // The pending connection stays readable: pause instead of spinning,
      // and wake at once for a stop.
      log_.Error("Не удалось принять соединение TCP: %1"_cp, std::string(tav::GetResultCodeName(FailureOf(error))));
      platform::WaitSocket(platform::kInvalidSocket, false, stop_, int(kAcceptBackoffMs));
    }
    return code;
  }
  const std::string peer = platform::PeerAddress(s);
  if (Shed(peer)) {
    // Closed before it costs a thread: the accept queue keeps moving, so an
    // operator's connection behind a flood is accepted at once.
    platform::CloseSocket(s);
    (void)CLogTally::WriteStranger(log_, kLogWarning,
                                   FormatArgs("Соединений без входа в систему больше %1: закрыто самых старых %2"_cp,
                                              std::to_string(stranger_limit_.load()), "1"));
    return S_OK;
  }
  // A reply goes out at once, never held back for the workstation's
  // delayed acknowledgement of the previous one.
  (void)platform::SocketSetNoDelay(s, true);
  ConnectionSink* sink = builder->CreateSink(this);
  if (sink != nullptr) sink->SetPeerAddress(peer);
  Connection* connection = builder->CreateConnection(this, s, sink);
  connection->SetPeerAddress(peer);
  connection->SetLoginDeadline(login_deadline_ms_);
  AddConnection(connection);
  MakeRoom();
  try {
    connection->Start();
  } catch (const std::exception& e) {
    // Without its thread the connection closes at once; its sink learns of
    // it as of any close, and the connection waits in the closed list.
    log_.Error("Не удалось запустить поток соединения TCP: %1"_cp, e.what());
    connection->Close(E_Q_ERROR_NOTMEMORY, false);
  }
  return S_OK;
}

namespace {

// The order in which strangers make room: the lowest first. A refused
// login only waits for its close; an idle connection has asked nothing; a
// login being checked waits for its answer; a login of a name whose
// password proved right from its address lately is an operator's, closed
// last (and so is a connection from such an address until its login is
// read).
int RoomRank(const ConnectionSink& sink) {
  if (sink.Answered()) return 0;
  return (sink.Proven() ? 2 : 0) + (sink.Waiting() ? 2 : 1);
}

}  // namespace

bool Server::Shed(const std::string& peer) const {
  const size_t limit = stranger_limit_;
  if (limit == 0 || tav::security::ProvenLogins::Instance().Knows(peer)) return false;
  std::lock_guard lock(mutex_);
  size_t strangers = 0;
  for (Connection* c : connections_) {
    if (c->Evicted() || !c->GetSink() || c->GetSink()->LoggedIn()) continue;
    // One that would be closed before the newcomer: room is made as ever.
    if (RoomRank(*c->GetSink()) <= 1) return false;
    ++strangers;
  }
  return strangers >= limit;
}

void Server::MakeRoom() {
  const size_t limit = stranger_limit_;
  if (limit == 0) return;
  std::vector<Connection*> evicted;
  {
    // A connection of the live list and its sink stay while it is listed.
    std::lock_guard lock(mutex_);
    auto stranger = [](Connection* c) { return !c->Evicted() && c->GetSink() && !c->GetSink()->LoggedIn(); };
    size_t strangers = size_t(std::count_if(connections_.begin(), connections_.end(), stranger));
    for (int rank = 0; rank <= 4 && strangers > limit; ++rank)
      for (Connection* c : connections_) {
        if (strangers <= limit) break;
        if (!stranger(c) || RoomRank(*c->GetSink()) != rank) continue;
        if (c->Evict()) evicted.push_back(c);
        --strangers;
      }
  }
  if (!evicted.empty())
    (void)CLogTally::WriteStranger(log_, kLogWarning,
                                   FormatArgs("Соединений без входа в систему больше %1: закрыто самых старых %2"_cp,
                                              std::to_string(limit), std::to_string(evicted.size())));
}

void Server::StopAll() {
  stopping_ = true;
  stop_.Signal();
  for (;;) {
    Connection* first;
    {
      std::lock_guard lock(mutex_);
      if (connections_.empty()) break;
      first = connections_.front();
    }
    first->Stop(true);
    // A connection that does not take itself out of the list is taken out here.
    if (IsLive(first)) RemoveConnection(first);
  }
}

void Server::Shutdown() {
  StopAll();
  {
    std::lock_guard lock(ports_mutex_);
    for (auto& [port, s] : ports_) platform::CloseSocket(s);
    ports_.clear();
  }
  for (;;) {
    Connection* closed;
    {
      std::lock_guard lock(mutex_);
      if (closed_.empty()) break;
      closed = closed_.front();
    }
    if (!ReleaseConnection(closed)) break;
  }
}

void Server::Stop() {
  // No accept thread adds a connection once they have all ended.
  JoinAcceptThreads();
  Shutdown();
  log_.Info("Сетевой транспорт остановлен"_cp);
}

bool Server::ReleaseConnection(Connection* connection) {
  {
    std::lock_guard lock(mutex_);
    if (!Erase(closed_, connection)) return false;
  }
  // Its thread has ended or is ending: the stop joins it and deletes it.
  connection->Stop(false);
  return true;
}

}  // namespace trs
