// The change tests and account checks of the handbook records, on records
// held in memory: which fields count as a change and which do not, and
// which account numbers are refused.
#include "objects/handbooks/handbook_records.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "common/errors/exceptions.h"
#include "common/text/cp1251.h"

namespace tav {
namespace {

using namespace tav::literals;

// An operator connection's sink as the lock texts see it: a user name.
class Sink : public trs::ConnectionSink {
 public:
  explicit Sink(std::string user) : user_(std::move(user)) {}
  std::string GetUserName() const override { return user_; }

 private:
  // Held by value, so the name given at construction stays available for as long as the sink
  // lives.
  std::string user_;
};

// Taking the field by reference lets the compiler supply its real width N. The field is cleared
// and at most N - 1 bytes are copied, so it always ends in a zero and no old text remains behind a
// shorter one. Longer text is cut silently: with N = 4, "RUSSIA" is stored as "RUS".
template <size_t N>
void PutHandbookText(char (&field)[N], const char* text) {
  std::memset(field, 0, N);
  std::strncpy(field, text, N - 1);
}

TEST(HandbookRecords, CountriesDifferByCodeAndNameOnly) {
  CCountry country;
  PutHandbookText(country.GetRecord()->code, "RUS");
  PutHandbookText(country.GetRecord()->name, "Russia");
  tavdata::CCountryStruct other = *country.GetRecord();
  // The active flag, the modification time and the key are all changed at once; none of them
  // counts as a difference.
  other.active = 1;
  other.modify_time.wHour = 5;
  other.id = 77;
  EXPECT_FALSE(country.Differs(other));
  // One trailing space is enough to count: names are compared as stored, without trimming.
  PutHandbookText(other.name, "Russia ");
  EXPECT_TRUE(country.Differs(other));
  // Taken afresh from the country's own record, so that the code is the only compared field that
  // differs.
  other = *country.GetRecord();
  PutHandbookText(other.code, "RUB");
  EXPECT_TRUE(country.Differs(other));
}

TEST(HandbookRecords, IssuesDifferByEachListedField) {
  CIssue issue;
  // A reference to the live record: every later write through own changes what issue compares
  // with.
  tavdata::CIssueStruct& own = *issue.GetRecord();
  own.type = 1;
  own.issue_type = 2;
  PutHandbookText(own.name, "Bond");
  PutHandbookText(own.isin, "RU000A0JX0J2");
  PutHandbookText(own.reg_number, "4-01-00001-A");
  own.nominal = 1000.0;
  PutHandbookText(own.nom_currency, "RUB");
  own.volume = 5000;
  // A copy, unlike own, so later writes to the live record do not reach it.
  const tavdata::CIssueStruct base = own;

  tavdata::CIssueStruct same = base;
  // Neither the active flag nor zul_id takes part in the comparison, so an issue with another
  // zul_id still counts as unchanged.
  same.active = 0x71;
  same.zul_id[0] = 'Z';
  EXPECT_FALSE(issue.Differs(same));

  // One change for each compared field. A field added to Differs needs an entry here, or nothing
  // shows that it is compared.
  const std::function<void(tavdata::CIssueStruct&)> changes[] = {
      [](tavdata::CIssueStruct& r) { r.type = 9; },
      [](tavdata::CIssueStruct& r) { r.issue_type = 9; },
      [](tavdata::CIssueStruct& r) { PutHandbookText(r.name, "Share"); },
      [](tavdata::CIssueStruct& r) { PutHandbookText(r.isin, "RU000A0JX0J3"); },
      [](tavdata::CIssueStruct& r) { PutHandbookText(r.reg_number, "x"); },
      [](tavdata::CIssueStruct& r) { r.nominal = 1000.5; },
      [](tavdata::CIssueStruct& r) { PutHandbookText(r.nom_currency, "USD"); },
      [](tavdata::CIssueStruct& r) { r.volume = 5001; },
  };
  for (size_t i = 0; i < std::size(changes); ++i) {
    // Each change starts from a fresh copy; on a shared one the first change would make all the
    // later checks pass by itself.
    tavdata::CIssueStruct other = base;
    changes[i](other);
    EXPECT_TRUE(issue.Differs(other)) << "change " << i;
  }
  // A nominal that is not a number never equals, not even itself.
  own.nominal = std::nan("");
  // The copy holds the same number bit for bit, so a byte comparison would find no change. The
  // result is true because nominal is compared as a floating-point value, and such an issue
  // reports a change every time.
  tavdata::CIssueStruct nan_too = *issue.GetRecord();
  EXPECT_TRUE(issue.Differs(nan_too));
}

TEST(HandbookRecords, ParticipantsCompareTheDateOfRegistrationOnly) {
  CParticipant part;
  tavdata::CParticipantStruct& own = *part.GetRecord();
  PutHandbookText(own.code, "MC01");
  PutHandbookText(own.okpo, "12345678");
  own.reg_dat.wYear = 2020;
  own.reg_dat.wMonth = 3;
  own.reg_dat.wDay = 14;
  // Day of week and hour are set so that the copy below can differ from them; neither belongs to
  // the compared date.
  own.reg_dat.wDayOfWeek = 6;
  own.reg_dat.wHour = 10;

  tavdata::CParticipantStruct other = own;
  other.reg_dat.wHour = 23;
  other.reg_dat.wMinute = 59;
  other.reg_dat.wDayOfWeek = 0;
  other.active = 0;
  EXPECT_FALSE(part.Differs(other));
  // Year and month stay the same; moving the day from 14 to 15 is enough to count.
  other.reg_dat.wDay = 15;
  EXPECT_TRUE(part.Differs(other));
  other = own;
  PutHandbookText(other.okpo, "12345679");
  EXPECT_TRUE(part.Differs(other)) << "the last compared field";
  other = own;
  PutHandbookText(other.fax, "+7 495");
  EXPECT_TRUE(part.Differs(other));
}

TEST(HandbookRecords, AccountNumbersWithWhiteSpaceAreInvalid) {
  // The cases put the six white-space characters (space, tab, line feed, vertical tab, form feed,
  // carriage return) at the start, in the middle or at the end. Letters pass as well as digits,
  // and an empty number is valid, so callers that require a number must check for that themselves.
  struct Case {
    const char* number;
    bool valid;
  } cases[] = {
      {"", true},
      {"40702810900000001234", true},
      {"ABC123xyz", true},
      {"4070 2810", false},
      {"4070\t2810", false},
      {"4070\n", false},
      {"\v1", false},
      {"1\f", false},
      {"12\r", false},
  };
  for (const Case& c : cases) {
    // Both kinds of account get the same number and must give the same verdict.
    CBankAccount bank;
    PutHandbookText(bank.GetRecord()->bank_acc, c.number);
    EXPECT_EQ(bank.IsAccountValid(), c.valid) << "bank account [" << c.number << "]";
    CDepoAccount depo;
    PutHandbookText(depo.GetRecord()->depo_acc, c.number);
    EXPECT_EQ(depo.IsAccountValid(), c.valid) << "depository account [" << c.number << "]";
  }
  // Only the number up to its end counts, and a full-width number is read
  // within its field.
  CBankAccount full;
  std::memset(full.GetRecord()->bank_acc, '7', sizeof full.GetRecord()->bank_acc);
  EXPECT_TRUE(full.IsAccountValid());
}

TEST(HandbookRecords, OperationsWithoutARecordThrowFail) {
  CCountry country;
  country.SetData(nullptr);
  tavdata::CCountryStruct other{};
  try {
    country.Differs(other);
    // FAIL returns from the test, so the checks further down run only if Differs threw.
    FAIL() << "no exception";
  } catch (const CTavException& e) {
    EXPECT_EQ(e.GetCode(), E_FAIL);
  }
  CSecurityIssue sec;
  // Creates a record that carries the given key and is otherwise blank, as the empty icode shows.
  sec.NewDataWithId(42);
  EXPECT_EQ(sec.GetRecord()->id, 42);
  EXPECT_EQ(sec.GetRecord()->icode[0], '\0');
}

TEST(HandbookRecords, EachHandbookNamesItsTable) {
  EXPECT_EQ(CBank().GetTableName(), "Bank");
  EXPECT_EQ(CBankAccount().GetTableName(), "BankAcc");
  EXPECT_EQ(CClient().GetTableName(), "Client");
  EXPECT_EQ(CClientAgr().GetTableName(), "ClientAgr");
  EXPECT_EQ(CCountry().GetTableName(), "Country");
  EXPECT_EQ(CCurrency().GetTableName(), "Currency");
  EXPECT_EQ(CDepo().GetTableName(), "Depo");
  EXPECT_EQ(CDepoAccount().GetTableName(), "DepoAcc");
  EXPECT_EQ(CIssue().GetTableName(), "Issue");
  EXPECT_EQ(CParticipant().GetTableName(), "Part");
  EXPECT_EQ(CSchema().GetTableName(), "Schema");
  EXPECT_EQ(CSecurityIssue().GetTableName(), "SecurityIssue");
  // The sizes are those of the record structs. Adding or widening a field changes them, and with
  // them the byte offsets used by the tests below.
  EXPECT_EQ(CParticipant().GetSize(), 1270u);
  EXPECT_EQ(CSecurityIssue().GetSize(), 60u);
}

// The lockable handbooks, each through the record base's lock slots.
struct LockCase {
  // A factory, not an object, because the test needs two separate objects of the same handbook.
  std::function<std::unique_ptr<CRecObject>()> make;
  int slot;
  // Written in the encoding of the source, UTF-8; it is converted to cp1251 before it is compared
  // with the message.
  const char* title;
};

std::vector<LockCase> LockCases() {
  return {
      {[] { return std::make_unique<CUser>(); }, kUserHandbook, "Пользователей"},
      {[] { return std::make_unique<CParticipant>(); }, kParticipantHandbook, "Участников"},
      {[] { return std::make_unique<CIssue>(); }, kIssueHandbook, "Ценных Бумаг"},
      {[] { return std::make_unique<CBank>(); }, kBankHandbook, "Банков"},
      {[] { return std::make_unique<CDepo>(); }, kDepoHandbook, "Депозитариев"},
      {[] { return std::make_unique<CClient>(); }, kClientHandbook, "Клиентов"},
      {[] { return std::make_unique<CCurrency>(); }, kCurrencyHandbook, "Валют"},
      {[] { return std::make_unique<CCountry>(); }, kCountryHandbook, "Стран"},
      {[] { return std::make_unique<CSchema>(); }, kSchemaHandbook, "Расчетных схем"},
      {[] { return std::make_unique<CStation>(); }, kStationHandbook, "Станций"},
  };
}

// The text CheckLock throws, or "" when it passes.
std::string CheckText(CRecObject& object, const trs::ConnectionSink* holder) {
  // Only a lock exception is turned into text. Any other exception passes through and fails the
  // test, so it cannot be taken for a refused lock.
  try {
    object.CheckLock(holder);
    return "";
  } catch (const CHandbookLockException& e) {
    EXPECT_EQ(e.GetCode(), E_LOCK);
    return e.what();
  }
}

TEST(HandbookRecords, EachHandbookIsLockedInItsOwnSlot) {
  // The lock manager hands back the very address it was given, so the sinks must outlive their
  // locks. They are locals, which is why the slots are cleared before the test ends.
  const Sink a("ivanov");
  const Sink b("petrov");
  CLockManager& locks = CLockManager::Instance();
  for (const LockCase& c : LockCases()) {
    // The manager is one shared instance, so holders left by an earlier case or test would show up
    // in the checks of this one.
    locks.Clear();
    SCOPED_TRACE(c.slot);
    std::unique_ptr<CRecObject> object = c.make();
    // Two objects of one handbook share a slot: the lock belongs to the handbook, not to the
    // object it was taken through.
    std::unique_ptr<CRecObject> other = c.make();
    EXPECT_THROW(object->Lock(nullptr), eutil::CArgumentNullException);
    EXPECT_EQ(locks.GetHandbookLockHolder(c.slot), nullptr) << "a refused lock changes nothing";
    object->Lock(&a);
    // Lock does not refuse when someone else holds the slot, it replaces the holder. Only
    // CheckLock stops a second user, so it has to be called before Lock.
    other->Lock(&b);
    EXPECT_EQ(locks.GetHandbookLockHolder(c.slot), &b) << "the second lock takes the slot";
    // Gives the slot back to ivanov, whose name the messages below must quote.
    object->Lock(&a);
    // Every other slot must still be empty; two handbooks sharing a slot number would lock each
    // other.
    for (int slot = 0; slot < kHandbookSlotCount; ++slot)
      if (slot != c.slot) {
        EXPECT_EQ(locks.GetHandbookLockHolder(slot), nullptr) << "slot " << slot;
      }
    // The holder passes the check through either object, since holders are compared and not the
    // objects.
    EXPECT_EQ(CheckText(*other, &a), "");
    const std::string locked =
        std::string("Справочник "_cp) + text::Utf8ToCp1251(c.title) + std::string(" заблокирован пользователем '"_cp);
    EXPECT_EQ(CheckText(*other, &b), locked + "ivanov'.");
    EXPECT_EQ(CheckText(*other, nullptr), locked + "'.") << "no holder given: no name";
    // Unlock takes no holder. It frees the slot although the last lock was taken through the other
    // object, and after that anyone passes, even a null holder.
    other->Unlock();
    EXPECT_EQ(CheckText(*object, &b), "");
    EXPECT_EQ(CheckText(*object, nullptr), "");
  }
  locks.Clear();
}

TEST(HandbookRecords, AgreementsAndAccountsAreNeverLocked) {
  const Sink a("ivanov");
  const Sink b("petrov");
  CLockManager& locks = CLockManager::Instance();
  locks.Clear();
  std::unique_ptr<CRecObject> objects[] = {std::make_unique<CClientAgr>(), std::make_unique<CBankAccount>(),
                                           std::make_unique<CDepoAccount>()};
  for (auto& object : objects) {
    object->Lock(&a);
    // A null holder is accepted here, while the lockable handbooks throw on it: for these three
    // kinds Lock does nothing at all.
    object->Lock(nullptr);
    EXPECT_NO_THROW(object->CheckLock(&b));
    EXPECT_NO_THROW(object->CheckLock(nullptr));
    object->Unlock();
  }
  for (int slot = 0; slot < kHandbookSlotCount; ++slot) EXPECT_EQ(locks.GetHandbookLockHolder(slot), nullptr);
  // The clients' lock does not reach them either.
  CClient client;
  client.Lock(&a);
  // objects[1] is the bank account. It passes for petrov even though ivanov holds the clients'
  // slot.
  EXPECT_NO_THROW(objects[1]->CheckLock(&b));
  locks.Clear();
}

TEST(HandbookRecords, EachHandbookHasItsOwnChangedFlag) {
  // Plain function pointers are enough because the flags are static: each belongs to a class and
  // is reached without an object. The name only labels failures.
  struct Flag {
    const char* name;
    void (*set)(bool);
    void (*clear)();
    bool (*is)();
  };
  const Flag flags[] = {
      {"Part", CParticipant::SetChanged, CParticipant::ClearChanged, CParticipant::IsChanged},
      {"Issue", CIssue::SetChanged, CIssue::ClearChanged, CIssue::IsChanged},
      {"Bank", CBank::SetChanged, CBank::ClearChanged, CBank::IsChanged},
      {"Client", CClient::SetChanged, CClient::ClearChanged, CClient::IsChanged},
      {"Country", CCountry::SetChanged, CCountry::ClearChanged, CCountry::IsChanged},
      {"Currency", CCurrency::SetChanged, CCurrency::ClearChanged, CCurrency::IsChanged},
      {"Depo", CDepo::SetChanged, CDepo::ClearChanged, CDepo::IsChanged},
      {"ClientAgr", CClientAgr::SetChanged, CClientAgr::ClearChanged, CClientAgr::IsChanged},
      {"BankAcc", CBankAccount::SetChanged, CBankAccount::ClearChanged, CBankAccount::IsChanged},
      {"DepoAcc", CDepoAccount::SetChanged, CDepoAccount::ClearChanged, CDepoAccount::IsChanged},
      {"Schema", CSchema::SetChanged, CSchema::ClearChanged, CSchema::IsChanged},
      {"Station", CStation::SetChanged, CStation::ClearChanged, CStation::IsChanged},
  };
  // Static flags outlive a test, so a flag left set earlier would break the first round of
  // comparisons.
  for (const Flag& f : flags) f.clear();
  for (const Flag& f : flags) {
    f.set(true);
    // With twelve flags this makes 144 checks. Comparing addresses tells whether g is the flag
    // just set; any other flag that reads true shares its storage with f.
    for (const Flag& g : flags) EXPECT_EQ(g.is(), &g == &f) << f.name << " set, " << g.name << " read";
    f.set(false);
    EXPECT_FALSE(f.is()) << f.name;
    // The flag is already down after SetChanged(false), so it is raised again to give ClearChanged
    // something to clear.
    f.set(true);
    f.clear();
    EXPECT_FALSE(f.is()) << f.name;
  }
  // The users have none: both operations do nothing.
  CUser::SetChanged(true);
  CUser::ClearChanged();
}

TEST(HandbookRecords, WritesWithoutARecordThrowFail) {
  std::unique_ptr<CRecObject> objects[] = {
      std::make_unique<CParticipant>(), std::make_unique<CIssue>(),     std::make_unique<CBank>(),
      std::make_unique<CClient>(),      std::make_unique<CCountry>(),   std::make_unique<CCurrency>(),
      std::make_unique<CDepo>(),        std::make_unique<CClientAgr>(), std::make_unique<CBankAccount>(),
      std::make_unique<CDepoAccount>(), std::make_unique<CSchema>(),    std::make_unique<CStation>(),
      std::make_unique<CUser>(),
  };
  // Called through the base class, so one list of three writes serves all thirteen kinds of
  // record, 39 calls in total.
  const std::function<void(CRecObject&)> writes[] = {
      [](CRecObject& o) { o.Insert(); },
      [](CRecObject& o) { o.Update(); },
      [](CRecObject& o) { o.Delete(); },
  };
  for (auto& object : objects) {
    // The test opens no database connection; the missing record alone has to lead to E_FAIL.
    object->SetData(nullptr);
    for (const auto& write : writes) {
      try {
        write(*object);
        ADD_FAILURE() << object->GetTableName() << ": no exception";
      } catch (const CTavException& e) {
        EXPECT_EQ(e.GetCode(), E_FAIL) << object->GetTableName();
      }
    }
  }
  // Banks and depositories take their key from the database at the insert.
  CBank bank;
  // A key set beforehand makes the reset visible: AssignNewKey must replace 77 by 0, not merely
  // leave an untouched zero.
  bank.GetRecord()->id = 77;
  bank.AssignNewKey();
  EXPECT_EQ(bank.GetId(), 0);
  bank.SetData(nullptr);
  // Although no key is drawn for a bank, there is still no record whose id could be reset, so the
  // call throws.
  EXPECT_THROW(bank.AssignNewKey(), CTavException);
  CDepo depo;
  depo.SetData(nullptr);
  EXPECT_THROW(depo.AssignNewKey(), CTavException);
  EXPECT_THROW(depo.GetId(), CTavException);
  EXPECT_THROW(depo.StampModifyTime(), CTavException);
  EXPECT_THROW(depo.ClearSystem(), CTavException);
}

// The raw bytes of a record (its copy constructor copies texts only up to
// their terminators).
template <class X>
X RawCopy(const X* record) {
  X copy;
  std::memcpy(static_cast<void*>(&copy), record, sizeof(X));
  return copy;
}

// Only the bytes of [offset, offset + width) differ between two records.
template <class X>
void ExpectOnlyChanged(const X& before, const X& after, size_t offset, size_t width, const char* what) {
  const auto* a = reinterpret_cast<const unsigned char*>(&before);
  const auto* b = reinterpret_cast<const unsigned char*>(&after);
  // The range is half open: with offset 370 and width 16, bytes 0 to 369 and those from 386 on
  // must match. Whether the bytes inside changed is not checked here. ASSERT stops at the first
  // difference, so a badly damaged record gives one message instead of hundreds.
  for (size_t i = 0; i < sizeof(X); ++i)
    if (i < offset || i >= offset + width) {
      ASSERT_EQ(a[i], b[i]) << what << ": byte " << i;
    }
}

// Orders system times by date and time of day.
std::tuple<int, int, int, int, int, int, int> Key(const SYSTEMTIME& t) {
  // Tuples compare from left to right, so the most significant part comes first. The day of the
  // week is left out because it would order dates wrongly.
  return {t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds};
}

// The time field at offset of record holds a time taken between from and
// the call.
void ExpectStampedSince(const void* record, size_t offset, const SYSTEMTIME& from, const char* what) {
  // The upper bound is read after the stamp was made. Both comparisons allow equality, since all
  // three times can fall into the same millisecond.
  const SYSTEMTIME to = eutil::CSystemTime::Now().Get();
  const SYSTEMTIME t = LoadAt<SYSTEMTIME>(record, offset);
  EXPECT_LE(Key(from), Key(t)) << what;
  EXPECT_LE(Key(t), Key(to)) << what;
}

TEST(HandbookRecords, StampsWriteTheirOwnTimeField) {
  using tavdata::CUserStruct;
  CUser user;
  // Filling the record with a non-zero byte makes any stray write visible; a stray zero would go
  // unnoticed in a blank record.
  std::memset(static_cast<void*>(user.GetRecord()), 'u', sizeof(CUserStruct));
  CUserStruct before = RawCopy(user.GetRecord());
  // Taken before the first stamp and used as the lower bound for every stamp in this test, down to
  // the schema and bank checks at the end.
  const SYSTEMTIME from = eutil::CSystemTime::Now().Get();
  user.StampPwdModifyTime();
  // 16 is the size of a SYSTEMTIME, eight 16-bit numbers.
  ExpectOnlyChanged(before, *user.GetRecord(), offsetof(CUserStruct, pwd_modify_time), 16, "password time");
  ExpectStampedSince(user.GetRecord(), offsetof(CUserStruct, pwd_modify_time), from, "password time");
  // The baseline is renewed to include the password time; otherwise that field would count as a
  // change made by the next stamp.
  std::memcpy(static_cast<void*>(&before), user.GetRecord(), sizeof before);
  user.StampModifyTime();
  ExpectOnlyChanged(before, *user.GetRecord(), offsetof(CUserStruct, modify_time), 16, "user modify time");
  ExpectStampedSince(user.GetRecord(), offsetof(CUserStruct, modify_time), from, "user modify time");

  CBank bank;
  std::memset(static_cast<void*>(bank.GetRecord()), 0x5a, sizeof(tavdata::CBankStruct));
  const tavdata::CBankStruct bank_before = RawCopy(bank.GetRecord());
  bank.StampModifyTime();
  // In a bank record the time takes bytes 370 to 385, the active flag is byte 386 and the system
  // flag byte 387.
  ExpectOnlyChanged(bank_before, *bank.GetRecord(), 370, 16, "bank");
  EXPECT_EQ(bank.ClearSystem(), bank.GetRecord());
  EXPECT_EQ(LoadAt<uint8_t>(bank.GetRecord(), 387), 0);
  // The baseline dates from before both calls, so the range covers the time and both flags: 370 +
  // 18 = 388. The active flag falls inside it and therefore needs the check of its own below.
  ExpectOnlyChanged(bank_before, *bank.GetRecord(), 370, 18, "bank system");
  EXPECT_EQ(LoadAt<uint8_t>(bank.GetRecord(), 386), 0x5a) << "active stays";

  CDepo depo;
  std::memset(static_cast<void*>(depo.GetRecord()), 0x5a, sizeof(tavdata::CDepoStruct));
  const tavdata::CDepoStruct depo_before = RawCopy(depo.GetRecord());
  depo.StampModifyTime();
  depo.ClearSystem();
  // The same order as in a bank, starting at 282: time up to 297, active at 298, system at 299.
  ExpectOnlyChanged(depo_before, *depo.GetRecord(), 282, 18, "depo");
  EXPECT_EQ(LoadAt<uint8_t>(depo.GetRecord(), 299), 0);
  EXPECT_EQ(LoadAt<uint8_t>(depo.GetRecord(), 298), 0x5a);

  CClient client;
  const tavdata::CClientStruct client_before = RawCopy(client.GetRecord());
  client.StampModifyTime();
  ExpectOnlyChanged(client_before, *client.GetRecord(), 610, 16, "client");
  CSchema schema;
  const tavdata::CSchemaStruct schema_before = RawCopy(schema.GetRecord());
  schema.StampModifyTime();
  // 81 is an odd offset, so the record is packed and the time is not aligned; the check reads it
  // by offset instead of through a SYSTEMTIME pointer.
  ExpectOnlyChanged(schema_before, *schema.GetRecord(), 81, 16, "schema");
  ExpectStampedSince(schema.GetRecord(), 81, from, "schema");
  ExpectStampedSince(bank.GetRecord(), 370, from, "bank");
}

TEST(HandbookRecords, UserRecordsAreCopiedWhole) {
  tavdata::CUserStruct source{};
  PutHandbookText(source.name, "operator1");
  PutHandbookText(source.fio, "Ivanov I.I.");
  source.perms = 0x124;
  CUser user;
  user.SetUserStruct(source);
  EXPECT_EQ(user.GetName(), "operator1");
  // The pointer leads to the object's own record, not to source, so later changes to source do not
  // reach the user.
  EXPECT_EQ(user.GetUserStruct(), user.GetRecord());
  EXPECT_EQ(LoadAt<int32_t>(user.GetUserStruct(), offsetof(tavdata::CUserStruct, perms)), 0x124);
  // source was zeroed on creation, so the bytes behind each text are known and the whole record
  // can be compared, not just the visible characters.
  EXPECT_EQ(std::memcmp(user.GetUserStruct(), &source, sizeof source), 0);
  // A name that fills its field is read within it.
  std::memset(user.GetRecord()->name, 'n', sizeof user.GetRecord()->name);
  EXPECT_EQ(user.GetName(), std::string(30, 'n'));
}

TEST(HandbookRecords, AccountNamesStayInTheirField) {
  // The name field has 65 bytes: 64 characters and the terminator. 64 letters fit whole, while 100
  // are cut to 64 without an exception.
  struct Case {
    std::string text;
    std::string stored;
  } cases[] = {
      {"12345", "12345"},
      {"", ""},
      {std::string(64, 'a'), std::string(64, 'a')},
      {std::string(100, 'b'), std::string(64, 'b')},
  };
  for (const Case& c : cases) {
    CBankAccount bank;
    // With 'x' in every byte, a name that is not terminated would run on: "12345" would read as
    // "12345xxx" and so forth, and the empty name would not read as empty.
    std::memset(static_cast<void*>(bank.GetRecord()), 'x', sizeof(tavdata::CBankAccountStruct));
    const tavdata::CBankAccountStruct before = RawCopy(bank.GetRecord());
    EXPECT_EQ(bank.SetName(c.text), bank.GetRecord());
    EXPECT_EQ(TextAt(bank.GetRecord(), 12, 65), c.stored);
    // The last byte is zero after a short name too, so the field ends within its width whatever it
    // held before.
    EXPECT_EQ(bank.GetRecord()->name[64], '\0');
    ExpectOnlyChanged(before, *bank.GetRecord(), 12, 65, "bank account");
    CDepoAccount depo;
    std::memset(static_cast<void*>(depo.GetRecord()), 'x', sizeof(tavdata::CDepoAccountStruct));
    depo.SetName(c.text);
    EXPECT_EQ(TextAt(depo.GetRecord(), 12, 65), c.stored);
    // The name covers bytes 12 to 76, so byte 77 is the first one behind it and would be hit by a
    // terminator written one place too far.
    EXPECT_EQ(LoadAt<char>(depo.GetRecord(), 77), 'x') << "depo_acc untouched";
  }
}

TEST(HandbookRecords, CodesAndNamesComeFromTheirFields) {
  CParticipant part;
  PutHandbookText(part.GetRecord()->code, "MC0001");
  EXPECT_EQ(part.GetCode(), "MC0001");
  CIssue issue;
  PutHandbookText(issue.GetRecord()->zul_id, "ISS01");
  EXPECT_EQ(issue.GetZulId(), "ISS01");
  CCountry country;
  std::memset(country.GetRecord()->code, 'R', sizeof country.GetRecord()->code);
  EXPECT_EQ(country.GetCode(), "RRR") << "a full field is read within it";
  CCurrency currency;
  PutHandbookText(currency.GetRecord()->code, "RUB");
  EXPECT_EQ(currency.GetCode(), "RUB");
  CStation station;
  PutHandbookText(station.GetRecord()->code, "ST1");
  station.GetRecord()->id = 9;
  EXPECT_EQ(station.GetCode(), "ST1");
  EXPECT_EQ(station.GetId(), 9);
  // GetStruct hands out the live record and not a copy, so writes through it change the station.
  EXPECT_EQ(station.GetStruct(), station.GetRecord());
  CSchema schema;
  PutHandbookText(schema.GetRecord()->name, "main schema");
  EXPECT_EQ(schema.GetName(), "main schema");
  // Without a record the getter throws instead of returning an empty name, so a blank name and a
  // missing record stay distinguishable.
  schema.SetData(nullptr);
  EXPECT_THROW(schema.GetName(), CTavException);
}

TEST(HandbookRecords, PayloadSizeRefusesANullPayload) {
  CData<tavdata::CBankStruct> bank;
  ASSERT_EQ(bank.Allocate(static_cast<uint32_t>(-1)), S_OK);
  // The size reported is that of the struct, whatever number went into Allocate: the system flag
  // at byte 387 is the last one, which makes 388.
  EXPECT_EQ(GetPayloadSize(&bank), 388u);
  try {
    GetPayloadSize(nullptr);
    FAIL() << "no exception";
  } catch (const eutil::CArgumentNullException& e) {
    // Only a part of the message is looked for, so text around it may change without breaking the
    // test.
    EXPECT_NE(std::string(e.what()).find("Not initialized IData"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace tav
