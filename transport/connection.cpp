#include "transport/connection.h"

#include <sched.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <span>
#include <system_error>

#include "common/queue/main_queue.h"
#include "common/records/records.h"
#include "common/text/cp1251.h"
#include "transport/json_connection.h"
#include "transport/server.h"

using namespace tav::literals;

namespace trs {

ResultCode MapSocketError(int error) {
  switch (error) {
    case EINTR:
      return E_Q_ERROR_INTR;
    case EACCES:
      return E_Q_ERROR_ACCES;
    case EFAULT:
      return E_Q_ERROR_FAULT;
    case EINVAL:
      return E_Q_ERROR_INVAL;
    case EMFILE:
      return E_Q_ERROR_MFILE;
    case EWOULDBLOCK:
      return E_Q_ERROR_WOULDBLOCK;
    case EINPROGRESS:
      return E_Q_ERROR_INPROGRESS;
    case ENOTSOCK:
      return E_Q_ERROR_NOTSOCK;
    case EDESTADDRREQ:
      return E_Q_ERROR_DESTADDRREQ;
    case EMSGSIZE:
      return E_Q_ERROR_MSGSIZE;
    case EOPNOTSUPP:
      return E_Q_ERROR_OPNOTSUPP;
    case EAFNOSUPPORT:
      return E_Q_ERROR_NOSUPPORT;
    case EADDRINUSE:
      return E_Q_ERROR_ADDRINUSE;
    case EADDRNOTAVAIL:
      return E_Q_ERROR_ADDRNOTAVAIL;
    case ENETDOWN:
      return E_Q_ERROR_NETDOWN;
    case ENETUNREACH:
      return E_Q_ERROR_NETUNREACH;
    case ENETRESET:
      return E_Q_ERROR_NETRESET;
    case ECONNABORTED:
      return E_Q_ERROR_CONNABORTED;
    // A send to a peer that has gone is a reset connection, as on the
    // sockets the protocol was made for.
    case ECONNRESET:
    case EPIPE:
      return E_Q_ERROR_CONNRESET;
    case ENOBUFS:
      return E_Q_ERROR_NOBUFS;
    case EISCONN:
      return E_Q_ERROR_ISCONN;
    case ENOTCONN:
      return E_Q_ERROR_NOTCONN;
    case ESHUTDOWN:
      return E_Q_ERROR_SHUTDOWN;
    case ETIMEDOUT:
      return E_Q_ERROR_TIMEDOUT;
    case ECONNREFUSED:
      return E_Q_ERROR_CONNREFUSED;
    case EHOSTUNREACH:
      return E_Q_ERROR_HOSTUNREACH;
    default:
      return 0;
  }
}

namespace {

// Writes the package on from position, the whole rest in one call and more
// after a short one, as far as the socket takes it without waiting: 0 when
// it went out whole, else the socket error that stopped it (EAGAIN: full).
int WriteOn(platform::SocketHandle socket, const Package& package, uint32_t& position) {
  while (position < package.Size()) {
    const std::span<const uint8_t> rest = package.From(position);
    const ssize_t sent = platform::SendNow(socket, rest.data(), rest.size());
    if (sent < 0) return platform::LastSocketError();
    position += uint32_t(sent);
  }
  return 0;
}

}  // namespace

// ---- Connection ----------------------------------------------------------

Connection::Connection(ConnectionSink* sink) : Connection(platform::kInvalidSocket, sink) {}

Connection::Connection(platform::SocketHandle socket, ConnectionSink* sink)
    : socket_(socket),
      sink_(sink),
      reader_([this](const DataHeader& header, IData* payload) { DeliverPackage(header, payload); },
              MaxIncomingDataSize(),
              [this](const DataHeader& header, uint32_t size) { return !sink_ || sink_->AdmitPackage(header, size); }),
      log_{CLogger::Instance(), kLogTransport} {
  if (sink_ != nullptr) {
    sink_->Attach(this);
    hold_share_ = sink_->RequestShare();
  }
}

void Connection::UpdateHold() {
  const bool over = !closed_ && queued_bytes_ > send_queue_limit_;
  if (hold_share_ == nullptr || over == holding_) return;
  holding_ = over;
  if (over)
    CMainQueue::Hold(*hold_share_, CQueueShare::kHoldUnsent);
  else
    CMainQueue::Instance().Unhold(*hold_share_, CQueueShare::kHoldUnsent);
}

Connection::~Connection() {
  std::lock_guard lock(mutex_);
  send_queue_.clear();
}

platform::SocketHandle Connection::GetSocket() const {
  std::lock_guard lock(mutex_);
  return socket_;
}

std::string Connection::UserName() const { return sink_ ? sink_->GetUserName() : std::string(); }

int Connection::WaitReady() {
  for (int i = 0; i < kReadyChecks; ++i) {
    if (IsReady()) return i * 100;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return -1;
}

ResultCode Connection::Send(std::unique_ptr<Package> package) {
  if (!package) return E_POINTER;
  {
    // A connection that is already closed, or asked to close, will never
    // send: refuse at once.
    std::lock_guard lock(mutex_);
    if (closed_ || close_asked_) return E_Q_ERROR_NOTCONN;
  }
  if (WaitReady() < 0) return E_Q_ERROR_NOTCONN;
  bool overflow = false;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return E_Q_ERROR_NOTCONN;
    const uint64_t size = package->Size();
    const bool notice = package->IsNotice();
    // Replies are bounded by the requests, which stop being read while the
    // queue is over the limit; notices are bounded here.
    if (notice && notice_bytes_ > 0 && notice_bytes_ + size > send_queue_limit_) {
      overflow = !overflow_.exchange(true);
    } else {
      // Nothing waits before it and no request waits for the main thread:
      // sent from this thread, which spares waking the connection's thread
      // on the way back to a workstation. Under a backlog the main thread's
      // time is the server's throughput, and the write (with what the
      // system does for it) goes to the connection's thread.
      if (send_now_ && package->Prepared() && send_queue_.empty() && !write_blocked_ && !closing_ &&
          socket_ != platform::kInvalidSocket && !CMainQueue::Instance().Backlog()) {
        uint32_t position = 0;
        if (WriteOn(socket_, *package, position) == 0) return S_OK;
        // The rest, or the failure to report, is the connection thread's.
        package->SetSendPosition(position);
      }
      package->SetQueuedSize(size);
      if (!package->Prepared()) ++unprepared_;
      queued_bytes_ += size;
      if (notice) notice_bytes_ += size;
      send_queue_.push_back(std::move(package));
      UpdateHold();
      send_ = true;
      wakeup_.Signal();
      return S_OK;
    }
    wakeup_.Signal();
  }
  if (overflow) {
    tally_.Write(ClientLog(), kLogError,
                 "Пользователь %1 не принимает данные: очередь отправки переполнена, соединение закрывается"_cp,
                 UserName());
  }
  return E_Q_ERROR_NOBUFS;
}

ResultCode Connection::SendData(const DataHeader& header, IData* payload, bool release, bool notice) {
  ResultCode rc;
  try {
    std::unique_ptr<Package> package;
    if (release && IsSoleLargePayload(payload)) {
      // The reference is the package's from here, whatever happens.
      release = false;
      package = MakeSharedPackage(header, payload);
    } else {
      package = MakePackage(header, payload);
    }
    package->SetNotice(notice);
    rc = Send(std::move(package));
  } catch (...) {
    if (release && payload != nullptr) payload->Release();
    throw;
  }
  if (release && payload != nullptr) payload->Release();
  return rc;
}

std::unique_ptr<Package> Connection::MakeSharedPackage(const DataHeader& header, IData* payload) {
  std::unique_ptr<Package> package;
  try {
    package = MakePackage(header, payload);
  } catch (...) {
    if (payload != nullptr) payload->Release();
    throw;
  }
  if (payload != nullptr) payload->Release();
  return package;
}

void Connection::CloseAfterWrites() {
  close_asked_ = true;
  send_ = true;
  wakeup_.Signal();
}

bool Connection::Evict() {
  if (evicted_.exchange(true)) return false;
  wakeup_.Signal();
  return true;
}

void Connection::DeliverPackage(const DataHeader& header, IData* payload) {
  if (sink_ != nullptr) {
    sink_->OnPackage(&header, payload);
  } else if (payload != nullptr) {
    payload->Release();
  }
}

void Connection::Run() {
  SelectEvents();
  using Clock = std::chrono::steady_clock;
  const auto started = Clock::now();
  // A session that has not logged in by then is closed.
  bool awaiting_login = login_deadline_ms_ > 0 && sink_ != nullptr && !sink_->LoggedIn();
  const auto login_by = started + std::chrono::milliseconds(login_deadline_ms_);
  bool closing = false;
  Clock::time_point close_by;
  for (;;) {
    // Without the lock: the main thread holds it while it writes a reply
    // at once, and the workstation's next request often arrives before that
    // write has returned. A change made meanwhile signals the wake-up, so
    // the wait below returns and the loop reads both again.
    const bool want_write = write_blocked_;
    // A peer that does not read its replies is not read either.
    const bool want_read = queued_bytes_ <= send_queue_limit_;
    const auto now = Clock::now();
    if (!closing && close_asked_) {
      closing = true;
      close_by = now + std::chrono::milliseconds(kCloseGraceMs);
    }
    int timeout = -1;
    auto wait_until = [&](Clock::time_point at) {
      const auto ms = std::chrono::ceil<std::chrono::milliseconds>(at - now).count();
      const int left = int(std::max<int64_t>(0, ms));
      timeout = timeout < 0 ? left : std::min(timeout, left);
    };
    if (awaiting_login) wait_until(login_by);
    if (closing) wait_until(close_by);
    const platform::SocketReadiness ready = platform::WaitSocket(socket_, want_write, wakeup_, timeout, want_read);
    // The socket's events first: data read before a close reported with it.
    if (ready.readable && OnRead()) return;
    if (peer_closed_) {
      Close(0, false);
      return;
    }
    if (ready.writable && OnWrite(false)) return;
    if (stop_) {
      Close(0, true);
      return;
    }
    if (evicted_) {
      Close(E_Q_ERROR_CONNABORTED, false);
      return;
    }
    if (overflow_) {
      Close(E_Q_ERROR_NOBUFS, false);
      return;
    }
    if (send_ && OnWrite(true)) return;
    if (awaiting_login && Clock::now() >= login_by) {
      awaiting_login = !sink_->LoggedIn();
      if (awaiting_login) {
        tally_.Write(log_.ByStranger(), kLogWarning, "Соединение закрыто: вход в систему не выполнен за %1 с"_cp,
                     std::to_string(login_deadline_ms_ / 1000));
        Close(E_Q_ERROR_TIMEDOUT, false);
        return;
      }
    }
    if (closing && Clock::now() >= close_by) {
      // A peer that does not read cannot hold the close.
      Close(0, false);
      return;
    }
  }
}

void Connection::PrepareFront() {
  if (unprepared_.load(std::memory_order_acquire) == 0) return;
  Package* front = nullptr;
  {
    std::lock_guard lock(mutex_);
    if (!send_queue_.empty() && !send_queue_.front()->Prepared()) front = send_queue_.front().get();
  }
  if (front == nullptr) return;
  // Without the lock: Send, on the main thread, only adds behind it, and
  // only this thread takes a package off the queue.
  try {
    front->Prepare();
    --unprepared_;
  } catch (...) {
    --unprepared_;
    std::unique_ptr<Package> dropped;
    {
      std::lock_guard lock(mutex_);
      dropped = std::move(send_queue_.front());
      send_queue_.pop_front();
      queued_bytes_ -= dropped->GetQueuedSize();
      if (dropped->IsNotice()) notice_bytes_ -= dropped->GetQueuedSize();
      UpdateHold();
    }
    throw;
  }
}

bool Connection::OnWrite(bool reset_send_event) {
  try {
    if (reset_send_event) send_ = false;
    int error = 0;
    bool empty;
    // A large package that went out ends after the lock: its memory goes
    // back to the system while callers of Send do not wait for it.
    std::unique_ptr<Package> written;
    for (bool unprepared = true; unprepared;) {
      unprepared = false;
      PrepareFront();
      written.reset();
      std::lock_guard lock(mutex_);
      while (!send_queue_.empty()) {
        Package& package = *send_queue_.front();
        if (!package.Prepared()) {
          unprepared = true;
          break;
        }
        const uint64_t size = package.GetQueuedSize();
        uint32_t position = package.GetSendPosition();
        error = WriteOn(socket_, package, position);
        if (error == EAGAIN || error == EWOULDBLOCK) {
          // Resumes from here when the socket can take more.
          package.SetSendPosition(position);
          write_blocked_ = true;
          error = 0;
          break;
        }
        queued_bytes_ -= size;
        if (package.IsNotice()) notice_bytes_ -= size;
        if (package.Size() >= kSharedPayloadBytes) written = std::move(send_queue_.front());
        send_queue_.pop_front();
        if (error != 0) break;
      }
      empty = send_queue_.empty();
      if (empty) write_blocked_ = false;
      UpdateHold();
    }
    const ResultCode code = MapSocketError(error);
    if (code != 0) {
      Close(code, false);
      return true;
    }
    if ((closing_ || close_asked_) && empty) {
      Close(0, false);
      return true;
    }
    return false;
  } catch (const std::exception& e) {
    // The workstation learns of the failure in answer to its last request.
    DataHeader header = reader_.LastDataHeader();
    header.rc = E_N_ERROR_TAV_PARSER;
    const std::string text = e.what();
    auto* payload = new RData<tavdata::CStringStruct>();
    if (Succeeded(payload->Allocate(uint32_t(text.size() + 1))) &&
        Succeeded(payload->Write(text.c_str(), uint32_t(text.size() + 1)))) {
      Send(MakePackage(header, payload));
    }
    payload->Release();
    return false;
  }
}

void Connection::Close(ResultCode code, bool reset_stop) {
  tally_.Flush();
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    closed_ = true;
    UpdateHold();
    platform::CloseSocket(socket_);
    socket_ = platform::kInvalidSocket;
    if (reset_stop) stop_ = false;
  }
  if (sink_ != nullptr) sink_->OnClose(code);
}

// ---- BinaryTRSConnection -------------------------------------------------

std::unique_ptr<Package> BinaryTRSConnection::MakePackage(const DataHeader& header, const IData* payload) {
  return MakeBinPackage(NextPackageId(), header, payload);
}

std::unique_ptr<Package> BinaryTRSConnection::MakeSharedPackage(const DataHeader& header, IData* payload) {
  try {
    return std::make_unique<SharedBinPackage>(NextPackageId(), header, payload);
  } catch (const std::bad_alloc&) {
    // Not made at all (the package's own refusal released the reference).
    if (payload != nullptr) payload->Release();
    throw;
  }
}

bool BinaryTRSConnection::OnRead() {
  for (int pass = 0; pass < kChunksPerPass; ++pass) {
    const ssize_t n = platform::Receive(socket_, receive_buffer_, kChunkSize);
    if (n == 0) {
      // The close is handled as the peer's close event.
      peer_closed_ = true;
      return false;
    }
    if (n < 0) {
      const ResultCode code = MapSocketError(platform::LastSocketError());
      if (code == E_Q_ERROR_WOULDBLOCK || code == 0) return false;
      Close(code, false);
      return true;
    }
    const FrameReader::Status status = reader_.Feed(receive_buffer_, size_t(n));
    if (status != FrameReader::Status::kOk) {
      const bool no_memory = status == FrameReader::Status::kNoMemory;
      if (status == FrameReader::Status::kRefused) {
        char type[16];
        std::snprintf(type, sizeof type, "%08X", reader_.CurrentDataHeader().type);
        tally_.Write(ClientLog(), kLogError,
                     "От пользователя %1 получен пакет [%2] длиной %3 байт, больше допустимого для него; соединение закрыто"_cp,
                     UserName(), type, std::to_string(reader_.CurrentPackageHeader().data_size));
      } else {
        tally_.Write(ClientLog(), kLogError,
                     "От пользователя %1 получен пакет длиной %2 байт, больше допустимого; соединение закрыто"_cp,
                     UserName(), std::to_string(reader_.CurrentPackageHeader().data_size));
      }
      reader_.Reset();
      Close(no_memory ? E_Q_ERROR_NOTMEMORY : E_Q_ERROR_MSGSIZE, false);
      return true;
    }
    // A short read took what had come; the wait reports anything newer.
    if (size_t(n) < kChunkSize) return false;
  }
  return false;
}

// ---- ServerConnection ----------------------------------------------------

template <class Kind>
ServerConnection<Kind>::ServerConnection(ConnectionOwner* owner, platform::SocketHandle socket, ConnectionSink* sink)
    : Kind(socket, sink), owner_(owner) {}

template <class Kind>
ServerConnection<Kind>::~ServerConnection() {
  if (thread_.joinable()) {
    this->stop_ = true;
    this->wakeup_.Signal();
    thread_.join();
  }
}

template <class Kind>
void ServerConnection<Kind>::ThreadMain() {
  // A connection's thread only moves packages between its socket and the
  // main thread. Woken on the processor where the main thread is reading
  // the database, it must not preempt it: every request waits for the main
  // thread. As a batch thread it runs there once the main thread waits (or
  // on a processor that is free), and it still runs at once on an idle one.
  const sched_param batch{};
  (void)sched_setscheduler(0, SCHED_BATCH, &batch);
  // Nothing before Start has kept the thread: a connection that closes at
  // once may be released (and joined) as soon as it has.
  started_.wait(false);
  try {
    this->Run();
  } catch (const std::exception& e) {
    this->log_.Error("Ошибка в потоке соединения пользователя %1: %2"_cp, this->UserName(), e.what());
    Close(E_FAIL, false);
  }
  // Nothing waits for the wake-up any more: its descriptor goes now, not
  // when the owner releases the connection (under a flood the main thread
  // may come to that late, and every closed connection would keep one).
  this->wakeup_.Release();
  finished_.Set();
}

template <class Kind>
void ServerConnection<Kind>::Start() {
  thread_ = std::thread([this] { ThreadMain(); });
  started_ = true;
  started_.notify_one();
}

template <class Kind>
void ServerConnection<Kind>::Stop(bool graceful) {
  bool queued;
  {
    std::lock_guard lock(this->mutex_);
    queued = !this->send_queue_.empty();
  }
  if (graceful && queued) {
    this->closing_ = true;
    this->send_ = true;
  } else {
    this->stop_ = true;
  }
  this->wakeup_.Signal();
  if (thread_.joinable()) {
    if (thread_.get_id() == std::this_thread::get_id())
      throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur));
    // A peer that does not read cannot hold the stop: after the grace the
    // connection closes with what is still queued.
    if (!finished_.Wait(kStopGraceMs)) {
      this->stop_ = true;
      this->wakeup_.Signal();
    }
    thread_.join();
  }
  if (owner_ != nullptr) owner_->RemoveConnection(this);
  if (this->sink_ != nullptr) this->sink_->Detach(this);
  delete this;
}

template <class Kind>
void ServerConnection<Kind>::SelectEvents() {
  if (this->socket_ != platform::kInvalidSocket) platform::SetNonBlocking(this->socket_);
  std::lock_guard lock(this->mutex_);
  this->send_now_ = true;
}

template <class Kind>
void ServerConnection<Kind>::Close(ResultCode code, bool reset_stop) {
  if (owner_ != nullptr) owner_->ConnectionClosed(this);
  Kind::Close(code, reset_stop);
}

template class ServerConnection<BinaryTRSConnection>;
template class ServerConnection<JSONTRSConnection>;

}  // namespace trs
