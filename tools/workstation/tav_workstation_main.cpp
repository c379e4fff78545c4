// tav-workstation: an operator workstation a person can type at. It speaks
// the binary package frame to a tavserver's operator port and stands in for
// the operators' own client: verbs with readable arguments, replies printed
// as text (records as JSON with the REST mapping's keys, states and result
// codes by name).
//
//     tav-workstation [--host H] --port N [--user U --password P] [--timeout SECONDS] [VERB ARG...]
//
// Without a verb it reads verbs line by line from standard input (a prompt
// when that is a terminal). --user and --password (or TAV_USER and
// TAV_PASSWORD) log in before the first verb. Every package that comes
// back with a request's cookie (but a notice) is its answer, whatever its
// type: a request refused before its handler runs comes back with its own
// type and the refusal's code. Exit code 0 when every verb succeeded, 1
// when the server refused one (its result code is printed), 2 for a
// command line or a verb that could not be run, or an answer that did not
// come within --timeout seconds (30): for a request that may store
// something (a new document, a status change, a deletion, a new user) the
// time-out says that its outcome is not known and where to look before it
// is sent again.
//
// One thread; one connection for the whole run.
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/errors/result_codes.h"
#include "common/records/record_fields.h"
#include "common/records/records.h"
#include "common/text/cp1251.h"
#include "json/doc_status.h"
#include "json/record_mapping.h"
#include "objects/documents/agreement_status.h"
#include "objects/documents/amendment_status.h"
#include "objects/documents/freedoc_status.h"
#include "rest/handler_factory.h"
#include "transport/message_type_dictionary.h"
#include "transport/message_types.h"
#include "transport/package.h"

namespace {

using Args = std::vector<std::string>;

// Thrown for a verb that cannot be run (bad arguments, a lost connection).
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// No answer in time: the connection is left mid-package, so the run ends.
struct TimedOut : UsageError {
  using UsageError::UsageError;
};

struct Reply {
  trs::DataHeader header;
  std::string payload;
};

// The record each printed reply carries, by reply code.
const tavdata::RecordInfo* ReplyRecord(uint32_t code) {
  static const std::map<uint32_t, const char*> records = {
      {trs::eAgrsReply, "CAgrListRecStruct"},
      {trs::eAgrReply, "CAgreementStruct"},
      {trs::eUsersReply, "CUserStruct"},
      {trs::ePartsReply, "CParticipantStruct"},
      {trs::eIssuesReply, "CIssueStruct"},
      {trs::eCountriesReply, "CCountryStruct"},
      {trs::eCurrenciesReply, "CCurrencyStruct"},
      {trs::eBanksReply, "CBankStruct"},
      {trs::eDeposReply, "CDepoStruct"},
      {trs::eClientsReply, "CClientStruct"},
      {trs::eClientAgrReply, "CClientAgrStruct"},
      {trs::eBankAccReply, "CBankAccountStruct"},
      {trs::eDepoAccReply, "CDepoAccountStruct"},
      {trs::eSchemasReply, "CSchemaStruct"},
      {trs::eSecurityIssuesReply, "CSecurityIssueStruct"},
      {trs::eAmendmentsReply, "CAmendmentStruct"},
      {trs::eAmendmentReply, "CAmendmentStruct"},
      {trs::eFreedocsReply, "CFreedocShortStruct"},
      {trs::eFreedocReply, "CFreedocStruct"},
  };
  const auto it = records.find(code);
  return it == records.end() ? nullptr : tavdata::FindRecordInfo(it->second);
}

std::string CodeText(ResultCode rc) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08X", rc);
  const tav::ResultCodeInfo text = tav::GetResultCodeInfo(rc);
  std::string out = text.name == "unknown error" ? std::string(hex) : std::string(text.name) + " (" + hex + ")";
  if (!text.text.empty()) out += " " + tav::text::Cp1251ToUtf8(text.text);
  return out;
}

std::string Stringify(const Poco::Dynamic::Var& value, int indent) {
  std::ostringstream out;
  if (value.type() == typeid(Poco::JSON::Object::Ptr))
    value.extract<Poco::JSON::Object::Ptr>()->stringify(out, indent);
  else if (value.type() == typeid(Poco::JSON::Array::Ptr))
    value.extract<Poco::JSON::Array::Ptr>()->stringify(out, indent);
  else
    out << value.toString();
  return out.str();
}

// The NUL-ended text at the start of a payload, in UTF-8.
std::string PayloadText(const std::string& payload) { return tav::text::Cp1251ToUtf8(payload.c_str()); }

class Workstation {
 public:
  Workstation(const std::string& host, const std::string& port) : host_(host), port_(port) { Connect(); }
  ~Workstation() { ::close(fd_); }
  Workstation(const Workstation&) = delete;
  Workstation& operator=(const Workstation&) = delete;

  // A new connection in place of one the server closed (after a logout).
  void Reconnect() {
    ::close(fd_);
    fd_ = -1;
    kept_.clear();
    Connect();
  }

  // How long an answer may take.
  void SetTimeout(int seconds) { timeout_ = std::chrono::seconds(seconds); }

  // Sends a request and reads up to its answer; the notices that come in
  // between are printed when watching, else kept for `notices`. look, for
  // a request that may store something, says where to look when no answer
  // comes in time: the server may still be running it, so its time-out
  // says the outcome is not known, never to send it again.
  Reply Ask(uint32_t type, const std::string& payload, const std::string& look = "") {
    const uint32_t cookie = ++cookie_;
    Send(cookie, type, payload);
    const auto until = std::chrono::steady_clock::now() + timeout_;
    try {
      for (;;) {
        Reply r = Read(until, type);
        if (r.header.cookie == cookie && (r.header.type >> 24) != trs::scNotify) return r;
        Notice(r);
      }
    } catch (const TimedOut& e) {
      if (look.empty()) throw;
      throw TimedOut(std::string(e.what()) +
                     ": the outcome is not known: the server may still be running the request, and it may be "
                     "stored. " + look);
    }
  }
  // Waits for packages and prints each notice, until the server closes.
  void Watch() {
    watching_ = true;
    for (const Reply& n : kept_) Print(n);
    kept_.clear();
    for (;;) Notice(Read(std::chrono::steady_clock::time_point::max(), 0));
  }
  // The notices kept so far, printed and forgotten.
  void PrintNotices() {
    for (const Reply& n : kept_) Print(n);
    kept_.clear();
  }

 private:
  void Connect() {
    const std::string& host = host_;
    const std::string& port = port_;
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0 || found == nullptr)
      throw UsageError("cannot resolve " + host);
    for (addrinfo* a = found; a != nullptr && fd_ < 0; a = a->ai_next) {
      fd_ = ::socket(a->ai_family, a->ai_socktype, a->ai_protocol);
      if (fd_ >= 0 && ::connect(fd_, a->ai_addr, a->ai_addrlen) != 0) {
        ::close(fd_);
        fd_ = -1;
      }
    }
    ::freeaddrinfo(found);
    if (fd_ < 0) throw UsageError("cannot connect to " + host + ":" + port);
  }
  void Send(uint32_t cookie, uint32_t type, const std::string& payload) {
    trs::PackageHeader p;
    p.data_size = static_cast<uint32_t>(payload.size());
    const trs::DataHeader d(cookie, type, 0, 0);
    std::string bytes(reinterpret_cast<const char*>(&p), sizeof p);
    bytes.append(reinterpret_cast<const char*>(&d), sizeof d);
    bytes += payload;
    for (size_t done = 0; done < bytes.size();) {
      const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) throw UsageError("the server closed the connection");
      done += static_cast<size_t>(n);
    }
  }
  // Reads size bytes by the deadline; for names the request in the
  // time-out's message (0 while watching).
  void ReadExact(char* to, size_t size, std::chrono::steady_clock::time_point until, uint32_t for_type) {
    for (size_t done = 0; done < size;) {
      int wait_ms = -1;
      if (until != std::chrono::steady_clock::time_point::max()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        wait_ms = static_cast<int>(std::max<int64_t>(0, left.count()));
      }
      pollfd pfd{fd_, POLLIN, 0};
      const int ready = ::poll(&pfd, 1, wait_ms);
      if (ready < 0 && errno == EINTR) continue;
      if (ready == 0)
        throw TimedOut("no answer to " + trs::GetMessageTypeName(for_type) + " within " +
                         std::to_string(timeout_.count()) + " s");
      const ssize_t n = ::recv(fd_, to + done, size - done, 0);
      if (n <= 0) throw UsageError("the server closed the connection");
      done += static_cast<size_t>(n);
    }
  }
  Reply Read(std::chrono::steady_clock::time_point until, uint32_t for_type) {
    trs::PackageHeader p;
    Reply r;
    ReadExact(reinterpret_cast<char*>(&p), sizeof p, until, for_type);
    ReadExact(reinterpret_cast<char*>(&r.header), sizeof r.header, until, for_type);
    if (p.data_size > trs::kMaxPackageSize) throw UsageError("a package larger than the protocol allows");
    r.payload.resize(p.data_size);
    ReadExact(r.payload.data(), r.payload.size(), until, for_type);
    return r;
  }
  void Notice(const Reply& r) {
    if (watching_)
      Print(r);
    else
      kept_.push_back(r);
  }
  static void Print(const Reply& n) {
    std::printf("notice %s %s\n", trs::GetMessageTypeName(n.header.type).c_str(), PayloadText(n.payload).c_str());
    std::fflush(stdout);
  }

  std::string host_, port_;
  int fd_ = -1;
  uint32_t cookie_ = 0;
  std::chrono::seconds timeout_{30};
  bool watching_ = false;
  std::vector<Reply> kept_;
};

// The words from the index on, joined by blanks.
std::string Joined(const Args& a, size_t from) {
  std::string out;
  for (size_t i = from; i < a.size(); ++i) out += (i > from ? " " : "") + a[i];
  return out;
}

// A NUL-ended text payload.
std::string Text(const std::string& utf8) { return tav::text::Utf8ToCp1251(utf8) + '\0'; }

template <class X>
std::string Bytes(const X& record) {
  return std::string(reinterpret_cast<const char*>(&record), sizeof record);
}

template <size_t N>
void Put(char (&field)[N], const std::string& utf8) {
  std::snprintf(field, N, "%s", tav::text::Utf8ToCp1251(utf8).c_str());
}

// Each record of a reply as JSON: a list one per line, a single record indented.
std::vector<std::string> Records(const Reply& r, bool list) {
  const tavdata::RecordInfo* info = ReplyRecord(r.header.type);
  if (info == nullptr) return {PayloadText(r.payload)};
  std::vector<std::string> out;
  if (!list) {
    if (r.payload.size() >= info->size)
      out.push_back(Stringify(
          tav::json::RecordToJson(*info, r.payload.data(), static_cast<uint32_t>(r.payload.size() - info->size)), 2));
    return out;
  }
  for (size_t at = 0; at + info->size <= r.payload.size(); at += info->size)
    out.push_back(Stringify(tav::json::RecordToJson(*info, r.payload.data() + at, 0), 0));
  return out;
}

// The status names of a kind of document (its state table's).
using StatusRows = std::span<const tav::StatusNameRow>;
constexpr StatusRows kAgreementStatuses{tav::kAgreementStatusRows};
constexpr StatusRows kAmendmentStatuses{tav::kAmendmentStatusRows};
constexpr StatusRows kFreedocStatuses{tav::kFreedocStatusRows};

// What a kind of document is called in a refusal.
const char* KindName(StatusRows rows) {
  if (rows.data() == kAmendmentStatuses.data()) return "an amendment";
  if (rows.data() == kFreedocStatuses.data()) return "a free document";
  return "an agreement";
}

// A status by its name in the document's status table (OFFER_SIGNED) or in
// JSON (asOfferSigned); an unknown name is refused with the names of the
// document's table.
int32_t StatusCode(const std::string& name, StatusRows rows = kAgreementStatuses) {
  for (const tav::StatusNameRow& row : rows)
    if (row.name == name) return row.code;
  const int32_t code = tav::json::DocStatusFromName(name);
  if (code == 0 && name != tav::json::DocStatusToName(0)) {
    std::string names;
    for (const tav::StatusNameRow& row : rows) names += " " + std::string(row.name);
    throw UsageError("unknown status " + name + " of " + KindName(rows) + "; its statuses:" + names);
  }
  return code;
}

std::string StatusName(int32_t code, StatusRows rows = kAgreementStatuses) {
  for (const tav::StatusNameRow& row : rows)
    if (row.code == code) return std::string(row.name);
  return tav::json::DocStatusToName(code);
}

// A list filter in the server's syntax (the table's columns, comparisons,
// AND/OR/NOT, IN, LIKE, BETWEEN, literals) with the status names of the
// document's table written for their codes: "status = OFFER_RECEIVED".
// Words inside quotes stay as they are.
std::string FilterWithCodes(const std::string& filter, StatusRows rows) {
  std::string out;
  bool quoted = false;
  for (size_t i = 0; i < filter.size();) {
    const char c = filter[i];
    if (c == '\'') quoted = !quoted;
    if (quoted || !(std::isalpha(static_cast<unsigned char>(c)) || c == '_')) {
      out += c;
      ++i;
      continue;
    }
    size_t end = i;
    while (end < filter.size() && (std::isalnum(static_cast<unsigned char>(filter[end])) || filter[end] == '_')) ++end;
    const std::string word = filter.substr(i, end - i);
    bool replaced = false;
    for (const tav::StatusNameRow& row : rows)
      if (row.name == word) {
        out += std::to_string(row.code);
        replaced = true;
        break;
      }
    if (!replaced) out += word;
    i = end;
  }
  return out;
}

// The requests of one kind of document that a status change takes: the
// lock and its release (0: the document takes no edit lock) and the change.
struct StatusRequests {
  uint32_t lock;
  uint32_t change;
  uint32_t release;
  StatusRows rows;
  const char* noun;  // the document's kind, and the verb that shows one
  const char* show;
};
constexpr StatusRequests kAgreementChange{trs::eLockAgrQuery,    trs::eChangeAgrStatusQuery, trs::eReleaseAgrQuery,
                                          kAgreementStatuses,    "agreement",                "agreement"};
constexpr StatusRequests kAmendmentChange{0, trs::eChangeAmdStatusQuery, 0, kAmendmentStatuses, "amendment",
                                          "amendment"};
constexpr StatusRequests kFreedocChange{trs::eLockFreedocQuery, trs::eChangeFreedocStatusQuery,
                                        trs::eReleaseFreedocQuery, kFreedocStatuses, "free document", "freedoc"};

class Session {
 public:
  explicit Session(Workstation& ws) : ws_(ws) {}

  bool QuietLogin(const std::string& user, const std::string& password) { return Login(user, password, true); }

  // Runs one verb; true when the server took it.
  bool Run(const Args& a) {
    if (a.empty()) return true;
    const std::string& verb = a[0];
    // The server ends the connection of a session that logged out: the
    // next verb goes over a new one.
    if (logged_out_) {
      ws_.Reconnect();
      logged_out_ = false;
    }
    auto need = [&](size_t n, const char* usage) {
      if (a.size() < n + 1) throw UsageError(std::string("usage: ") + usage);
    };
    if (verb == "login") {
      need(2, "login USER PASSWORD");
      return Login(a[1], a[2]);
    }
    if (verb == "logout") {
      logged_out_ = Done(ws_.Ask(trs::eLogoutQuery, ""), "logged out");
      if (logged_out_) logged_in_ = false;
      return logged_out_;
    }
    if (verb == "agreements") {
      return Agreements(ws_.Ask(trs::eAgrsQuery, Text(FilterWithCodes(Joined(a, 1), kAgreementStatuses))));
    }
    if (verb == "agreement") {
      need(1, "agreement NUMBER");
      return Show(ws_.Ask(trs::eReadAgrQuery, Text(a[1])));
    }
    if (verb == "new-agreement") {
      need(1, "new-agreement FILE.json");
      return NewDocument(a[1], tavdata::InfoOf<tavdata::CAgreementStruct>(), trs::eInsertAgrQuery,
                         "Look for the new agreement in the list of agreements (agreements) before creating it "
                         "again: if it is there, it was stored.");
    }
    if (verb == "status") {
      need(2, "status NUMBER STATUS [STATUS...]");
      return ChangeStatus(a, kAgreementChange);
    }
    if (verb == "cancel") {
      need(2, "cancel NUMBER REASON...");
      return ChangeStatus({a[0], a[1], "CANCEL_PRESIGN", "CANCEL_SIGNED"}, kAgreementChange, Joined(a, 2));
    }
    if (verb == "delete") {
      need(1, "delete NUMBER");
      return Done(ws_.Ask(trs::eDeleteAgrQuery, Text(a[1]),
                          "Look for agreement " + a[1] + " (agreement " + a[1] +
                              ") before deleting it again: if it is no longer there, it was deleted."),
                  a[1] + " deleted");
    }
    if (verb == "amendments") {
      need(1, "amendments AGREEMENT");
      return Amendments(ws_.Ask(trs::eAmendmentsQuery, Text(a[1])));
    }
    if (verb == "amendment") {
      need(1, "amendment NUMBER");
      return Show(ws_.Ask(trs::eReadAmdQuery, Text(a[1])));
    }
    if (verb == "new-amendment") {
      need(1, "new-amendment FILE.json");
      return NewDocument(a[1], tavdata::InfoOf<tavdata::CAmendmentStruct>(), trs::eInsertAmdQuery,
                         "Look for the new amendment in the list of amendments of its agreement (amendments "
                         "AGREEMENT) before creating it again: if it is there, it was stored.");
    }
    if (verb == "amendment-status") {
      need(2, "amendment-status NUMBER STATUS [STATUS...]");
      return ChangeStatus(a, kAmendmentChange);
    }
    if (verb == "freedocs") {
      return Freedocs(ws_.Ask(trs::eFreedocsQuery, Text(FilterWithCodes(Joined(a, 1), kFreedocStatuses))));
    }
    if (verb == "freedoc") {
      need(1, "freedoc NUMBER");
      return Show(ws_.Ask(trs::eReadFreedocQuery, Text(a[1])));
    }
    if (verb == "new-freedoc") {
      need(1, "new-freedoc FILE.json");
      return NewDocument(a[1], tavdata::InfoOf<tavdata::CFreedocStruct>(), trs::eInsertFreedocQuery,
                         "Look for the new free document in the list of free documents (freedocs) before creating "
                         "it again: if it is there, it was stored.");
    }
    if (verb == "freedoc-status") {
      need(2, "freedoc-status NUMBER STATUS [STATUS...]");
      return ChangeStatus(a, kFreedocChange);
    }
    if (verb == "await") {
      need(2, "await NUMBER STATUS [SECONDS]");
      return Await(a[1], a[2], a.size() > 3 ? std::atoi(a[3].c_str()) : 60, kAgreementStatuses);
    }
    if (verb == "amendment-await") {
      need(2, "amendment-await NUMBER STATUS [SECONDS]");
      return Await(a[1], a[2], a.size() > 3 ? std::atoi(a[3].c_str()) : 60, kAmendmentStatuses);
    }
    if (verb == "freedoc-await") {
      need(2, "freedoc-await NUMBER STATUS [SECONDS]");
      return Await(a[1], a[2], a.size() > 3 ? std::atoi(a[3].c_str()) : 60, kFreedocStatuses);
    }
    if (verb == "handbook") {
      need(1, "handbook NAME [refresh]");
      const auto& routes = tav::rest::HandbookRoutes();
      const auto it = routes.find(a[1]);
      if (it == routes.end()) {
        std::string names;
        for (const auto& [name, route] : routes) names += " " + name;
        throw UsageError("handbooks:" + names);
      }
      if (a.size() > 2 && a[2] == "refresh") {
        // The centre is asked for the handbook's changes; they arrive later.
        if (it->second.refreshCode == 0) throw UsageError("the centre sends no " + a[1]);
        return Done(ws_.Ask(it->second.refreshCode, ""), a[1] + " asked of the centre");
      }
      return List(ws_.Ask(it->second.listCode, Text("")));
    }
    if (verb == "users") return List(ws_.Ask(trs::eUsersQuery, Text("")));
    if (verb == "add-user") {
      need(3, "add-user NAME PASSWORD PERMS [FULL NAME]");
      return AddUser(a, Perms(a[3]));
    }
    if (verb == "notices") {
      ws_.PrintNotices();
      return true;
    }
    if (verb == "watch") {
      ws_.Watch();
      return true;
    }
    if (verb == "send") {
      need(1, "send MESSAGE [JSON]");
      return Send(a);
    }
    throw UsageError("unknown verb " + verb +
                     " (login, logout, agreements, agreement, new-agreement, status, cancel, delete, await, amendments, "
                     "amendment, new-amendment, amendment-status, amendment-await, freedocs, freedoc, new-freedoc, "
                     "freedoc-status, freedoc-await, handbook, users, add-user, notices, watch, send)");
  }

 private:
  static bool Refused(const Reply& r) {
    if (r.header.rc == 0) return false;
    std::printf("error %s", CodeText(r.header.rc).c_str());
    const std::string text = PayloadText(r.payload);
    if (!text.empty() && ReplyRecord(r.header.type) == nullptr) std::printf(": %s", text.c_str());
    std::printf("\n");
    return true;
  }
  static bool Done(const Reply& r, const std::string& what) {
    if (Refused(r)) return false;
    std::printf("%s\n", what.c_str());
    return true;
  }
  static bool List(const Reply& r) {
    if (Refused(r)) return false;
    for (const std::string& line : Records(r, true)) std::printf("%s\n", line.c_str());
    return true;
  }
  // One line per agreement: number, status, seller and buyer, the deal.
  static bool Agreements(const Reply& r) {
    if (Refused(r)) return false;
    tavdata::CAgrListRecStruct a;
    for (size_t at = 0; at + sizeof a <= r.payload.size(); at += sizeof a) {
      std::memcpy(static_cast<void*>(&a), r.payload.data() + at, sizeof a);
      std::printf("%s %s %s->%s %s %g x %g %s\n", a.agrnum, StatusName(a.status).c_str(), a.szulcd, a.bzulcd, a.issuec,
                  a.unitsn, a.unitpr, a.trdcur);
    }
    return true;
  }
  // One line per amendment: number, status, the amended agreement.
  static bool Amendments(const Reply& r) {
    if (Refused(r)) return false;
    tavdata::CAmendmentStruct a;
    for (size_t at = 0; at + sizeof a <= r.payload.size(); at += sizeof a) {
      std::memcpy(static_cast<void*>(&a), r.payload.data() + at, sizeof a);
      std::printf("%s %s %s\n", a.amdnum, StatusName(a.status, kAmendmentStatuses).c_str(), a.agrnum);
    }
    return true;
  }
  // One line per free document: number, status, initiator and partner, subject.
  static bool Freedocs(const Reply& r) {
    if (Refused(r)) return false;
    tavdata::CFreedocShortStruct d;
    for (size_t at = 0; at + sizeof d <= r.payload.size(); at += sizeof d) {
      std::memcpy(static_cast<void*>(&d), r.payload.data() + at, sizeof d);
      std::printf("%s %s %s->%s %s\n", d.docnum, StatusName(d.status, kFreedocStatuses).c_str(), d.partinit,
                  d.partconf, tav::text::Cp1251ToUtf8(d.subject).c_str());
    }
    return true;
  }
  static bool Show(const Reply& r) {
    if (Refused(r)) return false;
    for (const std::string& text : Records(r, false)) std::printf("%s\n", text.c_str());
    return true;
  }

  // Logs in; quiet tells only a refusal.
  bool Login(const std::string& user, const std::string& password, bool quiet = false) {
    tavdata::CLoginStruct login{};
    Put(login.name, user);
    Put(login.password, password);
    login.majVer = 3;
    login.minVer = 15;
    const Reply r = ws_.Ask(trs::eLoginQuery, Bytes(login));
    logged_in_ = r.header.rc == 0;
    // A login's refusal carries no text: the code alone says why. E_FAIL,
    // which the table of result codes has no row for, is the server's own
    // failure to check the login or to write its user's row.
    if (r.header.rc == E_FAIL) {
      std::printf("error %s: the server could not check or record the login (its database refuses writes now, "
                  "for example a read-only database); its log says why\n",
                  CodeText(r.header.rc).c_str());
      return false;
    }
    return quiet ? !Refused(r) : Done(r, "logged in as " + user);
  }

  // A new document from its fields in JSON (the REST mapping's keys); the
  // server's answer is its number. look: where to look for it when no
  // answer comes in time.
  bool NewDocument(const std::string& file, const tavdata::RecordInfo& info, uint32_t code, const std::string& look) {
    // Before a login the server reads no package longer than a login (it
    // closes the connection): answered here as the server answers the
    // other requests of a session that has not logged in.
    if (!logged_in_) {
      std::printf("error %s: not logged in\n", CodeText(E_ACCESSDENIED).c_str());
      return false;
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) throw UsageError("cannot read " + file);
    std::stringstream text;
    text << in.rdbuf();
    std::string record(info.size, '\0');
    try {
      tav::json::RecordFromJson(info, record.data(), Poco::JSON::Parser().parse(text.str()), 0);
    } catch (const std::exception& e) {
      throw UsageError(file + ": not a " + std::string(info.name) + " in JSON: " + e.what());
    }
    const Reply r = ws_.Ask(code, record, look);
    return Done(r, PayloadText(r.payload));
  }

  // The statuses one after another under the document's lock; descr: the
  // reason each change carries (a cancellation's).
  bool ChangeStatus(const Args& a, const StatusRequests& kind, const std::string& descr = "") {
    const std::string& number = a[1];
    std::vector<int32_t> statuses;
    for (size_t i = 2; i < a.size(); ++i) statuses.push_back(StatusCode(a[i], kind.rows));
    if (kind.lock != 0 && Refused(ws_.Ask(kind.lock, Text(number)))) return false;
    bool ok = true;
    for (size_t i = 0; i < statuses.size() && ok; ++i) {
      tavdata::CChangeStatusStruct change{};
      Put(change.objnum, number);
      change.status = statuses[i];
      Put(change.descr, descr);
      ok = Done(ws_.Ask(kind.change, Bytes(change),
                        "Look at " + std::string(kind.noun) + " " + number + " and its status (" + kind.show + " " +
                            number + ") before sending the change again: the change may be stored."),
                number + " " + a[i + 2]);
    }
    if (kind.release != 0) (void)ws_.Ask(kind.release, Text(number));
    return ok;
  }

  // Lists the document until it has the status (or the seconds pass): a
  // list that does not hold it yet is no refusal, as a read would be (and
  // a read of a document not there yet logs a Warning each time). An
  // amendment is looked for among those of its agreement, whose number is
  // the amendment's before its last '-'.
  bool Await(const std::string& number, const std::string& status, int seconds, StatusRows rows) {
    const int32_t want = StatusCode(status, rows);
    if (number.find('\'') != std::string::npos) throw UsageError("no document number has a quote: " + number);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int32_t last = 0;
    bool seen = false;
    for (;;) {
      std::optional<int32_t> found;
      if (rows.data() == kAmendmentStatuses.data()) {
        const size_t dash = number.rfind('-');
        if (dash == std::string::npos || dash == 0) throw UsageError("not an amendment number: " + number);
        found = Find<tavdata::CAmendmentStruct>(ws_.Ask(trs::eAmendmentsQuery, Text(number.substr(0, dash))), number);
      } else if (rows.data() == kFreedocStatuses.data()) {
        found = Find<tavdata::CFreedocShortStruct>(ws_.Ask(trs::eFreedocsQuery, Text("docnum = '" + number + "'")),
                                                   number);
      } else {
        found = Find<tavdata::CAgrListRecStruct>(ws_.Ask(trs::eAgrsQuery, Text("agrnum = '" + number + "'")), number);
      }
      if (found) {
        last = *found;
        seen = true;
        if (last == want) {
          std::printf("%s %s\n", number.c_str(), status.c_str());
          return true;
        }
      }
      if (std::chrono::steady_clock::now() >= until) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    std::printf("error %s is %s after %d s\n", number.c_str(), seen ? StatusName(last, rows).c_str() : "not there",
                seconds);
    return false;
  }
  // The status of the document of that number in a list reply.
  template <class Row>
  static std::optional<int32_t> Find(const Reply& r, const std::string& number) {
    if (r.header.rc != 0) return std::nullopt;
    Row row;
    for (size_t at = 0; at + sizeof row <= r.payload.size(); at += sizeof row) {
      std::memcpy(static_cast<void*>(&row), r.payload.data() + at, sizeof row);
      // A packed record: the status is copied out, not bound.
      const int32_t status = row.status;
      if (tavdata::FieldText(NumberOf(row)) == number) return status;
    }
    return std::nullopt;
  }
  static const auto& NumberOf(const tavdata::CAgrListRecStruct& r) { return r.agrnum; }
  static const auto& NumberOf(const tavdata::CAmendmentStruct& r) { return r.amdnum; }
  static const auto& NumberOf(const tavdata::CFreedocShortStruct& r) { return r.docnum; }

  // The rights' bits PERMS may name, as docs/workstation.md lists them.
  static constexpr struct {
    uint32_t bit;
    const char* name;
  } kRights[] = {{0x1, "view"},          {0x2, "edit"},           {0x8, "sign"},
                 {0x20, "handbooks"},    {0x80, "archive"},       {0x100, "administrator"},
                 {0x1000, "execution marks"}, {0x10000, "FK agreements"}, {0x20000, "FK statements"}};

  // PERMS as a sum of the rights' bits: a decimal or 0x hexadecimal number
  // that names no other bit. Anything else is refused before anything is
  // sent (a typo such as -5 would name every bit, the administrator's too).
  static int32_t Perms(const std::string& text) {
    uint32_t known = 0;
    std::string list;
    for (const auto& r : kRights) {
      known |= r.bit;
      char item[48];
      std::snprintf(item, sizeof item, "%s0x%X %s", list.empty() ? "" : ", ", r.bit, r.name);
      list += item;
    }
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string digits = hex ? text.substr(2) : text;
    const bool number = !digits.empty() && digits.size() <= 10 &&
                        std::all_of(digits.begin(), digits.end(), [hex](char c) {
                          return (c >= '0' && c <= '9') || (hex && std::isxdigit(static_cast<unsigned char>(c)));
                        });
    const unsigned long long value = number ? std::strtoull(digits.c_str(), nullptr, hex ? 16 : 10) : 0;
    if (!number || (value & ~static_cast<unsigned long long>(known)) != 0)
      throw UsageError("PERMS " + text + " is not a sum of the rights' bits: " + list);
    return static_cast<int32_t>(value);
  }

  // A new user takes the next key of the users' table: the highest id plus 1.
  bool AddUser(const Args& a, int32_t perms) {
    const Reply users = ws_.Ask(trs::eUsersQuery, Text(""));
    if (Refused(users)) return false;
    int32_t highest = 0;
    tavdata::CUserStruct row;
    for (size_t at = 0; at + sizeof row <= users.payload.size(); at += sizeof row) {
      std::memcpy(static_cast<void*>(&row), users.payload.data() + at, sizeof row);
      highest = std::max(highest, row.id);
    }
    tavdata::CUserStruct user{};
    user.id = highest + 1;
    Put(user.name, a[1]);
    Put(user.password, a[2]);
    user.perms = perms;
    const std::string fio = Joined(a, 4);
    Put(user.fio, fio.empty() ? a[1] : fio);
    const Reply r = ws_.Ask(trs::eInsertUserQuery, Bytes(user),
                            "Look for user " + a[1] + " in the list of users (users) before adding it again: if it "
                            "is there, it was stored.");
    return Done(r, "user " + a[1] + " added");
  }

  // A request of any code, its payload from JSON (the record of the code).
  bool Send(const Args& a) {
    const uint32_t code = trs::GetMessageTypeCode(a[1]);
    if (code == 0) throw UsageError("unknown message " + a[1]);
    std::string payload;
    if (a.size() > 2) {
      const std::string json = Joined(a, 2);
      try {
        // A JSON text alone is read inside a list: the parser takes only
        // objects and lists at the top.
        const Poco::Dynamic::Var value = Poco::JSON::Parser().parse("[" + json + "]").extract<Poco::JSON::Array::Ptr>()->get(0);
        const tavdata::RecordInfo* info = tavdata::FindRecordInfo(RequestRecord(code));
        if (value.isString()) {
          payload = Text(value.toString());
        } else if (info != nullptr) {
          payload.assign(info->size, '\0');
          tav::json::RecordFromJson(*info, payload.data(), value, 0);
        } else {
          throw UsageError("give the payload of " + a[1] + " as a JSON string");
        }
      } catch (const Poco::Exception& e) {
        throw UsageError("not JSON: " + e.displayText());
      }
    }
    const Reply r = ws_.Ask(code, payload);
    if (Refused(r)) return false;
    std::printf("%s\n", trs::GetMessageTypeName(r.header.type).c_str());
    for (const std::string& line : Records(r, r.header.type != trs::eAgrReply)) std::printf("%s\n", line.c_str());
    return true;
  }
  static std::string RequestRecord(uint32_t code) {
    switch (code) {
      case trs::eChangeAgrStatusQuery:
        return "CChangeStatusStruct";
      case trs::eInsertAgrQuery:
      case trs::eUpdateAgrQuery:
        return "CAgreementStruct";
      case trs::eInsertUserQuery:
      case trs::eUpdateUserQuery:
        return "CUserStruct";
      default:
        return "";
    }
  }

  Workstation& ws_;
  bool logged_in_ = false;
  bool logged_out_ = false;
};

// Splits a typed line into words; "double quotes" keep spaces.
Args Words(const std::string& line) {
  Args out;
  std::string word;
  bool quoted = false, any = false;
  for (char c : line) {
    if (c == '"') {
      quoted = !quoted;
      any = true;
    } else if (!quoted && (c == ' ' || c == '\t')) {
      if (any) out.push_back(word);
      word.clear();
      any = false;
    } else {
      word += c;
      any = true;
    }
  }
  if (any) out.push_back(word);
  return out;
}

int Usage() {
  std::fprintf(stderr,
               "usage: tav-workstation [--host H] --port N [--user U --password P] [--timeout SECONDS] [VERB ARG...]\n"
               "verbs: login USER PASSWORD | logout | agreements [FILTER] | agreement NUMBER |\n"
               "       new-agreement FILE.json | status NUMBER STATUS... | cancel NUMBER REASON... | delete NUMBER |\n"
               "       await NUMBER STATUS [SECONDS] | amendments AGREEMENT | amendment NUMBER |\n"
               "       new-amendment FILE.json | amendment-status NUMBER STATUS... |\n"
               "       amendment-await NUMBER STATUS [SECONDS] | freedocs [FILTER] | freedoc NUMBER |\n"
               "       new-freedoc FILE.json | freedoc-status NUMBER STATUS... | freedoc-await NUMBER STATUS [SECONDS] |\n"
               "       handbook NAME [refresh] | users | add-user NAME PASSWORD PERMS [FULL NAME] | notices | watch |\n"
               "       send MESSAGE [JSON]\n"
               "FILTER: the server's list filter (columns, = <> < > IN LIKE BETWEEN AND OR NOT, 'texts'),\n"
               "        status names for their codes: agreements \"status = OFFER_RECEIVED\"\n"
               "--timeout: seconds to wait for each answer (30); then exit code 2\n"
               "without a verb, verbs are read line by line from standard input\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string host = "127.0.0.1", port;
  const char* env_user = std::getenv("TAV_USER");
  const char* env_password = std::getenv("TAV_PASSWORD");
  std::string user = env_user ? env_user : "", password = env_password ? env_password : "";
  Args verb;
  int timeout = 30;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool more = i + 1 < argc;
    if (verb.empty() && a == "--host" && more)
      host = argv[++i];
    else if (verb.empty() && a == "--port" && more)
      port = argv[++i];
    else if (verb.empty() && a == "--user" && more)
      user = argv[++i];
    else if (verb.empty() && a == "--password" && more)
      password = argv[++i];
    else if (verb.empty() && a == "--timeout" && more)
      timeout = std::atoi(argv[++i]);
    else if (verb.empty() && (a == "--help" || a == "-h"))
      return Usage(), 0;
    else if (verb.empty() && a.rfind("--", 0) == 0)
      return Usage();
    else
      verb.push_back(a);
  }
  if (port.empty() || timeout <= 0) return Usage();
  // A port is a number: a name would be looked up as a service.
  const bool digits =
      port.size() <= 5 && std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (!digits || std::atoi(port.c_str()) < 1 || std::atoi(port.c_str()) > 65535) {
    std::fprintf(stderr, "tav-workstation: wrong port %s: give a number from 1 to 65535\n", port.c_str());
    return 2;
  }
  tav::json::InstallRecordJson();
  try {
    Workstation ws(host, port);
    ws.SetTimeout(timeout);
    Session session(ws);
    if (!user.empty() && !session.QuietLogin(user, password)) return 1;
    if (!verb.empty()) return session.Run(verb) ? 0 : 1;
    const bool tty = ::isatty(0);
    int rc = 0;
    for (std::string line;;) {
      if (tty) std::printf("tav> "), std::fflush(stdout);
      if (!std::getline(std::cin, line)) break;
      try {
        if (!session.Run(Words(line))) rc = 1;
      } catch (const TimedOut&) {
        throw;
      } catch (const UsageError& e) {
        std::printf("%s\n", e.what());
        if (!tty) return 2;
      }
      std::fflush(stdout);
    }
    return rc;
  } catch (const UsageError& e) {
    std::fprintf(stderr, "tav-workstation: %s\n", e.what());
    return 2;
  }
}
