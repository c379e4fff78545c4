// The request and reply frame without a database: the origin checks of
// net signals, the sink a connection request needs, the outcome lines, the
// error replies with the request's cookie, the reply payloads, the checked
// payloads of the centre's cancellations, and the outbox.
#include "requests/frame/signal.h"

#include <Poco/JSON/Object.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "common/text/cp1251.h"
#include "common/text/log_text.h"
#include "net/testing/recording_net.h"
#include "requests/frame/net_queries.h"
#include "requests/frame/outbox.h"
#include "requests/frame/replies.h"
#include "transport/testing/sink_test_support.h"

using namespace tav::literals;

namespace {

using tav::test::CCapturingSink;

// A request family as the operator queries build them: receipt, rights
// through the sink, the work, one reply; a thrown failure is answered.
class CProbeQuery : public CConnSignal {
 public:
  using CConnSignal::CConnSignal;
  uint32_t GetCode() const override { return 0x01010007u; }
  CReplySignal* MakeReply() override { return new CUpdateReply(GetCookie()); }
  CReplySignal* MakeErrorReply(const std::string& text) override {
    return new CStrReplyT<trs::eUpdateReply>(GetCookie(), text);
  }
  // Asks the sink, so it needs a request that has one; the refusal travels as an exception and
  // Execute turns it into the reply.
  void CheckRights() override {
    if (!GetSink()->CheckEditRight())
      throw CTavException(E_ACCESSDENIED, std::string("Не достаточно прав для редактирования договоров."_cp));
  }
  // The rights check sits inside the try, so a refusal is answered in the same way as a failure of
  // the work. A thrown CTavException skips ReplyOk, which leaves one reply for each run; other
  // exception types are not caught here.
  void Execute() override {
    LogReceived();
    try {
      CheckRights();
      if (work) work();
      ReplyOk();
    } catch (const CTavException& e) {
      ReplyException(e);
    }
  }
  // May stay empty: Execute then goes straight from the rights check to the success reply.
  std::function<void()> work;
};

class FrameTest : public ::testing::Test {
 protected:
  // The directory is set through a static call and points at a member of this fixture. TearDown
  // has to take it back before the fixture goes, or a later test would reach a destroyed object.
  void SetUp() override {
    TAVConnectionSink::SetUserDirectory(&users_);
    source_.sink = &sink_;
  }
  void TearDown() override { TAVConnectionSink::SetUserDirectory(nullptr); }

  tav::test::InstanceLogCapture log_;
  tav::test::CFakeUserDirectory users_;
  CCapturingSink sink_;
  CSignalSource source_;
};

TEST_F(FrameTest, NetSignalsComeOnlyFromTheNetworkModule) {
  // The source is judged in the constructor, so a query from the operator or the server never
  // comes into being.
  for (const int32_t id : {kSourceOperator, kSourceServer}) {
    CSignalSource source;
    source.dwSource = id;
    EXPECT_THROW(CNetFreedocCancelConfQuery(&source, nullptr), eutil::CArgumentException) << id;
  }
  // A missing source is refused with the same exception type as a wrong one.
  EXPECT_THROW(CNetFreedocCancelConfQuery(nullptr, nullptr), eutil::CArgumentException);
  try {
    CSignalSource source;
    CNetFreedocCancelConfQuery query(&source, nullptr);
  } catch (const eutil::CArgumentException& e) {
    EXPECT_EQ(e.what(), std::string("Недопустимое значение параметра. [src]"_cp));
  }
  CSignalSource net;
  net.dwSource = kSourceNet;
  // From the network module a null payload is accepted by this request and reads as empty text.
  CNetFreedocCancelConfQuery empty(&net, nullptr);
  EXPECT_EQ(empty.GetText(), "");
  EXPECT_EQ(empty.GetKind(), kNetSignalKind);
  auto context = std::make_unique<SInMsg>();
  std::strcpy(context->msgId, "M1");
  // A minimal delivery that inherits the constructors of CNetSignal, enough to hand over a context
  // and read it back.
  struct CProbeDelivery : CNetSignal {
    using CNetSignal::CNetSignal;
    uint32_t GetCode() const override { return 0x04010009u; }
  } delivery(&net, std::move(context));
  ASSERT_NE(delivery.GetContext(), nullptr) << "the delivery owns the context from now on";
  EXPECT_STREQ(delivery.GetContext()->msgId, "M1");
}

TEST_F(FrameTest, ConnectionRequestsNeedTheSinkOfAnOperatorSession) {
  // The sink is checked by its dynamic type: having none and having one of the base type both end
  // in std::bad_cast.
  CSignalSource none;
  EXPECT_THROW(CProbeQuery(&none, 1), std::bad_cast);
  trs::ConnectionSink foreign;
  CSignalSource other;
  other.sink = &foreign;
  EXPECT_THROW(CProbeQuery(&other, 1), std::bad_cast);
  // Without any source the request counts as the system's own and is allowed to exist without a
  // sink.
  CProbeQuery system;
  EXPECT_EQ(system.GetUserName(), "[system]");
  EXPECT_EQ(system.GetKind(), kConnSignalKind);
  // The name is set before the query is built, and the query reports the sink's user instead of
  // "[system]".
  sink_.SetUserName("op1");
  EXPECT_EQ(CProbeQuery(&source_, 1).GetUserName(), "op1");
}

TEST_F(FrameTest, ARequestWithoutSinkRepliesNothingButLogsItsOutcome) {
  CProbeQuery query;
  query.LogReceived();
  query.ReplyOk();
  // An empty text gives the short outcome line, with neither a code nor an error part.
  query.ReplyFailed("");
  EXPECT_TRUE(sink_.sent.empty());
  const std::vector<std::string> expected = {std::string("Получен запрос class CProbeQuery."_cp),
                                             std::string("Запрос class CProbeQuery удовлетворён."_cp),
                                             std::string("Запрос class CProbeQuery не удовлетворён."_cp)};
  EXPECT_EQ(log_.Texts(), expected);
}

// Each case runs one failing piece of work through Execute and compares the reply, the last log
// line and the code the query keeps.
TEST_F(FrameTest, FailuresAreAnsweredWithTheCookieAndLoggedAsData) {
  struct Case {
    std::function<void()> work;
    ResultCode code;
    std::string text;  // the reply's text
    std::string line;  // the outcome line
  };
  // The code is printed as an unsigned decimal. With an empty error text this line still ends in
  // the label and a space, unlike the E_FAIL case below, which gets the short line.
  const std::string absent_line = std::string("Запрос class CProbeQuery не удовлетворён. RC: 2147549188, Ошибка: "_cp);
  // The third case shows the two treatments of one text: the reply carries CR, LF and 0x01
  // unchanged, while the log shows them as \x0D, \x0A and \x01. The %1 inside the text must stay
  // as it is and not be taken for a placeholder.
  const Case cases[] = {
      {[] { ThrowResult(E_ABSENT); }, E_ABSENT, "", absent_line},
      {[] { throw CTavException(E_FAIL, std::string()); }, E_FAIL, "",
       std::string("Запрос class CProbeQuery не удовлетворён."_cp)},
      {[] { throw CTavException(E_INVALIDARG, "bad\r\nline\x01 %1"); }, E_INVALIDARG, "bad\r\nline\x01 %1",
       std::string("Запрос class CProbeQuery не удовлетворён. RC: 2147942487, Ошибка: bad\\x0D\\x0Aline\\x01 %1"_cp)},
  };
  // The edit right lets CheckRights pass, so the failure seen is the one thrown by the work.
  users_.Add("op", TAVConnectionSink::kEditRight);
  sink_.SetUserName("op");
  // Incremented before each query, so the three cases run with cookies 41, 42 and 43 and a reply
  // with a stale cookie would be noticed.
  uint32_t cookie = 40;
  for (const Case& c : cases) {
    CProbeQuery query(&source_, ++cookie);
    query.work = c.work;
    query.Execute();
    ASSERT_FALSE(sink_.sent.empty());
    const tav::test::CapturedPackage& reply = sink_.sent.back();
    EXPECT_EQ(reply.header.cookie, cookie);
    EXPECT_EQ(reply.header.type, trs::eUpdateReply);
    EXPECT_EQ(reply.header.subtype, 0);
    EXPECT_EQ(reply.header.rc, c.code);
    // The terminator is part of the payload: an empty text is sent as one zero byte, not as
    // nothing.
    EXPECT_EQ(reply.bytes, c.text + '\0');
    EXPECT_EQ(log_.Texts().back(), c.line);
    EXPECT_EQ(query.GetResultCode(), c.code);
  }
}

TEST_F(FrameTest, RightsAreCheckedThroughTheSink) {
  // The user exists in the directory but may only view, so the edit check is what refuses.
  users_.Add("viewer", TAVConnectionSink::kViewRight);
  sink_.SetUserName("viewer");
  CProbeQuery query(&source_, 7);
  bool worked = false;
  query.work = [&] { worked = true; };
  query.Execute();
  EXPECT_FALSE(worked);
  ASSERT_EQ(sink_.sent.size(), 1u);
  EXPECT_EQ(sink_.sent[0].header.rc, E_ACCESSDENIED);
  EXPECT_EQ(sink_.sent[0].header.cookie, 7u);
  EXPECT_EQ(sink_.sent[0].bytes, std::string("Не достаточно прав для редактирования договоров."_cp) + '\0');
  // The middle line comes from the sink's right check and names the user; the request's own
  // outcome line follows it. 2147942405 is E_ACCESSDENIED, 0x80070005, as an unsigned decimal.
  const std::vector<std::string> expected = {
      std::string("Получен запрос class CProbeQuery."_cp),
      std::string("Пользователь viewer не имеет права на редактирование"_cp),
      std::string(
          "Запрос class CProbeQuery не удовлетворён. RC: 2147942405, Ошибка: Не достаточно прав для редактирования договоров."_cp)};
  EXPECT_EQ(log_.Texts(), expected);
}

TEST_F(FrameTest, RepliesCarryTheirPayloads) {
  CStrReplyT<trs::eUpdateReply> empty(1, "");
  // Even an empty text has size 1, because the terminator is counted.
  EXPECT_EQ(empty.GetSize(), 1u);
  EXPECT_EQ(static_cast<const char*>(empty.GetData())[0], '\0');
  CUpdateReply plain(2);
  EXPECT_EQ(plain.GetSize(), 0u);
  EXPECT_TRUE(plain.ToJson().isEmpty());
  EXPECT_EQ(plain.GetKind(), kReplySignalKind);
  // The count stays at 1 through AddRef and Release, so code that holds the reply as IData cannot
  // end its life.
  EXPECT_EQ(plain.AddRef(), 1);
  EXPECT_EQ(plain.Release(), 1) << "a signal is never freed through IData";

  CStrReplyT<trs::eUpdateReply> text(3, std::string("Ошибка"_cp));
  Poco::JSON::Object::Ptr json = text.ToJson().extract<Poco::JSON::Object::Ptr>();
  // The reply holds the text in cp1251, and JSON gives it back as UTF-8: the expected literal here
  // has no _cp suffix.
  EXPECT_EQ(json->getValue<std::string>("m_str"), "Ошибка");

  // The record is sent as its raw bytes, so the reply must match the struct in size and content.
  tavdata::CLoginReplyStruct record;
  std::strcpy(record.m_user.name, "op");
  sink_.ReplyOk(new CLoginReply(4, record));
  sink_.ReplyError(new CStrReplyT<kGenericErrorReply>(5, "x"), E_FAIL);
  ASSERT_EQ(sink_.sent.size(), 2u);
  EXPECT_EQ(sink_.sent[0].header.type, trs::eLoginReply);
  EXPECT_EQ(sink_.sent[0].header.rc, S_OK);
  ASSERT_EQ(sink_.sent[0].bytes.size(), sizeof(tavdata::CLoginReplyStruct));
  EXPECT_EQ(std::memcmp(sink_.sent[0].bytes.data(), &record, sizeof(record)), 0);
  EXPECT_EQ(sink_.sent[1].header.type, 0x0600FFFFu);
  EXPECT_EQ(sink_.sent[1].header.rc, E_FAIL);

  // A CReply can also be sent without a signal object: type and cookie come from Init, the code
  // from SendError, and no bytes follow.
  CReply direct;
  direct.Init(&sink_, trs::eLockReply, 9);
  direct.SendError(E_LOCK);
  ASSERT_EQ(sink_.sent.size(), 3u);
  EXPECT_EQ(sink_.sent[2].header.cookie, 9u);
  EXPECT_EQ(sink_.sent[2].header.rc, E_LOCK);
  EXPECT_TRUE(sink_.sent[2].bytes.empty());
}

TEST_F(FrameTest, CentreCancellationsAreCheckedBeforeAnythingRuns) {
  CSignalSource net;
  net.dwSource = kSourceNet;
  // One byte less and one byte more than the full record are both refused. For the entry 0 a
  // single byte is allocated, so the sizes tried are 291, 293 and 1.
  for (const uint32_t size : {291u, 293u, 0u}) {
    CData<tavdata::CCancelStruct> payload;
    ASSERT_EQ(payload.Allocate(size == 0 ? 1 : size), S_OK);
    EXPECT_THROW(CNetFreedocCancelQuery(&net, &payload), eutil::CArgumentException) << size;
  }
  // A null payload raises the null-argument exception, distinct from the one for a wrong size.
  EXPECT_THROW(CNetFreedocCancelQuery(&net, nullptr), eutil::CArgumentNullException);
  try {
    CNetFreedocCancelQuery query(&net, nullptr);
  } catch (const eutil::CArgumentNullException& e) {
    EXPECT_EQ(e.what(), std::string("Значение NULL передано в качестве параметра. [Not initialized IData]"_cp));
  }
  CData<tavdata::CCancelStruct> payload;
  // A record of the full size passes the constructor, whatever its fields contain.
  ASSERT_EQ(payload.Allocate(kDefaultRecordSize), S_OK);
  char* bytes = static_cast<char*>(payload.GetData());
  std::memset(bytes, 'A', payload.GetSize());  // no terminators anywhere
  CNetFreedocCancelQuery cancel(&net, &payload);
  // With 'A' in every byte nothing ends the strings, so the getters have to stop at the field
  // limits: 17 characters for the number and 255 for the description.
  EXPECT_EQ(cancel.GetAgrNum(), std::string(17, 'A')) << "read no further than the field";
  EXPECT_EQ(cancel.GetDescr(), std::string(255, 'A'));
  EXPECT_EQ(cancel.GetCode(), 0x041E0004u);
  cancel.Execute();
  EXPECT_TRUE(log_.Texts().empty()) << "changes nothing and logs nothing";

  CData<tavdata::CObjnumStruct> number;
  // Here the length of the text follows the payload: five bytes without a terminator read as
  // "12345".
  ASSERT_EQ(number.Allocate(5), S_OK);
  std::memcpy(number.GetData(), "12345", 5);  // no terminator
  CNetFreedocCancelConfQuery conf(&net, &number);
  EXPECT_EQ(conf.GetText(), "12345");
  EXPECT_EQ(conf.GetCode(), 0x041E0005u);
}

TEST(LogSafeText, ControlCharactersBecomeEscapes) {
  // The second input needs its explicit length 3, since a plain literal would end at the zero
  // byte. The last one shows that Cyrillic letters in cp1251 are not taken for control characters.
  const std::pair<std::string, std::string> cases[] = {
      {"plain %1 text", "plain %1 text"},
      {std::string("a\0b", 3), "a\\x00b"},
      {"\r\n\t\x1B\x7F", "\\x0D\\x0A\\x09\\x1B\\x7F"},
      {std::string("Текст"_cp), std::string("Текст"_cp)},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(LogSafeText(in), out);
}

TEST(Outbox, MessagesLeaveOnlyAfterTheCommit) {
  tav::test::CRecordingNet net;
  // Builds a message that the recording module reports by its number, so the order of posting can
  // be compared.
  auto message = [](const char* number) {
    auto m = std::make_shared<CComposeResult>();
    std::strcpy(m->objNum, number);
    m->saved = 1;
    return m;
  };
  COutbox rolled_back;
  rolled_back.Add(message("A1"));
  // After Discard there is nothing left to post, and posting nothing counts as success.
  rolled_back.Discard();
  EXPECT_EQ(rolled_back.PostAll(&net), S_OK);
  EXPECT_TRUE(net.calls.empty()) << "a rolled-back transaction sends nothing";

  COutbox committed;
  committed.Add(message("A2"));
  committed.Add(message("A3"));
  EXPECT_EQ(committed.PostAll(&net), S_OK);
  // Messages go out in the order they were added, and the outbox is empty afterwards.
  EXPECT_EQ(net.calls, (std::vector<std::string>{"PostCommand A2", "PostCommand A3"}));
  EXPECT_TRUE(committed.Empty());

  COutbox switched_off;
  switched_off.Add(message("A4"));
  EXPECT_EQ(switched_off.PostAll(nullptr), E_NET_ERROR) << "no module is a failure, not a success";
  // Drops the calls recorded for A2 and A3, so that the emptiness check below speaks of the
  // switched-off module alone.
  net.calls.clear();
  net.state = 7;  // switched off by the configuration
  switched_off.Add(message("A6"));
  EXPECT_EQ(switched_off.PostAll(&net), E_NET_ERROR);
  EXPECT_TRUE(net.calls.empty()) << "a switched-off module is handed nothing";
  // Now the module takes messages but its post fails, and PostAll has to pass that failure on.
  net.state = 3;
  net.post_result = E_NET_ERROR;
  switched_off.Add(message("A5"));
  EXPECT_EQ(switched_off.PostAll(&net), E_NET_ERROR);
}

}  // namespace
