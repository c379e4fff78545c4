// HostWatch: notices that the database host behind one of the server's
// connections has gone silent while a driver call waits on it, and closes
// every connection to that host, so that the call fails as a lost
// connection and the next operation reopens on the next host of the data
// source.
//
// A host is silent when it takes no new connection within the bound: its
// machine stopped, every process of its server stopped, its link gone. The
// kernel of a machine whose server's processes are stopped still
// acknowledges the connection's data and its keepalive probes, so TCP's
// own time-outs never end such a wait; a host that answers is never cut,
// however long its statement runs (the bound is on the host, not on the
// statement).
//
// Each connection (CDatabase) owns a HostWatch: its owner attaches it to
// the connection's TCP socket after an opening, detaches it before the
// closing, and marks each driver call through WatchedOdbcApi. One
// watchdog thread of the process, running while any watch exists, looks
// at the attached watches once a second; a call pending across a look
// has its host asked for an answer (a new TCP connection and a request of
// the database's protocol that any server answers at once), and a host
// that gives none within the bound has its connections shut down. The
// watchdog never takes a connection's lock. A unix-socket connection (the
// server's own machine) is not watched.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "database/connection/odbc_api.h"

namespace tav::db {

class HostWatch {
 public:
  // Called on the watchdog's thread when the connection is shut down
  // (before the shutdown), with the host's address and the bound.
  using CutHandler = std::function<void(const std::string& host, int32_t seconds)>;

  explicit HostWatch(CutHandler on_cut);
  ~HostWatch();
  HostWatch(const HostWatch&) = delete;
  HostWatch& operator=(const HostWatch&) = delete;

  // The seconds a host may stay silent (0: not watched, the default).
  // Process-wide; set once at start-up, before the databases open.
  static void SetBound(int32_t seconds);
  static int32_t Bound();

  // After an opening: finds the connection's TCP socket among the
  // process's by its two ports (the local one and the server's, as the
  // server reports them) and watches it. False (not watched) when there is
  // no bound or no such socket.
  bool Attach(uint16_t local_port, uint16_t server_port);
  // Before the connection closes: the socket is no longer touched.
  void Detach();
  // The host's address ("127.0.0.1:5432") while attached.
  std::string Host() const;
  // Any thread: shuts the attached socket down (a stop that could not
  // cancel the call waiting on it), as a cut does, without the cut's
  // handler. False when nothing is attached or it is already cut.
  bool Cut();

  // Around each driver call, on the owner's thread, with the statement
  // the call works on (null for a call on the connection).
  void Begin(SQLHSTMT stmt = nullptr) {
    std::lock_guard lock(call_mutex_);
    stmt_ = stmt;
    calls_.fetch_add(1, std::memory_order_relaxed);
    busy_.store(true, std::memory_order_relaxed);
  }
  void End() {
    std::lock_guard lock(call_mutex_);
    stmt_ = nullptr;
    busy_.store(false, std::memory_order_relaxed);
  }
  // Any thread: while a driver call is pending, runs what with its
  // statement (null for a call on the connection) before the call can end
  // or another begin, and answers true; false when no call is pending.
  bool WithPendingCall(const std::function<void(SQLHSTMT)>& what);
  // How many driver calls began so far, and whether one is pending: a
  // call that is pending across two looks with the same count is one call
  // that went on all the while.
  uint32_t Calls() const { return calls_.load(std::memory_order_relaxed); }
  bool Pending() const { return busy_.load(std::memory_order_relaxed); }
  // Any thread: whether the watched host answers a new connection within
  // the seconds (true when no TCP host is watched: the server's own
  // machine, or no bound).
  bool HostAnswers(int32_t seconds) const;

  // Whether a host at the address answers a new connection within the
  // seconds: its kernel refuses or accepts it and its server answers the
  // protocol's first request, or closes. For the watchdog and tests.
  static bool HostAnswers(const sockaddr_storage& address, int32_t seconds);

 private:
  friend class HostWatchdog;
  CutHandler on_cut_;
  std::mutex call_mutex_;
  SQLHSTMT stmt_ = nullptr;
  std::atomic<uint32_t> calls_{0};
  std::atomic<bool> busy_{false};
  // The watchdog's, under its lock.
  int fd_ = -1;
  sockaddr_storage peer_{};
  bool cut_ = false;
  uint32_t seen_calls_ = 0;
  bool seen_busy_ = false;
};

// The connection's driver calls, each marked in its watch, forwarded to
// the OdbcApi underneath.
class WatchedOdbcApi final : public ForwardingOdbcApi {
 public:
  WatchedOdbcApi(OdbcApi& inner, HostWatch& watch) : ForwardingOdbcApi(inner), watch_(watch) {}

  SQLRETURN FreeHandle(SQLSMALLINT type, SQLHANDLE handle) override;
  SQLRETURN SetConnectAttr(SQLHDBC dbc, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER length) override;
  SQLRETURN GetInfo(SQLHDBC dbc, SQLUSMALLINT info, SQLPOINTER value, SQLSMALLINT max, SQLSMALLINT* length) override;
  SQLRETURN GetTypeInfo(SQLHSTMT stmt, SQLSMALLINT type) override;
  SQLRETURN EndTran(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT completion) override;
  SQLRETURN ExecDirect(SQLHSTMT stmt, SQLCHAR* text, SQLINTEGER length) override;
  SQLRETURN Prepare(SQLHSTMT stmt, SQLCHAR* text, SQLINTEGER length) override;
  SQLRETURN Execute(SQLHSTMT stmt) override;
  SQLRETURN Fetch(SQLHSTMT stmt) override;
  SQLRETURN FreeStmt(SQLHSTMT stmt, SQLUSMALLINT option) override;
  SQLRETURN CloseCursor(SQLHSTMT stmt) override;
  SQLRETURN GetData(SQLHSTMT stmt, SQLUSMALLINT column, SQLSMALLINT c_type, SQLPOINTER value, SQLLEN length,
                    SQLLEN* indicator) override;
  SQLRETURN ParamData(SQLHSTMT stmt, SQLPOINTER* token) override;
  SQLRETURN PutData(SQLHSTMT stmt, SQLPOINTER data, SQLLEN length) override;
  SQLRETURN MoreResults(SQLHSTMT stmt) override;
  SQLRETURN NumResultCols(SQLHSTMT stmt, SQLSMALLINT* count) override;

 private:
  HostWatch& watch_;
};

}  // namespace tav::db
