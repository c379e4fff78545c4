// The success reply on the real server: the revision entry of the
// request's code is recorded before the reply goes out, and only for a
// request that has a sink.
#include <gtest/gtest.h>

#include "common/text/cp1251.h"
#include "objects/base/object_test_support.h"
#include "objects/revision/revision.h"
#include "requests/frame/replies.h"
#include "requests/frame/signal.h"
#include "transport/testing/sink_test_support.h"

using namespace tav::literals;

namespace {

// Answers success with CUpdateReply, which has no payload, and failure with a text reply under the
// same request cookie.
class CProbeUpdateQuery : public CConnSignal {
 public:
  using CConnSignal::CConnSignal;
  uint32_t GetCode() const override { return 0x01010007u; }
  CReplySignal* MakeReply() override { return new CUpdateReply(GetCookie()); }
  CReplySignal* MakeErrorReply(const std::string& text) override {
    return new CStrReplyT<trs::eUpdateReply>(GetCookie(), text);
  }
};

class FrameDbTest : public tav::test::ObjectDbTest {
 protected:
  // 16842759 is 0x01010007 in decimal, the value GetCode returns above, so the count covers the
  // probe's signal alone.
  std::string NotifyRows() { return Sql("SELECT count(*) FROM notify WHERE signal = 16842759;"); }
  tav::test::InstanceLogCapture instance_log_;
};

TEST_F(FrameDbTest, ASuccessReplyRecordsTheRevisionOfTheRequestsCode) {
  // Built without a source, so it has no sink: ReplyOk still logs the outcome but must leave the
  // table as it was.
  CProbeUpdateQuery system;
  system.ReplyOk();
  EXPECT_EQ(NotifyRows(), "0") << "a request without sink records no revision";

  tav::test::CCapturingSink sink;
  CSignalSource source;
  source.sink = &sink;
  CProbeUpdateQuery query(&source, 77);
  query.ReplyOk();
  EXPECT_EQ(NotifyRows(), "1");
  ASSERT_EQ(sink.sent.size(), 1u);
  EXPECT_EQ(sink.sent[0].header.cookie, 77u);
  EXPECT_EQ(sink.sent[0].header.type, 0x06000006u);
  EXPECT_EQ(sink.sent[0].header.rc, S_OK);
  EXPECT_TRUE(sink.sent[0].bytes.empty());

  // The same query fails after it has succeeded. This count has no filter, so a row under some
  // other signal would show up too.
  query.ReplyError(E_LOCK, "locked");
  EXPECT_EQ(Sql("SELECT count(*) FROM notify;"), "1") << "a failure records no revision";
  const std::string satisfied(std::string("Запрос class CProbeUpdateQuery удовлетворён."_cp));
  int count = 0;
  // Both ReplyOk calls log this line, the one without a sink included, hence 2; the ReplyError
  // outcome has a different text.
  for (const std::string& text : instance_log_.Texts()) count += text == satisfied;
  EXPECT_EQ(count, 2);
}

}  // namespace
