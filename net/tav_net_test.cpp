// The module's records as a new object holds them, and the recording
// stand-in of the module that the application's tests use.
#include "net/tav_net.h"

#include <gtest/gtest.h>

#include "net/testing/recording_net.h"

namespace {

// Checks the values that fresh module records start with, that a copied context is independent of
// its source, and how the recording module logs, fills and refuses messages. The tests share no
// state; each builds its own objects.
TEST(NetRecords, FreshRecordsHoldTheModuleDefaults) {
  const CNetConfig config;
  EXPECT_EQ(config.skipCount, 0);
  EXPECT_EQ(config.sendAttempts, 3);
  EXPECT_EQ(config.sendInterval, 5);
  EXPECT_EQ(config.netOff, 0);
  EXPECT_EQ(config.pollPeriod, 10);
  EXPECT_EQ(config.recvAttempts, 8) << "the module's own default differs from the settings' 3";
  EXPECT_EQ(config.recvInterval, 5);

  const CComposeResult result;
  EXPECT_EQ(result.isSigned, 1);
  EXPECT_EQ(result.format, 0u);
  EXPECT_EQ(result.saved, 0);
  EXPECT_EQ(result.objNum[0], '\0');

  // The source is changed after the copy, in a vector and in a map nested within one, so shared
  // storage at either level would show.
  SInMsg context;
  context.body = {'a', 'b'};
  context.signatures.push_back({{"serial", "01"}});
  SInMsg copy = context;
  context.body.clear();
  context.signatures[0]["serial"] = "02";
  EXPECT_EQ(copy.body.size(), 2u) << "a copy owns its body";
  EXPECT_EQ(copy.signatures[0]["serial"], "01");
}

TEST(RecordingNet, RecordsCallsAndFillsTheResult) {
  tav::test::CRecordingNet net;
  ComposeResultPtr result;
  tavdata::CAgreementStruct agreement;
  std::memset(agreement.agrnum, 'A', sizeof(agreement.agrnum));  // no terminator: read with a bound
  EXPECT_EQ(net.SendOffer(agreement, result), S_OK);
  ASSERT_TRUE(result);
  // All 17 characters fit the 21-byte objNum, whose remaining zeros end the string.
  EXPECT_EQ(std::string(result->objNum), std::string(17, 'A'));
  EXPECT_EQ(net.PostCommand(result), S_OK);
  // Only the answer changes: the refused call is still logged, hence two PostCommand lines but one
  // posted message.
  net.post_result = E_NET_ERROR;
  EXPECT_EQ(net.PostCommand(result), E_NET_ERROR);
  EXPECT_EQ(net.calls, (std::vector<std::string>{"SendOffer", "PostCommand " + std::string(17, 'A'),
                                                 "PostCommand " + std::string(17, 'A')}));
  EXPECT_EQ(net.posted.size(), 1u) << "a refused post is not kept";
}

}  // namespace
