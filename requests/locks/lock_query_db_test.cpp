// The lock and unlock requests on the real server: document locks taken,
// refused while another operator holds them, released by anyone with the
// right and forced by an administrator; handbook locks that clear their
// handbook's flags and whose release announces the changed handbooks to
// the other operators, in order; every refusal with its code and text and
// no lock changed.
#include <gtest/gtest.h>

#include <functional>

#include "requests/insert/insert_query.h"
#include "requests/locks/lock_query.h"
#include "requests/testing/operator_fixture.h"

using namespace tav::literals;

namespace {

using tav::test::CapturedPackage;
using tav::test::Payload;
using tav::test::Put;

// Shared helpers for the document and handbook tests. source_ sends through sink_ (user "editor")
// and other_source_ through other_ (user "other"); third_ makes no request in these tests, so
// whatever lands in third_.sent can only be a notice.
class LockDbTest : public tav::test::OperatorDbTest {
 protected:
  // Wraps the number in a payload and hands it to the fixture's Run, whose captured package is the
  // reply. The payload is a local, so the query has to be finished with it when Run returns.
  template <class Query>
  CapturedPackage RunNumber(CSignalSource& source, const std::string& number, uint32_t cookie = 1) {
    // The text must reach the request uncut: the 17-character case below relies on the request,
    // not the payload, refusing it.
    Payload<tavdata::CObjnumStruct> p = Payload<tavdata::CObjnumStruct>::Text(number);
    return Run<Query>(source, cookie, p.get());
  }
  // Body expected when a right is missing. It is built from the exception itself, so the tests
  // follow its wording instead of fixing it; the terminating zero is part of the reply's bytes.
  static std::string Denied() { return WithZero(CTavException(E_ACCESSDENIED).what()); }
};

// One document kind: its lock holder, its requests and its texts.
struct DocumentKind {
  const char* name;
  // Gives the connection holding the number's lock, nullptr when it is free. Tests compare it by
  // address with &sink_ and &other_, so the user's name plays no part.
  std::function<const trs::ConnectionSink*(const std::string&)> holder;
  // The fixture comes in as an argument because the lambdas in Kinds() capture nothing.
  std::function<CapturedPackage(LockDbTest&, CSignalSource&, const std::string&)> lock, release, force;
  std::string locked_text;  // the refusal's text for "N-1" held by other
  // Contains both "N-1" and "editor", so it matches only a lock request for that number sent
  // through source_ under its usual name.
  std::string lock_received;
  std::string lock_satisfied, lock_refused, unlock_satisfied;
  // Names "admin", so the sending connection must carry that name when the forced release runs.
  std::string force_received;
};

// Runs the same scenario over both document kinds; what differs between them sits in the table
// from Kinds(), and the test bodies name no query class.
class DocumentLockDbTest : public LockDbTest {
 protected:
  // Each entry is filled by position, in the order DocumentKind declares its fields. The last six
  // are all strings, so two swapped texts would still compile and show up only as a failed
  // comparison.
  std::vector<DocumentKind> Kinds() {
    return {
        {"agreement",
         [](const std::string& n) {
           // A throwaway agreement carrying nothing but the number. The request locked through an
           // object of its own, so the lock manager has to find the slot by number, not by object.
           tav::CAgreement a;
           a.SetAgrNum(n);
           return CLockManager::Instance().GetAgreementLockHolder(&a);
         },
         [](LockDbTest& t, CSignalSource& s, const std::string& n) { return RunAs<CLockAgrQuery>(t, s, n); },
         [](LockDbTest& t, CSignalSource& s, const std::string& n) { return RunAs<CUnlockAgrQuery>(t, s, n); },
         [](LockDbTest& t, CSignalSource& s, const std::string& n) { return RunAs<CSysUnlockAgrQuery>(t, s, n); },
         Cp("Договор [N-1] заблокирован пользователем 'other'."_cp),
         Cp("Получен запрос на блокировку договора N-1 от пользователя editor."_cp),
         Cp("Договор успешно заблокирован."_cp), Cp("Договор не удалось заблокировать."_cp),
         Cp("Договор успешно разблокирован."_cp),
         Cp("Получен запрос на принудительный сброс блокировки договора N-1 от администратора admin."_cp)},
        {"freedoc",
         [](const std::string& n) {
           tav::CFreedoc f;
           f.SetDocNum(n);
           return CLockManager::Instance().GetFreedocLockHolder(&f);
         },
         [](LockDbTest& t, CSignalSource& s, const std::string& n) { return RunAs<CLockFreedocQuery>(t, s, n); },
         [](LockDbTest& t, CSignalSource& s, const std::string& n) { return RunAs<CUnlockFreedocQuery>(t, s, n); },
         [](LockDbTest& t, CSignalSource& s, const std::string& n) { return RunAs<CSysUnlockFreedocQuery>(t, s, n); },
         Cp("Договор свободного формата [N-1] заблокирован пользователем 'other'."_cp),
         Cp("Получен запрос на блокировку договора свободного формата N-1 от пользователя editor."_cp),
         Cp("Договор свободного формата успешно заблокирован."_cp),
         Cp("Договор свободного формата не удалось заблокировать."_cp),
         Cp("Договор свободного формата успешно разблокирован."_cp),
         Cp("Получен запрос на принудительный сброс блокировки договора свободного формата N-1 от администратора "
            "admin."_cp)},
    };
  }
  // RunNumber is protected in LockDbTest, and C++ lets a derived class reach it only through an
  // object of its own type, hence the detour over DocumentLockDbTest.
  template <class Query>
  static CapturedPackage RunAs(LockDbTest& t, CSignalSource& s, const std::string& n) {
    // The cast is unchecked. It holds because the callers pass *this from tests declared on
    // DocumentLockDbTest.
    return static_cast<DocumentLockDbTest&>(t).RunNumber<Query>(s, n);
  }
};

// Walks one number through free, held by source_, held by other_, released by a non-holder, forced
// free by an administrator, and a force refused. Each step starts from the lock the step before
// left, so the order matters.
TEST_F(DocumentLockDbTest, ADocumentLockIsHeldByOneConnectionAndReleasedByAnyone) {
  for (const DocumentKind& k : Kinds()) {
    SCOPED_TRACE(k.name);
    // Drops earlier log lines, including those of the previous kind, because the comparison below
    // expects exactly two: receipt, then result.
    SkipLog();
    CapturedPackage r = k.lock(*this, source_, "N-1");
    EXPECT_EQ(r.header.type, 0x06000004u);
    EXPECT_EQ(r.header.rc, S_OK);
    EXPECT_TRUE(r.bytes.empty());
    EXPECT_EQ(k.holder("N-1"), &sink_);
    EXPECT_EQ(NewLogTexts(), (std::vector<std::string>{k.lock_received, k.lock_satisfied}));
    EXPECT_EQ(k.lock(*this, source_, "N-1").header.rc, S_OK) << "the holder again: nothing changes";
    EXPECT_EQ(k.holder("N-1"), &sink_);

    // The other operator is refused with the holder's name ...
    CLockManager::Instance().Clear();
    // The manager was just emptied, so other_ takes a free lock here and becomes the holder that
    // source_ runs into next.
    EXPECT_EQ(k.lock(*this, other_source_, "N-1").header.rc, S_OK);
    SkipLog();
    r = k.lock(*this, source_, "N-1");
    EXPECT_EQ(r.header.type, 0x06000004u);
    EXPECT_EQ(r.header.rc, E_LOCK);
    // The text quotes the holder's user name, so it matches only while other_ is called "other".
    EXPECT_EQ(r.bytes, WithZero(k.locked_text));
    EXPECT_EQ(NewLogTexts().back(), k.lock_refused);
    EXPECT_EQ(k.holder("N-1"), &other_);

    // ... but may release the lock, and then take it.
    r = k.release(*this, source_, "N-1");
    EXPECT_EQ(r.header.type, 0x06000005u);
    EXPECT_EQ(r.header.rc, S_OK);
    EXPECT_EQ(NewLogTexts().back(), k.unlock_satisfied);
    EXPECT_EQ(k.holder("N-1"), nullptr);
    EXPECT_EQ(k.lock(*this, source_, "N-1").header.rc, S_OK);
    // N-2 is used so that the N-1 lock source_ has just taken stays in place for the forced
    // release.
    EXPECT_EQ(k.release(*this, other_source_, "N-2").header.rc, S_OK) << "a number nobody holds";

    // The forced release needs the administrator right.
    other_.SetUserName("admin");
    SkipLog();
    // The same connection is allowed now and refused a few lines down, with only its user name
    // changed: the right goes with the name at the time of the request.
    r = k.force(*this, other_source_, "N-1");
    EXPECT_EQ(r.header.type, 0x06000005u);
    EXPECT_EQ(r.header.rc, S_OK);
    // The receipt is the first line a request logs. A forced release has a receipt text of its
    // own, unlike its reply type, which is that of an ordinary release.
    EXPECT_EQ(NewLogTexts().front(), k.force_received);
    EXPECT_EQ(k.holder("N-1"), nullptr);
    // Needed twice: the next force must come from a user without the administrator right, and the
    // next kind's refusal text expects the holder to be "other".
    other_.SetUserName("other");
    EXPECT_EQ(k.lock(*this, source_, "N-1").header.rc, S_OK);
    r = k.force(*this, other_source_, "N-1");
    EXPECT_EQ(r.header.rc, E_ACCESSDENIED);
    EXPECT_EQ(r.bytes, Denied()) << "the code's name and text";
    // Rights are checked before the unlock, so the refused force leaves the lock with source_.
    EXPECT_EQ(k.holder("N-1"), &sink_);
    CLockManager::Instance().Clear();
  }
  // third_.sent is not emptied inside the loop, so this covers the requests of both kinds.
  EXPECT_TRUE(third_.sent.empty()) << "document locks tell nobody";
}

// Each refusal is followed by a look at the holder, since a reply with the right code could still
// hide a lock taken or dropped.
TEST_F(DocumentLockDbTest, RefusedRequestsChangeNoLock) {
  for (const DocumentKind& k : Kinds()) {
    SCOPED_TRACE(k.name);
    // Without the edit right.
    sink_.SetUserName("viewer");
    CapturedPackage r = k.lock(*this, source_, "N-1");
    EXPECT_EQ(r.header.rc, E_ACCESSDENIED);
    EXPECT_EQ(r.bytes, Denied());
    EXPECT_EQ(k.holder("N-1"), nullptr);
    // Gives the refused release a real lock to leave alone; on a free number the holder would be
    // nullptr either way.
    EXPECT_EQ(k.lock(*this, other_source_, "N-1").header.rc, S_OK);
    r = k.release(*this, source_, "N-1");
    EXPECT_EQ(r.header.type, 0x06000005u);
    EXPECT_EQ(r.header.rc, E_ACCESSDENIED);
    EXPECT_EQ(k.holder("N-1"), &other_);
    // With the edit right back, the refusals that follow can come only from the number's length.
    sink_.SetUserName("editor");

    // A number longer than a document number can be.
    const std::string too_long(17, '7');
    r = k.lock(*this, source_, too_long);
    EXPECT_EQ(r.header.rc, static_cast<ResultCode>(E_INVALIDARG));
    // 17 characters is one more than kMaxLength. Had the number been cut to fit, the lock would
    // sit under sixteen sevens, so that shortened number is checked.
    EXPECT_EQ(k.holder(too_long.substr(0, 16)), nullptr);
    EXPECT_EQ(k.release(*this, source_, too_long).header.rc, static_cast<ResultCode>(E_INVALIDARG));
    EXPECT_EQ(k.holder("N-1"), &other_);

    // An empty number is a number like any other.
    EXPECT_EQ(k.lock(*this, other_source_, "").header.rc, S_OK);
    EXPECT_EQ(k.lock(*this, source_, "").header.rc, E_LOCK);
    CLockManager::Instance().Clear();
  }
}

// One handbook: its requests, texts and notices.
struct HandbookKind {
  const char* name;
  // These return nothing: replies and notices are read from the sinks' sent lists.
  std::function<void(CSignalSource&)> lock, unlock;
  std::string locked_text;  // held by editor
  std::string lock_received, unlock_received;
  // The flag the test sets by hand, standing in for an edit of this handbook.
  Handbook handbook;
  // Header type of the notice the other connections get when the lock is released with the flag
  // set.
  uint32_t notice;
};

// Builds a callable that makes a fresh query per call, as a request is executed once. The cookie
// is 1 each time and the payload is left at its nullptr default.
template <class Query>
std::function<void(CSignalSource&)> Runner() {
  return [](CSignalSource& s) { Query(&s, 1).Execute(); };
}

// The counts of sent packages carry this test. In each round other_ ends with 3 (one refusal, two
// notices) and third_ with 2 (the notices alone).
TEST_F(LockDbTest, AHandbookLockClearsItsFlagAndItsReleaseAnnouncesTheChangeToTheOthers) {
  // Filled by position in HandbookKind's order. For the clients only their own flag is set below,
  // so that round expects a single notice per release like the rest; the whole group has its own
  // test.
  const HandbookKind kinds[] = {
      {"participants", Runner<CLockPartsQuery>(), Runner<CUnlockPartsQuery>(),
       Cp("Справочник Участников заблокирован пользователем 'editor'."_cp),
       Cp("Получен запрос на блокировку справочника Участников от пользователя editor."_cp),
       Cp("Получен запрос на сброс блокировки справочника Участников от пользователя editor."_cp),
       Handbook::kParticipants, 0x07060001u},
      {"issues", Runner<CLockIssuesQuery>(), Runner<CUnlockIssuesQuery>(),
       Cp("Справочник Ценных Бумаг заблокирован пользователем 'editor'."_cp),
       Cp("Получен запрос на блокировку справочника Ценных Бумаг от пользователя editor."_cp),
       Cp("Получен запрос на сброс блокировки справочника Ценных Бумаг от пользователя editor."_cp), Handbook::kIssues,
       0x07070001u},
      {"countries", Runner<CLockCountriesQuery>(), Runner<CUnlockCountriesQuery>(),
       Cp("Справочник Стран заблокирован пользователем 'editor'."_cp),
       Cp("Получен запрос на блокировку справочника Стран от пользователя editor."_cp),
       Cp("Получен запрос на сброс блокировки справочника Стран от пользователя editor."_cp), Handbook::kCountries,
       0x07080001u},
      {"currencies", Runner<CLockCurrenciesQuery>(), Runner<CUnlockCurrenciesQuery>(),
       Cp("Справочник Валют заблокирован пользователем 'editor'."_cp),
       Cp("Получен запрос на блокировку справочника Валют от пользователя editor."_cp),
       Cp("Получен запрос на сброс блокировки справочника Валют от пользователя editor."_cp), Handbook::kCurrencies,
       0x070A0001u},
      {"banks", Runner<CLockBanksQuery>(), Runner<CUnlockBanksQuery>(),
       Cp("Справочник Банков заблокирован пользователем 'editor'."_cp),
       Cp("Получен запрос на блокировку справочника Банков от пользователя editor."_cp),
       Cp("Получен запрос на сброс блокировки справочника Банков от пользователя editor."_cp), Handbook::kBanks,
       0x070B0001u},
      {"depositories", Runner<CLockDeposQuery>(), Runner<CUnlockDeposQuery>(),
       Cp("Справочник Депозитариев заблокирован пользователем 'editor'."_cp),
       Cp("Получен запрос на блокировку справочника Депозитариев от пользователя editor."_cp),
       Cp("Получен запрос на сброс блокировки справочника Депозитариев от пользователя editor."_cp), Handbook::kDepos,
       0x070C0001u},
      {"clients", Runner<CLockClientsQuery>(), Runner<CUnlockClientsQuery>(),
       Cp("Справочник Клиентов заблокирован пользователем 'editor'."_cp),
       Cp("Получен запрос на блокировку справочника Клиентов от пользователя editor."_cp),
       Cp("Получен запрос на сброс блокировки справочника Клиентов от пользователя editor."_cp), Handbook::kClients,
       0x070D0001u},
      {"stations", Runner<CLockStationsQuery>(), Runner<CUnlockStationsQuery>(),
       Cp("Справочник Станций заблокирован пользователем 'editor'."_cp),
       Cp("Получен запрос на блокировку справочника станций от пользователя editor."_cp),
       Cp("Получен запрос на сброс блокировки справочника станций от пользователя editor."_cp), Handbook::kStations,
       0x07170001u},
  };
  for (const HandbookKind& k : kinds) {
    SCOPED_TRACE(k.name);
    // The sizes checked below are per handbook, so the previous round's packages must go.
    sink_.sent.clear();
    other_.sent.clear();
    third_.sent.clear();
    // Set before the lock, so that the lock has something to clear.
    HandbookModifiedFlags::Set(k.handbook);
    SkipLog();
    k.lock(source_);
    ASSERT_EQ(sink_.sent.size(), 1u);
    EXPECT_EQ(sink_.sent[0].header.type, 0x06000004u);
    EXPECT_EQ(sink_.sent[0].header.rc, S_OK);
    EXPECT_FALSE(HandbookModifiedFlags::IsSet(k.handbook)) << "the lock clears the flag";
    EXPECT_EQ(NewLogTexts().front(), k.lock_received);

    // Another operator is refused while it is held.
    k.lock(other_source_);
    // Size 1 also shows that the editor's successful lock sent nothing to other_.
    ASSERT_EQ(other_.sent.size(), 1u);
    EXPECT_EQ(other_.sent[0].header.rc, E_LOCK);
    EXPECT_EQ(other_.sent[0].bytes, WithZero(k.locked_text));

    // Nothing changed: the release tells nobody.
    k.unlock(source_);
    EXPECT_EQ(sink_.sent.back().header.type, 0x06000005u);
    // Only the common first word is compared: ten letters, one byte each in cp1251. The rest of
    // the line differs by handbook.
    EXPECT_EQ(NewLogTexts().back().substr(0, 10), Cp("Справочник"_cp));
    // Still only the refusal from above.
    EXPECT_EQ(other_.sent.size(), 1u);

    // A change announced at every release until the next lock.
    k.lock(source_);
    // Has to come after the lock, which would otherwise clear the flag and leave the releases
    // nothing to announce.
    HandbookModifiedFlags::Set(k.handbook);
    SkipLog();
    k.unlock(source_);
    EXPECT_EQ(NewLogTexts().front(), k.unlock_received);
    // Nobody holds the lock any more, yet this release succeeds and announces again, because a
    // release does not reset the flag.
    k.unlock(source_);
    for (auto* s : {&other_, &third_}) {
      ASSERT_EQ(s->sent.size(), (s == &other_ ? 3u : 2u));
      EXPECT_EQ(s->sent.back().header.type, k.notice);
      EXPECT_TRUE(s->sent.back().bytes.empty());
    }
    // Notices go out after the reply, so one sent to the requester would be the last package here.
    EXPECT_EQ(sink_.sent.back().header.type, 0x06000005u) << "the requester gets its reply, not the notice";
    k.lock(source_);
    k.unlock(source_);
    // The new lock cleared the flag, so its release adds no third notice.
    EXPECT_EQ(third_.sent.size(), 2u);
    CLockManager::Instance().Clear();
  }
}

// Covers the group under the clients' lock in two steps: one real change, which must give one
// notice, then all flags set, which must give all notices in the fixed order.
TEST_F(LockDbTest, TheClientsLockAnnouncesEachChangedHandbookOfItsGroupInOrder) {
  // Clears the group's flags, so the single notice expected later can stem only from the insert
  // made in between.
  CLockClientsQuery(&source_, 1).Execute();
  // The client and the bank are written straight to the tables, past the requests, so no handbook
  // flag is set for them.
  Sql("INSERT INTO client (id, code, name, modify_time, active) VALUES (5, 'C5', 'client five', now(), 1);");
  Sql("INSERT INTO bank (code, name, modify_time, active, system) VALUES ('B1', 'bank one', now(), 1, 1);");
  Payload<tavdata::CBankAccountStruct> account;
  account->id = 77;
  account->client_id = 5;
  // The bank's id is not given in the insert and is read back here. The select has no condition,
  // so it counts on B1 being the only bank.
  account->bank = std::stoi(Sql("SELECT id FROM bank;"));
  CInsertBankAccQuery(&source_, 2, account.get()).Execute();
  CUnlockClientsQuery(&source_, 3).Execute();
  // Size 1 also shows that the insert itself told other_ nothing; the news waited for the release.
  ASSERT_EQ(other_.sent.size(), 1u);
  EXPECT_EQ(other_.sent[0].header.type, 0x070F0001u) << "only the bank accounts changed";

  // Every handbook of the group: announced clients, bank accounts,
  // depository accounts, client agreements, schemas.
  other_.sent.clear();
  for (Handbook h : HandbookModifiedFlags::kClientGroup) HandbookModifiedFlags::Set(h);
  // The lock was already released with cookie 3; the notices depend on the flags, not on a lock
  // being held.
  CUnlockClientsQuery(&source_, 4).Execute();
  std::vector<uint32_t> codes;
  for (const auto& p : other_.sent) codes.push_back(p.header.type);
  // Comparing whole vectors checks the order too, which is not by code: 0x070E0001 comes after
  // 0x07100001.
  EXPECT_EQ(codes, (std::vector<uint32_t>{0x070D0001u, 0x070F0001u, 0x07100001u, 0x070E0001u, 0x07110003u}));
  CLockClientsQuery(&source_, 5).Execute();
  // One lock clears the flags of the whole group, not just that of the clients.
  for (Handbook h : HandbookModifiedFlags::kClientGroup) EXPECT_FALSE(HandbookModifiedFlags::IsSet(h));
}

TEST_F(LockDbTest, TheUserListNeedsTheAdministratorAndAnnouncesNothing) {
  SkipLog();
  // The editor may lock the other handbooks, so this refusal comes from the user list's own
  // CheckRights.
  CLockUsersQuery(&source_, 1).Execute();
  EXPECT_EQ(sink_.sent.back().header.rc, E_ACCESSDENIED);
  EXPECT_EQ(sink_.sent.back().bytes, Denied());
  CUnlockUsersQuery(&source_, 2).Execute();
  EXPECT_EQ(sink_.sent.back().header.type, 0x06000005u);
  EXPECT_EQ(sink_.sent.back().header.rc, E_ACCESSDENIED);
  EXPECT_EQ(CLockManager::Instance().GetHandbookLockHolder(kUserHandbook), nullptr);
  const std::vector<std::string> log = NewLogTexts();
  EXPECT_EQ(log.back(), Cp("Список пользователей не удалось разблокировать."_cp));

  sink_.SetUserName("admin");
  SkipLog();
  CLockUsersQuery(&source_, 3).Execute();
  EXPECT_EQ(sink_.sent.back().header.rc, S_OK);
  // The same connection that was refused as editor now holds the lock; only its user name changed.
  EXPECT_EQ(CLockManager::Instance().GetHandbookLockHolder(kUserHandbook), &sink_);
  CUnlockUsersQuery(&source_, 4).Execute();
  EXPECT_EQ(sink_.sent.back().header.rc, S_OK);
  const std::vector<std::string> expected = {
      Cp("Получен запрос на блокировку списка пользователей от администратора admin."_cp),
      Cp("Список пользователей успешно заблокирован."_cp),
      Cp("Получен запрос на сброс блокировки списка пользователей от администратора admin."_cp),
      Cp("Список пользователей успешно разблокирован."_cp)};
  // The full list is compared, so each request must log its receipt and its result and nothing
  // else.
  EXPECT_EQ(NewLogTexts(), expected);
  // Neither list was emptied during the test, so the refused requests are covered as well.
  EXPECT_TRUE(other_.sent.empty());
  EXPECT_TRUE(third_.sent.empty());
}

TEST_F(LockDbTest, AHandbookEditRightIsNeededForHandbookLocks) {
  sink_.SetUserName("viewer");
  CLockBanksQuery(&source_, 1).Execute();
  EXPECT_EQ(sink_.sent.back().header.type, 0x06000004u);
  EXPECT_EQ(sink_.sent.back().header.rc, E_ACCESSDENIED);
  EXPECT_EQ(sink_.sent.back().bytes, Denied());
  EXPECT_EQ(CLockManager::Instance().GetHandbookLockHolder(kBankHandbook), nullptr);
  // Puts a lock in place before the viewer's release, so that the final check can tell a refused
  // release from one that went through.
  CLockBanksQuery(&other_source_, 2).Execute();
  CUnlockBanksQuery(&source_, 3).Execute();
  EXPECT_EQ(sink_.sent.back().header.rc, E_ACCESSDENIED);
  EXPECT_EQ(CLockManager::Instance().GetHandbookLockHolder(kBankHandbook), &other_);
}

}  // namespace
