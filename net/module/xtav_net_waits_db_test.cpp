// The network module when one received mail keeps failing for a cause of
// its own: it waits alone, tried again at a slowing pace and told in the
// log every ten minutes, while the mails about other documents go on and
// those about its document wait behind it, in order, also across a restart
// of the module; and a document whose new Offer row the database refuses
// keeps the row it had.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/text/cp1251.h"
#include "net/module/net_module_db_fixture.h"
#include "platform/clock.h"

using namespace tav::literals;
using namespace net_module_test;

namespace {

using Clock = std::chrono::steady_clock;

// What a statement time-out every try of the row exceeds raises.
const std::string kStatementTimeOut = "RAISE EXCEPTION 'canceling statement due to statement timeout' USING ERRCODE = '57014';";

// A body of the sample with its texts replaced.
std::vector<char> Edited(const char* file, const std::vector<std::pair<std::string, std::string>>& edits) {
  std::vector<char> body = ReadFile(file);
  std::string text(body.begin(), body.end());
  for (const auto& [from, to] : edits) text.replace(text.find(from), from.size(), to);
  return std::vector<char>(text.begin(), text.end());
}

// The deliveries of the sink in order: what and its detail's number.
std::vector<std::string> Delivered(CapturingSink& sink) {
  std::vector<std::string> out;
  for (const CapturingSink::Delivery& d : sink.Deliveries()) out.push_back(d.what + " " + d.detail);
  return out;
}

bool Has(const std::vector<std::string>& list, const std::string& item) {
  for (const std::string& s : list)
    if (s.rfind(item, 0) == 0) return true;
  return false;
}

// The offer GDS2021000061's Offer row is refused with 57014 at every try
// (a statement time-out of its own) until the cause is lifted; the
// centre's notice of that agreement comes after it, then an offer of
// another agreement. The other offer is delivered at once; the blocked one
// is tried at once, then after pauses that grow (at most two tries
// between 7.5 s and 14.5 s after the first, where once a second would make
// seven), and told in a Warning once it has waited ten minutes; the notice
// waits behind it. The module stopped and started again (the mails come
// again from the service) still takes a new offer while the blocked one
// waits. Once the cause is gone the blocked offer is delivered, then its
// notice.
TEST_F(NetModuleDbTest, AMailThatKeepsFailingWaitsAloneWithTheMailsAboutItsDocumentBehindIt) {
  platform::ManualClock wall(SYSTEMTIME{2026, 3, 1, 2, 9, 0, 0, 0});
  struct Restore {
    const platform::Clock* previous;
    ~Restore() { platform::Clock::Install(previous); }
  } restore{platform::Clock::Install(&wall)};
  ASSERT_EQ(Sql("CREATE TABLE cause (on_now boolean); INSERT INTO cause VALUES (true);"), "");
  ASSERT_TRUE(RefuseOfferRows("NEW.obj_num = 'GDS2021000061' AND (SELECT on_now FROM cause)", kStatementTimeOut));
  auto offer = [&](const std::string& number, const std::string& reference) {
    return PostFromCentre(SellersOffer(number, reference), {seller_, centre_});
  };
  const std::string blocked = offer("GDS2021000061", "2021030509070361");
  const std::string notice = PostFromCentre(Edited("mt596.mt", {{"|NUM|AGR2021000001", "|NUM|GDS2021000061"},
                                                                {":20:2021030509070315", ":20:2021030509070362"}}),
                                            {centre_});
  const std::string other = offer("GDS2021000063", "2021030509070363");
  ASSERT_FALSE(blocked.empty() || notice.empty() || other.empty());

  XTAVNet* net = StartModule();
  ASSERT_TRUE(WaitUntil([&] { return OfferRowTries() >= 1; })) << LogText();
  const Clock::time_point first = Clock::now();
  ASSERT_TRUE(WaitUntil([&] { return Has(Delivered(sink_), "OnNetOffer GDS2021000063"); })) << LogText();
  for (const CapturingSink::Delivery& d : sink_.Deliveries())
    EXPECT_EQ(net->PostConfirm(ConfirmationText(d.ctx)), S_OK);
  EXPECT_EQ(Delivered(sink_), std::vector<std::string>{"OnNetOffer GDS2021000063"});

  // Told once it has waited ten minutes, with its cause.
  wall.Advance(10 * 60 * 1000);
  const std::string told = std::string(
      "Сообщение ожидает повторной обработки 10 мин., причина: "
      "запрос к базе данных отменён"_cp);
  auto toldLines = [&] {
    int n = 0;
    for (const std::string& l : log_.Lines())
      n += l.find(told) != std::string::npos && l.find("[msg_id: " + blocked + "]") != std::string::npos;
    return n;
  };
  EXPECT_TRUE(WaitUntil([&] { return toldLines() == 1; })) << LogText();

  // Tried at a slowing pace.
  std::this_thread::sleep_until(first + std::chrono::milliseconds(7500));
  const int before = OfferRowTries();
  std::this_thread::sleep_until(first + std::chrono::milliseconds(14500));
  EXPECT_LE(OfferRowTries() - before, 2) << "tries between 7.5 s and 14.5 s after the first";
  EXPECT_EQ(toldLines(), 1) << LogText();

  // The module starts again: the mails come again from the service, and a
  // new offer behind the blocked one is taken all the same.
  (void)net->Stop();
  (void)net->Release();
  (void)net->Destroy();
  const std::string later = offer("GDS2021000064", "2021030509070364");
  ASSERT_FALSE(later.empty());
  const int beforeStart = OfferRowTries();
  net = StartModule();
  ASSERT_TRUE(WaitUntil([&] { return Has(Delivered(sink_), "OnNetOffer GDS2021000064"); })) << LogText();
  EXPECT_GT(OfferRowTries(), beforeStart);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_EQ(Delivered(sink_), (std::vector<std::string>{"OnNetOffer GDS2021000063", "OnNetOffer GDS2021000064"}));

  ASSERT_EQ(Sql("UPDATE cause SET on_now = false RETURNING on_now"), "f");
  ASSERT_TRUE(WaitUntil([&] { return sink_.Deliveries().size() >= 4; })) << LogText();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const std::vector<std::string> got = Delivered(sink_);
  ASSERT_EQ(got.size(), 4u) << LogText();
  EXPECT_EQ(got[2], "OnNetOffer GDS2021000061");
  EXPECT_EQ(got[3].rfind("OnNetNotify 6|GDS2021000061|", 0), 0u) << got[3];
  EXPECT_EQ(sink_.Deliveries()[3].ctx.mailMsgId, notice);
  for (const CapturingSink::Delivery& d : sink_.Deliveries())
    EXPECT_EQ(net->PostConfirm(ConfirmationText(d.ctx)), S_OK);
  for (const std::string& id : {blocked, notice, other, later})
    EXPECT_TRUE(WaitUntil([&] { return StatusAtService(id) == 10000; })) << id;
  EXPECT_EQ(net->GetState(), eNSStarted);
}

// Mails given back in order by the application hold back only the mails
// about their own document: a mail of another agreement handed over after
// one given back is not behind it, one of the same agreement is, and given
// back for that alone it comes again after the one it waited for.
TEST_F(NetModuleDbTest, AMailGivenBackInOrderHoldsBackOnlyTheMailsAboutItsDocument) {
  const std::vector<char> first = ReadFile("mt598_107.mt");
  const std::vector<char> otherAgreement = Edited("mt598_107.mt", {{"|AGRNUM|AGR2021000001", "|AGRNUM|AGR2021000002"}});
  const std::string a = PostFromCentre(first, {centre_});
  const std::string b = PostFromCentre(otherAgreement, {centre_});
  const std::string c = PostFromCentre(first, {centre_});
  ASSERT_FALSE(a.empty() || b.empty() || c.empty());
  XTAVNet* net = StartModule();
  ASSERT_TRUE(WaitUntil([&] { return DeliveredMailIds().size() >= 3; })) << LogText();
  ASSERT_EQ(DeliveredMailIds(), (std::vector<std::string>{a, b, c}));
  std::vector<std::string> texts;
  for (const CapturingSink::Delivery& d : sink_.Deliveries()) texts.push_back(ConfirmationText(d.ctx));

  EXPECT_EQ(net->PostAgainInOrder(texts[0]), S_OK);
  EXPECT_FALSE(net->IsBehindGivenBack(texts[1])) << "another agreement's mail";
  EXPECT_TRUE(net->IsBehindGivenBack(texts[2]) || DeliveredMailIds().size() > 3);
  EXPECT_EQ(net->PostConfirm(texts[1]), S_OK);
  EXPECT_EQ(net->PostAgainInOrder(texts[2]), S_OK);
  ASSERT_TRUE(WaitUntil([&] { return DeliveredMailIds().size() >= 5; })) << LogText();
  EXPECT_EQ(DeliveredMailIds(), (std::vector<std::string>{a, b, c, a, c}));
  EXPECT_EQ(net->PostConfirm(texts[0]), S_OK);
  EXPECT_EQ(net->PostConfirm(texts[2]), S_OK);
  for (const std::string& id : {a, b, c}) EXPECT_TRUE(WaitUntil([&] { return StatusAtService(id) == 10000; })) << id;
}

// A cancellation of an agreement whose offer is stored (its Message row
// and its Offer row with the signatures it came with) meets a refusal of
// its own Offer row: one no retry mends refuses the mail at the service,
// one that passes holds it; either way the stored row stays as it was, so
// the stored document can still be sent again, until a try succeeds.
struct ReplacedRowCase {
  const char* name;
  const char* sqlstate;
  bool passes;
};

class NetReplacedOfferRowDbTest : public NetModuleDbTest, public ::testing::WithParamInterface<ReplacedRowCase> {};

TEST_P(NetReplacedOfferRowDbTest, ARefusedNewOfferRowLeavesTheStoredOneLoadable) {
  const ReplacedRowCase& c = GetParam();
  (void)StoreReceivedCancel();
  std::vector<char> storedText, storedSignature;
  XTAVNet* net = StartModule();
  ASSERT_EQ(net->LoadStoredOffer(1, "AGR2021000001", storedText, storedSignature), S_OK);
  ASSERT_EQ(Sql("CREATE TABLE cause (on_now boolean); INSERT INTO cause VALUES (true);"), "");
  ASSERT_TRUE(RefuseOfferRows("(SELECT on_now FROM cause)", Raising(c.sqlstate, "refused")));
  const std::vector<char> cancel = Edited("mt598_103.mt", {{":20:2021030509070319", ":20:2021030509070371"}});
  const std::string posted = PostFromCentre(cancel, {seller_, centre_});
  ASSERT_FALSE(posted.empty());
  ASSERT_TRUE(WaitUntil([&] { return OfferRowTries() >= (c.passes ? 2 : 1); })) << LogText();
  if (!c.passes) {
    EXPECT_TRUE(WaitUntil([&] { return StatusAtService(posted) == 11000; })) << LogText();
  }
  std::vector<char> text, signature;
  EXPECT_EQ(net->LoadStoredOffer(1, "AGR2021000001", text, signature), S_OK);
  EXPECT_EQ(text, storedText);
  EXPECT_EQ(signature, storedSignature);
  EXPECT_EQ(Sql("SELECT msg_id FROM offer"), "ORIG000000000001");
  EXPECT_TRUE(sink_.Deliveries().empty());
  if (c.passes) {
    ASSERT_EQ(Sql("UPDATE cause SET on_now = false RETURNING on_now"), "f");
    ASSERT_TRUE(WaitUntil([&] { return !sink_.Deliveries().empty(); })) << LogText();
    EXPECT_EQ(sink_.Deliveries()[0].what, "OnNetCancel");
    EXPECT_EQ(Sql("SELECT msg_id FROM offer"), "2021030509070371");
  }
  EXPECT_EQ(net->GetState(), eNSStarted);
}

INSTANTIATE_TEST_SUITE_P(States, NetReplacedOfferRowDbTest,
                         ::testing::Values(ReplacedRowCase{"refused", "P0001", false},
                                           ReplacedRowCase{"cancelled", "57014", true}),
                         [](const ::testing::TestParamInfo<ReplacedRowCase>& i) { return std::string(i.param.name); });

int Trashed(CapturingSink& sink, const std::string& reason) {
  int n = 0;
  for (const CapturingSink::Delivery& d : sink.Deliveries()) n += d.what == "OnNetTrash" && d.detail.find(reason) == 0;
  return n;
}

// The bound of owed mails these tests set (1,024 in use): the mails past
// it show what a flood past the real bound would do, at a few seconds'
// cost each.
constexpr int kOwedBound = 64;

// A stranger posts notices the centre did not sign whose text names a document
// that waits (its Offer row refused for good by the database, or its row
// locked by another session), more of them than the bound of owed mails:
// each is trashed at once (it proves nothing, so it is about no document),
// the bound of owed mails is never reached, and the offers of other
// agreements posted after them are delivered within a minute. Once the
// cause is gone the waiting document is delivered, once.
struct JunkCase {
  const char* name;
  bool locked;
  int junk;
};

class NetStrangersJunkDbTest : public NetModuleDbTest, public ::testing::WithParamInterface<JunkCase> {};

TEST_P(NetStrangersJunkDbTest, UnsignedNoticesNamingAWaitingDocumentAreTrashedAndTheOthersFlow) {
  const bool locked = GetParam().locked;
  const std::string waiting = "GDS2021000081";
  ASSERT_EQ(Sql("CREATE TABLE held (id integer PRIMARY KEY); INSERT INTO held VALUES (1); "
                "CREATE TABLE cause (on_now boolean); INSERT INTO cause VALUES (true);"),
            "");
  ASSERT_TRUE(RefuseOfferRows("NEW.obj_num = '" + waiting + "' AND (SELECT on_now FROM cause)",
                              locked ? "PERFORM 1 FROM held WHERE id = 1 FOR UPDATE NOWAIT;"
                                     : Raising("53100", "could not extend file: No space left on device")));
  // Another session (a report tool, a stuck transaction) holds the row.
  std::thread holder;
  if (locked) {
    holder = std::thread([this] {
      try {
        (void)Sql("BEGIN; SELECT id FROM held WHERE id = 1 FOR UPDATE; SELECT pg_sleep(600);");
      } catch (...) {
        // Ended by the test.
      }
    });
    ASSERT_TRUE(WaitUntil([&] {
      return Sql("SELECT count(*) FROM pg_locks l JOIN pg_class c ON c.oid = l.relation WHERE c.relname = 'held' "
                 "AND l.mode = 'RowShareLock'") != "0";
    }));
  }
  struct EndHolder {
    std::function<void()> end;
    ~EndHolder() { end(); }
  } endHolder{[&] {
    if (!holder.joinable()) return;
    (void)Sql(
        "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE query LIKE '%pg_sleep(600)%' "
        "AND pid <> pg_backend_pid()");
    holder.join();
  }};

  ASSERT_FALSE(PostFromCentre(SellersOffer(waiting, "2021030509070381"), {seller_, centre_}).empty());
  XTAVNet* net = StartModule();
  net->SetReceivedLimit(kOwedBound);
  ConfirmingApplication answerer(sink_, net);
  ASSERT_TRUE(WaitUntil([&] { return OfferRowTries() >= 2; })) << LogText();

  // The stranger's own mails, signed by nobody but the stranger (the
  // service signs a mail its sender attaches no signature to).
  const int kJunk = GetParam().junk;
  const Clock::time_point posting = Clock::now();
  {
    tav::Velmixer stranger;
    ASSERT_EQ(stranger.Init(stranger_), 0);
    for (int i = 0; i < kJunk; ++i) {
      char ref[17];
      std::snprintf(ref, sizeof ref, "2021030510%06u", static_cast<unsigned>(i) % 1000000u);
      const std::vector<char> junk = Edited(
          "mt596.mt", {{"|NUM|AGR2021000001", "|NUM|" + waiting}, {":20:2021030509070315", std::string(":20:") + ref}});
      ASSERT_NO_FATAL_FAILURE(PostWithoutSignature(stranger, junk, "notice"));
    }
  }
  std::vector<std::string> others = {"GDS2021000082", "GDS2021000083", "GDS2021000084"};
  for (size_t i = 0; i < others.size(); ++i)
    ASSERT_FALSE(
        PostFromCentre(SellersOffer(others[i], "20210305090703" + std::to_string(82 + i)), {seller_, centre_}).empty());
  const Clock::time_point posted = Clock::now();
  auto othersIn = [&] {
    const std::map<std::string, int> got = DeliveredCounts(sink_);
    for (const std::string& n : others)
      if (!got.count("OnNetOffer " + n)) return false;
    return true;
  };
  ASSERT_TRUE(WaitUntil(othersIn)) << LogText().substr(0, 20000);
  const double seconds = std::chrono::duration<double>(Clock::now() - posted).count();
  std::printf("%d junk notices posted in %.1f s; the later offers delivered %.1f s after the last post\n", kJunk,
              std::chrono::duration<double>(posted - posting).count(), seconds);
  EXPECT_LE(seconds, 60);
  const std::string unsigned_ = std::string("Не корректная подпись в сообщении"_cp);
  EXPECT_TRUE(WaitUntil([&] { return Trashed(sink_, unsigned_) == kJunk; })) << Trashed(sink_, unsigned_);
  EXPECT_EQ(CountLines(std::string("Почтовой службе не дан ответ на"_cp)), 0);
  EXPECT_EQ(CountLines(std::string("после предыдущего сообщения по тому же документу"_cp)), 0);
  EXPECT_EQ(DeliveredCounts(sink_).count("OnNetOffer " + waiting), 0u);

  // The cause ends: the waiting offer comes, once, and nothing else twice.
  ASSERT_EQ(Sql("UPDATE cause SET on_now = false RETURNING on_now"), "f");
  ASSERT_TRUE(WaitUntil([&] { return DeliveredCounts(sink_).count("OnNetOffer " + waiting) == 1; })) << LogText();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  for (const auto& [what, n] : DeliveredCounts(sink_)) EXPECT_EQ(n, 1) << what;
  EXPECT_EQ(DeliveredCounts(sink_).size(), others.size() + 1);
  EXPECT_EQ(net->GetState(), eNSStarted);
}

INSTANTIATE_TEST_SUITE_P(Causes, NetStrangersJunkDbTest,
                         ::testing::Values(JunkCase{"RefusedForGood", false, kOwedBound + 40},
                                           JunkCase{"RowLocked", true, kOwedBound + 40}),
                         [](const ::testing::TestParamInfo<JunkCase>& i) { return std::string(i.param.name); });

// Two offers whose Offer rows the database refuses for as long as the
// test says, each for a cause of its own: the offers of other agreements
// after them are delivered meanwhile. Then every Offer row is refused
// (a statement time-out every insert exceeds): a notice of the centre
// about a third agreement, which writes no Offer row, is delivered all the
// same, and the offer of another agreement waits too. Twelve mails wait so
// for a while: each is tried at its own pace (once at its pace, once or
// twice in 32 s: at least twelve tries and at most twenty-four), and the
// log does not grow with their tries (a try that meets again the cause it
// waited for writes nothing). When every cause is gone, every waiting offer
// is delivered, once.
TEST_F(NetModuleDbTest, MailsWhoseCausesLastWaitEachAloneAndTheirTriesStayBounded) {
  ASSERT_EQ(Sql("CREATE TABLE cause (every boolean, on_now boolean); INSERT INTO cause VALUES (false, true);"), "");
  ASSERT_TRUE(RefuseOfferRows("(SELECT on_now FROM cause) AND (NEW.obj_num IN ('GDS2021000091', 'GDS2021000092') OR "
                              "(SELECT every FROM cause))",
                              kStatementTimeOut));
  auto offer = [&](const std::string& number, int ref) {
    ASSERT_FALSE(
        PostFromCentre(SellersOffer(number, "20210305090704" + std::to_string(ref)), {seller_, centre_}).empty());
  };
  offer("GDS2021000091", 10);
  offer("GDS2021000092", 11);
  XTAVNet* net = StartModule();
  ConfirmingApplication answerer(sink_, net);
  ASSERT_TRUE(WaitUntil([&] { return OfferRowTries() >= 4; })) << LogText();
  offer("GDS2021000093", 12);
  offer("GDS2021000094", 13);
  ASSERT_TRUE(WaitUntil([&] {
    const auto got = DeliveredCounts(sink_);
    return got.count("OnNetOffer GDS2021000093") && got.count("OnNetOffer GDS2021000094");
  })) << LogText();

  ASSERT_EQ(Sql("UPDATE cause SET every = true RETURNING every"), "t");
  const int triesBeforeTen = OfferRowTries();
  std::vector<std::string> waiting = {"GDS2021000091", "GDS2021000092"};
  for (int i = 0; i < 10; ++i) {
    waiting.push_back("GDS20210001" + std::to_string(10 + i));
    offer(waiting.back(), 20 + i);
  }
  ASSERT_FALSE(PostFromCentre(Edited("mt596.mt", {{"|NUM|AGR2021000001", "|NUM|GDS2021000095"},
                                                  {":20:2021030509070315", ":20:2021030509070495"}}),
                              {centre_})
                   .empty());
  ASSERT_TRUE(WaitUntil([&] { return DeliveredCounts(sink_).count("OnNetNotify 6"); })) << LogText();
  // Once each of the ten later ones has met its refusal seven times (at
  // once, at once, then 1, 2, 4, 8 and 16 s later), all twelve are at their
  // pace.
  ASSERT_TRUE(WaitUntil([&] { return OfferRowTries() >= triesBeforeTen + 7 * 10; })) << OfferRowTries();
  std::this_thread::sleep_for(std::chrono::seconds(2));
  auto logBytes = [&] {
    size_t n = 0;
    for (const std::string& l : log_.Lines()) n += l.size() + 2;
    return n;
  };
  const int before = OfferRowTries();
  const size_t bytesBefore = logBytes();
  const Clock::time_point from = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(32));
  const int during = OfferRowTries() - before;
  const size_t bytes = logBytes() - bytesBefore;
  std::printf("12 mails waiting: %d tries and %zu bytes of the module's log in %.0f s\n", during, bytes,
              std::chrono::duration<double>(Clock::now() - from).count());
  EXPECT_GE(during, 12) << "each waiting mail is tried at least once in 32 s";
  EXPECT_LE(during, 24) << "each at most twice in 32 s once at its pace";
  EXPECT_LE(bytes, 4096u) << "a try that fails again for its cause writes nothing\n" << LogText();
  EXPECT_EQ(net->GetState(), eNSStarted);
  for (const std::string& n : waiting) EXPECT_EQ(DeliveredCounts(sink_).count("OnNetOffer " + n), 0u) << n;

  ASSERT_EQ(Sql("UPDATE cause SET on_now = false RETURNING on_now"), "f");
  ASSERT_TRUE(WaitUntil([&] {
    const auto got = DeliveredCounts(sink_);
    for (const std::string& n : waiting)
      if (!got.count("OnNetOffer " + n)) return false;
    return true;
  })) << LogText();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  for (const auto& [what, n] : DeliveredCounts(sink_)) EXPECT_EQ(n, 1) << what;
  EXPECT_EQ(DeliveredCounts(sink_).size(), waiting.size() + 3);
}

// At the bound of owed mails (three here) no new mail is taken until one
// of them is answered: four offers of agreements of their own whose Offer
// rows the database refuses: three are taken and wait, the bound's Warning
// says so once, the fourth stays at the service; once the rows are taken,
// all four are delivered, once each.
TEST_F(NetModuleDbTest, AtTheBoundOfOwedMailsNoMailIsTakenUntilOneIsAnswered) {
  ASSERT_EQ(Sql("CREATE TABLE cause (on_now boolean); INSERT INTO cause VALUES (true);"), "");
  ASSERT_TRUE(RefuseOfferRows("(SELECT on_now FROM cause)", kStatementTimeOut));
  const std::vector<std::string> numbers = {"GDS2021000131", "GDS2021000132", "GDS2021000133", "GDS2021000134"};
  for (size_t i = 0; i < numbers.size(); ++i)
    ASSERT_FALSE(
        PostFromCentre(SellersOffer(numbers[i], "20210305090705" + std::to_string(31 + i)), {seller_, centre_}).empty());
  XTAVNet* net = XTAVNet::Instance();
  ASSERT_EQ(net->Init(main_db_, log_.logger(), &sink_, config_), S_OK);
  net->SetReceivedLimit(3);
  ASSERT_EQ(net->Start(0), S_OK);
  net->StartThreads();
  ConfirmingApplication answerer(sink_, net);
  const std::string full = std::string("Почтовой службе не дан ответ на 3 принятых сообщений"_cp);
  ASSERT_TRUE(WaitUntil([&] { return CountLines(full) == 1; })) << LogText();
  EXPECT_TRUE(DeliveredCounts(sink_).empty());
  // Ended before their tries slow down, so the test stays short.
  ASSERT_EQ(Sql("UPDATE cause SET on_now = false RETURNING on_now"), "f");
  ASSERT_TRUE(WaitUntil([&] { return DeliveredCounts(sink_).size() == numbers.size(); })) << LogText();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  for (const std::string& n : numbers) EXPECT_EQ(DeliveredCounts(sink_).count("OnNetOffer " + n), 1u) << n;
  EXPECT_EQ(DeliveredCounts(sink_).size(), numbers.size());
  EXPECT_EQ(CountLines(std::string("Почтовой службе не дан ответ на"_cp)), 1);
}

// Two lists of one handbook (the countries, DICTID 4) answering two
// requests: the first given back in order holds the newer one behind it,
// so the newer list's values are merged last; a list of another handbook
// is not behind it.
TEST_F(NetModuleDbTest, TheLaterListOfAHandbookWaitsBehindTheOneGivenBack) {
  const std::vector<char> older = ReadFile("mt598_630_4.mt");
  const std::vector<char> newer = Edited("mt598_630_4.mt", {{":20:2021030509080002", ":20:2021030509080092"},
                                                            {"|REFMSG|2021030508000005", "|REFMSG|2021030508000095"}});
  const std::vector<char> other = ReadFile("mt598_630_13.mt");
  const std::string a = PostFromCentre(older, {centre_});
  const std::string b = PostFromCentre(newer, {centre_});
  const std::string c = PostFromCentre(other, {centre_});
  ASSERT_FALSE(a.empty() || b.empty() || c.empty());
  XTAVNet* net = StartModule();
  ASSERT_TRUE(WaitUntil([&] { return DeliveredMailIds().size() >= 3; })) << LogText();
  ASSERT_EQ(DeliveredMailIds(), (std::vector<std::string>{a, b, c})) << LogText();
  std::vector<std::string> texts;
  for (const CapturingSink::Delivery& d : sink_.Deliveries()) texts.push_back(ConfirmationText(d.ctx));
  EXPECT_EQ(net->PostAgainInOrder(texts[0]), S_OK);
  EXPECT_TRUE(net->IsBehindGivenBack(texts[1])) << "the same handbook's later list";
  EXPECT_FALSE(net->IsBehindGivenBack(texts[2])) << "another handbook";
  EXPECT_EQ(net->PostAgainInOrder(texts[1]), S_OK);
  EXPECT_EQ(net->PostConfirm(texts[2]), S_OK);
  ASSERT_TRUE(WaitUntil([&] { return DeliveredMailIds().size() >= 5; })) << LogText();
  EXPECT_EQ(DeliveredMailIds(), (std::vector<std::string>{a, b, c, a, b}));
  for (const CapturingSink::Delivery& d : sink_.Deliveries()) (void)net->PostConfirm(ConfirmationText(d.ctx));
  for (const std::string& id : {a, b, c}) EXPECT_TRUE(WaitUntil([&] { return StatusAtService(id) == 10000; })) << id;
}

// Many mails wait for lasting causes of their own (their Offer rows refused
// at every try by a statement time-out), and one honest offer behind them
// meets a row another session holds (55P03) for 30 s only. However many
// wait (20, 100), it is tried again within a minute of its cause's end and
// delivered within 90 s of it, while the others keep waiting; the module's
// log from the start, printed per hour, stays within a bound that does not
// grow with their number (a try that meets again the cause
// its mail waited for writes nothing, the first lines of many new waiting
// mails of one cause come as one line within the minute, and at the ten
// minutes one line tells the many that wait for a cause, with their count
// and ten of their documents).
class NetWaitingCrowdDbTest : public NetModuleDbTest, public ::testing::WithParamInterface<int> {};

TEST_P(NetWaitingCrowdDbTest, AMailWhoseCausePassedIsDeliveredWithinNinetySecondsHoweverManyWait) {
  const int n = GetParam();
  // The wall clock the minutes of the log are counted by; the pace of the
  // tries goes by the steady clock.
  platform::ManualClock wall(SYSTEMTIME{2026, 3, 1, 2, 9, 0, 0, 0});
  struct Restore {
    const platform::Clock* previous;
    ~Restore() { platform::Clock::Install(previous); }
  } restore{platform::Clock::Install(&wall)};
  const std::string honest = "GDS2021000500";
  ASSERT_NO_FATAL_FAILURE(PostACrowdAndAnHonestOffer(n, honest));
  auto honestTries = [&] {
    return std::atoi(Sql("SELECT CASE WHEN is_called THEN last_value ELSE 0 END FROM honest").c_str());
  };
  auto delivered = [&] { return DeliveredCounts(sink_).count("OnNetOffer " + honest); };
  auto logBytes = [&] {
    size_t bytes = 0;
    for (const std::string& l : log_.Lines()) bytes += l.size() + 22;  // with its time and CR LF
    return bytes;
  };
  const size_t bytesBefore = logBytes();
  const Clock::time_point start = Clock::now();
  XTAVNet* net = StartModule();
  ConfirmingApplication answerer(sink_, net);
  ASSERT_TRUE(WaitUntil([&] { return honestTries() >= 1; })) << LogText().substr(0, 20000);
  const Clock::time_point struck = Clock::now();
  std::this_thread::sleep_until(struck + std::chrono::seconds(30));
  const int triesWhile = OfferRowTries();
  ASSERT_EQ(Sql("UPDATE cause SET on_now = false RETURNING on_now"), "f");
  const Clock::time_point ended = Clock::now();
  EXPECT_EQ(delivered(), 0u);
  ASSERT_TRUE(WaitUntil([&] { return delivered() == 1; })) << LogText().substr(0, 20000);
  const double late = std::chrono::duration<double>(Clock::now() - ended).count();
  // From the start on: every mail's first try, each one's tries at its pace,
  // and the honest offer's delivery.
  const size_t bytes = logBytes() - bytesBefore;
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const double perHour = static_cast<double>(bytes) * 3600 / seconds;
  std::printf("%d mails waiting: the honest offer delivered %.1f s after its cause's end (%d tries of it, %d of "
              "all while it waited); the module's log grew %zu bytes in the %.0f s from the start: %.0f bytes an "
              "hour\n",
              n, late, honestTries(), triesWhile, bytes, seconds, perHour);
  EXPECT_LE(late, 90);
  EXPECT_LE(perHour, 1024.0 * 1024) << LogText().substr(0, 20000);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const std::map<std::string, int> got = DeliveredCounts(sink_);
  EXPECT_EQ(got.size(), 1u) << "the others still wait";

  // Ten minutes on: the first lines of all but the first of them came as
  // one line, and one line tells them all, with ten of their documents.
  wall.Advance(10 * 60 * 1000);
  const std::string many = std::string("Сообщения ожидают повторной обработки: "_cp) + std::to_string(n) +
                           std::string(", дольше всех 10 мин., причина: запрос к базе данных отменён"_cp);
  const std::string more = std::string("Обработка ещё "_cp) + std::to_string(n - 1) +
                           std::string(" сообщений отложена по той же причине: запрос к базе данных отменён"_cp);
  ASSERT_TRUE(WaitUntil([&] { return CountLines(many) == 1 && CountLines(more) == 1; })) << LogText();
  std::string line;
  for (const std::string& l : log_.Lines())
    if (l.find(many) != std::string::npos) line = l;
  EXPECT_NE(line.find(std::string(" (и ещё "_cp) + std::to_string(n - 10) + ")"), std::string::npos) << line;
  EXPECT_NE(line.find("MT598_102_0 GDS2021001009"), std::string::npos) << line;
  EXPECT_EQ(line.find("GDS2021001010"), std::string::npos) << "ten named";
  EXPECT_EQ(CountLines(std::string("Сообщение ожидает повторной обработки"_cp)), 0) << "no line of its own for each";
  EXPECT_EQ(net->GetState(), eNSStarted);
}

INSTANTIATE_TEST_SUITE_P(Waiting, NetWaitingCrowdDbTest, ::testing::Values(20, 100),
                         [](const ::testing::TestParamInfo<int>& i) { return "Of" + std::to_string(i.param); });

// An offer whose Offer row the database refuses for a while is tried again
// and again: what the service answered about it at its first try (its
// body, its signatures with their fifteen attributes each, its signature
// packet) is kept, so its later tries ask the service for none of its
// signature attributes again. A module that may keep fewer bytes than one
// mail's answers reads them again at each try (an offer's two signatures,
// fifteen attributes each). Either way, once the cause is gone the offer
// is delivered once and its Offer row holds the signature packet it was
// posted with.
struct KeptCase {
  const char* name;
  size_t keptLimit;  // 0: as in use
  bool readAgain;
};

class NetKeptMailDbTest : public NetModuleDbTest, public ::testing::WithParamInterface<KeptCase> {};

TEST_P(NetKeptMailDbTest, AMailTriedAgainIsReadFromTheServiceOnlyWhenItsAnswersWereNotKept) {
  const KeptCase& c = GetParam();
  ASSERT_EQ(Sql("CREATE TABLE cause (on_now boolean); INSERT INTO cause VALUES (true);"), "");
  ASSERT_TRUE(RefuseOfferRows("(SELECT on_now FROM cause)", kStatementTimeOut));
  const std::vector<char> body = SellersOffer("GDS2021000601", "2021030509070601");
  std::vector<char> signatures = Signature(seller_, body);
  const std::vector<char> centreSig = Signature(centre_, body);
  signatures.insert(signatures.end(), centreSig.begin(), centreSig.end());
  ASSERT_FALSE(PostSigned(body, signatures).empty());
  XTAVNet* net = XTAVNet::Instance();
  ASSERT_EQ(net->Init(main_db_, log_.logger(), &sink_, config_), S_OK);
  if (c.keptLimit > 0) net->SetKeptLimit(c.keptLimit);
  ASSERT_EQ(net->Start(0), S_OK);
  net->StartThreads();
  ConfirmingApplication answerer(sink_, net);
  const std::string attribute = "GetVelmixMessageAttachmentSignatureAttr";
  // The second try follows the first at once, the third a second later.
  ASSERT_TRUE(WaitUntil([&] { return OfferRowTries() >= 2; })) << LogText();
  const int readBefore = ServiceCalls(attribute);
  const int triesBefore = OfferRowTries();
  ASSERT_TRUE(WaitUntil([&] { return OfferRowTries() >= triesBefore + 2; })) << LogText();
  const int tries = OfferRowTries() - triesBefore;
  const int readSince = ServiceCalls(attribute) - readBefore;
  EXPECT_GE(readBefore, 2 * 15) << "the first try read every attribute of both signatures";
  if (c.readAgain) {
    EXPECT_GE(readSince, (tries - 1) * 2 * 15) << tries << " tries";
  } else {
    EXPECT_EQ(readSince, 0) << tries << " tries";
  }
  ASSERT_EQ(Sql("UPDATE cause SET on_now = false RETURNING on_now"), "f");
  ASSERT_TRUE(WaitUntil([&] { return DeliveredCounts(sink_).count("OnNetOffer GDS2021000601") == 1; })) << LogText();
  std::string hex;
  for (unsigned char b : signatures) {
    char two[3];
    std::snprintf(two, sizeof two, "%02x", b);
    hex += two;
  }
  // (The row's bytes may close with a NUL.)
  EXPECT_EQ(Sql("SELECT encode(rtrim(body, '\\x00'::bytea), 'hex') FROM offer WHERE obj_num = 'GDS2021000601'"), hex);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_EQ(DeliveredCounts(sink_).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Bounds, NetKeptMailDbTest,
                         ::testing::Values(KeptCase{"Kept", 0, false}, KeptCase{"PastTheBound", 1, true}),
                         [](const ::testing::TestParamInfo<KeptCase>& i) { return std::string(i.param.name); });

// An offer waits (its Offer row refused while the test says so), and five
// notices of the centre about its agreement come after it: four wait
// behind it, the fifth is left at the service. A service that hands a mail
// out again within its receiving session (here every second) hands the
// left one out again and again: it is known by its id and left again
// unread, with no receive command queued again at once for it, so the
// module's calls to the service stay a few a second and the left mail is
// told once. A service that does not hands it out again in the new
// receiving session the module opens once the offer went through, in the
// same mail session (no restart of the module). Either way the offer and
// the five notices are delivered once each, in their order.
struct LeftCase {
  const char* name;
  bool handedAgain;
};

class NetLeftMailDbTest : public NetModuleDbTest, public ::testing::WithParamInterface<LeftCase> {};

TEST_P(NetLeftMailDbTest, ALeftMailHandedOutAgainIsLeftUnreadAndComesOnceInItsOrder) {
  const std::string number = "GDS2021000601";
  ASSERT_EQ(Sql("CREATE TABLE cause (on_now boolean); INSERT INTO cause VALUES (true);"), "");
  ASSERT_TRUE(RefuseOfferRows("NEW.obj_num = '" + number + "' AND (SELECT on_now FROM cause)", kStatementTimeOut));
  const std::string offer = PostFromCentre(SellersOffer(number, "2021030509070601"), {seller_, centre_});
  std::vector<std::string> notices;
  for (int i = 0; i < 5; ++i)
    notices.push_back(PostFromCentre(Edited("mt596.mt", {{"|NUM|AGR2021000001", "|NUM|" + number},
                                                         {":20:2021030509070315", ":20:202103050907061" + std::to_string(i)}}),
                                     {centre_}));
  ASSERT_FALSE(offer.empty());
  for (const std::string& id : notices) {
    ASSERT_FALSE(id.empty());
  }
  XTAVNet* net = StartModule();
  ConfirmingApplication answerer(sink_, net);
  const std::string waits = std::string("Сообщение будет обработано после предыдущего сообщения по тому же документу"_cp);
  ASSERT_TRUE(WaitUntil([&] { return CountLines(waits) >= 5; })) << LogText();
  if (GetParam().handedAgain) {
    ASSERT_TRUE(service_->HandAgain(1));
  }
  const int before = service_->RequestCount();
  const Clock::time_point from = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(10));
  const double calls = (service_->RequestCount() - before) / std::chrono::duration<double>(Clock::now() - from).count();
  std::printf("%s: %.1f calls a second at the service while the left mail waits\n", GetParam().name, calls);
  EXPECT_EQ(CountLines(waits), 5) << "the left mail is not read again\n" << LogText();
  // Read again at each hand-out it would cost some 45 calls a second here.
  EXPECT_LE(calls, 36) << LogText();
  EXPECT_TRUE(sink_.Deliveries().empty());

  ASSERT_EQ(Sql("UPDATE cause SET on_now = false RETURNING on_now"), "f");
  ASSERT_TRUE(WaitUntil([&] { return sink_.Deliveries().size() >= 6; })) << LogText();
  std::this_thread::sleep_for(std::chrono::seconds(2));
  std::vector<std::string> order = {offer};
  order.insert(order.end(), notices.begin(), notices.end());
  EXPECT_EQ(DeliveredMailIds(), order);
  for (const std::string& id : order) {
    EXPECT_TRUE(WaitUntil([&] { return StatusAtService(id) == 10000; })) << id;
  }
  EXPECT_EQ(CountLines("net:restart"), 0) << "no restart of the module";
  if (!GetParam().handedAgain) {
    EXPECT_EQ(CountLines("net: the mails left at the service are asked for again"), 1);
  }
  EXPECT_EQ(net->GetState(), eNSStarted);
}

INSTANTIATE_TEST_SUITE_P(Services, NetLeftMailDbTest,
                         ::testing::Values(LeftCase{"HandedOutAgainEverySecond", true},
                                           LeftCase{"HandedOutInTheNextSession", false}),
                         [](const ::testing::TestParamInfo<LeftCase>& i) { return std::string(i.param.name); });

// The application's side whose part cache has no room for one part of a
// list while the test says so (as the cache's full disk refuses it).
class FullCacheSink : public CapturingSink {
 public:
  std::atomic<bool> full{true};
  std::atomic<int> refused{0};
  void OnCountriesPart(const Ctx& c, const tavdata::CCountryStruct* r) override {
    if (full && c.partNumber == 2) {
      ++refused;
      throw ReceivedMailHeld{true, std::string("нет места на диске кэша частей доставленных сообщений"_cp)};
    }
    CapturingSink::OnCountriesPart(c, r);
  }
};

class NetFullCacheDbTest : public NetModuleDbTest {
 protected:
  FullCacheSink full_;
};

// A handbook of more parts than the bound of owed mails (the countries)
// whose part 2 finds the cache full: it waits, four parts wait behind it and the later ones stay at the
// service, so the offer of an agreement posted after the whole list is
// delivered meanwhile and the bound of owed mails is never reached. Once
// there is room, part 2 goes, the module asks the service again for what
// it left there, and every part is delivered once, in order.
TEST_F(NetFullCacheDbTest, AListThatMeetsAFullCacheWaitsWhileTheOtherMailsFlow) {
  const int kParts = kOwedBound + 40;
  {
    tav::Velmixer centre;
    ASSERT_EQ(centre.Init(centre_), 0);
    for (int n = 1; n <= kParts; ++n) {
      char ref[17];
      std::snprintf(ref, sizeof ref, "2021030511%06d", n);
      const std::vector<char> part = Edited("mt598_630_4.mt", {{":20:2021030509080002", std::string(":20:") + ref},
                                                               {"|MSGNUM|2", "|MSGNUM|" + std::to_string(n)},
                                                               {"|MTOTAL|2", "|MTOTAL|" + std::to_string(kParts)}});
      // Signed by the centre, its sender.
      ASSERT_NO_FATAL_FAILURE(PostWithoutSignature(centre, part, "part"));
    }
  }
  ASSERT_FALSE(PostFromCentre(SellersOffer("GDS2021000121", "2021030509070421"), {seller_, centre_}).empty());
  XTAVNet* net = XTAVNet::Instance();
  ASSERT_EQ(net->Init(main_db_, log_.logger(), &full_, config_), S_OK);
  net->SetReceivedLimit(kOwedBound);
  ASSERT_EQ(net->Start(0), S_OK);
  net->StartThreads();
  ConfirmingApplication answerer(full_, net);
  const Clock::time_point start = Clock::now();
  ASSERT_TRUE(WaitUntil([&] { return DeliveredCounts(full_).count("OnNetOffer GDS2021000121") == 1; }))
      << LogText().substr(0, 20000);
  std::printf("the offer after %d parts delivered %.1f s after the start\n", kParts,
              std::chrono::duration<double>(Clock::now() - start).count());
  auto parts = [&] {
    std::vector<uint32_t> out;
    for (const CapturingSink::Delivery& d : full_.Deliveries())
      if (d.what == "OnCountriesPart") out.push_back(d.ctx.partNumber);
    return out;
  };
  EXPECT_EQ(parts(), std::vector<uint32_t>{1});
  EXPECT_EQ(CountLines(std::string("Почтовой службе не дан ответ на"_cp)), 0);
  EXPECT_GE(full_.refused.load(), 1);

  full_.full = false;
  ASSERT_TRUE(WaitUntil([&] { return parts().size() >= static_cast<size_t>(kParts); })) << parts().size();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  std::vector<uint32_t> expected(kParts);
  for (int n = 0; n < kParts; ++n) expected[n] = static_cast<uint32_t>(n + 1);
  EXPECT_EQ(parts(), expected);
  EXPECT_EQ(DeliveredCounts(full_).count("OnNetOffer GDS2021000121"), 1u);
  EXPECT_EQ(CountLines("net: the mails left at the service are asked for again"), 1);
  EXPECT_EQ(net->GetState(), eNSStarted);
}

}  // namespace
