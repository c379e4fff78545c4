#include "rest/rest_bridge.h"

#include <Poco/Exception.h>
#include <Poco/JSON/Object.h>
#include <Poco/Net/HTTPBasicCredentials.h>
#include <Poco/Net/HTTPServerRequestImpl.h>
#include <Poco/Net/MediaType.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Timespan.h>
#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <list>
#include <utility>

#include "common/errors/exceptions.h"
#include "common/errors/result_codes.h"
#include "common/text/log_text.h"
#include "rest/compact_json.h"

namespace tav::rest {

namespace {

bool IsFailure(ResultCode rc) { return (rc & 0x80000000u) != 0; }

// A JSON object that carries a text member "m_str".
bool HasText(const Poco::Dynamic::Var& body) {
  try {
    if (body.type() == typeid(Poco::JSON::Object::Ptr)) {
      const auto& object = body.extract<Poco::JSON::Object::Ptr>();
      return !object.isNull() && object->has("m_str");
    }
    if (body.type() == typeid(Poco::JSON::Object)) return body.extract<Poco::JSON::Object>().has("m_str");
  } catch (const Poco::Exception&) {
  }
  return false;
}

// The code's name, or its number for a code the table does not name.
std::string CodeText(ResultCode rc) {
  const std::string name(GetResultCodeName(rc));
  if (name != "unknown error") return name;
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", rc);
  return text;
}

// Connections and sinks of posted requests while the main queue may still
// hand them to a handler or their handler may still be running.
struct Abandoned {
  std::unique_ptr<RESTConnectionSink> sink;
  std::unique_ptr<trs::RESTConnection> connection;
};
std::mutex abandoned_mutex;
std::list<Abandoned> abandoned;

}  // namespace

Poco::Dynamic::Var TextReplyJson(const std::string& utf8_text) {
  Poco::JSON::Object::Ptr object = new Poco::JSON::Object();
  object->set("m_str", utf8_text);
  return object;
}

bool RestExchange::WriteReply(const trs::DataHeader& header, const Poco::Dynamic::Var& body, std::string* text) {
  bool outcome_unknown = false;
  {
    std::lock_guard lock(mutex_);
    answered_ = true;
    // A late reply of a begun request is still made: the log tells it.
    if (ready_ || (detached_ && !late_log_)) return false;
    outcome_unknown = outcome_unknown_;
  }
  using Poco::Net::HTTPResponse;
  HTTPResponse::HTTPStatus status = HTTPResponse::HTTP_OK;
  Poco::Dynamic::Var out = body;
  if (IsFailure(header.rc)) {
    // The database away is the server's state, not the client's fault; a
    // request whose commit may be stored is not to be sent again as it is.
    status = outcome_unknown                   ? HTTPResponse::HTTP_INTERNAL_SERVER_ERROR
             : header.rc == E_ABSENT           ? HTTPResponse::HTTP_NOT_FOUND
             : header.rc == E_DB_NO_CONNECTION ? HTTPResponse::HTTP_SERVICE_UNAVAILABLE
                                               : HTTPResponse::HTTP_BAD_REQUEST;
    // A failure always says what failed.
    if (!HasText(out)) out = TextReplyJson(CodeText(header.rc));
  }
  // The whole body first: a reply that cannot be made fails before it is
  // handed over, which leaves room for another answer.
  std::string bytes;
  if (text != nullptr && !IsFailure(header.rc))
    bytes = std::move(*text);
  else
    AppendCompactJson(out, bytes);
  IData* none = nullptr;
  return HandOver(status, std::move(bytes), none);
}

bool RestExchange::WriteReply(const trs::DataHeader& header, IData*& held) {
  if (IsFailure(header.rc)) {
    // A failure's body is its own text object, made here as for any reply.
    RestPackage package(0);
    package.WriteData(held);
    return WriteReply(header, package.Root(), package.Text());
  }
  {
    std::lock_guard lock(mutex_);
    answered_ = true;
  }
  // (A late list's rows are not written into the log: its status tells it.)
  return HandOver(Poco::Net::HTTPResponse::HTTP_OK, std::string(), held);
}

bool RestExchange::HandOver(Poco::Net::HTTPResponse::HTTPStatus status, std::string bytes, IData*& payload) {
  {
    std::unique_lock lock(mutex_);
    if (ready_) return false;
    if (detached_) {
      if (!late_log_) return false;
      // Its client was told the outcome was not known yet: this is it.
      const CLogHandle log = *late_log_;
      const std::string what = std::move(late_what_);
      late_log_.reset();
      lock.unlock();
      constexpr size_t kLoggedBody = 256;
      const bool cut = bytes.size() > kLoggedBody;
      log.Kept().Warning("%1 ended after its answer said its outcome was not known yet: %2 %3",
                         what, std::to_string(int(status)), LogSafeText(bytes.substr(0, kLoggedBody)) + (cut ? "..." : ""));
      return false;
    }
    status_ = status;
    bytes_ = std::move(bytes);
    payload_ = payload;
    payload = nullptr;
    ready_ = true;
  }
  written_.notify_all();
  return true;
}

RestExchange::~RestExchange() {
  if (payload_) payload_->Release();
}

bool RestExchange::Wait(uint32_t timeout_ms) {
  std::unique_lock lock(mutex_);
  return written_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] { return ready_; });
}

bool RestExchange::Detach() {
  std::lock_guard lock(mutex_);
  if (ready_) return true;
  detached_ = true;
  return false;
}

bool RestExchange::DetachUnfinished(const CLogHandle& log, std::string what) {
  std::lock_guard lock(mutex_);
  if (ready_) return true;
  detached_ = true;
  late_log_ = log;
  late_what_ = std::move(what);
  return false;
}

namespace {

// Status and JSON type of a reply.
void SetHead(Poco::Net::HTTPServerResponse& response, Poco::Net::HTTPResponse::HTTPStatus status) {
  response.setStatusAndReason(status);
  // The server's state passes: the client is told when to ask again.
  if (status == Poco::Net::HTTPResponse::HTTP_SERVICE_UNAVAILABLE) response.set("Retry-After", "1");
  Poco::Net::MediaType type("application", "json");
  type.setParameter("charset", "UTF-8");
  response.setContentType(type);
}

// A whole body with its length, which lets the connection stay open.
void SendWhole(Poco::Net::HTTPServerResponse& response, Poco::Net::HTTPResponse::HTTPStatus status,
               const std::string& bytes) {
  SetHead(response, status);
  response.setContentLength(std::streamsize(bytes.size()));
  response.sendBuffer(bytes.data(), bytes.size());
}

}  // namespace

void RestExchange::Send(Poco::Net::HTTPServerResponse& response, Poco::Net::StreamSocket* socket) {
  std::string bytes;
  Poco::Net::HTTPResponse::HTTPStatus status;
  IData* payload;
  {
    std::lock_guard lock(mutex_);
    if (!ready_) return;
    bytes = std::move(bytes_);
    status = status_;
    payload = payload_;
    payload_ = nullptr;
  }
  uint64_t written = bytes.size();
  struct GiveBack {
    std::string& bytes;
    IData* payload;
    const uint64_t& written;
    ~GiveBack() {
      // The body's and the rows' pages go back to the system, not only to
      // the heap.
      std::string().swap(bytes);
      if (payload) payload->Release();
      if (written > kRestTrimBytes) malloc_trim(0);
    }
  } give_back{bytes, payload, written};
  if (payload == nullptr) {
    SendWhole(response, status, bytes);
    return;
  }
  // The rows are this thread's alone now: their text is made here, off the
  // main thread, and sent as it is made. A text within one piece goes out
  // whole, as any reply; a longer one a piece at a time, as chunks (up to
  // the connection's end for an HTTP/1.0 client), so that no more than a
  // piece of it is held at once.
  std::ostream* body = nullptr;
  try {
    const IData::JsonSpill spill = [&](const std::string& piece) {
      if (body == nullptr) {
        SetHead(response, status);
        if (response.getVersion() == Poco::Net::HTTPMessage::HTTP_1_1)
          response.setChunkedTransferEncoding(true);
        else
          response.setKeepAlive(false);
        body = &response.send();
      }
      body->write(piece.data(), std::streamsize(piece.size()));
      if (!*body) throw Poco::Net::NetException("The client did not take the reply");
      written += piece.size();
    };
    if (!payload->WriteJsonText(bytes, kRestPieceBytes, spill)) AppendCompactJson(payload->ToJson(), bytes);
    if (body != nullptr) {
      spill(bytes);
      body->flush();
      if (!*body) throw Poco::Net::NetException("The client did not take the reply");
    }
  } catch (const std::exception&) {
    if (body != nullptr) {
      // The head is out: the client learns of the failure from a body cut
      // short, never from a whole one.
      if (socket != nullptr) socket->shutdown();
      throw;
    }
    status = Poco::Net::HTTPResponse::HTTP_INTERNAL_SERVER_ERROR;
    bytes.clear();
    AppendCompactJson(TextReplyJson("The reply could not be written"), bytes);
  }
  if (body == nullptr) SendWhole(response, status, bytes);
}

void RestExchange::MarkAnswered() {
  std::lock_guard lock(mutex_);
  answered_ = true;
}

void RestExchange::MarkOutcomeUnknown() {
  std::lock_guard lock(mutex_);
  outcome_unknown_ = true;
}

bool RestExchange::Answered() const {
  std::lock_guard lock(mutex_);
  return answered_;
}

RestPackage::~RestPackage() {
  if (held_) held_->Release();
}

void RestPackage::WriteData(const IData* payload) {
  if (payload == nullptr) return;
  // Record lists write their text directly: no objects are built and freed
  // on the main thread for them.
  text_.clear();
  has_text_ = payload->AppendJsonText(text_);
  if (!has_text_) root_ = payload->ToJson();
}

}  // namespace tav::rest

namespace trs {

RESTConnection::RESTConnection(ConnectionSink* sink, std::shared_ptr<tav::rest::RestExchange> exchange)
    : Connection(sink), exchange_(std::move(exchange)) {}

std::unique_ptr<Package> RESTConnection::MakePackage(const DataHeader& header, const IData* payload) {
  auto package = std::make_unique<tav::rest::RestPackage>(NextPackageId());
  package->SetDataHeader(header);
  package->WriteData(payload);
  return package;
}

std::unique_ptr<Package> RESTConnection::MakeSharedPackage(const DataHeader& header, IData* payload) {
  std::unique_ptr<tav::rest::RestPackage> package;
  try {
    package = std::make_unique<tav::rest::RestPackage>(NextPackageId());
  } catch (...) {
    if (payload) payload->Release();
    throw;
  }
  package->SetDataHeader(header);
  package->Hold(payload);
  return package;
}

ResultCode RESTConnection::Send(std::unique_ptr<Package> package) {
  auto* rest = dynamic_cast<tav::rest::RestPackage*>(package.get());
  if (rest == nullptr) return E_N_NOVALUE;
  // A late reply (the worker gave up) is dropped.
  if (rest->Held() != nullptr)
    exchange_->WriteReply(*rest->GetDataHeader(), rest->Held());
  else
    exchange_->WriteReply(*rest->GetDataHeader(), rest->Root(), rest->Text());
  return S_OK;
}

}  // namespace trs

namespace tav::rest {

void RESTConnectionSink::SendReply(const trs::DataHeader* header, IData* payload, bool release) {
  // This runs on the main thread, so the handlers of the other timed-out
  // requests that were answered have finished: their objects can go.
  ReleaseAnswered(this);
  if (auto* rest = dynamic_cast<trs::RESTConnection*>(GetConnection())) rest->Exchange()->MarkAnswered();
  try {
    TAVConnectionSink::SendReply(header, payload, release);
  } catch (const std::exception& e) {
    log_.Error("Can't send REST response due to %1", e.what());
    AnswerFailure(header);
  } catch (...) {
    log_.Error("Can't send REST response due to general error");
    AnswerFailure(header);
  }
}

void RESTConnectionSink::ReplyOutcomeUnknown(trs::Reply* reply, ResultCode code) {
  if (auto* rest = dynamic_cast<trs::RESTConnection*>(GetConnection())) rest->Exchange()->MarkOutcomeUnknown();
  TAVConnectionSink::ReplyOutcomeUnknown(reply, code);
}

void RESTConnectionSink::AnswerFailure(const trs::DataHeader* header) {
  auto* rest = dynamic_cast<trs::RESTConnection*>(GetConnection());
  if (rest == nullptr) return;
  // The client still learns that its request failed (unless the head has
  // gone out already, which WriteReply knows).
  trs::DataHeader failed = header ? *header : trs::DataHeader();
  failed.rc = E_FAIL;
  try {
    rest->Exchange()->WriteReply(failed, TextReplyJson("The reply could not be written"));
  } catch (...) {
  }
}

void RESTConnectionSink::SetRequest(Poco::Net::HTTPServerRequest* request) {
  request_ = request;
  SetUserName({});
  if (request_ == nullptr) return;
  const Poco::Net::HTTPBasicCredentials credentials(*request_);
  SetUserName(credentials.getUsername());
}

CRestQuery::~CRestQuery() {
  if (!connection_) return;
  // Posted: the queued entry, or the handler that runs it, still names
  // both, and a handler goes on using its sink after its reply (it logs the
  // outcome with the session's user); keep them alive until the main
  // thread is done with them.
  if (posted_) {
    std::lock_guard lock(abandoned_mutex);
    abandoned.push_back(Abandoned{std::move(sink_), std::move(connection_)});
    return;
  }
  sink_.reset();
  connection_.reset();
}

void CRestQuery::Open(CMainQueue& queue, Poco::Net::HTTPServerRequest& request,
                      Poco::Net::HTTPServerResponse& response) {
  queue_ = &queue;
  auto sink = std::make_unique<RESTConnectionSink>(log_);
  auto connection = std::make_unique<trs::RESTConnection>(sink.get(), std::make_shared<RestExchange>());
  connection->SetRequest(&request);
  connection->SetResponse(&response);
  sink->SetRequest(&request);
  sink->SetResponse(&response);
  sink_ = std::move(sink);
  connection_ = std::move(connection);
}

void CRestQuery::Post(uint32_t code, IData* payload, const void* turn) {
  if (!connection_ || queue_ == nullptr) {
    if (payload != nullptr) payload->Release();
    throw Poco::IllegalStateException("REST query not open");
  }
  // Counted in the exchange's share, so that a request not answered in
  // time can be told apart (still queued, or taken by the main thread).
  trs::ConnectionSink* sink = sink_.get();
  const ResultCode rc = turn != nullptr ? queue_->PostInTurn(3, connection_.get(), sink, code, payload,
                                                             &connection_->Exchange()->Share(), turn)
                                        : queue_->PostFromConnection(3, connection_.get(), sink, code, 0, payload,
                                                                     std::string(), &connection_->Exchange()->Share());
  source_ = turn != nullptr ? turn : static_cast<const void*>(sink);
  if (Failed(rc)) {
    if (payload != nullptr) payload->Release();
    throw CTavException(rc, "Query not queued");
  }
  posted_ = true;
}

void CRestQuery::WaitReply() {
  if (!connection_) throw Poco::IllegalStateException("REST query not open");
  RestExchange& exchange = *connection_->Exchange();
  if (!exchange.Wait(timeout_ms_)) {
    // Still queued: taken out, it never runs (a client told 503 may try
    // again without the request happening twice), and no queued entry
    // names the objects any more.
    if (queue_ != nullptr && queue_->Withdraw(source_, &exchange.Share())) {
      posted_ = false;
      exchange.Detach();
      throw CTavException(E_Q_ERROR_CONNABORTED, "Query timed out");
    }
    // The main thread has it: its result is the answer.
    log_.Warning("REST request still running after %1 ms: its result is awaited", std::to_string(bound_ms_));
    if (!exchange.Wait(running_wait_ms_) && !exchange.DetachUnfinished(log_, RequestText()))
      throw RestRequestUnfinished("REST request not finished within " + std::to_string(bound_ms_) + " + " +
                                  std::to_string(running_wait_ms_) + " ms");
  }
  replied_ = true;
  Poco::Net::HTTPServerResponse* response = connection_->GetResponse();
  if (response == nullptr) return;
  auto* request = dynamic_cast<Poco::Net::HTTPServerRequestImpl*>(connection_->GetRequest());
  // A client that does not read holds this worker for the send time-out
  // at most (each write, and the whole answer under the watch), never the
  // main thread.
  if (request != nullptr)
    request->socket().setSendTimeout(Poco::Timespan(std::chrono::microseconds(kRestSendTimeout).count()));
  const RequestHeadWatch::Scope sending(watch_, socket_, RequestHeadWatch::Scope::kSend);
  connection_->Exchange()->Send(*response, request != nullptr ? &request->socket() : nullptr);
}

std::string CRestQuery::RequestText() const {
  std::string text = "REST request";
  if (const Poco::Net::HTTPServerRequest* request = connection_ ? connection_->GetRequest() : nullptr) {
    constexpr size_t kLoggedUri = 256;
    const std::string& uri = request->getURI();
    text += " " + LogSafeText(request->getMethod().substr(0, 16)) + " " + LogSafeText(uri.substr(0, kLoggedUri)) +
            (uri.size() > kLoggedUri ? "..." : "");
  }
  if (sink_) text += " of user " + LogSafeText(sink_->GetUserName());
  return text;
}

namespace {

void ReleaseAbandoned(bool all, const RESTConnectionSink* keep) {
  std::list<Abandoned> done;
  {
    std::lock_guard lock(abandoned_mutex);
    for (auto it = abandoned.begin(); it != abandoned.end();) {
      auto next = std::next(it);
      // Answered, and the queue is done with its item (it settles the
      // share when the main thread takes the next one).
      RestExchange& exchange = *it->connection->Exchange();
      if (it->sink.get() != keep &&
          (all || (exchange.Answered() && exchange.Share().items.load(std::memory_order_acquire) == 0)))
        done.splice(done.end(), abandoned, it);
      it = next;
    }
  }
  for (Abandoned& a : done) {
    a.sink.reset();
    a.connection.reset();
  }
}

}  // namespace

void RESTConnectionSink::ReleaseAnswered(const RESTConnectionSink* keep) { ReleaseAbandoned(false, keep); }

void ReleaseAbandonedRestQueries(bool all) { ReleaseAbandoned(all, nullptr); }

size_t AbandonedRestQueryCount() {
  std::lock_guard lock(abandoned_mutex);
  return abandoned.size();
}

}  // namespace tav::rest
