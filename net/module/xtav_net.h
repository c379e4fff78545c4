// The EDI network module: the one XTAVNet of the process behind ITAVNet.
// It composes the messages the application asks for (on the caller's
// thread), keeps outgoing messages in the Message table and its command
// queue, and runs two threads: the command thread, which sends, receives,
// checks, dispatches and confirms mail through the mailer, and the poller,
// which queues a tick every period and a receive command when the mail
// connection is up and the queue is idle. Received documents, notices and
// handbook parts go to the application through ITAVNetSink.
//
// Ownership: built by XTAVNet::Instance (or the application's net object)
// and destroyed by ITAVNet::Destroy / XTAVNet::FreeInstance; the database,
// logger and sink are borrowed. Threads: the interface runs on the main
// thread; the members of the message under processing belong to the
// command thread; state and flags are atomic; the queue has its own mutex.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "formats/header/message_info.h"
#include "formats/parsers/message_parser.h"
#include "mail/mailer.h"
#include "net/module/command_queue.h"
#include "net/module/kept_mail.h"
#include "net/net_sink.h"
#include "net/tav_net.h"

enum ENetState : int32_t {
  eNSDone = 0,
  eNSInited = 1,
  eNSStarting = 2,
  eNSStarted = 3,
  eNSStopping = 4,
  eNSStopped = 5,
  eNSError = 6,
  eNSTurnedOff = 7,
};

// The agreement-list row of one agreement: the parties' codes.
class CAgr {
 public:
  explicit CAgr(tav::db::IDatabase* database);
  virtual ~CAgr();
  CAgr(const CAgr&) = delete;
  CAgr& operator=(const CAgr&) = delete;
  // True when the row exists; a failing read throws its result code.
  bool Load(const std::string& number);
  // Throw E_FAIL without a loaded row.
  std::string GetBuyerCode() const;
  std::string GetSellerCode() const;

 private:
  tav::db::IDatabase* database_;
  std::unique_ptr<tavdata::CAgrListRecStruct> row_;
};

// What the receiving side of the module tells apart per message format
// and per document kind (defined where the messages are received).
struct ReceivedFormat;
template <class Body>
struct TwoStepDocument;
template <class Body>
struct CentreDocument;
template <class Mt, class Payload>
struct ListPart;

namespace tav {
class CMsg;
}

class XTAVNet : public ITAVNet {
 public:
  // The process-wide module, built on the first call.
  static XTAVNet* Instance();
  // The process-wide module if there is one.
  static XTAVNet* Existing();
  static void FreeInstance();

  XTAVNet();
  virtual ~XTAVNet();
  XTAVNet(const XTAVNet&) = delete;
  XTAVNet& operator=(const XTAVNet&) = delete;

  ResultCode Destroy() override;
  ResultCode Init(tav::db::IDatabase* database, ILogger* logger, ITAVNetSink* sink, const CNetConfig& config) override;
  void StartThreads() override;
  ResultCode Start(int32_t unused) override;
  ResultCode Stop() override;
  ResultCode Release() override;
  ResultCode LoadCertificates(int32_t engine) override;
  ResultCode LoadUserCertificate(int32_t engine) override;
  int32_t GetState() override { return state_.load(); }
  ResultCode SendVersionInfo(int32_t major, int32_t minor, ComposeResultPtr& result) override;
  ResultCode RequestAgreement(const std::string& number, ComposeResultPtr& result) override;
  ResultCode RequestFreedoc(const std::string& number, ComposeResultPtr& result) override;
  ResultCode RequestIssues(const tavdata::CRollQueryStruct& period, ComposeResultPtr& result) override;
  ResultCode RequestSecurityIssues(const tavdata::CRollQueryStruct& period, ComposeResultPtr& result) override;
  ResultCode RequestDictionary11(const tavdata::CRollQueryStruct& period, ComposeResultPtr& result) override;
  ResultCode RequestParticipants(const tavdata::CRollQueryStruct& period, ComposeResultPtr& result) override;
  ResultCode RequestCountries(const tavdata::CRollQueryStruct& period, ComposeResultPtr& result) override;
  ResultCode RequestDictionary5(const tavdata::CRollQueryStruct& period, ComposeResultPtr& result) override;
  ResultCode RequestCurrencies(const tavdata::CRollQueryStruct& period, ComposeResultPtr& result) override;
  ResultCode RequestDepos(const tavdata::CRollQueryStruct& period, ComposeResultPtr& result) override;
  ResultCode RequestBanks(const tavdata::CRollQueryStruct& period, ComposeResultPtr& result) override;
  ResultCode RequestTrades(const tavdata::CRollQueryStruct& period, ComposeResultPtr& result) override;
  ResultCode RequestStations(const tavdata::CRollQueryStruct& period, ComposeResultPtr& result) override;
  ResultCode SendAgreementData(const tavdata::CAgreementStruct& agreement, ComposeResultPtr& result) override;
  ResultCode SendOffer(const tavdata::CAgreementStruct& agreement, ComposeResultPtr& result) override;
  ResultCode SendStoredOffer(const std::string& number, ComposeResultPtr& result) override;
  ResultCode SendCancelRequest1(const CNetAnswerStruct& answer, ComposeResultPtr& result) override;
  ResultCode SendCancelRequest2(const CNetAnswerStruct& answer, ComposeResultPtr& result) override;
  ResultCode SendCancel(const tavdata::CAgreementStruct& agreement, const std::string& text,
                        ComposeResultPtr& result) override;
  ResultCode SendStoredCancel(const std::string& number, ComposeResultPtr& result) override;
  ResultCode SendConfirmationRefusal(const CNetAnswerStruct& answer, ComposeResultPtr& result) override;
  ResultCode SendOfferRefusal(const CNetAnswerStruct& answer, ComposeResultPtr& result) override;
  ResultCode SendCancelRefusal(const CNetAnswerStruct& answer, ComposeResultPtr& result) override;
  ResultCode SendExecutionMark(const tavdata::CAgreementStruct& agreement, ComposeResultPtr& result) override;
  ResultCode SendAmendmentOffer(const tavdata::CAmendmentStruct& amendment, ComposeResultPtr& result) override;
  ResultCode SendStoredAmendment(const std::string& number, ComposeResultPtr& result) override;
  ResultCode SendAmendmentRefusal(const CNetAnswerStruct& answer, ComposeResultPtr& result) override;
  ResultCode SendFreedoc(const tavdata::CFreedocStruct& freedoc, ComposeResultPtr& result) override;
  ResultCode SendStoredFreedoc(const std::string& number, ComposeResultPtr& result) override;
  ResultCode SendFreedocRefusal(const CNetAnswerStruct& answer, ComposeResultPtr& result) override;
  ResultCode SendFreedocCancel(const tavdata::CFreedocStruct& freedoc, const std::string& reason,
                               ComposeResultPtr& result) override;
  ResultCode SendStoredFreedocCancel(const std::string& number, ComposeResultPtr& result) override;
  ResultCode SendFreedocCancelRefusal(const CNetAnswerStruct& answer, ComposeResultPtr& result) override;
  ResultCode PostCommand(const ComposeResultPtr& result) override;
  ResultCode PostConfirm(const std::string& text) override;
  ResultCode PostAgain(const std::string& text) override;
  ResultCode PostAgainInOrder(const std::string& text) override;
  bool IsBehindGivenBack(const std::string& text) override;
  bool TakeRetryLines(const std::string& text, CLineHold& hold) override;
  bool GivenBackAsBefore(const std::string& text) override;
  int32_t GetCertificateCount() override;
  std::vector<std::string> GetCertificate(int32_t index) override;
  std::string GetCertificateProperty(int32_t index, const std::string& name) override;

  // The stored document of that kind and number: its text and the
  // signature bytes it came with; E_DB_NO_CONNECTION with both empty when
  // the database is away, E_NET_ERROR for any other failure.
  ResultCode LoadStoredOffer(uint32_t objType, const std::string& number, std::vector<char>& text,
                             std::vector<char>& signature);

  // Commands waiting in the queue (tests and the application's checks).
  size_t QueuedCommands() { return queue_.Count(); }
  // How many received mails may be owed an answer at once (1,024): tests
  // show with a few dozen what a flood would do at the real bound.
  void SetReceivedLimit(size_t limit) { receivedLimit_ = limit > 0 ? limit : kReceivedLimit; }
  // How many bytes the answers kept of the owed mails may take (64 MiB):
  // tests show with a bound smaller than one mail that a mail whose answers
  // were not kept is read again.
  void SetKeptLimit(size_t bytes) { keptLimit_ = bytes > 0 ? bytes : kKeptLimit; }
  // The tries of waiting mails that failed so far (tests count the tries
  // the log no longer tells one by one).
  uint64_t FailedTries() const { return failedTries_.load(); }
  // The time the command thread spent on tries of mails that waited, so
  // far (the load driver tells its share of the thread).
  std::chrono::microseconds RetryTime() const { return std::chrono::microseconds(retryMicroseconds_.load()); }
  // Why the last start of the mail service failed ("core mail init failed
  // err: ..."); empty when it did not.
  std::string LastStartFailure() const;

 private:
  using Handler = void (XTAVNet::*)(const CommandPacketPtr&);

  void SetState(int32_t state);
  void Guard(int32_t expected);
  void LogV(uint32_t level, const char* format, va_list args);
  void LogInfo(const char* format, ...);
  void LogWarning(const char* format, ...);
  void LogError(const char* format, ...);
  void LogOutageWarning(const char* format, ...);
  void LogOutageError(const char* format, ...);
  void LogFatal(const char* format, ...);
  void LogComposeResult(const CComposeResult& result);
  void ReportFatal(ResultCode code, const char* format, ...);
  void ReportTrash(const char* format, ...);
  int GetParseError();
  std::string GetParseErrorText();

  tav::MailError DoStart();
  tav::MailError DoStop();
  tav::MailError Restart();
  // Sleeps up to ms milliseconds; returns early when the flag is set.
  void Pause(std::atomic<bool>& flag, int64_t ms);

  void CommandThreadProc();
  void PollerThreadProc();
  void RunCommand(const CommandPacketPtr& packet, int32_t limit, int32_t pause);

  // Outgoing messages.
  ResultCode BuildRequest596(int32_t requestType, const std::string& number, ComposeResultPtr& result);
  ResultCode BuildPeriodRequest598(uint32_t subtype, uint32_t infoType, const tavdata::CRollQueryStruct& period,
                                   ComposeResultPtr& result);
  // An answer to a message of the centre's under that message's id: a
  // refusal (MT596) or a cancellation request (MT592).
  template <class Body>
  ResultCode BuildAnswer(uint32_t type, int32_t answerType, const CNetAnswerStruct& answer, ComposeResultPtr& result);
  ResultCode BuildDocument598(uint32_t subtype, const std::string& number, const void* record,
                              ComposeResultPtr& result);
  ResultCode BuildStored(uint32_t type, uint32_t subtype, uint32_t objType, const std::string& number,
                         const char* failureText, ComposeResultPtr& result);
  ResultCode ComposeBody(tav::MessageParser& parser, const tav::MessageInfoPtr& header, const void* body,
                         ComposeResultPtr& result);

  // Commands.
  void OnSendCommand(const CommandPacketPtr& packet);
  void OnConfirmCommand(const CommandPacketPtr& packet);
  void OnReceiveCommand(const CommandPacketPtr& packet);
  // The application gives a handed-over mail back: held to be processed
  // again.
  void OnAgainCommand(const CommandPacketPtr& packet);
  // Checks and dispatches the mail under processing (currentMail_).
  void ProcessCurrentMail();
  // Whether the main database is away (a failed statement met its loss,
  // or it could not be reopened).
  bool DatabaseAway() const;
  // The main database's connection count (opened or closed), taken before
  // work whose failure may come from an outage.
  uint32_t DatabaseGeneration() const;
  // Whether the main database is away or was reopened since generation:
  // the application's thread may have reopened it between a statement of
  // this thread that met the outage and this question.
  bool DatabaseAwaySince(uint32_t generation) const;
  // Waits (reopening it now and then) until the main database is back;
  // false when the module stops first.
  bool WaitForDatabase();
  void OnTickCommand(const CommandPacketPtr& packet);
  void OnNotificationCommand(const CommandPacketPtr& packet);
  std::unique_ptr<tav::MailMessage> ComposeMail(const std::string& subject);
  void NotifySendFailure(uint32_t type, const std::string& number, const std::string& text);
  // A failure of the mail service while the message was made or posted:
  // the message is logged and the command thread retries it.
  [[noreturn]] void ThrowSendFailure(const CComposeResult& result, int code);
  // The sent message's row marked sent and, for a document or an
  // informational message, the signatures of the sent body stored with it
  // in one transaction; when they cannot be stored the row is marked alone.
  void MarkSent(const CComposeResult& result);
  void ResetCurrentMessage();
  void WriteReport(const std::vector<char>& body);
  std::string CurrentConfirmationText() const;
  bool ConfirmIfProcessed(const std::string& headerId, bool appliedToo = false);
  // Once the mailbox was found empty: the rows whose mail the service no
  // longer holds (confirmed unmarked, and processed before the start),
  // marked confirmed.
  void FinishUnconfirmedAtStart();
  // Marks the row of a confirmed mail; false when the mark is owed still.
  bool MarkConfirmed(const std::string& msgId);
  // Opens the receiving session anew when mails were left at the service
  // behind a document that no longer waits.
  void ReopenForLeftMails();
  // A new receiving session began (a start, or the session opened anew):
  // the service hands out again every mail it has not been answered for.
  void NewSession();
  bool AppliedAgain(tav::CMsg& row, const std::string& headerId);
  // A read of the mail in hand that did not reach the service (its body,
  // its signatures) is an outage, not a fault of the mail: thrown as a
  // mail failure, so the mail stays unconfirmed and is read again.
  void ThrowIfMailReadFailed();
  // The same for a read of one of its streams (the signature packet).
  void ThrowIfStreamReadFailed(tav::MailStream& stream);

  // Received messages.
  // The handler of a message by type, subtype and info type (UINT32_MAX:
  // any).
  struct DispatchRoute {
    uint32_t type;
    uint32_t subtype;
    uint32_t info;
    void (XTAVNet::*handler)();
  };
  void DispatchText(const std::vector<char>& body);
  void DispatchXml(const std::vector<char>& body);
  // Parses the header of the mail under processing, logs its arrival;
  // false when it went to the trash or was confirmed again.
  bool ReadHeader(const std::shared_ptr<tav::MessageParser>& parser, const ReceivedFormat& format,
                  const std::vector<char>& body);
  // Runs the first route that matches the header; an unknown type otherwise.
  void Route(const DispatchRoute* routes, size_t count);
  bool ParseBody(void* records, const char* name, const std::string& number);
  void LogFirstSigner(const char* label, const std::string& number);
  void LogThirdSigner(const char* label, const std::string& number);
  void LogSigners(const char* label, const std::string& number);
  bool SignerIs(const std::string& signer, const std::string& expected) const;
  std::string SignerOf(int index, const std::string& number);
  bool CheckSigner(int index, const std::string& expected, const std::string& number);
  bool CheckSignerEither(int index, const std::string& a, const std::string& b, const std::string& number);
  bool CheckOfferSigners(const std::string& party, const std::string& number);
  bool CheckAcceptSigners(const std::string& first, const std::string& second, const std::string& number);
  bool CheckCancelSigners(const std::string& a, const std::string& b, const std::string& number);
  bool CheckCancelAcceptSigners(const std::string& a, const std::string& b, const std::string& number);
  bool CheckCentreSigned(const std::string& number);
  bool SaveSignedDocument(const std::string& number, uint8_t objType, const tav::MessageInfo& header);
  // The document's Offer row replaced by one with the signature bytes, in
  // one transaction: S_OK, or E_NET_ERROR with the database's text in
  // failure (the old row then stays as it was); the database away throws
  // E_DB_NO_CONNECTION.
  ResultCode ReplaceOfferRow(uint8_t objType, const std::string& number, const std::string& msgId,
                             const std::vector<char>& signature, std::string& failure);
  ResultCode AwayIsNoConnection(uint32_t generation, ResultCode rc);
  void ReportUnknownType();
  void ReportWrongSignatureCount(int count);
  // The service's refusal of a document whose signed packet could not be
  // kept.
  static constexpr const char* kUnsavedPacket = "Can'n save crypto packet";
  // Refuses the mail under processing at the service with that text; a
  // refusal the service did not take is thrown as a mail failure.
  void RefuseCurrentMail(const std::string& text);

  void OnMT598_101();
  void OnMT598_102();
  void OnMT598_103();
  void OnMT598_107();
  std::string OnMT598_108();
  void OnMT700();
  void OnMT701();
  void OnMT702();
  void OnMT592();
  void OnMT594();
  void OnMT596();
  // The centre's dictionaries (MT598/630) and reports (MT598/830) by their
  // info type: each a part of a list for its sink delivery.
  void OnMT598_630_01();
  void OnMT598_630_04();
  void OnMT598_630_07();
  void OnMT598_630_08();
  void OnMT598_630_09();
  void OnMT598_630_10();
  void OnMT598_630_12();
  void OnMT598_630_13();
  void OnMT598_630_15();
  void OnMT598_630_16();
  void OnMT598_830_04();
  void OnMT598_830_09();
  void OnMT598_830_18();
  template <class Body>
  void OnTwoStepDocument(const TwoStepDocument<Body>& kind);
  template <class Body>
  void OnCentreDocument(const CentreDocument<Body>& kind);
  template <class Mt, class Payload>
  void OnListPart(const ListPart<Mt, Payload>& kind);

  tav::db::IDatabase* database_ = nullptr;
  ILogger* logger_ = nullptr;
  CNetConfig config_;
  std::atomic<bool> mailerStarted_{false};
  // What the last failed try of DoStart said, under startFailureMutex_.
  mutable std::mutex startFailureMutex_;
  std::string startFailure_;
  std::thread commandThread_;
  std::atomic<bool> cmdStop_{false};
  std::thread pollerThread_;
  std::atomic<bool> pollStop_{false};
  CNetCommandQueue queue_;
  Handler handlers_[kNetCommandSlots] = {};
  std::atomic<int32_t> state_{eNSDone};
  ITAVNetSink* sink_ = nullptr;
  bool mailerContext_ = false;
  std::unique_ptr<tav::Mailer> mailer_;
  std::shared_ptr<tav::MessageParser> textParser_;
  std::shared_ptr<tav::MessageParser> xmlParser_;
  std::shared_ptr<tav::MessageParser> currentParser_;
  std::string currentTavMsgId_;
  std::string currentMailId_;
  // The mail under processing, with what the service answered about it so
  // far (kept for its later tries while it is owed an answer).
  std::unique_ptr<CKeptMail> currentMail_;
  tav::MessageInfoImp header_;
  std::unique_ptr<tav::MailStream> signatureStream_;
  CNetMessageContext context_;
  // Every received mail the module knows, one record each, in the
  // service's order (its place): taken in and under processing, handed to
  // the application (or to the trash) with its answer due, given back by
  // the application, held for a failure that passes, or waiting behind an
  // earlier mail about the same document, until the service has its
  // confirmation or refusal. Besides them, the rows found processed at the
  // start whose mail has not come yet (new, by header id), and the rows
  // whose mail the service confirmed while the database would not take
  // their mark (confirmed, by header id): marked after the next empty
  // collection. A mail is never dropped while its answer is owed: at
  // kReceivedLimit mails owed, no new mail is taken until one is answered.
  //
  // A mail held or given back for a cause of its own waits alone: the
  // mails taken after it go on, but those about one of its documents (its
  // acceptance, amendment, cancellation, a notice of it; for a handbook's
  // list, the later lists of the same handbook) wait behind it, in their
  // order. A mail is about a document only once its signatures were
  // checked: one that fails them goes to the trash at once, whatever
  // waits. Each is tried again at its own slowing pace (RetryPause), so one
  // whose cause has passed is tried again within a minute however many
  // others wait; a mail that waited and went through makes the others of
  // the same cause due at once. What their tries add to the log is bounded
  // by summaries, not by holding the tries back: a try that fails again
  // for the cause it waited for writes nothing (its lines are left out and
  // counted), the first lines of a new mail waiting for a cause told less
  // than a minute before are left out and told in one line with the others
  // within the minute, and every ten minutes one line per cause tells the
  // mails that wait for it, with their count, their tries and their
  // documents (up to kNamedDocuments). Only a cause every mail meets (the
  // database away or read-only) holds them all: no new mail is taken and
  // only the first waiting mail is tried, until a mail that waited is
  // answered. However many mails wait for causes of their own, new mails
  // are taken.
  // Past kBehindPerDocument mails behind one document, a later one about
  // it is left at the service (its record dropped, unconfirmed), so the
  // mails behind one document never fill the bound; once that document
  // waits no longer, the receiving session is opened anew when the
  // mailbox is found empty, and the service hands them out again.
  // The command thread changes the records; the application's thread asks
  // and marks the order of given-back mails: guarded by receivedMutex_.
  static constexpr size_t kReceivedLimit = 1024;
  std::atomic<size_t> receivedLimit_{kReceivedLimit};
  // What the service answered about an owed mail (its body, its
  // signatures, their attributes and packet) is kept with its record, so
  // a try of a mail that waited reads nothing from the service again and
  // only meets the database; the answers of all owed mails together take
  // at most kKeptLimit bytes: a mail whose answers do not fit beside the
  // others' keeps none and is read again at each try, as at its first.
  static constexpr size_t kKeptLimit = 64u * 1024 * 1024;
  std::atomic<size_t> keptLimit_{kKeptLimit};
  // A mail that waits (and the bound of owed mails while it is reached)
  // is told in a Warning this often.
  static constexpr int64_t kWaitWarningMs = 10 * 60 * 1000;
  // The pause before the next try of a mail whose tries failed that often:
  // at once, then doubling from 1 s to kRetryCeiling, or to
  // kRetryCeilingMany while more than kManyWaiting mails wait (each is
  // still tried within a minute, and the command thread keeps time for the
  // new mails and the confirmations).
  static constexpr std::chrono::seconds kRetryCeiling{30};
  static constexpr std::chrono::seconds kRetryCeilingMany{60};
  static constexpr size_t kManyWaiting = 60;
  static std::chrono::milliseconds RetryPause(uint32_t failures, size_t waiting);
  // The lines one try may hold until its outcome is known.
  static constexpr size_t kTryLines = 256;
  // A new waiting mail's lines are written when its cause was not told in
  // the last kToldStretch; otherwise they are counted, and told in one line
  // once the stretch is over. The summaries name this many documents.
  static constexpr int64_t kToldStretchMs = 60 * 1000;
  static constexpr size_t kNamedDocuments = 10;
  // The mails kept behind one document (the later ones stay at the service).
  static constexpr size_t kBehindPerDocument = 4;
  enum class MailState : uint8_t {
    kNew,         // a row processed before the start, its mail not come yet
    kProcessing,  // taken in, under processing
    kHandedOver,  // handed to the application or the trash, its answer due
    kGivenBack,   // given back by the application, to be processed again
    kHeld,        // its processing met a failure that passes, to be tried again
    kBehind,      // taken in, waits behind an earlier mail about the same document
    kConfirmed,   // confirmed at the service, its row's mark not written yet
    kRefused,     // refused at the service
  };
  // What a held or given-back mail waits for.
  enum class WaitCause : uint8_t {
    kNone,
    kDatabaseAway,  // the database away or read-only: every mail meets it
    kDatabase,      // the database refused what the mail writes, for a cause that passes
    kLock,          // its document is locked (by an operator)
    kCache,         // the part cache's disk had no room for it
  };
  struct ReceivedMail {
    MailState state = MailState::kNew;
    std::string mailId;    // the service's id; empty for the rows of kNew and kConfirmed
    std::string headerId;  // the message id its header carries, where known
    // The service's message, with what its reads answered (KeepWithinBound).
    std::unique_ptr<CKeptMail> mail;
    // The documents it is about (the object number its header names, an
    // amendment's own number, the list a part belongs to): a mail after it
    // about one of them waits while it waits.
    std::vector<std::string> documents;
    // The kind of message it is ("MT598_102"), for the Warning that tells
    // it waits.
    std::string kind;
    // Given back in order: the mails after it about one of its documents
    // wait behind it until it was handed over again.
    bool inOrder = false;
    // How often it was given back in order: a give-back of its new
    // delivery that comes before the hand-over is over is kept.
    uint32_t inOrderMarks = 0;
    // Its confirmation is under way (made, or given up while the service
    // would not take it).
    bool confirming = false;
    // What the application's last give-back was for (set by its thread):
    // behind an earlier mail, or the cause and its text.
    bool backBehind = false;
    WaitCause backCause = WaitCause::kDatabase;
    std::string backText;
    // Its tries that failed, what the last one waited for, when the next
    // is due, and since when it waits, in the wall clock's milliseconds.
    uint32_t failures = 0;
    WaitCause cause = WaitCause::kNone;
    std::string causeText;
    std::chrono::steady_clock::time_point due{};
    int64_t sinceMs = 0;
    // Made due by another mail that waited and went through: tried at once.
    bool rush = false;
    // The list of several parts its part belongs to (the part cache's key):
    // forgotten by the cache once this mail, which may have completed it,
    // is answered.
    std::string list;
    // Handed over again after it waited: the lines of that try, held until
    // the application says whether it went through (TakeRetryLines), and
    // whether the application gave it back for the cause it waited for
    // (its try said nothing new).
    bool retry = false;
    CLineHold::LineList lines;
    bool quietBack = false;
  };
  // The processing of a mail stopped before anything was kept: an earlier
  // mail about one of its documents waits.
  struct ReceivedMailBehind {};
  // The same with kBehindPerDocument mails behind it already: left at the
  // service.
  struct ReceivedMailLeft {};
  mutable std::mutex receivedMutex_;
  uint64_t nextPlace_ = 0;
  std::map<uint64_t, ReceivedMail> received_;
  // Every mail is held (a cause all share), and the bound of owed mails
  // was told (when last); guarded by receivedMutex_.
  bool allHeld_ = false;
  // The documents whose later mails were left at the service in this
  // session (command thread only).
  std::set<std::string> leftFor_;
  // The last receive command tried a waiting mail: the next takes a new
  // one first, so a burst of tries (many mails made due at once) never
  // keeps new mail out (command thread only).
  bool lastWasRetry_ = false;
  // When a mail that went through last made the others due (command
  // thread, under receivedMutex_).
  std::chrono::steady_clock::time_point lastRush_{};
  static constexpr std::chrono::seconds kRushInterval{30};
  // What the waiting mails had gone through when a session ended (their
  // tries and since when they wait), by the service's id: taken up again
  // when the next session hands them out (command thread only).
  struct Pace {
    uint32_t failures = 0;
    int64_t sinceMs = 0;
  };
  std::map<std::string, Pace> paces_;
  // What the log was told of each cause the waiting mails wait for, by its
  // text: when the first of them began to wait and when the ten-minute
  // line last told them, the tries since, and the new waiting mails whose
  // lines were left out since the cause was last told (their documents, up
  // to kNamedDocuments). Guarded by receivedMutex_.
  struct CauseTold {
    int64_t sinceMs = 0;
    int64_t warnedMs = 0;
    uint64_t tries = 0;
    int64_t toldMs = 0;
    uint32_t untold = 0;
    std::vector<std::string> untoldDocuments;
  };
  std::map<std::string, CauseTold> causes_;
  std::atomic<uint64_t> failedTries_{0};
  std::atomic<uint64_t> retryMicroseconds_{0};
  // Whether the lines of a try whose mail now waits for the cause are
  // written: false when they say nothing new (a try that met again the
  // cause it waited for, or a new mail whose cause was told in the last
  // stretch), which is then counted. With receivedMutex_ held.
  bool TellWaiting(const ReceivedMail& mail, bool sameCause);
  // The documents of a mail as the summaries name them.
  static std::string DocumentsOf(const ReceivedMail& mail);
  // The mails left at the service in this session, by the service's id,
  // with the documents they are about: one the service hands out again in
  // the same session while one of them still waits is left again without
  // being read (at most kLeftKept are remembered). Command thread only.
  static constexpr size_t kLeftKept = 65536;
  std::map<std::string, std::vector<std::string>> left_;
  // The mails the service handed out again in this session since the last
  // new mail or empty mailbox: one it hands out again once more before
  // either is a service that hands it out as fast as it is asked, and the
  // next receive is left to the poller. Command thread only.
  std::set<std::string> handedAgain_;
  // With receivedMutex_ held: the mails that wait for causes of their own.
  size_t WaitingMails() const;
  // Whether the mail waits: held, given back, behind another or under
  // processing; the mails after it about its documents wait behind it.
  static bool Waits(const ReceivedMail& mail);
  // With receivedMutex_ held: whether a mail about one of the documents
  // still waits (or is under processing).
  bool DocumentWaits(const std::set<std::string>& documents) const;
  bool fullTold_ = false;
  int64_t fullToldMs_ = 0;
  // With receivedMutex_ held: the record of the mail with that service id,
  // or null.
  ReceivedMail* FindMail(const std::string& mailId);
  const ReceivedMail* FindMail(const std::string& mailId) const;
  // With receivedMutex_ held: the mail (back in its record after a try)
  // keeps its answers only while they fit beside the other mails'.
  void KeepWithinBound(ReceivedMail& mail);
  // With receivedMutex_ held: a new record, last in the service's order.
  ReceivedMail& AddReceived(MailState state);
  // With receivedMutex_ held: the records whose answer is owed.
  size_t OwedMails() const;
  // With receivedMutex_ held: whether an earlier record about one of the
  // documents of the mail at that place waits, or was given back in order
  // (inOrderOnly: only that).
  bool BehindEarlier(uint64_t place, bool inOrderOnly = false) const;
  // With receivedMutex_ held: the waiting mail to be processed now, or null.
  ReceivedMail* NextWaitingMail();
  // With receivedMutex_ held: a failed try of the mail counted, its next
  // try paced; a cause every mail shares holds them all.
  void NoteFailure(ReceivedMail& mail, WaitCause cause, const std::string& text);
  // With receivedMutex_ held: the mail that waited was answered; the
  // hold of all mails ends.
  void NoteAnswered(const ReceivedMail& mail);
  // The documents the mail under processing is about, kept in its record;
  // throws ReceivedMailBehind when an earlier mail about one of them waits.
  // Called once the mail's signatures were checked (an unproven mail is
  // about no document): throws ReceivedMailLeft past kBehindPerDocument.
  void NoteDocuments(const std::vector<std::string>& documents);
  // The handbook a list belongs to (its kind): the lists of one handbook
  // are applied in their order.
  std::string HandbookOf() const;
  // Sets the state of the mail with that id (the command thread).
  void SetMailState(const std::string& mailId, MailState state);
  // Drops the record of the mail with that id (the command thread).
  void DropMail(const std::string& mailId);
  // Gives back the mail the confirmation text names, in order.
  void GiveBackInOrder(const std::string& text);
  // Tells the mails that have waited a while, a line per cause, and the new
  // waiting mails whose lines were left out (the tick).
  void TellWaitingMails();
  // Writes lines held for a try (on the calling thread).
  static void WriteLines(CLineHold::LineList& lines);
  // Confirmations given up while the service would not take them (their
  // texts): tried again once each at every tick, so an outage longer than
  // the attempts delays a confirmation instead of dropping it. Command
  // thread only.
  std::vector<std::string> givenUpConfirms_;
  int32_t skipCount_ = 0;
  // The certificate list read from the service for LoadCertificates on a
  // thread of its own, which the caller waits for as long as each of its
  // service calls is answered within kCertificateCallBound (a login costs
  // 2 + 3n calls for n certificate profiles, on the mailer the polls
  // share); the last load and its thread belong to the caller's thread
  // (the main thread), the load's fields are guarded by its mutex.
  static constexpr std::chrono::seconds kCertificateCallBound{3};
  struct CertificateLoad {
    std::mutex mutex;
    std::condition_variable ready;
    bool done = false;
    ResultCode rc = E_NET_ERROR;
    std::string list;
    bool abandoned = false;  // the caller gave up waiting
    // When the load started or its last call was answered.
    std::chrono::steady_clock::time_point answered = std::chrono::steady_clock::now();
  };
  std::shared_ptr<CertificateLoad> certificateLoad_;
  std::thread certificateThread_;
  // Reads the list with the service's calls; answered runs after each call
  // that came back. The calls take one turn on the mailer, so a poll's calls do not come
  // between them; answered also runs once the turn is the load's, and its
  // false (the caller has given up) ends the load there.
  ResultCode ReadCertificates(int32_t engine, std::string& list, const std::function<bool()>& answered);
  // Wakes the threads' pauses when a stop is asked for.
  std::mutex wakeMutex_;
  std::condition_variable wake_;
};

// Reads the signature attributes of attachment 0 of the mail into out, one
// map per signature.
void ReadSignatureAttributes(bool requireAttachments, tav::MailMessage* mail, std::vector<CSignatureAttrs>& out);

// The name the report of a received message goes by for the local time now.
std::string MakeReportFileName();
