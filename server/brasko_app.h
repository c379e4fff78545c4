// CBraskoApp: TavServer's one application object. It holds every
// subsystem the server runs (settings, log, main queue, the two databases,
// the EDI network module, the connection pool, the REST server), the
// dispatch table that maps every message code to its handler, and the
// daily tasks. Init brings the server up in a fixed order, Run serves the
// main queue until a handler answers S_K_SHUTDOWN, Cleanup releases
// everything in order.
//
// Threads: everything runs on the main thread except Shutdown (any
// thread: it only logs, posts into the main queue and sets the stop event)
// and CheckRestLogin (the REST server's worker threads).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "common/errors/exceptions.h"
#include "common/errors/result_codes.h"
#include "common/log/logger.h"
#include "common/payload/data.h"
#include "common/queue/main_queue.h"
#include "common/settings/settings.h"
#include "database/connection/relation_check.h"
#include "objects/system/daily_task.h"
#include "requests/frame/signal.h"
#include "requests/sessions/login.h"
#include "rest/rest_application.h"
#include "server/stop_event.h"

namespace tav::rest {
class HTTPServer;
}
namespace tav::db {
class IDatabase;
}
class CNet;
class CConnectionPool;
class COutbox;
struct CNetMessageContext;
struct SCentreFailureTexts;
struct SCentreCancelTexts;
namespace tav {
class CAgreement;
class CCCNotify;
}  // namespace tav

// What the handlers of requests the server does not carry out answer.
inline constexpr ResultCode kNotImplementedResult = 120;
// The end of a handbook part delivery; the message dictionary has no name for it.
inline constexpr uint32_t kNetIssuesUpdated = 0x04000007u;

// Thrown by a start-up step (from any depth below Init) whose failure no
// restart mends: Init takes it as StartRefused(what()), exit code 4. A
// result code (E_FAIL) with its text, so a step's own handlers of result
// codes log and pass it on as before.
class CStartRefused : public CTavException {
 public:
  explicit CStartRefused(const std::string& what) : CTavException(E_FAIL, what) {}
};

class CBraskoApp;
using DispatchHandler = ResultCode (CBraskoApp::*)(const CSignalSource*, uint32_t, IData*);

// How a handler treats its message (the forms of the dispatch table).
enum class HandlerForm : uint8_t {
  kOwn,           // the handler's own logic (session, shutdown, administrative ...)
  kRecordWrite,   // A: a whole record adopted by the request's object
  kStatusChange,  // B: a status-change record
  kByNumber,      // C: a document addressed by its number
  kById,          // D: a record addressed by its identifier
  kByRequest,     // E: the request's constructor reads the payload
  kList,          // F: a filtered list
  kLockedList,    // G: the locked-document lists
  kHandbookLock,  // H: handbook lock and unlock
  kCentre,        // I: a request to the centre
  kDelivery,      // J: a delivery of the EDI network module
  kNone,          // K: not carried out
};

// What a handler demands of the payload's size before anything is built.
enum class SizeRule : uint8_t { kAny, kExact, kAtLeast };

struct DispatchEntry {
  uint32_t code;
  HandlerForm form;
  SizeRule rule;
  uint32_t size;  // the size the rule names; 0 for kAny
  DispatchHandler handler;
};

// The dispatch table as built (every code once, code 0 included).
// Whether a request of the code may carry size payload bytes: not more
// than an exact rule names (a shorter one is the handler's to refuse).
bool RequestSizeAllowed(uint32_t code, uint32_t size);
std::span<const DispatchEntry> DispatchTable();

// Every table and view the server uses: the accessors' (the registry's)
// and the signature attributes' tables.
std::vector<tav::db::SRelationUse> ServerRelations();

// Named stored parameters of the main or the archive database.
enum class ParamDb { kMain, kArchive };
inline constexpr const char* kNoDefault = "<throw>";
// The value of the row of that name; a value of only '0' characters gives
// "". A missing row throws E_ABSENT when the default is kNoDefault, else
// gives the default.
std::string ReadSystemParam(ParamDb db, const std::string& name, const std::string& default_value = kNoDefault);
// Updates the row of that name in the main database.
void WriteSystemParam(const std::string& name, const std::string& value);
// The start of a handbook request's period: the stored 14-digit time when
// it reads as a time not later than now, else "".
std::string NormalizeLastUpdateDate(const std::string& text);
// A payload read leniently: its text up to the first zero byte and never
// past its size (empty without a payload), and its first four bytes as a
// little-endian identifier (0 for fewer than four bytes).
std::string PayloadText(IData* payload);
int32_t PayloadId(IData* payload);
// The data kind the operators are told to read again after a change under
// a request's code in the revision log; 0 for a code that tells nothing.
uint32_t RevisionNoticeValue(uint32_t signal);

class CBraskoApp : public tav::rest::IRestApplication {
 public:
  CBraskoApp();
  ~CBraskoApp() override;
  CBraskoApp(const CBraskoApp&) = delete;
  CBraskoApp& operator=(const CBraskoApp&) = delete;

  // The one application object of the process (null outside main's life).
  static CBraskoApp* Get();
  static void Set(CBraskoApp* app);

  // Start-up; true when the server is up. A start that fails also writes
  // one line to the standard error stream: what failed and where the log is.
  bool Init();
  // What made the last Init fail (empty when none failed).
  const std::string& StartupFailure() const { return startup_failure_; }
  // The main loop; returns after a handler answered S_K_SHUTDOWN.
  void Run();
  // One turn of the main loop: the next entry (waiting up to the queue's
  // time-out), the confirmation of its text, the due daily tasks. Returns
  // the entry's result, or the last one when none came.
  ResultCode RunOnce();
  ResultCode Dispatch(uint32_t code, const CSignalSource* source, uint32_t cookie, IData* payload);
  // Requests the stop from any thread; once clean-up has begun to close
  // the log, it does nothing. A stop after a fatal error (the network
  // module gave up, the database failed) is one nobody asked for: the run
  // then ends with kExitFatalError, so the service manager starts it again.
  void Shutdown(bool fatal = false);
  // Whether the server stopped, or is stopping, because of a fatal error
  // rather than on request.
  bool StoppedAfterFatalError() const { return fatal_stop_.load(); }
  // The process exit codes (the unit restarts 2 and 3 after a pause,
  // without end, and never 1 or 4): 0 a requested stop, 1 a refused
  // command line, 2 a start that failed but may work later (the database
  // not reachable yet, a port held), 3 a stop after a fatal error, 4 a
  // start refused for a cause only an administrator mends (a setting that
  // is not valid, a missing or unreadable settings file, a data source
  // that does not exist, a database without a user, a log that cannot be
  // opened).
  static constexpr int kExitCommandLine = 1;
  static constexpr int kExitStartFailed = 2;
  static constexpr int kExitFatalError = 3;
  static constexpr int kExitRefused = 4;
  // The exit code of a start that failed (Init false): kExitRefused when a
  // step refused it (StartRefused, CStartRefused) or the settings file
  // was missing or unreadable, kExitStartFailed otherwise.
  int StartFailureExitCode() const;
  // Releases everything Init made; the process exit code of a run (0).
  int Cleanup();

  // Start-up steps (each usable on its own by tests).
  bool CreateDatabases();
  bool OpenMainDb();
  bool OpenArchiveDb();
  // Whether each database holds every table and view the server uses and
  // its role may use them: throws CStartRefused naming what is missing or
  // refused and the database, CTavException when the check cannot run.
  void CheckRelations();
  void CheckDbVersion(const std::string& major, const std::string& minor, const std::string& title);
  void CheckMainDb();
  void CheckArchiveDb();
  void InitCompanyCode();
  void InitAgreementCounter();
  void InitFreedocCounter();
  void InitRevision();
  // The seven handbook requests to the centre; never throws.
  void RequestHandbooks();
  void AddDailyTask(const eutil::CSystemTime& last_run, const std::string& time_of_day,
                    tav::CDailyTask::Handler handler);
  void RunDailyTasks();
  void StopServices();
  void ReplyDispatchError(const CSignalSource* source, uint32_t cookie, const std::string& text);
  void ReadRestBounds();

  // The REST interface's view of the application.
  CLogHandle RestLog() const override { return log_; }
  tav::rest::RestIdentity CheckRestLogin(const std::string& user, const std::string& password,
                                         const std::function<bool()>& wanted) override;
  bool IsRestIdentityCurrent(const std::string& user, tav::rest::RestIdentity& identity) override;
  bool IsRestIdentityConfirmed(const tav::rest::RestIdentity& identity) const override;
  // The REST bounds (the test seam TAVSERVER_TEST_REST_BOUNDS can shorten them).
  uint32_t RestReplyTimeoutMs() const override { return rest_reply_ms_; }
  uint32_t RestRunningWaitMs() const override { return rest_running_ms_; }

  // Command-line results.
  void SetIniPath(const std::string& path) { ini_path_ = path; }
  const std::string& GetIniPath() const { return ini_path_; }
  void SetAgreementCounterText(const std::string& text) { agr_counter_text_ = text; }
  void SetFreedocCounterText(const std::string& text) { doc_counter_text_ = text; }

  CStopEvent* GetStopEvent() const { return stop_event_.get(); }
  const std::map<uint32_t, DispatchHandler>& GetDispatchMap() const { return dispatch_map_; }
  const std::vector<tav::CDailyTask>& GetDailyTasks() const { return daily_tasks_; }
  tav::rest::HTTPServer* GetHttpServer() const { return http_server_.get(); }
  int32_t GetMajor() const { return major_; }
  int32_t GetMinor() const { return minor_; }
  int32_t GetBuild() const { return build_; }
  // The port the operator listener serves (0 before it listens).
  uint16_t GetListenPort() const;

  // The handlers (see DispatchTable for which code runs which).
  ResultCode OnUnknownRequest(const CSignalSource* source, uint32_t cookie, IData* payload);
  ResultCode OnLoginQuery(const CSignalSource* source, uint32_t cookie, IData* payload);
  ResultCode OnLoginCertQuery(const CSignalSource* source, uint32_t cookie, IData* payload);
  ResultCode OnLogoutQuery(const CSignalSource* source, uint32_t cookie, IData* payload);
  ResultCode OnSysShutdownQuery(const CSignalSource* source, uint32_t cookie, IData* payload);
  ResultCode OnNotImplemented(const CSignalSource* source, uint32_t cookie, IData* payload);
  // Not implemented either, but answered: the request's own type with
  // E_NOTIMPL, so the workstation does not wait for a reply that never comes.
  ResultCode OnInsertStationQuery(const CSignalSource* source, uint32_t cookie, IData* payload);
  ResultCode OnDeleteStationQuery(const CSignalSource* source, uint32_t cookie, IData* payload);
  ResultCode OnSysDisconnectQuery(const CSignalSource* source, uint32_t cookie, IData* payload);
  ResultCode OnGetParamQuery(const CSignalSource* source, uint32_t cookie, IData* payload);
  ResultCode OnSetParamQuery(const CSignalSource* source, uint32_t cookie, IData* payload);
  ResultCode OnParamStringQuery(const CSignalSource* source, uint32_t cookie, IData* payload);
  ResultCode OnSysRevisionCheck(const CSignalSource* source, uint32_t cookie, IData* payload);
  ResultCode OnNetConnectChange(const CSignalSource* source, uint32_t cookie, IData* payload);
  ResultCode OnNetFatalError(const CSignalSource* source, uint32_t cookie, IData* payload);
  ResultCode OnNetArbitraryQuery(const CSignalSource* source, uint32_t cookie, IData* payload);
  ResultCode OnNetIssuesUpdated(const CSignalSource* source, uint32_t cookie, IData* payload);
  ResultCode OnNetTrashQuery(const CSignalSource* source, uint32_t cookie, IData* payload);
  ResultCode OnSysLoadedCertsQuery(const CSignalSource* source, uint32_t cookie, IData* payload);
  ResultCode OnMbConnectQuery(const CSignalSource* source, uint32_t cookie, IData* payload);
  ResultCode OnNetStateChange(const CSignalSource* source, uint32_t cookie, IData* payload);
  ResultCode OnLockedHandbooksQuery(const CSignalSource* source, uint32_t cookie, IData* payload);
  ResultCode OnUnlockHandbookQuery(const CSignalSource* source, uint32_t cookie, IData* payload);
  ResultCode OnTavTradesQuery(const CSignalSource* source, uint32_t cookie, IData* payload);
  ResultCode OnNetFreedocCancelQuery(const CSignalSource* source, uint32_t cookie, IData* payload);
  ResultCode OnNetFreedocCancelConfQuery(const CSignalSource* source, uint32_t cookie, IData* payload);
  ResultCode OnNetAgreementQuery(const CSignalSource* source, uint32_t cookie, IData* payload);
  ResultCode OnNetFreedocQuery(const CSignalSource* source, uint32_t cookie, IData* payload);
  ResultCode OnAgrsQuery(const CSignalSource* source, uint32_t cookie, IData* payload);
  ResultCode OnChangeAgrExecQuery(const CSignalSource* source, uint32_t cookie, IData* payload);
  ResultCode OnMessageTxtQuery(const CSignalSource* source, uint32_t cookie, IData* payload);
  ResultCode OnArchiveMessageTxtQuery(const CSignalSource* source, uint32_t cookie, IData* payload);
  ResultCode OnTrashQuery(const CSignalSource* source, uint32_t cookie, IData* payload);
  ResultCode OnDeleteTrashQuery(const CSignalSource* source, uint32_t cookie, IData* payload);
  ResultCode OnTrashMessageQuery(const CSignalSource* source, uint32_t cookie, IData* payload);
  ResultCode OnNetConfQuery(const CSignalSource* source, uint32_t cookie, IData* payload);
  ResultCode OnNetOfferQuery(const CSignalSource* source, uint32_t cookie, IData* payload);
  ResultCode OnNetAcceptQuery(const CSignalSource* source, uint32_t cookie, IData* payload);
  ResultCode OnNetCancelQuery(const CSignalSource* source, uint32_t cookie, IData* payload);
  ResultCode OnNetUniCancelQuery(const CSignalSource* source, uint32_t cookie, IData* payload);
  ResultCode OnNetOldCancelQuery(const CSignalSource* source, uint32_t cookie, IData* payload);
  ResultCode OnNetStationsQuery(const CSignalSource* source, uint32_t cookie, IData* payload);
  ResultCode OnNetCancelConfQuery(const CSignalSource* source, uint32_t cookie, IData* payload);
  ResultCode OnNetChangeAgrExecQuery(const CSignalSource* source, uint32_t cookie, IData* payload);
  ResultCode OnNetCCNotifyQuery(const CSignalSource* source, uint32_t cookie, IData* payload);
  ResultCode OnNetNotifyQuery(const CSignalSource* source, uint32_t cookie, IData* payload);
  // The deliveries whose request takes the message's context and the
  // payload, checked against the table's size rule of the code.
  template <class Query, uint32_t Code>
  ResultCode OnDelivery(const CSignalSource* source, uint32_t cookie, IData* payload);
  ResultCode OnNetSaveSentSignAttrs(const CSignalSource* source, uint32_t cookie, IData* payload);
  ResultCode OnNetAddSentSignAttrs(const CSignalSource* source, uint32_t cookie, IData* payload);

  // Messages about agreements to the centre, written in the caller's open
  // transaction and held in its outbox (PostHeld after the commit); each
  // throws a result code on failure.
  void SendSignedAgreement(tav::CAgreement& agreement, const std::string& reason, COutbox& outbox);
  void PostExecutionMark(tav::CAgreement& agreement, COutbox& outbox);
  void PostHeld(COutbox& outbox);
  // The clearing centre's state of the agreement; its edit lock ends.
  void ApplyClearingStatus(const std::string& number, tav::CCCNotify& notification);
  // The received message in the journal (archive journal when archived):
  // 1 inserted, another value updated, 0 nothing to store.
  int32_t StoreIncomingMessage(const CNetMessageContext* context, const std::string& number, bool archived);
  // The entry being dispatched must not be confirmed by the main loop: its
  // processing failed, or its handler confirms it itself.
  void LeaveUnconfirmed() { leave_unconfirmed_ = true; }
  // The entry being dispatched failed for a cause that passes (a full
  // disk, a lock not granted in time: tav::retry): it stays unconfirmed,
  // untrashed, and the main loop gives it back to the network module in
  // its place, to be processed again while the server runs.
  void GiveBackInOrder() {
    leave_unconfirmed_ = true;
    give_back_ = true;
  }
  // Whether the entry dispatched last stays unconfirmed, and whether it is
  // given back to come again in its place.
  bool IsLeftUnconfirmed() const { return leave_unconfirmed_; }
  bool IsGivenBack() const { return give_back_; }
  // A delivery of the centre that no handler applies: written to the trash
  // with the reason (the operators are told) and then confirmed by the main
  // loop; when the trash cannot take it, it stays unconfirmed.
  void KeepUnapplied(const CNetMessageContext* context, const std::string& reason);
  // Whether the entry being dispatched met a database away (the main or
  // the archive connection still gone, a transaction lost with its
  // connection since the dispatch began, or, when the processing did not
  // finish, any connection lost meanwhile): such a message is given back
  // to the network module to be processed again.
  bool MetDatabaseOutage(bool finished) const;
  // The requests whose constructor takes (origin, cookie, payload) and checks
  // the payload itself, and the form I handbook requests, one per class.
  // The requests built from (origin, cookie) alone, the payload unread.
  template <class Query>
  ResultCode OnPlainRequest(const CSignalSource* source, uint32_t cookie, IData* payload);
  template <class Query>
  ResultCode OnRequest(const CSignalSource* source, uint32_t cookie, IData* payload);
  template <class Query>
  ResultCode OnCentreQuery(const CSignalSource* source, uint32_t cookie, IData* payload);

 private:
  void BuildDispatchMap();
  // The version a workstation must have to log in: the program's own.
  SProductVersion RequiredClientVersion() const;
  bool OpenDatabase(tav::db::IDatabase* database, const char* title_format);
  bool InitSteps();
  bool InitServer();
  // Keeps the first reason of a failed start; false. The start may work
  // later (exit 2). what is the server's own text (cp1251); said, when
  // given, is the same in UTF-8 with letters cp1251 lacks (a database's
  // words), for the standard error stream.
  bool StartFailed(std::string what, std::string said = {});
  // The same for a start refused for a cause only an administrator mends
  // (exit 4): what a restart cannot mend.
  bool StartRefused(std::string what, std::string said = {});
  // The log folder made and the day's file opened; false with the reason
  // (the file or folder named, the system's reason) kept as the failure.
  bool OpenLog();
  // Whether the log took every line of the start so far (no write failed);
  // false after StartFailed or StartRefused.
  bool CheckLogWritten();
  // Whether the log's file system has room for the start's lines
  // (kStartLogBytes); false after StartFailed.
  bool CheckLogRoom();
  // More than a start writes to the log before it serves.
  static constexpr uint64_t kStartLogBytes = 64 * 1024;
  // The lines a retried delivery may hold until its outcome is known.
  static constexpr size_t kRetryLines = 256;
  // The log's failed writes before the start wrote its first line.
  uint64_t failed_log_writes_ = 0;
  // The message-part cache folder readable and writable, a small write
  // taken; false with the reason kept as the failure.
  bool CheckCacheFolder();
  // The standard error line of a failed start.
  std::string StartupFailureLine() const;
  void ApplyPasswordSources();
  void DrainQueue();
  ResultCode RunCentreDocument(const CSignalSource* source, uint32_t cookie, const SCentreFailureTexts& texts,
                               const std::function<void(const CNetMessageContext*, std::string&)>& steps);
  ResultCode ApplyCentreCancel(const CSignalSource* source, uint32_t cookie, IData* payload,
                               const SCentreCancelTexts& texts);

  int32_t major_ = 0;
  int32_t minor_ = 0;
  int32_t build_ = 0;
  CMainQueue* queue_ = nullptr;
  CLogHandle log_;
  CSettings* settings_ = nullptr;
  tav::db::IDatabase* main_db_ = nullptr;
  tav::db::IDatabase* archive_db_ = nullptr;
  CNet* net_ = nullptr;
  CConnectionPool* pool_ = nullptr;
  std::map<uint32_t, DispatchHandler> dispatch_map_;
  std::string ini_path_;
  std::string agr_counter_text_;
  std::string doc_counter_text_;
  std::unique_ptr<CStopEvent> stop_event_;
  // Shutdown runs on the signal threads: clean-up closes it under this
  // mutex before the logger goes.
  std::mutex shutdown_mutex_;
  bool shutdown_closed_ = false;
  // Set when a stop was asked for (a signal, the stop event, an operator)
  // and when one came from a fatal error; any thread.
  std::atomic<bool> stop_requested_{false};
  std::atomic<bool> fatal_stop_{false};
  std::unique_ptr<tav::rest::HTTPServer> http_server_;
  uint32_t rest_reply_ms_ = tav::rest::kRestReplyTimeoutMs;
  uint32_t rest_running_ms_ = tav::rest::kRestRunningWaitMs;
  std::vector<tav::CDailyTask> daily_tasks_;
  ResultCode last_result_ = 0;
  bool http_started_ = false;
  // Start-up: the step under way (for an exception out of it), the first
  // reason of a failure, whether the log file was tried and is open, and
  // what was wrong with the settings file itself.
  std::string startup_step_;
  std::string startup_failure_;
  std::string startup_failure_said_;
  std::string ini_problem_;
  bool log_tried_ = false;
  bool startup_refused_ = false;
  bool log_opened_ = false;
  bool leave_unconfirmed_ = false;
  bool give_back_ = false;
  uint64_t losses_at_dispatch_ = 0;
  uint64_t transaction_losses_at_dispatch_ = 0;
};
