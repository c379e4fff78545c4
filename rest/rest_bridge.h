// The bridge between an HTTP worker thread and the main thread. For one
// HTTP request a pseudo-connection (trs::RESTConnection) and its sink
// (RESTConnectionSink) stand in for an operator connection: the request's
// message code and payload go into the main queue as an entry from them,
// the worker waits for the reply, and the main thread's reply through the
// sink becomes the HTTP response (status, "application/json" head, the
// reply's JSON form as the body).
//
// The main thread only makes the reply's bytes and hands them over; the
// worker writes them to its client with a send time-out, so a client that
// does not read never holds the main thread. A large payload that nobody
// else holds (a list's rows) is handed over as it is, and the worker writes
// its JSON text as it makes it: a text longer than a piece goes out in
// chunks, so no more than a piece of it is held at once. The memory of a
// large body and of its rows is given back to the system once it is
// written.
//
// A reply with rc 0 answers 200; a reply with a failure code answers 404
// for E_ABSENT, 503 for E_DB_NO_CONNECTION and 400 otherwise, with
// {"m_str": text} as the body (the reply's own text object, or the code's
// name when it carries none).
//
// Ownership and threads: CRestQuery lives on the worker thread. The reply
// passes to it through a RestExchange under its lock, so a worker that gives
// up waiting detaches first and a late reply is dropped. The connection and
// sink of a posted request outlive its worker (the queued entry, or the
// handler that replied and still logs its outcome, names them) until the
// main thread has replied through them and then, on the main thread, the
// next REST reply or ReleaseAbandonedRestQueries frees them, or until the
// process's REST server is destroyed after the main loop has ended.
// REST sinks are never listed with the connection pool: no broadcast
// reaches them.
#pragma once

#include <Poco/Dynamic/Var.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/StreamSocket.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include "common/log/logger.h"
#include "common/payload/data.h"
#include "common/queue/main_queue.h"
#include "common/sync/connection_sink.h"
#include "rest/request_heads.h"
#include "transport/connection.h"
#include "transport/package.h"
#include "transport/server.h"
#include "transport/tav_connection_sink.h"

namespace tav::rest {

// How long a worker waits for the main thread's reply. A request still
// queued then is taken out unrun and answered 503; one the main thread has
// taken is waited for up to kRestRunningWaitMs more and answered with its
// result, or, still not finished, with an answer that says its outcome is
// not known yet.
inline constexpr uint32_t kRestReplyTimeoutMs = 20000;
inline constexpr uint32_t kRestRunningWaitMs = 120000;

// CRestQuery::WaitReply: the main thread had begun the request and did not
// finish it within both waits. It may still be stored: its outcome is not
// known yet. Its reply, when it comes, is dropped, and logged.
struct RestRequestUnfinished : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// How long a worker's write of a reply may block on a client that does not
// read, and the body size above which its memory is given back afterwards.
inline constexpr std::chrono::seconds kRestSendTimeout{30};
inline constexpr size_t kRestTrimBytes = 4u << 20;
// A connection with more than this of its answers unsent posts no further
// request to the main thread until its client takes them.
inline constexpr size_t kRestUnsentBound = 64u << 10;
// A body written from rows goes out whole, with its length, when its text
// is within this many bytes; a longer one in chunks of about this size as
// its text is made.
inline constexpr size_t kRestPieceBytes = 1u << 20;

// The reply of one HTTP request as the main thread hands it to the worker.
class RestExchange {
 public:
  RestExchange() = default;

  // Main thread: makes the reply (status from header.rc, body) and hands it
  // over, releasing the waiting worker. False, with nothing kept, when the
  // worker has given up already or a reply came before. text, when given,
  // is the body's JSON text already written (body is then empty), taken
  // over; a failure reply does not use it.
  bool WriteReply(const trs::DataHeader& header, const Poco::Dynamic::Var& body, std::string* text = nullptr);
  // The same for a reply whose body is the JSON text of payload, which the
  // worker writes: the reference to it is taken over (held null) when the
  // reply is handed over. A failure reply's body is made here from it.
  bool WriteReply(const trs::DataHeader& header, IData*& held);
  // Main thread, before the reply: the request's outcome is not known (a
  // lost commit), so a failure is answered 500, never 503 and its
  // Retry-After.
  void MarkOutcomeUnknown();
  // Worker: waits until the reply is handed over: true; false after
  // timeout_ms without one.
  bool Wait(uint32_t timeout_ms);
  // Worker: gives up waiting; a reply that comes later is dropped. True
  // when a reply was handed over before (it is then kept, for Send).
  bool Detach();
  // The same for a request the main thread has begun, its client told that
  // its outcome is not known yet: the reply that comes later is logged
  // through log as the outcome of what (the request and its user).
  bool DetachUnfinished(const CLogHandle& log, std::string what);
  // What the request holds in the main queue, from its post until the main
  // thread has finished it or it was withdrawn.
  CQueueShare& Share() { return share_; }
  // Worker, after Wait: writes the reply to the response. A body written
  // from rows that fails once its head is out (the client does not take
  // it) is thrown, and socket (the response's, when given) is shut down so
  // that the client sees the body cut short.
  void Send(Poco::Net::HTTPServerResponse& response, Poco::Net::StreamSocket* socket = nullptr);
  // Whether a reply came (in time or late).
  bool Answered() const;
  void MarkAnswered();

  RestExchange(const RestExchange&) = delete;
  RestExchange& operator=(const RestExchange&) = delete;
  ~RestExchange();

 private:
  // Hands the reply over; false when the worker has given up or a reply came
  // before. payload, when handed over, is taken.
  bool HandOver(Poco::Net::HTTPResponse::HTTPStatus status, std::string bytes, IData*& payload);

  mutable std::mutex mutex_;
  std::condition_variable written_;
  bool detached_ = false;
  bool ready_ = false;
  // Set when the worker gave up on a begun request: its late reply's log.
  std::optional<CLogHandle> late_log_;
  std::string late_what_;
  bool answered_ = false;
  bool outcome_unknown_ = false;
  Poco::Net::HTTPResponse::HTTPStatus status_ = Poco::Net::HTTPResponse::HTTP_OK;
  std::string bytes_;
  IData* payload_ = nullptr;  // whose JSON text the body is, when set
  CQueueShare share_;
};

// The JSON package of a REST reply: the data header and the reply's JSON
// form, or the payload it holds for the worker to write; it has no bytes of
// its own.
class RestPackage final : public trs::Package {
 public:
  explicit RestPackage(uint32_t pkg_id) : pkg_id_(pkg_id) {}
  ~RestPackage() override;
  RestPackage(const RestPackage&) = delete;
  RestPackage& operator=(const RestPackage&) = delete;
  void WriteData(const IData* payload) override;
  const uint8_t* Data() const override { return nullptr; }
  uint32_t PackageId() const { return pkg_id_; }
  const Poco::Dynamic::Var& Root() const { return root_; }
  // The reply's JSON text when the payload wrote it directly (then Root()
  // is empty); null otherwise.
  std::string* Text() { return has_text_ ? &text_ : nullptr; }
  // The payload whose reference the package took over (WriteData is then
  // not used); null once handed on, or for none.
  void Hold(IData* payload) { held_ = payload; }
  IData*& Held() { return held_; }

 private:
  uint32_t pkg_id_;
  IData* held_ = nullptr;
  Poco::Dynamic::Var root_;
  std::string text_;
  bool has_text_ = false;
};

// {"m_str": text} as a JSON object.
Poco::Dynamic::Var TextReplyJson(const std::string& utf8_text);

}  // namespace tav::rest

namespace trs {

class RESTConnection final : public Connection {
 public:
  RESTConnection(ConnectionSink* sink, std::shared_ptr<tav::rest::RestExchange> exchange);

  // Writes the reply at once; a package that is no RestPackage is refused
  // with E_N_NOVALUE and nothing is written.
  ResultCode Send(std::unique_ptr<Package> package) override;
  std::unique_ptr<Package> MakePackage(const DataHeader& header, const IData* payload) override;
  // Holds the payload: its JSON text is the worker's to write.
  std::unique_ptr<Package> MakeSharedPackage(const DataHeader& header, IData* payload) override;
  void SelectEvents() override {}
  bool OnRead() override { return true; }
  bool IsReady() const override { return true; }

  void SetRequest(Poco::Net::HTTPServerRequest* request) { request_ = request; }
  Poco::Net::HTTPServerRequest* GetRequest() const { return request_; }
  void SetResponse(Poco::Net::HTTPServerResponse* response) { response_ = response; }
  Poco::Net::HTTPServerResponse* GetResponse() const { return response_; }
  // True when the reply was handed over within timeout_ms.
  bool WaitReply(uint32_t timeout_ms) { return exchange_->Wait(timeout_ms); }
  const std::shared_ptr<tav::rest::RestExchange>& Exchange() const { return exchange_; }

 private:
  Poco::Net::HTTPServerRequest* request_ = nullptr;
  Poco::Net::HTTPServerResponse* response_ = nullptr;
  std::shared_ptr<tav::rest::RestExchange> exchange_;
};

}  // namespace trs

namespace tav::rest {

// The sink of one REST request: an operator session to the main thread
// (rights checks, ReplyOk and ReplyError as for a workstation) whose user
// is the request's Basic user; never listed with the pool.
class RESTConnectionSink final : public TAVConnectionSink {
 public:
  explicit RESTConnectionSink(const CLogHandle& log) : TAVConnectionSink(nullptr), log_(log) {}

  // Guarded: a failure to write is logged, never thrown to the handler.
  void SendReply(const trs::DataHeader* header, IData* payload, bool release) override;
  // 500 without Retry-After, not the 503 of the database away: the request
  // may be stored, and a client that sends it again may store it twice.
  void ReplyOutcomeUnknown(trs::Reply* reply, ResultCode code) override;

  // Stores the request and takes the user name from its Basic credentials
  // (Poco::Net::NotAuthenticatedException without them).
  void SetRequest(Poco::Net::HTTPServerRequest* request);
  Poco::Net::HTTPServerRequest* GetRequest() const { return request_; }
  void SetResponse(Poco::Net::HTTPServerResponse* response) { response_ = response; }
  Poco::Net::HTTPServerResponse* GetResponse() const { return response_; }

 private:
  // A reply that could not be made: 400 with a fixed text.
  void AnswerFailure(const trs::DataHeader* header);
  // Frees the kept objects of timed-out requests that were answered, all
  // but keep's. Main thread only.
  static void ReleaseAnswered(const RESTConnectionSink* keep);

  CLogHandle log_;
  Poco::Net::HTTPServerRequest* request_ = nullptr;
  Poco::Net::HTTPServerResponse* response_ = nullptr;
};

// One REST request's way through the main queue: Open, Post, WaitReply,
// then the destructor (also when one of them throws).
class CRestQuery {
 public:
  // timeout_ms: the wait for the main thread to take the request up (what
  // its login or session check left of its bound, bound_ms, 0 for the same).
  CRestQuery(const CLogHandle& log, uint32_t timeout_ms = kRestReplyTimeoutMs,
             uint32_t running_wait_ms = kRestRunningWaitMs, uint32_t bound_ms = 0)
      : log_(log),
        timeout_ms_(timeout_ms),
        running_wait_ms_(running_wait_ms),
        bound_ms_(bound_ms != 0 ? bound_ms : timeout_ms) {}
  ~CRestQuery();
  CRestQuery(const CRestQuery&) = delete;
  CRestQuery& operator=(const CRestQuery&) = delete;

  void Open(CMainQueue& queue, Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response);
  // Queues the request at priority 3, in the turn given (null: its own
  // sink's); the payload's reference goes with it.
  void Post(uint32_t code, IData* payload, const void* turn = nullptr);
  // Returns once the reply is written to the client (with the send
  // time-out; a client that does not read ends its connection).
  // CTavException "Query timed out" (E_Q_ERROR_CONNABORTED) when no reply
  // came within the timeout and the request, still queued, was taken out
  // unrun; a request the main thread has taken by then is waited for, up
  // to the running wait (then RestRequestUnfinished, its late reply
  // dropped and logged).
  void WaitReply();

  RESTConnectionSink* Sink() const { return sink_.get(); }
  // The answer is written under the watch's send deadline.
  void Watch(RequestHeadWatch* watch, const Poco::Net::StreamSocket& socket) {
    watch_ = watch;
    socket_ = socket;
  }

 private:
  CLogHandle log_;
  RequestHeadWatch* watch_ = nullptr;
  Poco::Net::StreamSocket socket_;
  uint32_t timeout_ms_;
  uint32_t running_wait_ms_;
  uint32_t bound_ms_;
  CMainQueue* queue_ = nullptr;
  std::unique_ptr<RESTConnectionSink> sink_;
  std::unique_ptr<trs::RESTConnection> connection_;
  // The request and its user, as the log names them.
  std::string RequestText() const;

  bool posted_ = false;
  bool replied_ = false;
  const void* source_ = nullptr;  // the source its item was posted as
};

// Frees the kept connections and sinks of posted requests whose reply (in
// time or late) has come; all of them with all set (only when no main-queue
// entry can name them any more). Main thread only.
void ReleaseAbandonedRestQueries(bool all);
// How many posted requests' objects are still kept.
size_t AbandonedRestQueryCount();

}  // namespace tav::rest
