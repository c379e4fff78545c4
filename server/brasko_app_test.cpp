// The application object without a database: the dispatch table as a
// table (every code once, its form, its size rule refusing a payload one
// byte short with the generic error reply, reads bounded by the payload),
// the default handler, the dispatcher catching what handlers throw, the
// shutdown request by its source, and the daily tasks across midnight on
// an injected clock.
#include "server/brasko_app.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <vector>

#include "common/payload/data.h"
#include "common/text/cp1251.h"
#include "net/message_context.h"
#include "platform/clock.h"
#include "requests/archive/archive_move.h"
#include "requests/delete/delete_query.h"
#include "requests/deliveries/net_edit_query.h"
#include "requests/deliveries/net_handbook_query.h"
#include "requests/frame/replies.h"
#include "requests/insert/insert_query.h"
#include "requests/lists/list_query.h"
#include "requests/locks/lock_query.h"
#include "requests/reads/read_query.h"
#include "requests/update/document_update.h"
#include "requests/update/handbook_update.h"
#include "requests/update/user_update.h"
#include "server/command_line.h"
#include "transport/connection_pool.h"
#include "transport/message_type_dictionary.h"
#include "transport/message_types.h"
#include "transport/testing/sink_test_support.h"
#include "tests/support/scratch_dir.h"

using namespace tav::literals;

namespace {

using tav::test::CCapturingSink;

// A payload of exactly n bytes on the heap, so ASan sees any read past it.
class CExactData : public IData {
 public:
  // A size of zero leaves the pointer null instead of making an empty array, so GetData() returns
  // null together with GetSize() 0. Any other size is filled with zeros by the trailing (), so a
  // record read from a fresh payload has known content.
  explicit CExactData(uint32_t n) : bytes_(n ? new uint8_t[n]() : nullptr), size_(n) {}
  ~CExactData() { delete[] bytes_; }
  uint32_t GetSize() const override { return size_; }
  void* GetData() const override { return bytes_; }
  // The count is kept but frees nothing: Release() at zero leaves the object alone. The tests
  // create payloads as locals, so their lifetime is the enclosing scope and the bytes go in the
  // destructor.
  int32_t AddRef() override { return ++refs_; }
  int32_t Release() override { return --refs_; }
  // The payload is fixed at construction. The calls that would grow or rewrite it fail, WriteAt()
  // drops its data, and Free() reports success while leaving the bytes in place, so the destructor
  // remains the one spot that deletes them.
  ResultCode Allocate(uint32_t) override { return E_FAIL; }
  ResultCode Resize(uint32_t) override { return E_FAIL; }
  ResultCode Free() override { return S_OK; }
  void WriteAt(uint32_t, const void*, uint32_t) override {}
  ResultCode Write(const void*, uint32_t) override { return E_FAIL; }
  ResultCode WriteAll(const void*) override { return E_FAIL; }

 private:
  uint8_t* bytes_;
  uint32_t size_;
  int32_t refs_ = 1;
};

// Base of the tests that need a session but no database. A request sent with source_ comes from an
// operator whose replies collect in sink_.sent, while log_ collects the log lines; most tests
// judge a dispatch by its return code, those replies and those lines.
class AppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The names of the codes come from this dictionary. The tests use them in traces and also
    // search the log for them, as in "processing signal eLoginQuery [", so it has to be filled
    // before the first dispatch.
    trs::BuildMessageTypeDictionary();
    source_.sink = &sink_;
    source_.dwSource = kSourceOperator;
  }
  // The main queue is one object for the whole process, so entries a test leaves waiting would
  // reach the next test. The shutdown priority test, for one, posts twenty entries and runs a
  // single turn.
  void TearDown() override { CMainQueue::Instance().Clear(); }
  // Compares whole lines, not parts of them: an expected text must include its final full stop and
  // every bracket. Tests that know just a piece of a line search log_.Texts() themselves.
  bool LogHas(const std::string& text) const {
    for (const std::string& t : log_.Texts())
      if (t == text) return true;
    return false;
  }

  tav::test::InstanceLogCapture log_;
  CCapturingSink sink_{nullptr};
  CSignalSource source_;
};

TEST_F(AppTest, TableHoldsEveryCodeOnceAndTheMapIsTheTable) {
  CBraskoApp app;
  std::set<uint32_t> codes;
  for (const DispatchEntry& e : DispatchTable()) {
    // insert() reports false in second when the code is already in the set, which is how a
    // duplicate row shows up.
    EXPECT_TRUE(codes.insert(e.code).second) << std::hex << e.code;
    ASSERT_NE(e.handler, nullptr) << std::hex << e.code;
    // at() throws for a code the map lacks, so a row that did not reach the map fails the test
    // here instead of passing as a default entry.
    EXPECT_EQ(app.GetDispatchMap().at(e.code), e.handler);
    // Both directions are checked: a row without a size rule must carry size 0, and a row with a
    // rule must carry a real size, since a demand for zero bytes would refuse nothing.
    EXPECT_EQ(e.rule == SizeRule::kAny, e.size == 0) << std::hex << e.code;
    if (e.code != 0 && e.code != kNetIssuesUpdated) {
      EXPECT_FALSE(trs::GetMessageTypeName(e.code).empty()) << std::hex << e.code;
    }
  }
  // The loop has shown that the codes are distinct and that each is in the map. Equal counts then
  // leave no room for a map entry that has no row in the table.
  EXPECT_EQ(app.GetDispatchMap().size(), DispatchTable().size());
  EXPECT_EQ(app.GetDispatchMap().at(0), &CBraskoApp::OnUnknownRequest);
}

// Checks the handler pointer as well as the form, because several request classes share one form.
// The lock codes are easy to swap: eReleaseAgrQuery runs CUnlockAgrQuery, while eUnlockAgrQuery
// runs CSysUnlockAgrQuery, both kByNumber. A swap of the two would pass a test of forms alone.
TEST_F(AppTest, EveryCodeMapsToItsHandlerForm) {
  struct Case {
    uint32_t code;
    HandlerForm form;
    DispatchHandler handler;
  };
  const Case cases[] = {
      {0, HandlerForm::kOwn, &CBraskoApp::OnUnknownRequest},
      {trs::eLoginQuery, HandlerForm::kOwn, &CBraskoApp::OnLoginQuery},
      {trs::eLoginCertQuery, HandlerForm::kOwn, &CBraskoApp::OnLoginCertQuery},
      {trs::eLogoutQuery, HandlerForm::kOwn, &CBraskoApp::OnLogoutQuery},
      {trs::eSysShutdownQuery, HandlerForm::kOwn, &CBraskoApp::OnSysShutdownQuery},
      {trs::eSysDisconnectQuery, HandlerForm::kOwn, &CBraskoApp::OnSysDisconnectQuery},
      {trs::eRefreshRequestsQuery, HandlerForm::kNone, &CBraskoApp::OnNotImplemented},
      {trs::eInsertStationQuery, HandlerForm::kNone, &CBraskoApp::OnInsertStationQuery},
      {trs::eDeleteStationQuery, HandlerForm::kNone, &CBraskoApp::OnDeleteStationQuery},
      {trs::eTavTradesQuery, HandlerForm::kCentre, &CBraskoApp::OnTavTradesQuery},
      {trs::eInsertAgrQuery, HandlerForm::kRecordWrite, &CBraskoApp::OnRequest<CInsertAgrQuery>},
      {trs::eInsertClientAgrQuery, HandlerForm::kRecordWrite, &CBraskoApp::OnRequest<CInsertClientAgrQuery>},
      {trs::eReleaseAgrQuery, HandlerForm::kByNumber, &CBraskoApp::OnRequest<CUnlockAgrQuery>},
      {trs::eUnlockAgrQuery, HandlerForm::kByNumber, &CBraskoApp::OnRequest<CSysUnlockAgrQuery>},
      {trs::eReleaseFreedocQuery, HandlerForm::kByNumber, &CBraskoApp::OnRequest<CUnlockFreedocQuery>},
      {trs::eUnlockFreedocQuery, HandlerForm::kByNumber, &CBraskoApp::OnRequest<CSysUnlockFreedocQuery>},
      {trs::eLockUsersQuery, HandlerForm::kHandbookLock, &CBraskoApp::OnRequest<CLockUsersQuery>},
      {trs::eArchiveAgrPutQuery, HandlerForm::kByNumber, &CBraskoApp::OnRequest<CPutAgreementToArchiveQuery>},
      {trs::eArchiveAgrDeleteQuery, HandlerForm::kByRequest, &CBraskoApp::OnRequest<CArchiveDeleteQuery>},
      {trs::eArchiveFreedocDeleteQuery, HandlerForm::kByRequest, &CBraskoApp::OnRequest<CArchiveFreedocDeleteQuery>},
      {trs::eReadOriginAgrQuery, HandlerForm::kByRequest, &CBraskoApp::OnRequest<CReadOriginAgrQuery>},
      {trs::eDeleteAmdQuery, HandlerForm::kByNumber, &CBraskoApp::OnRequest<CDeleteAmdQuery>},
      {trs::eDeleteBankQuery, HandlerForm::kById, &CBraskoApp::OnRequest<CDeleteBankQuery>},
      {trs::eArchiveEventQuery, HandlerForm::kById, &CBraskoApp::OnRequest<CArchiveEventQuery>},
      {trs::eArchiveAgrsQuery, HandlerForm::kList, &CBraskoApp::OnRequest<CArchiveAgrsQuery>},
      {trs::eUsersQuery, HandlerForm::kList, &CBraskoApp::OnRequest<CUsersQuery>},
      {trs::eLockedAgrsQuery, HandlerForm::kLockedList, &CBraskoApp::OnPlainRequest<CLockedAgrsQuery>},
      {trs::eLockedFreedocsQuery, HandlerForm::kLockedList, &CBraskoApp::OnPlainRequest<CLockedFreedocsQuery>},
      {trs::eDeleteUserQuery, HandlerForm::kOwn, &CBraskoApp::OnRequest<CDeleteUserQuery>},
      {trs::eUpdateAgrQuery, HandlerForm::kRecordWrite, &CBraskoApp::OnRequest<CUpdateAgrQuery>},
      {trs::eUpdateStationQuery, HandlerForm::kRecordWrite, &CBraskoApp::OnRequest<CUpdateStationQuery>},
      {trs::eChangeAgrStatusQuery, HandlerForm::kStatusChange, &CBraskoApp::OnRequest<CChangeAgrStatusQuery>},
      {trs::eChangeAmdStatusQuery, HandlerForm::kByRequest, &CBraskoApp::OnRequest<CChangeAmdStatusQuery>},
      {trs::eUpdateAmdQuery, HandlerForm::kByRequest, &CBraskoApp::OnRequest<CUpdateAmdQuery>},
      {trs::eUpdateUserQuery, HandlerForm::kOwn, &CBraskoApp::OnRequest<CUpdateUserQuery>},
      {trs::eDeleteTradesQuery, HandlerForm::kOwn, &CBraskoApp::OnRequest<CDeleteTradesQuery>},
      {trs::eNetAgreementQuery, HandlerForm::kDelivery, &CBraskoApp::OnNetAgreementQuery},
      {trs::eNetNotifyQuery, HandlerForm::kDelivery, &CBraskoApp::OnNetNotifyQuery},
      {trs::eNetAmdOfferQuery, HandlerForm::kDelivery,
       &CBraskoApp::OnDelivery<CNetAmdOfferQuery, trs::eNetAmdOfferQuery>},
      {trs::eNetBanksQuery, HandlerForm::kDelivery, &CBraskoApp::OnDelivery<CNetBanksQuery, trs::eNetBanksQuery>},
      {trs::eNetFreedocQuery, HandlerForm::kDelivery, &CBraskoApp::OnNetFreedocQuery},
      {trs::eNetFreedocCancelQuery, HandlerForm::kDelivery, &CBraskoApp::OnNetFreedocCancelQuery},
      {trs::eNetFreedocCancelConfQuery, HandlerForm::kDelivery, &CBraskoApp::OnNetFreedocCancelConfQuery},
  };
  for (const Case& c : cases) {
    // Without this flag a code absent from the table would match no row, run no comparison and
    // pass silently.
    bool found = false;
    for (const DispatchEntry& e : DispatchTable()) {
      if (e.code != c.code) continue;
      found = true;
      EXPECT_EQ(e.form, c.form) << std::hex << c.code;
      EXPECT_EQ(e.handler, c.handler) << std::hex << c.code;
    }
    EXPECT_TRUE(found) << std::hex << c.code;
  }
  // Every form of the table's own rows: the archive moves address a
  // document by number, the handbook requests go to the centre.
  for (const DispatchEntry& e : DispatchTable()) {
    // The top byte of a code is its class and the next byte the object type. For example
    // 0x04170002 >> 24 gives class 0x04, and (0x04170002 >> 16) & 0xFF gives type 0x17. The rules
    // below hold for whole classes, so a row added later to class 0x02 or 0x04 is checked without
    // being listed.
    const uint32_t cls = e.code >> 24;
    if (e.code == trs::eArchiveAgrPutQuery || e.code == trs::eArchiveFreedocGetQuery) {
      EXPECT_EQ(e.form, HandlerForm::kByNumber);
    }
    if (cls == 0x02) {
      EXPECT_EQ(e.form, HandlerForm::kCentre) << std::hex << e.code;
    }
    // The centre's documents are deliveries; the module's own events (object
    // type 0, and the trash) are handled by the application itself.
    if (cls == 0x04 && ((e.code >> 16) & 0xFF) != 0 && e.code != trs::eNetTrashQuery) {
      EXPECT_EQ(e.form, HandlerForm::kDelivery) << std::hex << e.code;
    }
  }
}

// The whole table: the 183 codes the server serves, each with the form of
// its handler, and no other.
TEST_F(AppTest, EveryCodeOfTheProtocolHasItsForm) {
  using F = HandlerForm;
  // Shortens the rows below, which list code and form and leave the handler to the previous test.
  // Adding a code to the dispatch table means adding its row here and raising the expected count
  // at the end.
  struct Row {
    uint32_t code;
    HandlerForm form;
  };
  const Row rows[] = {
      {0u, F::kOwn},
      {trs::eLoginQuery, F::kOwn},
      {trs::eLogoutQuery, F::kOwn},
      {trs::eGetParamQuery, F::kOwn},
      {trs::eSetParamQuery, F::kOwn},
      {trs::eParamStringQuery, F::kOwn},
      {trs::eLoginCertQuery, F::kOwn},
      {trs::eGetSignatureAttributesQuery, F::kByRequest},
      {trs::eGetArchSignatureAttributesQuery, F::kByRequest},
      {trs::eSysShutdownQuery, F::kOwn},
      {trs::eMbConnectQuery, F::kOwn},
      {trs::eLockedHandbooksQuery, F::kOwn},
      {trs::eUnlockHandbookQuery, F::kOwn},
      {trs::eRefreshRequestsQuery, F::kNone},
      {trs::eNetStateChange, F::kOwn},
      {trs::eNetConnectChange, F::kOwn},
      {trs::eNetFatalError, F::kOwn},
      {trs::eNetNotifyQuery, F::kDelivery},
      {trs::eNetCCNotifyQuery, F::kOwn},
      {trs::eNetArbitraryQuery, F::kOwn},
      {kNetIssuesUpdated, F::kOwn},
      {trs::eNetSaveSentSignAttrs, F::kOwn},
      {trs::eNetAddSentSignAttrs, F::kOwn},
      {trs::eSysDisconnectQuery, F::kOwn},
      {trs::eSysLoadedCertsQuery, F::kOwn},
      {trs::eSysRevisionCheck, F::kOwn},
      {trs::eAgrsQuery, F::kOwn},
      {trs::eReadAgrQuery, F::kByRequest},
      {trs::eChangeAgrStatusQuery, F::kStatusChange},
      {trs::eLockAgrQuery, F::kByNumber},
      {trs::eReleaseAgrQuery, F::kByNumber},
      {trs::eInsertAgrQuery, F::kRecordWrite},
      {trs::eUpdateAgrQuery, F::kRecordWrite},
      {trs::eDeleteAgrQuery, F::kByRequest},
      {trs::eAgrHistoryQuery, F::kByRequest},
      {trs::eArchiveAgrPutQuery, F::kByNumber},
      {trs::eArchiveAgrGetQuery, F::kByNumber},
      {trs::eArchiveAgrDeleteQuery, F::kByRequest},
      {trs::eArchiveAgrsQuery, F::kList},
      {trs::eArchiveReadAgrQuery, F::kByRequest},
      {trs::eArchiveAgrHistoryQuery, F::kByRequest},
      {trs::eChangeAgrExecQuery, F::kOwn},
      {trs::eReadOriginAgrQuery, F::kByRequest},
      {trs::eArchiveReadOriginAgrQuery, F::kByRequest},
      {trs::eTavAgreementQuery, F::kCentre},
      {trs::eLockedAgrsQuery, F::kLockedList},
      {trs::eUnlockAgrQuery, F::kByNumber},
      {trs::eNetConfQuery, F::kDelivery},
      {trs::eNetOfferQuery, F::kDelivery},
      {trs::eNetAcceptQuery, F::kDelivery},
      {trs::eNetCancelQuery, F::kDelivery},
      {trs::eNetUniCancelQuery, F::kDelivery},
      {trs::eNetOldCancelQuery, F::kDelivery},
      {trs::eNetCancelConfQuery, F::kDelivery},
      {trs::eNetChangeAgrExecQuery, F::kDelivery},
      {trs::eNetAgreementQuery, F::kDelivery},
      {trs::eTradesQuery, F::kList},
      {trs::eDeleteTradesQuery, F::kOwn},
      {trs::eTavTradesQuery, F::kCentre},
      {trs::eNetTradeListQuery, F::kDelivery},
      {trs::eLockPartsQuery, F::kHandbookLock},
      {trs::eUnlockPartsQuery, F::kHandbookLock},
      {trs::eReadPartsQuery, F::kList},
      {trs::eUpdatePartQuery, F::kRecordWrite},
      {trs::eTavParticipantsQuery, F::kCentre},
      {trs::eNetParticipantsQuery, F::kDelivery},
      {trs::eLockIssuesQuery, F::kHandbookLock},
      {trs::eUnlockIssuesQuery, F::kHandbookLock},
      {trs::eReadIssuesQuery, F::kList},
      {trs::eUpdateIssueQuery, F::kRecordWrite},
      {trs::eTavIssuesQuery, F::kCentre},
      {trs::eNetIssuesQuery, F::kDelivery},
      {trs::eLockCountriesQuery, F::kHandbookLock},
      {trs::eUnlockCountriesQuery, F::kHandbookLock},
      {trs::eReadCountriesQuery, F::kList},
      {trs::eUpdateCountryQuery, F::kRecordWrite},
      {trs::eTavCountriesQuery, F::kCentre},
      {trs::eNetCountriesQuery, F::kDelivery},
      {trs::eLockCurrenciesQuery, F::kHandbookLock},
      {trs::eUnlockCurrenciesQuery, F::kHandbookLock},
      {trs::eReadCurrenciesQuery, F::kList},
      {trs::eUpdateCurrencyQuery, F::kRecordWrite},
      {trs::eTavCurrenciesQuery, F::kCentre},
      {trs::eNetCurrenciesQuery, F::kDelivery},
      {trs::eLockBanksQuery, F::kHandbookLock},
      {trs::eUnlockBanksQuery, F::kHandbookLock},
      {trs::eReadBanksQuery, F::kList},
      {trs::eInsertBankQuery, F::kRecordWrite},
      {trs::eUpdateBankQuery, F::kRecordWrite},
      {trs::eDeleteBankQuery, F::kById},
      {trs::eTavBanksQuery, F::kCentre},
      {trs::eNetBanksQuery, F::kDelivery},
      {trs::eLockDeposQuery, F::kHandbookLock},
      {trs::eUnlockDeposQuery, F::kHandbookLock},
      {trs::eReadDeposQuery, F::kList},
      {trs::eInsertDepoQuery, F::kRecordWrite},
      {trs::eUpdateDepoQuery, F::kRecordWrite},
      {trs::eDeleteDepoQuery, F::kById},
      {trs::eTavDeposQuery, F::kCentre},
      {trs::eNetDeposQuery, F::kDelivery},
      {trs::eLockClientsQuery, F::kHandbookLock},
      {trs::eUnlockClientsQuery, F::kHandbookLock},
      {trs::eReadClientsQuery, F::kList},
      {trs::eInsertClientQuery, F::kRecordWrite},
      {trs::eUpdateClientQuery, F::kRecordWrite},
      {trs::eDeleteClientQuery, F::kById},
      {trs::eReadClientAgrQuery, F::kList},
      {trs::eInsertClientAgrQuery, F::kRecordWrite},
      {trs::eUpdateClientAgrQuery, F::kRecordWrite},
      {trs::eDeleteClientAgrQuery, F::kById},
      {trs::eReadBankAccQuery, F::kList},
      {trs::eInsertBankAccQuery, F::kRecordWrite},
      {trs::eUpdateBankAccQuery, F::kRecordWrite},
      {trs::eDeleteBankAccQuery, F::kById},
      {trs::eReadDepoAccQuery, F::kList},
      {trs::eInsertDepoAccQuery, F::kRecordWrite},
      {trs::eUpdateDepoAccQuery, F::kRecordWrite},
      {trs::eDeleteDepoAccQuery, F::kById},
      {trs::eReadSchemaQuery, F::kList},
      {trs::eInsertSchemaQuery, F::kRecordWrite},
      {trs::eUpdateSchemaQuery, F::kRecordWrite},
      {trs::eDeleteSchemaQuery, F::kById},
      {trs::eMessagesQuery, F::kList},
      {trs::eMessageTxtQuery, F::kOwn},
      {trs::eMessageQuery, F::kById},
      {trs::eArchiveMessageTxtQuery, F::kOwn},
      {trs::eArchiveMessageQuery, F::kById},
      {trs::eTrashQuery, F::kOwn},
      {trs::eDeleteTrashQuery, F::kOwn},
      {trs::eTrashMessageQuery, F::kOwn},
      {trs::eNetTrashQuery, F::kOwn},
      {trs::eEventQuery, F::kById},
      {trs::eArchiveEventQuery, F::kById},
      {trs::eUsersQuery, F::kList},
      {trs::eLockUsersQuery, F::kHandbookLock},
      {trs::eUnlockUsersQuery, F::kHandbookLock},
      {trs::eInsertUserQuery, F::kOwn},
      {trs::eUpdateUserQuery, F::kOwn},
      {trs::eDeleteUserQuery, F::kOwn},
      {trs::eReadSecurityIssuesQuery, F::kList},
      {trs::eTavSecurityIssuesQuery, F::kCentre},
      {trs::eNetSecurityIssuesQuery, F::kDelivery},
      {trs::eLockStationsQuery, F::kHandbookLock},
      {trs::eUnlockStationsQuery, F::kHandbookLock},
      {trs::eReadStationsQuery, F::kList},
      {trs::eInsertStationQuery, F::kNone},
      {trs::eUpdateStationQuery, F::kRecordWrite},
      {trs::eDeleteStationQuery, F::kNone},
      {trs::eTavStationsQuery, F::kCentre},
      {trs::eAmendmentsQuery, F::kByRequest},
      {trs::eChangeAmdStatusQuery, F::kByRequest},
      {trs::eInsertAmdQuery, F::kRecordWrite},
      {trs::eUpdateAmdQuery, F::kByRequest},
      {trs::eDeleteAmdQuery, F::kByNumber},
      {trs::eReadAmdQuery, F::kByRequest},
      {trs::eArchiveAmendmentsQuery, F::kByRequest},
      {trs::eArchiveReadAmdQuery, F::kByRequest},
      {trs::eNetAmdOfferQuery, F::kDelivery},
      {trs::eNetAmdAcceptQuery, F::kDelivery},
      {trs::eFreedocsQuery, F::kList},
      {trs::eReadFreedocQuery, F::kByRequest},
      {trs::eChangeFreedocStatusQuery, F::kStatusChange},
      {trs::eLockFreedocQuery, F::kByNumber},
      {trs::eReleaseFreedocQuery, F::kByNumber},
      {trs::eInsertFreedocQuery, F::kRecordWrite},
      {trs::eUpdateFreedocQuery, F::kRecordWrite},
      {trs::eDeleteFreedocQuery, F::kByRequest},
      {trs::eFreedocHistoryQuery, F::kByRequest},
      {trs::eArchiveFreedocPutQuery, F::kByNumber},
      {trs::eArchiveFreedocGetQuery, F::kByNumber},
      {trs::eArchiveFreedocDeleteQuery, F::kByRequest},
      {trs::eArchiveFreedocsQuery, F::kList},
      {trs::eArchiveReadFreedocQuery, F::kByRequest},
      {trs::eArchiveFreedocHistoryQuery, F::kByRequest},
      {trs::eTavFreedocQuery, F::kCentre},
      {trs::eLockedFreedocsQuery, F::kLockedList},
      {trs::eUnlockFreedocQuery, F::kByNumber},
      {trs::eNetFreedocQuery, F::kDelivery},
      {trs::eNetFreedocOfferQuery, F::kDelivery},
      {trs::eNetFreedocAcceptQuery, F::kDelivery},
      {trs::eNetFreedocCancelQuery, F::kDelivery},
      {trs::eNetFreedocCancelConfQuery, F::kDelivery},
      {trs::eNetStationsQuery, F::kDelivery},
  };
  // Together three checks make the list and the table the same set: no code is listed twice, each
  // listed code has a table row, and the two sizes agree. A table row missing from the list shows
  // up in the last comparison, though without its code being named.
  std::set<uint32_t> all;
  for (const Row& r : rows) {
    EXPECT_TRUE(all.insert(r.code).second) << std::hex << r.code;
    const DispatchEntry* found = nullptr;
    for (const DispatchEntry& e : DispatchTable()) {
      if (e.code == r.code) found = &e;
    }
    // Must be an ASSERT, as the next line reads through the pointer. It ends the test at the first
    // missing code, so later rows go unchecked until that one is fixed.
    ASSERT_NE(found, nullptr) << std::hex << r.code;
    EXPECT_EQ(found->form, r.form) << std::hex << r.code;
  }
  EXPECT_EQ(all.size(), 183u);
  EXPECT_EQ(DispatchTable().size(), all.size());
}

// The payload size every sized code demands: exactly the record, or at
// least the fixed part that may be followed by more.
struct SizeRow {
  // One row of the expected sizes. The size is in bytes, and exact tells whether a longer payload
  // is refused too: a kExactly row of 4 takes 4 bytes and refuses 5, while a kAtLeast row of 108
  // takes both 108 and 109.
  uint32_t code;
  bool exact;
  uint32_t size;
};
// Names for the two values of SizeRow::exact, so that the rows read as words instead of true and
// false.
constexpr bool kExactly = true, kAtLeast = false;
// The numbers are written out apart from the dispatch table, so a change of a record's size there
// has to be repeated here. An insert and its update may differ in rule alone: eInsertAgrQuery
// takes exactly 13816 bytes, eUpdateAgrQuery 13816 or more.
const SizeRow kSizeRows[] = {
    {trs::eLoginQuery, kAtLeast, 108},           {trs::eLoginCertQuery, kAtLeast, 108},
    {trs::eSetParamQuery, kExactly, 337},        {trs::eInsertAgrQuery, kExactly, 13816},
    {trs::eUpdateAgrQuery, kAtLeast, 13816},     {trs::eInsertAmdQuery, kExactly, 11338},
    {trs::eUpdateAmdQuery, kAtLeast, 11338},     {trs::eInsertFreedocQuery, kAtLeast, 1185},
    {trs::eUpdateFreedocQuery, kAtLeast, 1185},  {trs::eInsertBankQuery, kExactly, 388},
    {trs::eUpdateBankQuery, kExactly, 388},      {trs::eInsertDepoQuery, kExactly, 300},
    {trs::eUpdateDepoQuery, kExactly, 300},      {trs::eInsertClientQuery, kExactly, 635},
    {trs::eUpdateClientQuery, kExactly, 635},    {trs::eInsertClientAgrQuery, kExactly, 267},
    {trs::eUpdateClientAgrQuery, kExactly, 267}, {trs::eInsertBankAccQuery, kExactly, 725},
    {trs::eUpdateBankAccQuery, kExactly, 725},   {trs::eInsertDepoAccQuery, kExactly, 994},
    {trs::eUpdateDepoAccQuery, kExactly, 994},   {trs::eInsertSchemaQuery, kExactly, 109},
    {trs::eUpdateSchemaQuery, kExactly, 109},    {trs::eUpdatePartQuery, kExactly, 1270},
    {trs::eUpdateIssueQuery, kExactly, 602},     {trs::eUpdateCountryQuery, kExactly, 90},
    {trs::eUpdateCurrencyQuery, kExactly, 159},  {trs::eUpdateStationQuery, kExactly, 267},
    {trs::eChangeAgrStatusQuery, kAtLeast, 280}, {trs::eChangeFreedocStatusQuery, kAtLeast, 280},
    {trs::eChangeAmdStatusQuery, kAtLeast, 280}, {trs::eInsertUserQuery, kExactly, 1115},
    {trs::eUpdateUserQuery, kExactly, 1115},     {trs::eDeleteUserQuery, kExactly, 4},
    {trs::eTavTradesQuery, kAtLeast, 32},        {trs::eNetAgreementQuery, kExactly, 13816},
    {trs::eNetConfQuery, kExactly, 13816},       {trs::eNetOfferQuery, kExactly, 13816},
    {trs::eNetAmdOfferQuery, kExactly, 11338},   {trs::eNetAmdAcceptQuery, kExactly, 11338},
    {trs::eNetFreedocQuery, kAtLeast, 1185},     {trs::eNetFreedocOfferQuery, kAtLeast, 1185},
    {trs::eNetNotifyQuery, kExactly, 333},       {trs::eNetFreedocCancelQuery, kExactly, 292},
};

// Each sized code refuses a payload one byte short (and one byte long when
// the size is exact) or none at all with the generic error reply, and takes
// one of exactly its size; the table sizes no other code.
TEST_F(AppTest, SizedCodesTakeTheirSizeAndRefuseOneByteLessOrMore) {
  CBraskoApp app;
  // A session's refusals of one kind are logged once a minute (then counted).
  platform::ManualClock clock(SYSTEMTIME{2024, 5, 4, 23, 9, 5, 7, 0});
  platform::ScopedClock use(clock);
  // Collects the codes with a size rule from the table and compares them with the listed ones as
  // sets. A code that gains a rule without a row in kSizeRows fails, and so does a row whose code
  // has lost its rule.
  std::set<uint32_t> sized;
  for (const DispatchEntry& e : DispatchTable())
    if (e.rule != SizeRule::kAny) sized.insert(e.code);
  std::set<uint32_t> listed;
  for (const SizeRow& r : kSizeRows) listed.insert(r.code);
  EXPECT_EQ(sized, listed);
  for (const SizeRow& r : kSizeRows) {
    SCOPED_TRACE(trs::GetMessageTypeName(r.code));
    // A copy, so that the sink and the source kind set for this row do not carry over to the next
    // row or to the fixture's source_, which is used again after the loop.
    CSignalSource source = source_;
    // A session of its own for each code: a session keeps 16 texts of bad input apart.
    CCapturingSink row_sink{nullptr};
    source.sink = &row_sink;
    // Class 0x04 holds the codes that arrive from the net, so they are sent from that source; the
    // rest keep the operator's. The sink stays set in both cases, which lets one check of the
    // error reply serve all rows.
    if ((r.code >> 24) == 0x04) source.dwSource = kSourceNet;
    const std::string name = trs::GetMessageTypeName(r.code);
    // Whether the payload was refused before the request was built: the
    // dispatcher's line and the generic error reply.
    const auto refused = [&](uint32_t size, bool none) {
      // The payload is created even when none is set, but then null is passed in its place. That
      // keeps "no payload" apart from a payload object holding zero bytes.
      CExactData payload(size);
      // Moves a full minute on before each dispatch. The calls for one code share a session, so a
      // second refusal within the minute would be counted and not written, and the lambda would
      // take the missing line for an accepted payload.
      clock.Advance(60000);
      row_sink.sent.clear();
      // Remembers the length of the log so that the search below covers the lines of this dispatch
      // alone. An earlier refusal of the same code would otherwise match again.
      const size_t before = log_.Texts().size();
      const ResultCode rc = app.Dispatch(r.code, &source, 7, none ? nullptr : &payload);
      const std::vector<std::string> texts = log_.Texts();
      bool line = false;
      for (size_t i = before; i < texts.size(); ++i) {
        const std::string& t = texts[i];
        // A match at position 0 means the line starts with this text. The " [" after the name ends
        // it, so a code whose name merely begins with the same letters cannot match.
        line |= t.rfind("Uncaught exception while processing signal " + name + " [", 0) == 0;
      }
      // A refusal must also return E_FAIL and send exactly one generic error reply with the
      // caller's cookie, the 7 given to Dispatch(). For an accepted payload the return code is
      // left unchecked, because without a database the handler may still fail for reasons that
      // have nothing to do with size.
      if (line) {
        EXPECT_EQ(rc, E_FAIL);
        EXPECT_EQ(row_sink.sent.size(), 1u);
        if (!row_sink.sent.empty()) {
          EXPECT_EQ(row_sink.sent[0].header.type, kGenericErrorReply);
          EXPECT_EQ(row_sink.sent[0].header.rc, E_FAIL);
          EXPECT_EQ(row_sink.sent[0].header.cookie, 7u);
        }
      }
      return line;
    };
    EXPECT_TRUE(refused(0, true)) << "no payload";
    // For eDeleteUserQuery, with an exact size of 4, the calls send 3, 4 and 5 bytes and expect
    // refused, taken, refused. For eLoginQuery, with at least 108, they send 107, 108 and 109 and
    // expect refused, taken, taken.
    EXPECT_TRUE(refused(r.size - 1, false)) << r.size - 1;
    EXPECT_FALSE(refused(r.size, false)) << r.size;
    EXPECT_EQ(refused(r.size + 1, false), r.exact) << r.size + 1;
  }
  // One byte under the 108 that eLoginQuery demands. This goes through the fixture's own session,
  // which has had no refusal yet, so the line is written, and here it is compared in full,
  // including the inner text in brackets.
  CExactData shorter(107);
  EXPECT_EQ(app.Dispatch(trs::eLoginQuery, &source_, 1, &shorter), E_FAIL);
  EXPECT_TRUE(LogHas("Uncaught exception while processing signal eLoginQuery [" +
                     std::string("Значение NULL передано в качестве параметра."_cp) + " [Not initialized IData]]"));
}

// Follows the same 107-byte login as far as the client: the operator receives one generic error
// reply whose bytes carry a readable reason, and the log repeats that reason.
TEST_F(AppTest, LoginRefusesAShortPayloadBeforeAnyLookup) {
  CBraskoApp app;
  CExactData shorter(107);
  EXPECT_EQ(app.Dispatch(trs::eLoginQuery, &source_, 3, &shorter), E_FAIL);
  ASSERT_EQ(sink_.sent.size(), 1u);
  EXPECT_EQ(sink_.sent[0].header.type, kGenericErrorReply);
  const std::string text(
      "Неправильные данные в структуре CLoginStruct, вероятно, старая или неверная версия клиента"_cp);
  // Looks for the text anywhere in the reply, since its bytes may hold more than the message. The
  // log check below goes through c_str(), which cuts the reply at its first zero byte, and so it
  // also shows that the message stands at the start of the reply.
  EXPECT_NE(sink_.sent[0].bytes.find(text), std::string::npos);
  EXPECT_TRUE(LogHas(std::string("Ошибка при выполнении запроса, запрос не удовлетворён. Ошибка "_cp) +
                     sink_.sent[0].bytes.c_str() + "."));
}

// Whether the line names the number as a word of its own ("[]" for none).
bool NamesNumber(const std::string& line, const std::string& number) {
  // An empty number cannot be searched for as a word, because find("") matches at once in any
  // line. Such a request is recognised by its empty brackets instead.
  if (number.empty()) return line.find("[]") != std::string::npos;
  // The cast is required: isalnum() is undefined for negative values other than EOF, and the
  // cp1251 letters in the log lines are negative where char is signed.
  const auto word = [](char ch) { return std::isalnum(static_cast<unsigned char>(ch)) != 0; };
  // Tries each occurrence, moving on by one character so that overlapping ones are seen. In "AAAA
  // AAA" the number "AAA" is found at 0 and rejected for the letter after it, at 1 and rejected
  // for the letter before it, and at 5, where it stands alone.
  for (size_t at = line.find(number); at != std::string::npos; at = line.find(number, at + 1)) {
    const size_t end = at + number.size();
    if ((at == 0 || !word(line[at - 1])) && (end == line.size() || !word(line[end]))) return true;
  }
  return false;
}

// Codes that read a number or a text from any payload take a payload
// without a terminating zero as far as it goes and no further (ASan would
// stop the test): each runs (the not implemented one answers 120), an
// operator gets one reply, and the number read is the payload's bytes. The
// centre's records shorter than themselves are read within the payload
// too (a missing database makes each fail afterwards, as it may).
TEST_F(AppTest, LenientReadsStayInsideTinyPayloads) {
  CBraskoApp app;
  struct Case {
    uint32_t code;
    // Chooses the sender and the payload length: a net case sends three bytes from a source
    // without a sink, an operator case sends one byte through the fixture's session.
    bool net;
    const char* number;  // as it must appear in the request's line; null: none
  };
  const Case cases[] = {
      {trs::eArchiveAgrPutQuery, false, "A"},
      {trs::eArchiveFreedocGetQuery, false, "A"},
      {trs::eLogoutQuery, false, nullptr},
      {trs::eTavBanksQuery, false, nullptr},
      {trs::eRefreshRequestsQuery, false, nullptr},
      {trs::eLockAgrQuery, false, "A"},
      {trs::eReleaseFreedocQuery, false, "A"},
      {trs::eLockBanksQuery, false, nullptr},
      {trs::eGetParamQuery, false, "A"},
      {trs::eParamStringQuery, false, nullptr},
      {trs::eReadAgrQuery, false, "A"},
      {trs::eDeleteBankQuery, false, nullptr},
      {trs::eFreedocsQuery, false, nullptr},
      {trs::eMessageQuery, false, nullptr},
      {trs::eAgrHistoryQuery, false, "A"},
      {trs::eDeleteAgrQuery, false, "A"},
      {trs::eDeleteAmdQuery, false, "A"},
      {trs::eAgrsQuery, false, "A"},
      {trs::eChangeAgrExecQuery, false, "A"},
      {trs::eMessageTxtQuery, false, nullptr},
      {trs::eTrashQuery, false, nullptr},
      {trs::eDeleteTrashQuery, false, nullptr},
      {trs::eTrashMessageQuery, false, nullptr},
      {trs::eDeleteTradesQuery, false, nullptr},
      {trs::eNetFreedocCancelConfQuery, true, nullptr},
      {trs::eNetAcceptQuery, true, "AAA"},
      {trs::eNetCancelQuery, true, ""},  // the number starts past the payload
      {trs::eNetUniCancelQuery, true, ""},
      {trs::eNetCancelConfQuery, true, "AAA"},
      {trs::eNetChangeAgrExecQuery, true, "AAA"},
      {trs::eNetCCNotifyQuery, true, "AAA"},
      {trs::eNetSaveSentSignAttrs, true, nullptr},
  };
  CSignalSource net;
  net.dwSource = kSourceNet;
  for (const Case& c : cases) {
    SCOPED_TRACE(trs::GetMessageTypeName(c.code));
    // Every byte is 'A' with no zero after it, so a number read from the start must come out as
    // "A" or "AAA". A reader that looked for a terminator past the end would touch memory outside
    // the heap block.
    CExactData tiny(c.net ? 3 : 1);
    std::memset(tiny.GetData(), 'A', tiny.GetSize());
    sink_.sent.clear();
    const size_t before = log_.Texts().size();
    // The third argument is a cookie for an operator and a context number for a delivery, so the
    // net cases pass 0 to refer to no context. A handler that fails for want of a database still
    // returns 0; just the not implemented code returns 120.
    EXPECT_EQ(app.Dispatch(c.code, c.net ? &net : &source_, c.net ? 0 : 1, &tiny),
              c.code == trs::eRefreshRequestsQuery ? 120u : 0u);
    // The condition groups as (net or eRefreshRequestsQuery) ? 0 : 1. Net cases have no sink to
    // reply to, and the not implemented code sends nothing even to an operator.
    EXPECT_EQ(sink_.sent.size(), c.net || c.code == trs::eRefreshRequestsQuery ? 0u : 1u);
    const std::vector<std::string> texts = log_.Texts();
    bool named = false;
    for (size_t i = before; i < texts.size(); ++i) {
      // Stands before the skip below, so that a handler's exception is caught for the cases
      // without a number as well.
      EXPECT_EQ(texts[i].find("Uncaught exception"), std::string::npos) << texts[i];
      if (!c.number) continue;
      // One line naming the number is enough, as a request may write several. An empty expected
      // number is not the same as null: it demands "[]" in some line, while null asks for no check
      // at all.
      named |= NamesNumber(texts[i], c.number);
    }
    if (c.number) {
      EXPECT_TRUE(named) << "the number " << c.number;
    }
  }
}

// Covers the default handler: what it returns, its warning with the user's name, the limit on
// repeated warnings, and what becomes of an unhandled delivery. The steps depend on each other
// through the clock, since a warning within a minute of the last written one is counted and not
// written.
TEST_F(AppTest, UnknownCodesAndCodeZeroGoToTheDefaultHandler) {
  CBraskoApp app;
  const std::string line = std::string("Не удалось распознать запрос от пользователя %1"_cp);
  platform::ManualClock clock(SYSTEMTIME{2024, 5, 4, 23, 9, 5, 7, 0});
  platform::ScopedClock use(clock);
  for (uint32_t code : {0u, 0x01010009u, 0x04170002u}) {
    // Keeps the three warnings a minute apart so that each is written. The code 0x04170002 is of
    // the net's class but comes from an operator here, so it draws the same warning as the others.
    clock.Advance(60000);
    EXPECT_EQ(app.Dispatch(code, &source_, 1, nullptr), 0u);
  }
  EXPECT_TRUE(sink_.sent.empty());
  const auto warnings = [&] {
    // Counts lines equal to the plain warning. The summary line that begins with the repeat count
    // contains the same text but is longer, so it does not add to the number.
    int n = 0;
    for (const std::string& t : log_.Texts())
      if (t == std::string("Не удалось распознать запрос от пользователя <unknown user>"_cp)) ++n;
    return n;
  };
  EXPECT_EQ(warnings(), 3);
  // Within a minute of the last line the same session's next ones are
  // counted, and the count is written with the next line a minute later.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(app.Dispatch(0x01010009u, &source_, 1, nullptr), 0u);
  // The five calls above and the one after this step make the six repeats. One second is well
  // inside the minute, so the count of written warnings stays at 3.
  clock.Advance(1000);
  EXPECT_EQ(app.Dispatch(0x01010009u, &source_, 1, nullptr), 0u);
  EXPECT_EQ(warnings(), 3);
  // Now 61 seconds have passed since the last written warning. The next call writes a summary for
  // the six held back and then its own line, which makes 4 warnings.
  clock.Advance(60000);
  EXPECT_EQ(app.Dispatch(0x01010009u, &source_, 1, nullptr), 0u);
  EXPECT_EQ(warnings(), 4);
  EXPECT_TRUE(LogHas(std::string("Сообщение повторилось ещё 6 раз: Не удалось распознать запрос от пользователя "
                                 "<unknown user>"_cp)));
  // A delivery that nothing handles loses its context; with no database to
  // keep it in the trash it stays unconfirmed.
  CSignalSource net;
  net.dwSource = kSourceNet;
  // The registry takes ownership of the context and returns the number it is known by. That number
  // travels as the third argument of Dispatch(), and Peek() returning null afterwards shows that
  // the context has been removed.
  const uint32_t context = CNetContextRegistry::Add(std::make_unique<CNetMessageContext>());
  EXPECT_EQ(app.Dispatch(0x04170002u, &net, context, nullptr), 0u);
  EXPECT_EQ(CNetContextRegistry::Peek(context), nullptr);
  EXPECT_TRUE(app.IsLeftUnconfirmed());
  // The unconfirmed mark belongs to the latest dispatch: an ordinary operator request after the
  // delivery clears it. Whoever reads it must do so before dispatching anything else.
  EXPECT_EQ(app.Dispatch(0u, &source_, 1, nullptr), 0u);
  EXPECT_FALSE(app.IsLeftUnconfirmed());
  sink_.SetUserName("anna");
  // The session wrote its last warning at this same clock time, so without another minute the one
  // naming anna would be counted and not written.
  clock.Advance(60000);
  EXPECT_EQ(app.Dispatch(0x7F7F7F7Fu, &source_, 1, nullptr), 0u);
  EXPECT_TRUE(LogHas(std::string("Не удалось распознать запрос от пользователя anna"_cp)));
  (void)line;
}

// Both kinds return 120, but they differ towards the operator: the refresh request gets no reply,
// whereas the station changes get one under their own code and cookie with E_NOTIMPL, not the
// generic error reply.
TEST_F(AppTest, NotImplementedCodesAnswer120AndStationChangesAreRefusedToTheOperator) {
  CBraskoApp app;
  EXPECT_EQ(app.Dispatch(trs::eRefreshRequestsQuery, &source_, 1, nullptr), 120u);
  EXPECT_TRUE(sink_.sent.empty());
  for (uint32_t code : {trs::eInsertStationQuery, trs::eDeleteStationQuery}) {
    sink_.sent.clear();
    EXPECT_EQ(app.Dispatch(code, &source_, 7, nullptr), 120u);
    ASSERT_EQ(sink_.sent.size(), 1u);
    EXPECT_EQ(sink_.sent[0].header.type, code);
    EXPECT_EQ(sink_.sent[0].header.cookie, 7u);
    EXPECT_EQ(sink_.sent[0].header.rc, E_NOTIMPL);
  }
}

TEST_F(AppTest, ShutdownRequestBySource) {
  CBraskoApp app;
  CSignalSource server;
  server.dwSource = kSourceServer;
  // A request from the server itself needs no user and no sink: it is accepted at once, and
  // S_K_SHUTDOWN is the code that tells the caller to stop. The log lines checked below are
  // written during this call.
  EXPECT_EQ(app.Dispatch(trs::eSysShutdownQuery, &server, 0, nullptr), S_K_SHUTDOWN);
  EXPECT_TRUE(LogHas("eSysShutdownQuery from Kernel"));
  EXPECT_TRUE(LogHas(std::string("Midserver будет остановлен."_cp)));
  EXPECT_TRUE(LogHas("stopping REST service..."));
  EXPECT_TRUE(LogHas("stopping net..."));
  EXPECT_TRUE(LogHas("stopping transport..."));

  // An operator without the administrator right: refused, the server goes on.
  tav::test::CFakeUserDirectory users;
  users.Add("admin", TAVConnectionSink::kAdminRight);
  users.Add("plain", 0x2);
  // The directory is set for all sinks and points at a local object, so it has to be reset before
  // the test returns. The checks up to that reset are EXPECTs, which carry on after a failure; an
  // ASSERT could return early and leave a dangling pointer.
  TAVConnectionSink::SetUserDirectory(&users);
  sink_.SetUserName("plain");
  // A refusal returns 0, like any handled request, so the server keeps running. The difference
  // from an accepted request lies in the return code and the log, as neither operator receives a
  // reply.
  EXPECT_EQ(app.Dispatch(trs::eSysShutdownQuery, &source_, 4, nullptr), 0u);
  EXPECT_TRUE(LogHas("eSysShutdownQuery from unknown"));
  EXPECT_TRUE(LogHas(std::string("Пользователь plain не имеет прав на остановку системы"_cp)));
  sink_.SetUserName("admin");
  EXPECT_EQ(app.Dispatch(trs::eSysShutdownQuery, &source_, 5, nullptr), S_K_SHUTDOWN);
  EXPECT_TRUE(LogHas(std::string("Получен запрос на остановку системы от пользователя admin"_cp)));
  EXPECT_TRUE(sink_.sent.empty());
  TAVConnectionSink::SetUserDirectory(nullptr);

  // With no sink there is no user whose right could be looked up, and the source is not the
  // server's, so the request fails instead of stopping anything.
  CSignalSource no_sink;
  EXPECT_EQ(app.Dispatch(trs::eSysShutdownQuery, &no_sink, 0, nullptr), E_FAIL);
}

TEST_F(AppTest, ShutdownPostsTheHighestPriorityEntryAheadOfWaitingRequests) {
  CBraskoApp app;
  for (int i = 0; i < 20; ++i)
    ASSERT_EQ(CMainQueue::Instance().Post(3, kSourceOperator, 0, 0, nullptr, std::string()), S_OK);
  app.Shutdown();
  EXPECT_TRUE(LogHas("shutdown started"));
  // RunOnce() handles a single entry. Twenty requests were queued before the shutdown, so getting
  // S_K_SHUTDOWN on the first turn means the shutdown overtook them all; in plain order of arrival
  // it would have been the twenty-first.
  EXPECT_EQ(app.RunOnce(), S_K_SHUTDOWN);
}

TEST_F(AppTest, DisconnectReleasesTheSinkOnTheMainThread) {
  CBraskoApp app;
  // Created with new and not deleted here, because the disconnect request takes the sink over and
  // releases it. Neither the sink nor the source pointing at it may be used after the dispatch.
  auto* sink = new CCapturingSink(nullptr);
  sink->SetUserName("anna");
  CSignalSource source;
  source.sink = sink;
  // For this code the third argument is the connection's error number, not a cookie: the 10054
  // passed here comes back in the log line. Without a sink there is nothing to release, and the
  // request below returns E_FAIL.
  EXPECT_EQ(app.Dispatch(trs::eSysDisconnectQuery, &source, 10054, nullptr), 0u);
  EXPECT_TRUE(LogHas(std::string("Разорвано соединение с пользователем anna [errcode: 10054]"_cp)));
  CSignalSource none;
  EXPECT_EQ(app.Dispatch(trs::eSysDisconnectQuery, &none, 1, nullptr), E_FAIL);
}

// Builds a time in March 2026 from the parts the tests vary. The fields not set, milliseconds
// among them, stay zero, so two calls with equal arguments give the same moment.
SYSTEMTIME At(uint16_t day, uint16_t hour, uint16_t minute, uint16_t second = 0) {
  SYSTEMTIME t{};
  t.wYear = 2026;
  t.wMonth = 3;
  t.wDay = day;
  t.wHour = hour;
  t.wMinute = minute;
  t.wSecond = second;
  return t;
}

TEST_F(AppTest, DailyTaskRunsOnceADayAcrossMidnight) {
  // The clock has to be in place before the tasks are added, because their start day is taken from
  // Today(). It starts at 10:00, already past the task's 07:00.
  platform::ManualClock clock(At(10, 10, 0));
  platform::ScopedClock use(clock);
  CBraskoApp app;
  int runs = 0;
  // The day given counts as already done. The task, added on the 10th at 10:00, stays idle through
  // 06:59:59 on the 11th, runs at 07:00:00, is not repeated at 08:00, and runs again on the 12th
  // at 07:00:30, the first turn after its time.
  app.AddDailyTask(eutil::CSystemTime::Today(), "07:00:00", [&runs] { ++runs; });
  app.AddDailyTask(eutil::CSystemTime::Today(), "07:00", [] { FAIL() << "a two-part time never runs"; });
  struct Step {
    SYSTEMTIME now;
    int runs;
  };
  const Step steps[] = {
      {At(10, 10, 0), 0},                              // start-up day: not yet
      {At(10, 23, 59, 59), 0},                         // before midnight
      {At(11, 0, 0, 1), 0},                            // after midnight, before the time
      {At(11, 6, 59, 59), 0},  {At(11, 7, 0, 0), 1},   // the time of day
      {At(11, 8, 0, 0), 1},                            // once only
      {At(12, 6, 0, 0), 1},    {At(12, 7, 0, 30), 2},  // next day at its first turn after the time
      {At(12, 23, 0, 0), 2},
  };
  // The steps must stay in order of time, for runs is a running total: each row states how many
  // runs there have been by then, not whether this turn caused one.
  for (const Step& s : steps) {
    clock.Set(s.now);
    app.RunDailyTasks();
    EXPECT_EQ(runs, s.runs) << s.now.wDay << " " << s.now.wHour << ":" << s.now.wMinute;
  }
}

// The number must be read wider than 32 bits: 4294967296 is 2 to the power 32, whose low 32 bits
// are all zero, so a narrowed value would be refused as 0. A sign and a leading space are accepted
// and trailing letters are ignored, so " 12abc" reads as 12, while "abc", an empty text and "-0"
// give 0 and are refused.
TEST(TavServerCommandLine, CounterOptionsTakeANonZeroNumberOfAnyWidth) {
  struct Case {
    const char* option;
    bool accepted;
  };
  for (const Case& c : {Case{"-Anum:4294967296", true}, Case{"-Dnum:4294967296", true}, Case{"-Anum:-1", true},
                        Case{"-Anum: 12abc", true}, Case{"-Anum:0", false}, Case{"-Dnum:abc", false},
                        Case{"-Anum:", false}, Case{"-Anum:-0", false}}) {
    SCOPED_TRACE(c.option);
    CSettings settings;
    CBraskoApp app;
    std::ostringstream out;
    const char* argv[] = {"tavserver", c.option};
    EXPECT_EQ(ParseCommandLine(2, argv, settings, app, out), c.accepted);
    // A refusal has to explain itself on the stream and an accepted option must print nothing, so
    // the output is empty exactly when the option is accepted.
    EXPECT_EQ(out.str().empty(), c.accepted) << out.str();
  }
}

TEST(TavServerCommandLine, NoArgumentStartsOverTheFolderDefaultFileOrRefusesWithTheUsage) {
  // The current folder belongs to the whole process, so it is saved here and restored at the end,
  // while the scratch folder still exists. Keep the checks in between as EXPECTs: an ASSERT would
  // return before the restore and leave later tests in a removed folder.
  const std::filesystem::path back = std::filesystem::current_path();
  const tavtest::ScratchDir scratch("tavcmd");
  const std::filesystem::path dir = scratch.path();
  std::filesystem::current_path(dir);
  const char* argv[] = {"tavserver"};
  {
    CSettings settings;
    CBraskoApp app;
    std::ostringstream out;
    EXPECT_FALSE(ParseCommandLine(1, argv, settings, app, out));
    for (const char* option : {"[filename.ini]", "[-ENAME]", "[-UUSER -PPASSWORD]", "[-?]"})
      EXPECT_NE(out.str().find(option), std::string::npos) << option << "\n" << out.str();
  }
  // The stream is a temporary, destroyed at the end of the statement, so the file is written and
  // closed before the next block parses the same command line. Its presence is the sole difference
  // between the two outcomes.
  std::ofstream(dir / "TavServer.ini") << "[Common]\n";
  {
    CSettings settings;
    CBraskoApp app;
    std::ostringstream out;
    EXPECT_TRUE(ParseCommandLine(1, argv, settings, app, out));
    EXPECT_EQ(out.str(), "");
  }
  std::filesystem::current_path(back);
}

TEST(AppCleanup, AStopSignalAfterTheCleanUpTouchesNeitherTheLogNorTheQueue) {
  CBraskoApp app;
  // The order matters: the queue is drained by the clean-up first, so anything found in it below
  // must have been posted by the late Shutdown().
  EXPECT_EQ(app.Cleanup(), 0);
  app.Shutdown();  // the console's signal thread may still call in
  std::ostringstream queued;
  CMainQueue::Instance().Dump(queued, "");
  EXPECT_EQ(queued.str(), "") << "no shutdown entry after the drain";
  // This test does not use the AppTest fixture and so has no TearDown() to empty the shared queue;
  // should the check above fail, the stray entry must not reach other tests.
  CMainQueue::Instance().Clear();
}

TEST(NormalizeLastUpdateDate, KeepsOnlyPastFourteenDigitTimes) {
  platform::ManualClock clock(At(10, 12, 0));
  platform::ScopedClock use(clock);
  struct Case {
    const char* text;
    const char* expected;
  };
  // The clock stands at 12:00:00 on 10 March 2026. A time one second earlier is kept, the present
  // second itself is kept as well, and one second later gives an empty text. Thirteen digits or
  // letters among the digits also give an empty text, not an error.
  const Case cases[] = {{"", ""},
                        {"2026031012000", ""},
                        {"20260310115959", "20260310115959"},
                        {"20260310120000", "20260310120000"},
                        {"20260310120001", ""},
                        {"2026xx10115959", ""}};
  for (const Case& c : cases) EXPECT_EQ(NormalizeLastUpdateDate(c.text), c.expected) << c.text;
}

}  // namespace
