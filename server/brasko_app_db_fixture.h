// The fixture of the application's tests on the real server: the main
// and the archive database with the system parameters, a recording network
// module, three users (admin, viewer and what a test adds), one capturing
// operator sink in the connection pool, and the instance log captured.
// Owned by each test; the main thread only.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "net/testing/recording_net.h"
#include "objects/base/object_test_support.h"
#include "objects/system/param.h"
#include "requests/frame/net_module.h"
#include "server/brasko_app.h"
#include "transport/connection_pool.h"
#include "transport/message_type_dictionary.h"
#include "transport/testing/sink_test_support.h"

namespace tav::test {

class AppDbTest : public tav::test::ObjectDbTest {
 protected:
  void SetUp() override {
    tav::test::ObjectDbTest::SetUp();
    trs::BuildMessageTypeDictionary();
    tav::InstallParamSource();
    saved_code_ = CSettings::Instance()->CompanyCode;
    CSettings::Instance()->CompanyCode.clear();
    SetRequestNet(&net_);
    users_.Add("admin", TAVConnectionSink::kAdminRight);
    users_.Add("viewer", 0x1);
    TAVConnectionSink::SetUserDirectory(&users_);
    source_.sink = &sink_;
    CConnectionPool::Instance()->AddSink(&sink_);
  }
  void TearDown() override {
    CConnectionPool::Instance()->RemoveSink(&sink_);
    TAVConnectionSink::SetUserDirectory(nullptr);
    SetRequestNet(nullptr);
    CSettings::Instance()->CompanyCode = saved_code_;
    CMainQueue::Instance().Clear();
    tav::test::ObjectDbTest::TearDown();
  }
  bool LogHas(const std::string& text) const {
    for (const std::string& t : log_capture_.Texts())
      if (t == text) return true;
    return false;
  }
  std::string Param(const std::string& name) { return Sql("SELECT value FROM system WHERE name = '" + name + "';"); }

  tav::test::InstanceLogCapture log_capture_;
  tav::test::CRecordingNet net_;
  tav::test::CFakeUserDirectory users_;
  CCapturingSink sink_{nullptr};
  CSignalSource source_;
  std::string saved_code_;
};

}  // namespace tav::test
