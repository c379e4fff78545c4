// Agreements sent to the centre and acknowledged, through the stand-ins:
// the seller's tavserver (network module on) over its own database, the
// stand-in mail and crypto service and the stand-in centre. One run signs
// 1,000 drafts over TCP (lock, status change to the signed offer, release:
// each composed, stored, queued and posted as signed e-mail by the module);
// it ends when the centre has taken every offer, countersigned and
// forwarded it and told the seller, and, where the seller's server applies
// the centre's notices, when every agreement is delivered on the seller's
// side.
//
// The reference is the floor under it: the mail-service work those
// agreements need, made straight through the mail layer by three mailers
// and nothing else: the seller posts each signed offer and reads its
// signature's attributes; the centre collects it, reads body, signature
// and signers, answers with its acceptance notice, the offer forwarded to
// the buyer with its signature and the delivery notice, and confirms it;
// the seller collects both notices, reads each with its signature's
// attributes and confirms it. Both runs print the calls the service
// answered per agreement (service_calls), so the two can be compared.
//
// Starts its own PostgreSQL server (or uses TAV_PG_DIR); without a built
// tavserver it says so and measures nothing.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "bench/bench_support.h"
#include "common/records/records.h"
#include "common/security/password_hash.h"
#include "mail/velmixer.h"
#include "objects/documents/agreement_status.h"
#include "server/brasko_app.h"
#include "tests/support/centre_process.h"
#include "tests/support/private_db.h"
#include "tests/support/tavserver_process.h"
#include "transport/message_types.h"
#include "transport/testing/raw_client.h"
#include "velmix/api/stand_in.h"

namespace {

constexpr int kAgreements = 1000;
const char* const kSeller = "SELL01";
const char* const kBuyer = "BUY01";
const char* const kPassword = "Bench-pass1";
// Seconds that only a hung peer reaches.
constexpr int kBound = 600;

std::unique_ptr<velmixtest::StandIn> g_service;
std::unique_ptr<tavtest::CentreProcess> g_centre;
std::string g_database;
std::unique_ptr<tavtest::TavServerProcess> g_server;
std::string g_seller_ini;

std::string Settings(const std::string& code, const std::string& mailbox) {
  return "[self]\nticker=" + code + "\nservice=TAV\nemail=\ncountersign=1\n[recvParam]\nurl=imap://standin/" + mailbox +
         "\nmailbox=" + mailbox + "\n[sendParam]\nurl=smtp://standin/send\n[profile0]\nkind=0\ndn=CN=" + code +
         ",O=Member\nticker=" + code + "\nready=1\nkey=k" + code + "\n";
}

std::string Sql(const std::string& query) {
  std::string out = tavtest::Psql(g_database, "\\pset tuples_only on\n\\pset format unaligned\n" + query);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

bool Routed(uint32_t code) {
  for (const DispatchEntry& e : DispatchTable())
    if (e.code == code && e.form != HandlerForm::kNone) return true;
  return false;
}

bool SetUp() {
  static tavbench::PrivateServer pg;
  if (!pg.ok()) return false;
  tavtest::PrivateDb();
  g_service = std::make_unique<velmixtest::StandIn>();
  if (!g_service->ok()) {
    std::fprintf(stderr, "the stand-in mail service did not start\n");
    return false;
  }
  g_centre = std::make_unique<tavtest::CentreProcess>(velmixtest::Python());
  if (!g_centre->ok()) {
    std::fprintf(stderr, "the stand-in centre did not start\n");
    return false;
  }
  g_database = tavtest::CreateTestDatabase("centrebench");
  tavtest::Psql(g_database, tavtest::FullSchemaScript(kSeller));
  tavtest::TavServerProcess::AddUser(g_database, 1, "oper", tav::security::HashPassword(kPassword),
                                     0x2B);  // view, edit, sign, handbooks
  g_seller_ini = g_service->WriteSettings(Settings(kSeller, kSeller), "seller.ini");
  g_server = std::make_unique<tavtest::TavServerProcess>(tavtest::ConnectionString(g_database), g_seller_ini);
  if (!g_server->Start()) {
    std::fprintf(stderr, "tavserver did not start:\n%s\n%s\n", g_server->Output().c_str(), g_server->Log().c_str());
    return false;
  }
  return Routed(trs::eChangeAgrStatusQuery);
}

bool WaitUntil(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(kBound);
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

void BM_AgreementsThroughTheCentre(benchmark::State& state) {
  trstest::RawClient ws(g_server->Port());
  ws.SetReceiveTimeout(60);
  trstest::RawPackage reply;
  if (!Ask(ws, 1, trs::eLoginQuery, tavtest::TavServerProcess::LoginPayload("oper", kPassword), reply) ||
      reply.header.rc != 0) {
    state.SkipWithError("login refused");
    return;
  }
  const bool notices = Routed(trs::eNetNotifyQuery);
  int64_t done = 0;
  int64_t calls = 0;
  uint32_t cookie = 10;
  for (auto _ : state) {
    state.PauseTiming();
    const tavdata::CAgreementStruct a = tavtest::CentreOfferTerms(kSeller, kBuyer);
    const std::string draft(reinterpret_cast<const char*>(&a), sizeof a);
    std::vector<std::string> numbers;
    for (int i = 0; i < kAgreements; ++i) {
      if (!Ask(ws, ++cookie, trs::eInsertAgrQuery, draft, reply) || reply.header.rc != 0) {
        state.SkipWithError("insert refused");
        return;
      }
      numbers.emplace_back(reply.payload.c_str());
    }
    const size_t journalled = g_centre->Journal().size();
    calls -= g_service->RequestCount();
    state.ResumeTiming();
    for (const std::string& number : numbers) {
      tavdata::CChangeStatusStruct s{};
      std::strncpy(s.objnum, number.c_str(), sizeof s.objnum - 1);
      s.status = tav::agr_status::OFFER_SIGNED;
      const std::string change(reinterpret_cast<const char*>(&s), sizeof s);
      if (!Ask(ws, ++cookie, trs::eLockAgrQuery, number + '\0', reply) || reply.header.rc != 0 ||
          !Ask(ws, ++cookie, trs::eChangeAgrStatusQuery, change, reply) || reply.header.rc != 0 ||
          !Ask(ws, ++cookie, trs::eReleaseAgrQuery, number + '\0', reply)) {
        state.SkipWithError("status change refused");
        return;
      }
    }
    const bool taken = WaitUntil([&] { return g_centre->Journal().size() >= journalled + kAgreements; });
    const std::string delivered = std::to_string(tav::agr_status::OFFER_DELIVERED);
    const bool applied = !notices || WaitUntil([&] {
      return Sql("SELECT count(*) FROM agr WHERE status = " + delivered + ";") == std::to_string(done + kAgreements);
    });
    if (!taken || !applied) {
      state.SkipWithError("the centre did not acknowledge every agreement");
      return;
    }
    calls += g_service->RequestCount();
    done += kAgreements;
  }
  state.SetItemsProcessed(done);
  state.counters["service_calls"] = static_cast<double>(calls) / static_cast<double>(done);
}

// The attributes the network module reads of every signature of a
// document it sends or receives.
const char* const kSignatureAttributes[] = {
    "dn",     "subject",        "name",          "ticker",          "issuer",
    "date",   "key_not_before", "key_not_after", "cert_not_before", "cert_not_after",
    "serial", "verification",   "crl",           "crl_date",        "status"};

// Reads the attributes of every signature of the first attachment: the
// module's fifteen, or the centre's two (ticker and verification).
bool ReadSigners(tav::MailMessage& m, bool all) {
  const int n = m.GetSignatureCount(0);
  for (int i = 0; i < n; ++i) {
    if (all) {
      for (const char* name : kSignatureAttributes) (void)m.GetSignatureAttribute(0, i, name);
    } else if (m.GetSignatureAttribute(0, i, "ticker").empty()) {
      return false;
    } else {
      (void)m.GetSignatureAttribute(0, i, "verification");
    }
  }
  return n > 0;
}

// Posts a body as the module does: a message to the ticker, the body
// attached (with the given signatures, or signed by the service at the
// post), sent, and the sent signatures read.
bool Post(tav::Velmixer& from, const std::string& to, const std::string& subject, const std::vector<char>& body,
          const std::vector<char>& signatures, bool readSigners) {
  std::unique_ptr<tav::MailMessage> m = from.CreateMessage(to, "TAV", "", subject, false);
  if (!m) return false;
  m->SetMsgFormat(0);
  if (!signatures.empty()) {
    std::unique_ptr<tav::MailStream> b = from.CreateStream("0000000000000001tav.txt", body.data(),
                                                           static_cast<uint32_t>(body.size()));
    std::unique_ptr<tav::MailStream> g = from.CreateStream("0000000000000001tav.sign", signatures.data(),
                                                           static_cast<uint32_t>(signatures.size()));
    if (!b || !g || !m->AttachSignedStream(b.get(), g.get())) return false;
  } else if (m->AttachBuffer("0000000000000001tav.txt", body) != 0) {
    return false;
  }
  if (from.Send(m.get(), false) != 0) return false;
  (void)m->GetTavMsgId();
  return !readSigners || ReadSigners(*m, true);
}

// Collects the next mail as the module does (ids, sender, body, the
// signature stream and the signers); null when none came.
std::unique_ptr<tav::MailMessage> Collect(tav::Velmixer& at, bool allAttributes, std::vector<char>* signatures) {
  std::unique_ptr<tav::MailMessage> m = at.NextIncoming();
  if (!m) return nullptr;
  std::unique_ptr<tav::MailStream> sign = m->GetAttachmentSignature(0);
  (void)m->GetMessageId();
  (void)m->GetTavMsgId();
  (void)m->GetSenderEmail();
  if (m->ReadBody().empty() || m->GetAttachmentCount() != 1 || !ReadSigners(*m, allAttributes)) return nullptr;
  if (signatures && sign) {
    signatures->resize(sign->Length());
    (void)sign->Seek(0, 0);
    if (!signatures->empty()) signatures->resize(sign->Read(signatures->data(), static_cast<uint32_t>(signatures->size())));
  }
  return m;
}

std::vector<char> Bytes(const std::string& text) { return std::vector<char>(text.begin(), text.end() + 1); }

void BM_ServiceRoundTrip(benchmark::State& state) {
  tav::Velmixer seller, centre;
  if (seller.Init(g_service->WriteSettings(Settings("REFS", "REFS"), "ref_seller.ini")) != 0 ||
      centre.Init(g_service->WriteSettings(Settings("REFC", "REFC"), "ref_centre.ini")) != 0) {
    state.SkipWithError("the mailers did not start");
    return;
  }
  const std::vector<char> offer = Bytes(":MT:598\n:20:0000000000000001\n:12:102\n:77E:\n|AGRNUM|REF\n-\n");
  const std::vector<char> notice = Bytes(":MT:596\n:20:0000000000000002\n:21:0000000000000001\n:77E:\n|AGRNUM|REF\n-\n");
  const int calls = g_service->RequestCount();
  int64_t done = 0;
  // One mail collected (and handled by `then`) at `at`, waiting while the
  // mailbox is empty; false on a failure.
  auto take = [&](tav::Velmixer& at, bool all, std::vector<char>* signatures, const std::function<bool()>& then) {
    for (;;) {
      std::unique_ptr<tav::MailMessage> m = Collect(at, all, signatures);
      if (m) return then() && at.ConfirmMessage(m.get()) == 0;
      if (at.GetLastErrorCode() != tav::MailNoMoreMessages) return false;
    }
  };
  for (auto _ : state) {
    for (int i = 0; i < kAgreements; ++i) {
      if (!Post(seller, "REFC", "MT598_102_0; agrnum: REF", offer, {}, true)) {
        state.SkipWithError("a post failed");
        return;
      }
    }
    std::vector<char> signatures;
    for (int i = 0; i < kAgreements; ++i) {
      const bool ok = take(centre, false, &signatures, [&] {
        return Post(centre, "REFS", "MT596_0_0; agrnum: REF", notice, {}, false) &&
               Post(centre, "REFB", "MT598_102_0; agrnum: REF", offer, signatures, false) &&
               Post(centre, "REFS", "MT596_0_0; agrnum: REF", notice, {}, false);
      });
      if (!ok) {
        state.SkipWithError("the centre's part failed");
        return;
      }
    }
    for (int i = 0; i < 2 * kAgreements; ++i) {
      if (!take(seller, true, nullptr, [] { return true; })) {
        state.SkipWithError("a notice came wrong");
        return;
      }
    }
    done += kAgreements;
  }
  state.SetItemsProcessed(done);
  state.counters["service_calls"] = static_cast<double>(g_service->RequestCount() - calls) / static_cast<double>(done);
}

BENCHMARK(BM_AgreementsThroughTheCentre)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ServiceRoundTrip)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!tavtest::TavServerProcess::Exists()) {
    std::printf("tavserver is not built (%s): nothing measured\n", tavtest::TavServerProcess::Program().c_str());
    return 0;
  }
  if (!SetUp()) {
    std::printf("tavserver does not route the status change of agreements: nothing measured\n");
    return g_server ? 0 : 1;
  }
  tavbench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.Ratio("agreements_through_centre_vs_service_round_trip", "BM_AgreementsThroughTheCentre",
                 "BM_ServiceRoundTrip");
  g_server.reset();
  g_centre.reset();
  g_service.reset();
  benchmark::Shutdown();
  return 0;
}
