// Tests only: two participants exchanging agreements end to end, each a
// real tavserver over its own database ("sell" and "buy") in a PostgreSQL
// cluster of the test alone, with the stand-in mail service and the
// stand-in centre keeping their state on disk in the test's folder. The
// seller's operator offers and signs, the buyer's accepts what arrived;
// the checks say when everything settled. Used by the system tests that
// strike the exchange with faults (kills, outages, refusing databases).
// One thread at a time, except that `acting` may be taken by another
// thread to wait until no operator request is being answered.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "common/records/records.h"
#include "common/security/password_hash.h"
#include "objects/documents/agreement_status.h"
#include "tests/support/centre_process.h"
#include "tests/support/free_port.h"
#include "tests/support/own_cluster.h"
#include "tests/support/private_db.h"
#include "tests/support/stand_in_mail.h"
#include "tests/support/tavserver_process.h"
#include "transport/message_types.h"
#include "transport/testing/raw_client.h"
#include "velmix/api/stand_in.h"

namespace tavtest {

struct ExchangeSide {
  std::string code;
  std::string db;
  std::string mailIni;
  std::unique_ptr<TavServerProcess> server;
};

class ExchangePair {
 public:
  static constexpr const char* kPassword = "Oper-pass1";

  // Starts the cluster, the service, the centre and both servers; a fatal
  // test failure when any of them does not start. `attempts` is the
  // module's number of send and receive retries, a second apart; `prepare`
  // runs for each side once its server's folder and settings are made,
  // before it starts.
  void Start(int attempts, const std::function<void(ExchangeSide&)>& prepare = {}) {
    char tmpl[] = "/tmp/tavexchange_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir = tmpl;
    cluster = std::make_unique<OwnCluster>(std::vector<std::string>{"sell", "buy"});
    ASSERT_TRUE(cluster->ok()) << "the test's own PostgreSQL cluster did not start";
    servicePort_ = FreePort();
    StartService();
    ASSERT_TRUE(service->ok()) << "the stand-in mail service did not start";
    StartCentre();
    ASSERT_TRUE(centre->ok()) << "the stand-in centre did not start";
    cluster->UseItsSources();
    const std::string hash = tav::security::HashPassword(kPassword);
    for (auto [side, code, db] : {std::tuple{&seller, "SELL01", "sell"}, std::tuple{&buyer, "BUY01", "buy"}}) {
      side->code = code;
      side->db = db;
      ASSERT_EQ(cluster->Psql(FullSchemaScript(code), db).find("ERROR"), std::string::npos);
      // A commit answered is a commit kept, also through an immediate stop.
      ASSERT_EQ(cluster->Psql(std::string("ALTER DATABASE ") + db + " SET synchronous_commit = on;", db), "");
      ASSERT_EQ(cluster->Psql("INSERT INTO \"user\" (id, name, password, perms, snils, e_mail, fio, phone, "
                              "modify_time, is_frozen, pwd_modify_time, login_errors) VALUES (1, 'oper', '" +
                                  hash + "', 43, '', 'e', 'f', 'p', '2026-01-01 00:00:00', 0, NULL, 0);",
                              db),
                "");
      side->mailIni = dir + "/" + code + ".ini";
      std::ofstream(side->mailIni)
          << "[self]\nticker=" << code << "\nservice=TAV\nemail=\ncountersign=1\n[recvParam]\nurl=imap://standin/"
          << code << "\nmailbox=" << code << "\n[sendParam]\nurl=smtp://standin/send\n[profile0]\nkind=0\ndn=CN="
          << code << ",O=Member,SNILS=12345678901\nticker=" << code << "\nready=1\nsignTreasury=ST\nkey=k" << code
          << "\n";
      side->server = std::make_unique<TavServerProcess>(db, side->mailIni);
      // Every second a look for mail and a retry.
      side->server->AddCommonSettings("TAV Notifytimeout=1\r\nSendAttemptsInterval=1\r\nRecvAttemptsInterval=1\r\n"
                                      "SendAttemptsNum=" +
                                      std::to_string(attempts) + "\r\nRecvAttemptsNum=" + std::to_string(attempts) +
                                      "\r\n");
      if (prepare) prepare(*side);
      ASSERT_TRUE(side->server->Start()) << side->server->Output() << side->server->Log();
    }
  }
  ~ExchangePair() {
    for (ExchangeSide* s : {&seller, &buyer}) s->server.reset();
    centre.reset();
    service.reset();
    cluster.reset();
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
  }

  void StartService() {
    service = std::make_unique<velmixtest::StandIn>(
        std::vector<std::string>{"--port", std::to_string(servicePort_), "--state", dir + "/service.db"});
  }
  void StartCentre() {
    std::vector<std::string> args{"--journal", dir + "/journal.txt", "--state", dir + "/centre.json"};
    args.insert(args.end(), centreOptions.begin(), centreOptions.end());
    centre = std::make_unique<CentreProcess>(velmixtest::Python(), args);
  }

  // One operator request on a fresh connection, logged in first; false
  // when the connection or the login failed.
  bool Ask(ExchangeSide& side, const std::vector<std::pair<uint32_t, std::string>>& requests,
           std::vector<trstest::RawPackage>* replies) {
    trstest::RawClient ws(side.server->Port());
    if (!ws.ok()) return false;
    ws.SetReceiveTimeout(60);
    uint32_t cookie = 1;
    auto ask = [&](uint32_t type, const std::string& payload, trstest::RawPackage& reply) {
      const uint32_t c = ++cookie;
      if (!ws.Write(trstest::RawClient::Request(c, type, payload))) return false;
      while (ws.Read(reply))
        if ((reply.header.type >> 24) == trs::scReply && reply.header.cookie == c) return true;
      return false;
    };
    trstest::RawPackage login;
    if (!ask(trs::eLoginQuery, TavServerProcess::LoginPayload("oper", kPassword), login) || login.header.rc != 0)
      return false;
    for (const auto& [type, payload] : requests) {
      trstest::RawPackage reply;
      if (!ask(type, payload, reply)) return false;
      if (replies) replies->push_back(reply);
    }
    return true;
  }
  // Moves an agreement through the statuses under the operator's lock.
  bool ChangeStatus(ExchangeSide& side, const std::string& number, std::initializer_list<int32_t> statuses) {
    std::vector<std::pair<uint32_t, std::string>> requests = {{trs::eLockAgrQuery, number + '\0'}};
    for (int32_t status : statuses) {
      tavdata::CChangeStatusStruct s{};
      std::strncpy(s.objnum, number.c_str(), sizeof s.objnum - 1);
      s.status = status;
      requests.emplace_back(trs::eChangeAgrStatusQuery, std::string(reinterpret_cast<const char*>(&s), sizeof s));
    }
    requests.emplace_back(trs::eReleaseAgrQuery, number + '\0');
    std::vector<trstest::RawPackage> replies;
    if (!Ask(side, requests, &replies)) return false;
    for (size_t i = 1; i + 1 < replies.size(); ++i)
      if (replies[i].header.rc != 0) return false;
    return true;
  }
  std::string Sql(const ExchangeSide& side, const std::string& query) { return cluster->Psql(query, side.db); }
  std::string Status(const ExchangeSide& side, const std::string& number) {
    return Sql(side, "SELECT status FROM agr WHERE agrnum = '" + number + "';");
  }

  // The seller's operator makes `count` offers (not signed yet); their
  // numbers, or a fatal test failure.
  void Draft(int count, std::vector<std::string>& numbers) {
    for (int i = 0; i < count; ++i) {
      tavdata::CAgreementStruct a = CentreOfferTerms(seller.code.c_str(), buyer.code.c_str());
      std::vector<trstest::RawPackage> replies;
      ASSERT_TRUE(Ask(seller, {{trs::eInsertAgrQuery, std::string(reinterpret_cast<const char*>(&a), sizeof a)}},
                      &replies));
      const ResultCode rc = replies[0].header.rc;  // a copy: the header is packed
      ASSERT_EQ(rc, 0u) << replies[0].payload;
      numbers.push_back(replies[0].payload.c_str());
    }
  }

  // One round of the operators' work: the seller signs each offer not
  // signed yet, the buyer accepts each that arrived. A request whose
  // server was down meanwhile is made again next round. Each agreement's
  // requests are made under `acting`.
  void Act(const std::vector<std::string>& numbers) {
    namespace as = tav::agr_status;
    for (const std::string& number : numbers) {
      std::lock_guard<std::mutex> lock(acting);
      if (!offered_[number])
        offered_[number] = Status(seller, number) != std::to_string(as::OFFER_PRESIGN) ||
                           ChangeStatus(seller, number, {as::OFFER_SIGNED});
      if (accepted_[number]) continue;
      const std::string status = Status(buyer, number);
      if (status == std::to_string(as::OFFER_RECEIVED))
        accepted_[number] = ChangeStatus(buyer, number, {as::ACCEPT_PRESIGN, as::ACCEPT_SIGNED});
      else if (status == std::to_string(as::ACCEPT_PRESIGN))  // the second change was not made
        accepted_[number] = ChangeStatus(buyer, number, {as::ACCEPT_SIGNED});
    }
  }
  bool AllAccepted(const std::vector<std::string>& numbers) {
    for (const std::string& number : numbers)
      if (!accepted_[number]) return false;
    return true;
  }
  bool AllRegistered(const std::vector<std::string>& numbers) {
    for (const std::string& number : numbers)
      for (ExchangeSide* s : {&seller, &buyer})
        if (Status(*s, number) != std::to_string(tav::agr_status::AGREEMENT_REGISTERED)) return false;
    return true;
  }
  // Everything settled: both sides registered, no message row waiting,
  // every mail at the service confirmed.
  bool Settled(const std::vector<std::string>& numbers) {
    if (!AllRegistered(numbers)) return false;
    for (ExchangeSide* s : {&seller, &buyer})
      if (Sql(*s, "SELECT count(*) FROM message WHERE incoming IN (2, 3);") != "0") return false;
    const std::map<std::string, int> confirmed = service->Confirmations();
    for (const std::string& line : service->Posted())
      if (confirmed.count(line.substr(0, line.find(' '))) == 0) return false;
    return true;
  }
  // Where each agreement stands on each side, for a failure's message.
  std::string Statuses(const std::vector<std::string>& numbers) {
    std::string out;
    for (const std::string& number : numbers)
      out += number + ": seller " + Status(seller, number) + ", buyer " + Status(buyer, number) + "\n";
    return out;
  }

  std::string dir;
  std::unique_ptr<OwnCluster> cluster;
  std::unique_ptr<velmixtest::StandIn> service;
  std::unique_ptr<CentreProcess> centre;
  ExchangeSide seller;
  ExchangeSide buyer;
  // Held while an operator's request is answered.
  std::mutex acting;
  // More options of the centre (--handbooks, --part-size), set before Start.
  std::vector<std::string> centreOptions;

 private:
  int servicePort_ = 0;
  std::map<std::string, bool> offered_, accepted_;
};

}  // namespace tavtest
