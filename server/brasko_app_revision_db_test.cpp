// The revision log seen from another process on the same database: this
// test program run again as an observer that only checks the log, told of
// every change across the wrap of the revision sequence.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <set>
#include <sstream>

#include "common/errors/exceptions.h"
#include "common/sync/lock_manager.h"
#include "common/text/cp1251.h"
#include "net/compose/message_composer.h"
#include "net/message_context.h"
#include "net/testing/recording_net.h"
#include "objects/base/object_test_support.h"
#include "objects/documents/agreement.h"
#include "objects/documents/freedoc.h"
#include "objects/journal/event.h"
#include "objects/messages/tav_message.h"
#include "objects/messages/trash.h"
#include "objects/revision/revision.h"
#include "objects/revision/revision_state.h"
#include "objects/system/param.h"
#include "platform/clock.h"
#include "requests/frame/net_module.h"
#include "requests/frame/replies.h"
#include "server/brasko_app.h"
#include "server/brasko_app_db_fixture.h"
#include "transport/connection_pool.h"
#include "transport/message_type_dictionary.h"
#include "transport/message_types.h"
#include "transport/testing/sink_test_support.h"

using tav::test::AppDbTest;
using tav::test::CCapturingSink;

namespace {

// Another process on the same database: this test program run again as the
// observer below, a server that only checks the revision log. It answers
// each line "check" on its input with the notices its check sent, one line
// "OBS <values> end", and ends on "quit".
class CObserverProcess {
 public:
  explicit CObserverProcess(const std::string& database) {
    int in[2];
    int out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) return;
    ::setenv("TAV_REVISION_OBSERVER_DB", database.c_str(), 1);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::close(in[1]);
      ::close(out[0]);
      const char* argv[] = {"/proc/self/exe", "--gtest_filter=AppRevisionObserver.DISABLED_ChecksTheRevisionLog",
                            "--gtest_also_run_disabled_tests", nullptr};
      ::execv(argv[0], const_cast<char* const*>(argv));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  ~CObserverProcess() {
    if (to_ >= 0) ::close(to_);
    if (from_ >= 0) ::close(from_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  // The observer's next answer (its "OBS" line), waiting at most a minute.
  std::string Next() {
    for (;;) {
      const size_t end = buffer_.find('\n');
      if (end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        if (line.rfind("OBS ", 0) == 0) return line.substr(4);
        continue;
      }
      pollfd p{from_, POLLIN, 0};
      if (::poll(&p, 1, 60000) <= 0) return "(no answer)";
      char chunk[512];
      const ssize_t n = ::read(from_, chunk, sizeof chunk);
      if (n <= 0) return "(ended)";
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }
  void Send(const std::string& line) { (void)!::write(to_, (line + "\n").data(), line.size() + 1); }
  // The observer's exit code.
  int Finish() {
    Send("quit");
    ::close(to_);
    to_ = -1;
    int status = 0;
    if (pid_ <= 0 || ::waitpid(pid_, &status, 0) != pid_) return -1;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  bool Started() const { return pid_ > 0 && from_ >= 0; }

 private:
  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  std::string buffer_;
};

std::string NoticeList(std::set<uint32_t> values) {
  std::ostringstream out;
  for (uint32_t v : values) out << std::hex << v << " ";
  out << "end";
  return out.str();
}

}  // namespace

// The observer side (run only as the process above).
TEST(AppRevisionObserver, DISABLED_ChecksTheRevisionLog) {
  const char* database = std::getenv("TAV_REVISION_OBSERVER_DB");
  ASSERT_NE(database, nullptr);
  tavtest::PrivateDb();
  tav::db::IDatabase* main_db = tav::test::OpenConnection(database, nullptr);
  tav::db::IDatabase* archive_db = tav::test::OpenConnection(database, nullptr);
  {
    tav::CTAVDb main(main_db);
    tav::CTAVDb archive(archive_db);
    tav::CDbObject::SetDatabases(&main, &archive);
    CCapturingSink sink(nullptr);
    CConnectionPool::Instance()->AddSink(&sink);
    {
      CBraskoApp app;
      app.InitRevision();
      CSignalSource server;
      server.dwSource = kSourceServer;
      std::cout << "OBS ready" << std::endl;
      std::string line;
      while (std::getline(std::cin, line) && line == "check") {
        sink.sent.clear();
        EXPECT_EQ(app.Dispatch(trs::eSysRevisionCheck, &server, 0, nullptr), 0u);
        std::set<uint32_t> values;
        for (const auto& p : sink.sent) {
          uint32_t value = 0;
          if (p.header.type != trs::eSysRevisionCheck || p.bytes.size() != 4) continue;
          std::memcpy(&value, p.bytes.data(), 4);
          values.insert(value);
        }
        std::cout << "OBS " << NoticeList(values) << std::endl;
      }
    }
    CConnectionPool::Instance()->RemoveSink(&sink);
    tav::CDbObject::SetDatabases(nullptr, nullptr);
  }
  archive_db->Release();
  main_db->Release();
}

// Registrations alone carry the revision sequence past its maximum: the
// wrap starts one new life, and a server that only checks the log, in a
// process of its own, is told of every change, the last ones of the old
// life and the first ones of the new.
TEST_F(AppDbTest, AnotherProcessSeesEveryChangeAcrossTheRevisionSequencesWrap) {
  Sql("SELECT setval('revisionsequence', 2147483647 - 3);");
  const std::string old_life = Sql("SELECT lifenum FROM currentrevision;");
  CObserverProcess observer(name_);
  ASSERT_TRUE(observer.Started());
  ASSERT_EQ(observer.Next(), "ready");

  CBraskoApp app;
  app.InitRevision();
  // Six changes: three before the maximum, three after it.
  const std::pair<uint32_t, uint32_t> first[] = {
      {trs::eUpdateBankQuery, trs::eUpdateBankNotify},         {trs::eUpdateDepoQuery, trs::eUpdateDepoNotify},
      {trs::eUpdateClientQuery, trs::eUpdateClientNotify},     {trs::eUpdateSchemaQuery, trs::eUpdateSchemaNotify},
      {trs::eUpdateCurrencyQuery, trs::eUpdateCurrencyNotify}, {trs::eUpdatePartQuery, trs::eUpdatePartNotify},
  };
  std::set<uint32_t> told;
  for (const auto& [signal, notice] : first) {
    tav::CRevision().Register(static_cast<int32_t>(signal));
    told.insert(notice);
  }
  EXPECT_EQ(Sql("SELECT count(*) FROM notify WHERE revision > 2147483647 - 3;"), "3");
  EXPECT_EQ(Sql("SELECT count(DISTINCT lifenum) || ':' || max(lifenum) - " + old_life + " FROM notify;"), "2:1")
      << "one new life";
  observer.Send("check");
  EXPECT_EQ(observer.Next(), NoticeList(told));

  // The new life goes on: a changed row and a new one.
  tav::CRevision().Register(static_cast<int32_t>(trs::eUpdateBankQuery));
  tav::CRevision().Register(static_cast<int32_t>(trs::eUpdateIssueQuery));
  observer.Send("check");
  EXPECT_EQ(observer.Next(), NoticeList({trs::eUpdateBankNotify, trs::eUpdateIssueNotify}));
  observer.Send("check");
  EXPECT_EQ(observer.Next(), NoticeList({}));
  EXPECT_EQ(observer.Finish(), 0);
}
