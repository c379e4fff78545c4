// The server's side of one operator session. TAVConnectionSink turns each
// acceptable incoming package into a main-queue entry with the priority of
// its code (a stranger's login of a name whose password proved right from
// the peer's address lately, tav::security::ProvenLogins, with that of a
// certificate step), posts a disconnect entry when the connection closes, keeps the
// logged-in user's name, sends replies and error replies as packages and
// answers the rights questions of the requests. The binary, JSON and REST
// sinks derive from it.
//
// A reply is any object the request framework makes that can tell its
// cookie and code, take its result code and hand its payload over
// (trs::Reply); from the moment a reply is handed to the sink the sink owns
// it and deletes it right after writing it, also when writing fails.
//
// Before a login only the login requests are queued, one at a time (a
// request while the connection has one in the main queue is refused), and
// administrator requests only from a session whose user holds the
// administrator right; any other request is answered with its cookie and
// E_ACCESSDENIED. The first refusal before login is logged, and their
// count when the connection closes. Other bad input (a package of a class
// no request has, a refusal of a right, what the main thread cannot
// handle) goes through the session's tally (BadInputLog): the first line
// of each text, then its count a minute later and when the session ends.
// What ends a session at once (a refused login, refusals before login, a
// stranger's close) goes through the tally of the peer's address
// (AddressLog), which a peer that reconnects for every attempt shares.
// Until its login succeeds, what the peer causes is a stranger's
// (ClientLog): it shares the strangers' budget of the whole process.
//
// Bounds: before login a package longer than the login record is not read
// (the connection closes), after it one longer than its code's size rule
// (SetRequestSizeRule). What the connection holds in the main queue is
// counted (its share): beyond kMainQueueBytes, over one request, the
// connection closes, logged once. A closed connection's requests still
// queued are dropped unrun (its disconnect is the source's last item), and
// after a logout the connection's later requests are dropped, so nothing
// overtakes the logout.
//
// A sink of the pool whose connection closed by itself releases that
// connection when it is deleted (by the main thread, once the disconnect
// is handled).
//
// The users the rights checks read come from the user directory that
// start-up installs (the user cache); without one no user is known and
// every check answers false. The session keeps its user's record between
// checks while the directory's change stamp stays the same (a change of
// any user, of the certificates or of the connection drops it).
//
// Threads: OnPackage and OnClose come from the connection's thread, Detach
// from the thread that stops the connection, the replies, checks and
// SetUserName from the main thread, GetUserName from any thread (the user
// name is kept under the sink's mutex).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "common/errors/result_codes.h"
#include "common/log/log_tally.h"
#include "common/log/logger.h"
#include "common/payload/data.h"
#include "common/queue/main_queue.h"
#include "common/records/records.h"
#include "common/sync/connection_sink.h"

class CConnectionPool;

namespace trs {

// What a sink needs of a reply to send it.
class Reply {
 public:
  virtual ~Reply() = default;
  // The cookie of the request answered.
  virtual uint32_t GetReplyCookie() const = 0;
  // The package's type.
  virtual uint32_t GetReplyCode() const = 0;
  virtual void SetReplyResult(ResultCode code) = 0;
  virtual ResultCode GetReplyResult() const = 0;
  // The package's payload (its size and bytes; its JSON form for the JSON
  // and REST sinks); owned by the reply.
  virtual IData* GetReplyPayload() = 0;
  // The payload's bytes as a payload of their own that the reply gives
  // away (its one reference; the reply then holds none), so that a large
  // one goes out in a binary package without a copy; null (the default)
  // when the reply keeps them. Only the bytes are the same: the JSON form
  // is GetReplyPayload's.
  virtual IData* TakeReplyBytes() { return nullptr; }
  // The same, given away only where the bytes' own JSON form (their ToJson
  // and AppendJsonText) is GetReplyPayload's as well, so that a large one
  // goes to a REST client as it is and its text is written off the main
  // thread; null (the default) otherwise.
  virtual IData* TakeReplyRows() { return nullptr; }
};

// Where the rights checks find a user's record by login name.
class UserDirectory {
 public:
  // A copy of the user's record; false when there is no such user. A read
  // that failed is thrown as its CTavException.
  virtual bool FindUser(const std::string& name, tavdata::CUserStruct& user) const = 0;
  // A stamp that changes whenever any user's record may have changed; a
  // session keeps its user's record while the stamp stays the same. False
  // when the directory cannot tell: every check then looks the user up.
  virtual bool ChangeStamp(uint64_t& stamp) const {
    (void)stamp;
    return false;
  }

 protected:
  ~UserDirectory() = default;
};

}  // namespace trs

// The main-queue priority of an incoming request.
uint32_t GetRequestPriority(uint32_t code);

class TAVConnectionSink : public trs::ConnectionSink {
 public:
  // User rights bits of tavdata::CUserStruct::perms.
  static constexpr uint32_t kViewRight = 0x1;
  static constexpr uint32_t kEditRight = 0x2;
  static constexpr uint32_t kSignRight = 0x8;
  static constexpr uint32_t kHandbookEditRight = 0x20;
  static constexpr uint32_t kArchiveRight = 0x80;
  static constexpr uint32_t kAdminRight = 0x100;
  static constexpr uint32_t kExecMarkRight = 0x1000;
  static constexpr uint32_t kFkAgreementViewRight = 0x10000;
  static constexpr uint32_t kFkStatementViewRight = 0x20000;

  // Bytes a connection may hold in the main queue (one request may exceed it).
  static constexpr int64_t kMainQueueBytes = 8ll << 20;

  // pool: the pool whose live list holds the sink (may be null).
  explicit TAVConnectionSink(CConnectionPool* pool = nullptr);
  // Takes the sink out of the pool's live list.
  ~TAVConnectionSink() override;
  TAVConnectionSink(const TAVConnectionSink&) = delete;
  TAVConnectionSink& operator=(const TAVConnectionSink&) = delete;

  // The directory the rights checks read; null: no user is known. Not
  // owned; installed at start-up before any connection is accepted.
  static void SetUserDirectory(const trs::UserDirectory* directory);
  // Whether a request of the code may carry size payload bytes; null (the
  // start): any size up to the package frame's bound. Installed at start-up.
  using SizeRule = bool (*)(uint32_t code, uint32_t size);
  static void SetRequestSizeRule(SizeRule rule);

  void Attach(trs::Connection* connection) override;
  void Detach(trs::Connection* connection) override;
  std::string GetUserName() const override;
  void OnClose(ResultCode code) override;
  void OnPackage(const trs::DataHeader* header, IData* payload) override;
  void SendReply(const trs::DataHeader* header, IData* payload, bool release) override;
  void SendNotice(const trs::DataHeader* header, IData* payload, bool release) override;
  bool AdmitPackage(const trs::DataHeader& header, uint32_t data_size) override;
  bool LoggedIn() const override;
  bool Waiting() const override {
    return share_.items.load(std::memory_order_relaxed) > 0 ||
           (share_.held.load(std::memory_order_relaxed) & CQueueShare::kHoldLogin) != 0;
  }
  bool Answered() const override { return ended_.load(std::memory_order_relaxed); }
  bool Proven() const override { return proven_.load(std::memory_order_relaxed); }
  CQueueShare* RequestShare() override { return &share_; }

  virtual bool CheckViewRight();
  virtual bool CheckEditRight();
  virtual bool CheckSignRight();
  virtual bool CheckHandbookEditRight();
  virtual bool CheckArchiveRight();
  virtual bool CheckExecMarkRight();
  // quiet: no log line for a refusal.
  virtual bool CheckAdminRight(bool quiet = false);
  virtual bool CheckFkAgreementViewRight();
  virtual bool CheckFkStatementViewRight();
  virtual bool CheckCertificate();
  // Takes the sink out of the pool's list and asks the attached connection
  // to close once its queue is written (without waiting for it); the
  // connection's later requests are dropped. Nothing without a connection.
  virtual void CloseConnection();
  // Writes the reply's package and deletes the reply.
  virtual void SendHeader(trs::Reply* reply);
  // A null reply throws eutil::CArgumentNullException.
  virtual void ReplyOk(trs::Reply* reply);
  virtual void ReplyError(trs::Reply* reply, ResultCode code);
  void ReplyError(trs::Reply* reply) { ReplyError(reply, E_FAIL); }
  // The refusal of a request whose commit's answer was lost and whose
  // outcome could not be learned: what it wrote may be stored, so nothing
  // in the answer may invite the same request again. A workstation gets
  // the refusal as any other (its text says so).
  virtual void ReplyOutcomeUnknown(trs::Reply* reply, ResultCode code) { ReplyError(reply, code); }

  void SetUserName(const std::string& name);
  // True when the session's user is known, not frozen, not bound to change
  // the password first, and holds a bit of mask; a user without the bit
  // gets the Warning message (%1 the user name) when log is set. A user
  // read that failed is no refusal: its CTavException reaches the caller,
  // which answers the request with its code (E_DB_NO_CONNECTION while the
  // database is away).
  bool CheckRight(uint32_t mask, std::string_view message, bool log);

  CConnectionPool* GetPool() const { return pool_; }
  const CLogHandle& GetLog() const { return log_; }
  // The session's tally of bad input (any thread).
  CLogTally& BadInputLog() { return tally_; }
  // The tally of the peer's address; the session's own when it is not known.
  CLogTally& AddressLog() { return address_tally_ ? *address_tally_ : tally_; }
  // The handle log for the lines this session's peer caused: a stranger's
  // (the strangers' budget, never kept) until its login succeeded.
  CLogHandle ClientLog(const CLogHandle& log) const { return LoggedIn() ? log.ByClient() : log.ByStranger(); }
  // The peer's address (empty when not known).
  const std::string& PeerAddress() const { return peer_address_; }
  void SetPeerAddress(const std::string& address) override;
  // Whether the connection has closed (OnClose ran); any thread.
  bool IsClosed() const { return closed_.load(std::memory_order_acquire); }

 protected:
  trs::Connection* GetConnection() const;

 private:
  bool FindUser(tavdata::CUserStruct& user) const;
  // Whether the session may queue this request; a refusal is answered.
  bool MayQueue(const trs::DataHeader& header);
  // Answers a request refused before login; logs the first.
  void RefuseBeforeLogin(const trs::DataHeader& header);
  void Send(const trs::DataHeader* header, IData* payload, bool release, bool notice);

  CConnectionPool* pool_;
  trs::Connection* connection_ = nullptr;
  CLogHandle log_;
  std::string user_name_;
  // The user's record as last found, with the directory's stamp then.
  mutable bool user_kept_ = false;
  mutable uint64_t user_stamp_ = 0;
  mutable tavdata::CUserStruct user_{};
  mutable std::mutex mutex_;  // guards user_name_, connection_ and the kept record
  std::atomic<bool> closed_{false};
  // What the connection holds in the main queue.
  CQueueShare share_;
  CLogTally tally_;
  std::shared_ptr<CLogTally> address_tally_;  // set before the connection starts
  std::string peer_address_;                  // set before the connection starts
  // The address's standing when the connection came, then its login's:
  // whether the login's name proved right from the address.
  std::atomic<bool> proven_{false};
  // Connection thread's: requests refused before login; no more queued.
  int32_t refused_ = 0;
  bool overflowed_ = false;
  std::atomic<bool> ended_{false};  // a logout queued or a close asked: nothing more queued
};

// The sink of an accepted binary connection.
class TAVBinConnectionSink : public TAVConnectionSink {
 public:
  using TAVConnectionSink::TAVConnectionSink;
};

// The sink of a JSON connection: its requests are classified, queued and
// answered as those of a binary connection.
class TAVJSONConnectionSink : public TAVConnectionSink {
 public:
  using TAVConnectionSink::TAVConnectionSink;
};
