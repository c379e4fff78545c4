// Tests only: the read, list and delete requests on the real server. On
// top of the operator sessions of OperatorDbTest: the requesting operator
// "oper" with rights of the test's choosing, the JSON mapping installed,
// the user cache dropped after each test, and the writers of documents and
// events the requests start from.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "json/record_mapping.h"
#include "objects/documents/agreement.h"
#include "objects/documents/amendment.h"
#include "objects/documents/freedoc.h"
#include "objects/journal/event.h"
#include "objects/users/profile.h"
#include "requests/testing/operator_fixture.h"
#include "tests/support/valid_agreement.h"

namespace tav::test {

// Stores a valid agreement of AB1 and CD2 with that number and status.
inline void StoreAgreement(const char* number, int32_t status, bool archive = false) {
  CAgreement a;
  if (archive) a.UseArchiveDb();
  tavdata::CAgreementStruct* r = a.GetRecord();
  Put(r->agrnum, number);
  tav::test::FillValidAgreement(*r, status);
  a.StampTimes();
  a.Insert();
}

// Stores a freedoc of AB1 to CD2 with that number, status and type.
inline void StoreFreedoc(const char* number, int32_t status, int32_t type = 0, bool archive = false) {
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

class DocumentRequestDbTest : public OperatorDbTest {
 protected:
  static constexpr uint32_t kAll = 0xFFFFFFFFu;

  void SetUp() override {
    OperatorDbTest::SetUp();
    json::InstallRecordJson();
    sink_.SetUserName("oper");
    users_.Add("other", kAll);
  }
  void TearDown() override {
    Profile::Destroy();
    OperatorDbTest::TearDown();
  }

  // The requesting operator's rights.
  void Rights(uint32_t perms) { users_.Add("oper", perms); }

  // Runs a request built from the source; the one reply it sent (notices
  // to the requester aside).
  template <class Query, class... Args>
  CapturedPackage Ask(Args&&... args) {
    const size_t before = sink_.sent.size();
    Query query(&source_, 77, std::forward<Args>(args)...);
    query.Execute();
    std::vector<CapturedPackage> replies;
    for (size_t i = before; i < sink_.sent.size(); ++i)
      if ((sink_.sent[i].header.type >> 24) == 6) replies.push_back(sink_.sent[i]);
    EXPECT_EQ(replies.size(), 1u) << "one reply";
    return replies.empty() ? CapturedPackage{} : replies.front();
  }
  template <class Query>
  CapturedPackage AskText(const std::string& text) {
    Payload<tavdata::CObjnumStruct> payload = Payload<tavdata::CObjnumStruct>::Text(text);
    return Ask<Query>(payload.get());
  }
  template <class Query>
  CapturedPackage AskId(int32_t id) {
    Payload<tavdata::CLongStruct> payload(sizeof id);
    std::memcpy(payload.get()->GetData(), &id, sizeof id);
    return Ask<Query>(payload.get());
  }

  bool LogHas(std::string_view text) {
    for (const std::string& t : log_capture_.Texts())
      if (t == text) return true;
    return false;
  }

  // Documents.
  void StoreAgreement(const char* number, int32_t status, bool archive = false) {
    test::StoreAgreement(number, status, archive);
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
    test::StoreFreedoc(number, status, type, archive);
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
    return ev.GetRecord()->id;
  }
};

}  // namespace tav::test
