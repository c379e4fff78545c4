// The receiver of one operator connection's events: the operator session.
// The connection tells it when it is attached and detached, hands it every
// incoming package and tells it once when the connection has closed; the
// server replies through it. The base services use only its identity and
// its user's login name (edit locks, queue entries).
//
// Threads: Attach, OnPackage and OnClose come from the connection's thread,
// Detach from the thread that stops the connection; GetUserName and
// SendReply from the main thread (and GetUserName from an HTTP thread).
// Implementations guard their own state.
#pragma once

#include <string>

#include "common/errors/result_codes.h"
#include "common/payload/data.h"

struct CQueueShare;

namespace trs {

class Connection;
struct DataHeader;

class ConnectionSink {
 public:
  virtual ~ConnectionSink() = default;
  virtual void Attach(Connection* connection) { (void)connection; }
  virtual void Detach(Connection* connection) { (void)connection; }
  // The login name of the user logged in on this connection; empty before.
  virtual std::string GetUserName() const { return {}; }
  virtual void OnConnect() {}
  // The connection has closed with this result code (0: an orderly close).
  virtual void OnClose(ResultCode code) { (void)code; }
  // An incoming package; the payload (null for an empty one) and its
  // reference pass to the sink.
  virtual void OnPackage(const DataHeader* header, IData* payload) {
    (void)header;
    if (payload != nullptr) payload->Release();
  }
  // Sends a package on the connection; releases the payload when asked.
  virtual void SendReply(const DataHeader* header, IData* payload, bool release) {
    (void)header;
    if (release && payload != nullptr) payload->Release();
  }
  // Sends an unsolicited notice: bounded apart from the replies.
  virtual void SendNotice(const DataHeader* header, IData* payload, bool release) {
    SendReply(header, payload, release);
  }
  // Whether an incoming package of this data header and announced payload
  // size is read at all (from the connection's thread, once its headers
  // are in); a refusal closes the connection.
  virtual bool AdmitPackage(const DataHeader& header, uint32_t data_size) {
    (void)header;
    (void)data_size;
    return true;
  }
  // Whether the session has logged in (connections that have not are
  // bounded in time and number).
  virtual bool LoggedIn() const { return !GetUserName().empty(); }
  // Whether the session waits for the answer to a request it has made: it
  // is queued or its login's password is being checked (a stranger about
  // to log in is closed after idle ones).
  virtual bool Waiting() const { return false; }
  // Whether the session has had its last answer and only closes (a
  // refused login): the first stranger closed for room.
  virtual bool Answered() const { return false; }
  // Whether the session's login is one of a name whose password proved
  // right from the peer's address lately (until its login is read: whether
  // any name's did): its stranger is closed for room after every other.
  virtual bool Proven() const { return false; }
  // What the session's requests hold in the main queue (null: not
  // counted); the connection holds them there while more than its bound is
  // unsent.
  virtual CQueueShare* RequestShare() { return nullptr; }
  // The peer's address, told once before the connection starts.
  virtual void SetPeerAddress(const std::string& address) { (void)address; }
};

}  // namespace trs
