// Tests only: an operator request on the real server. The database of
// ObjectDbTest, a requesting operator and a second one on capturing
// sinks in the connection pool, users with rights of the test's choosing,
// the process log captured, the JSON mapping installed, and the small
// writers of documents and handbook rows the request tests start from.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "common/sync/lock_manager.h"
#include "common/text/cp1251.h"
#include "json/record_mapping.h"
#include "objects/base/object_test_support.h"
#include "objects/documents/agreement.h"
#include "objects/documents/amendment.h"
#include "objects/documents/freedoc.h"
#include "objects/journal/event.h"
#include "objects/users/profile.h"
#include "requests/frame/signal.h"
#include "transport/connection_pool.h"
#include "transport/testing/sink_test_support.h"

namespace tav::test {

// Runs one request at a time for a requesting operator and hands back the reply it caused, taken
// from a sink that records what is sent to it. SetUp registers two such sinks and a user directory
// with process-wide objects, a test grants rights and stores rows, and Run executes the request
// and picks out its reply. The pool and the directory are given pointers to the fixture's own
// members, so TearDown has to withdraw them before the fixture is destroyed.
template <size_t N>
void Put(char (&field)[N], const char* text) {
  // Clearing first leaves the last byte zero, as strncpy writes at most N - 1 characters. Longer
  // text is cut silently: "ABCDE" in a field of 4 becomes "ABC" and a zero.
  std::memset(field, 0, N);
  std::strncpy(field, text, N - 1);
}

// A payload holding text and its terminating zero.
class CTextPayload : public CData<tavdata::CObjnumStruct> {
 public:
  // "AB1" makes a payload of 4 bytes, the terminating zero included.
  explicit CTextPayload(const std::string& text) {
    EXPECT_EQ(Allocate(static_cast<uint32_t>(text.size() + 1)), S_OK);
    std::memcpy(GetData(), text.c_str(), text.size() + 1);
  }
};

// A payload of one 32-bit integer.
class CIdPayload : public CData<tavdata::CLongStruct> {
 public:
  explicit CIdPayload(int32_t id) {
    EXPECT_EQ(Allocate(sizeof(int32_t)), S_OK);
    std::memcpy(GetData(), &id, sizeof id);
  }
};

// The second operator has all rights from the start, while "oper" is entered in the directory only
// when a test calls Rights.
class OperatorDbTest : public ObjectDbTest {
 protected:
  static constexpr uint32_t kAll = 0xFFFFFFFFu;

  void SetUp() override {
    // Goes first, because the statements below need the base fixture's database.
    ObjectDbTest::SetUp();
    json::InstallRecordJson();
    Sql("UPDATE system SET value = 'AB1' WHERE name = 'zul_id';");
    TAVConnectionSink::SetUserDirectory(&users_);
    sink_.SetUserName("oper");
    other_.SetUserName("other");
    users_.Add("other", kAll);
    CConnectionPool::Instance()->AddSink(&sink_);
    CConnectionPool::Instance()->AddSink(&other_);
    source_.sink = &sink_;
  }
  void TearDown() override {
    if (HasFailure()) {
      const auto lines = log_.Lines();
      // Prints at most the last 12 lines: of 30 it starts at index 18. With 12 or fewer it starts
      // at 0, as the unsigned subtraction would otherwise wrap round.
      for (size_t i = lines.size() > 12 ? lines.size() - 12 : 0; i < lines.size(); ++i)
        std::cerr << text::Cp1251ToUtf8(lines[i]) << "\n";
    }
    CConnectionPool::Instance()->RemoveSink(&sink_);
    CConnectionPool::Instance()->RemoveSink(&other_);
    // The lock manager is shared by the whole process, so a lock left by one test would meet the
    // next.
    CLockManager::Instance().Clear();
    TAVConnectionSink::SetUserDirectory(nullptr);
    Profile::Destroy();
    ObjectDbTest::TearDown();
  }

  // The requesting operator's rights.
  void Rights(uint32_t perms) { users_.Add("oper", perms); }

  // Runs a request built from the source; the one reply it sent (notices
  // to the requester aside).
  template <class Query, class... Args>
  CapturedPackage Run(Args&&... args) {
    // Remembers where this request's packages begin, so replies to earlier requests are not
    // counted.
    const size_t before = sink_.sent.size();
    Query query(&source_, 77, std::forward<Args>(args)...);
    query.Execute();
    std::vector<CapturedPackage> replies;
    // Only types whose top byte is 6 count as replies: 0x06000012 shifted right by 24 gives 6 and
    // is kept, 0x07000012 gives 7 and is passed over.
    for (size_t i = before; i < sink_.sent.size(); ++i)
      if ((sink_.sent[i].header.type >> 24) == 6) replies.push_back(sink_.sent[i]);
    EXPECT_EQ(replies.size(), 1u) << "one reply";
    // Without a reply the test has already failed; the empty package avoids calling front on an
    // empty vector.
    return replies.empty() ? CapturedPackage{} : replies.front();
  }
  template <class Query>
  CapturedPackage RunText(const std::string& text) {
    CTextPayload payload(text);
    return Run<Query>(&payload);
  }
  template <class Query>
  CapturedPackage RunId(int32_t id) {
    CIdPayload payload(id);
    return Run<Query>(&payload);
  }

  bool LogHas(std::string_view text) {
    // The whole text must be equal; a part of it does not match.
    for (const std::string& t : instance_log_.Texts())
      if (t == text) return true;
    return false;
  }
  static std::string Text(std::string_view cp1251) { return std::string(cp1251) + '\0'; }

  // Documents.
  void StoreAgreement(const char* number, int32_t status, bool archive = false) {
    CAgreement a;
    if (archive) a.UseArchiveDb();
    tavdata::CAgreementStruct* r = a.GetRecord();
    Put(r->agrnum, number);
    r->agrtype = 1;
    r->status = status;
    Put(r->issuec, "GAZP");
    r->unitsn = 10;
    r->unitpr = 5;
    // Agrees with the lines above: 10 units at 5 each.
    r->dealpr = 50;
    Put(r->trdcur, "RUB");
    Put(r->paycur, "RUB");
    Put(r->bzulcd, "AB1");
    Put(r->szulcd, "CD2");
    // SYSTEMTIME puts the day of the week before the day, so this is Thursday, 17 December 2026.
    r->paydat_d = SYSTEMTIME{2026, 12, 4, 17, 0, 0, 0, 0};
    r->deldat_t = 30;
    r->delfro = 'A';
    a.StampTimes();
    a.Insert();
  }
  void StoreAmendment(const char* agrnum, const char* number, int32_t status, bool archive = false) {
    CAmendment m;
    if (archive) m.UseArchiveDb();
    Put(m.GetRecord()->agrnum, agrnum);
    m.SetAmdNum(number);
    m.GetRecord()->initiator = 'c';
    m.SetStatus(status);
    m.StampModifyTime();
    m.Insert();
  }
  void StoreFreedoc(const char* number, int32_t status, int32_t type = 0, bool archive = false) {
    CFreedoc f;
    if (archive) f.UseArchiveDb();
    f.SetDocNum(number);
    f.SetStatus(status);
    Put(f.GetRecord()->partinit, "AB1");
    Put(f.GetRecord()->partconf, "CD2");
    f.GetRecord()->type = type;
    f.StampModifyTime();
    f.Insert();
  }
  // An event of the document; its id.
  int32_t Journal(int32_t kind, const std::string& number, int32_t code, const std::string& text,
                  bool archive = false) {
    CTavEvent ev;
    if (archive) ev.UseArchiveDb();
    ev.Create(kind, text);
    ev.SetAgrNum(number);
    ev.SetEvent(static_cast<uint32_t>(code));
    ev.SetUser("operator");
    ev.Insert();
    // Read after the insert, since nothing here sets the id beforehand.
    return ev.GetRecord()->id;
  }

  InstanceLogCapture instance_log_;
  CFakeUserDirectory users_;
  CCapturingSink sink_;
  CCapturingSink other_;
  CSignalSource source_;
};

}  // namespace tav::test
