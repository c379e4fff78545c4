// The certificate list reader against lists shaped as the mail and crypto
// service gives them and against broken ones: truncated, malformed heads
// and indexes, over-long heads and fields, another encoding.
#include "objects/users/certificate_list.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/text/cp1251.h"
#include "objects/users/profile.h"

namespace tav {
namespace {

using namespace tav::literals;

// What the registry must hold for one owner after a list is applied; the flags are compared as 0
// or 1.
struct Entry {
  std::string snils;
  uint8_t ready;
  uint8_t can_sign_fk;
  int32_t engine;
  std::string sign;
};

struct ListCase {
  const char* what;
  std::string text;
  std::vector<Entry> stored;        // every entry the list leaves, by SNILS
  std::vector<std::string> absent;  // SNILS that must have no entry
};

// Neither display text may contain ":", as that would end the field early and shift all that
// follow.
const std::string kIvanov = std::string("Иванов Иван Иванович, ООО \"Ромашка\", 11223344595"_cp);
const std::string kPetrova = std::string("Петрова Анна, АО Лютик, 12345678901"_cp);

class CertificateListTest : public ::testing::Test {
 protected:
  // The registry is shared through Profile::Instance, so it is dropped before and after each test
  // to keep entries from leaking into the next one.
  void SetUp() override { Profile::Destroy(); }
  void TearDown() override { Profile::Destroy(); }
};

// Applies each list to an empty registry and compares the entries field by field. The absent names
// catch entries stored under a wrong owner or beyond the announced count.
TEST_F(CertificateListTest, ListsAreStoredByOwner) {
  // In "3-111:1:ST:4:A:222:0" the last "0" has no closing ":", so it reads as empty: owner 222
  // gets ready 1 and index -1, and the third certificate, with nothing left, is stored under "".
  // The head 2147483647 ends the same way after two rounds. Texts with NUL bytes are given a
  // length, since a plain literal would stop at the first NUL, and are split after "\0" where
  // needed because "\05" would be one octal escape.
  const std::vector<ListCase> cases = {
      {"two certificates as the service lists them",
       "2-11223344595:1:ST:0:" + kIvanov + ":12345678901:0::1:" + kPetrova + ":",
       {{"11223344595", 1, 1, 0, kIvanov}, {"12345678901", 0, 0, 1, kPetrova}},
       {""}},
      {"an empty ready field counts as usable, lower-case st does not sign",
       "2-111::st:4:a:222:yes:ST:5:b:",
       {{"111", 1, 0, 4, "a"}, {"222", 1, 1, 5, "b"}},
       {}},
      {"malformed indexes never fail",
       "4-1:1:ST:12abc:a:2:1:ST:abc:b:3:1:ST:99999999999:c:4:1:ST: -7:d:",
       {{"1", 1, 1, 12, "a"}, {"2", 1, 1, -1, "b"}, {"3", 1, 1, -1, "c"}, {"4", 1, 1, -7, "d"}},
       {}},
      {"the head stops at its first non-digit",
       "2x-1:1::0:a:2:1::1:b:",
       {{"1", 1, 0, 0, "a"}, {"2", 1, 0, 1, "b"}},
       {}},
      {"a head with blanks and a sign", " +1-9:0:ST:3:z:", {{"9", 0, 1, 3, "z"}}, {}},
      {"the same owner twice keeps the later entry", "2-5:1:ST:1:old:5:0::2:new:", {{"5", 0, 0, 2, "new"}}, {}},
      {"a list cut inside a certificate stores the rest as empty",
       "3-111:1:ST:4:A:222:0",
       {{"111", 1, 1, 4, "A"}, {"222", 1, 0, -1, ""}, {"", 1, 0, -1, ""}},
       {}},
      {"a head that claims far more than the text holds",
       "2147483647-1:0:ST:5:x:",
       {{"1", 0, 1, 5, "x"}, {"", 1, 0, -1, ""}},
       {}},
      {"fewer certificates than the text holds", "1-1:1:ST:1:a:2:1:ST:2:b:", {{"1", 1, 1, 1, "a"}}, {"2"}},
      {"an over-long display text is kept whole",
       "1-7:1:ST:1:" + std::string(5000, 'w') + ":",
       {{"7", 1, 1, 1, std::string(5000, 'w')}},
       {}},
      {"UTF-16 text reads as bytes and stays inside the text",
       std::string("1\0-\0"
                   "5\0:\0"
                   "1\0:\0",
                   12),
       {{std::string("\0"
                     "5\0",
                     3),
         1, 0, -1, ""}},
       {"5"}},
      {"a UTF-8 display text is stored as its bytes",
       "1-8:1:ST:2:\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD\xD0\xBE\xD0\xB2:",
       {{"8", 1, 1, 2, "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD\xD0\xBE\xD0\xB2"}},
       {}},
      {"a NUL byte inside a field stays in it",
       std::string("1-9\0"
                   "9:1:ST:3:a\0b:",
                   17),
       {{std::string("9\0"
                     "9",
                     3),
         1, 1, 3, std::string("a\0b", 3)}},
       {"9"}},
      {"nothing: empty text", "", {}, {""}},
      {"nothing: zero certificates", "0-1:1:ST:1:a:", {}, {"1"}},
      {"nothing: no head at all", "1:1:ST:1:a:", {}, {"1"}},
  };
  for (const ListCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Without this, an entry of an earlier case, such as owner "1", could satisfy or spoil the
    // checks of this one.
    Profile::Destroy();
    ApplyCertificateList(false, c.text);
    // Fetched anew in each round, as a pointer from before Destroy would no longer be valid.
    Profile* profile = Profile::Instance();
    for (const Entry& e : c.stored) {
      const std::optional<Profile::CertEntry> got = profile->FindCertificate(e.snils);
      // A missing entry ends the whole test here, before the empty optional is dereferenced below.
      ASSERT_TRUE(got.has_value()) << e.snils;
      EXPECT_EQ(got->ready, e.ready) << e.snils;
      EXPECT_EQ(got->can_sign_fk, e.can_sign_fk) << e.snils;
      EXPECT_EQ(got->engine, e.engine) << e.snils;
      EXPECT_EQ(got->sign, e.sign) << e.snils;
    }
    for (const std::string& snils : c.absent) EXPECT_FALSE(profile->FindCertificate(snils).has_value()) << snils;
    // Holds for lists that store nothing as well, such as the empty text: only a reset makes the
    // registry stale.
    EXPECT_FALSE(profile->CertificatesStale());
  }
}

TEST_F(CertificateListTest, AHeadThatIsNoNumberStoresNothing) {
  struct Bad {
    std::string text;
    bool out_of_range;
    const char* message;
  };
  // "-" and "-1-1:..." have nothing before their first "-", and byte-order marks are neither
  // blanks nor digits, so these heads hold no number. 2147483648 is one beyond the int range,
  // 4294967296 would wrap to 0 in 32 bits, and the long row of nines would not fit 64 bits either.
  const std::vector<Bad> cases = {
      {"abc-1:1:ST:1:a:", false, "invalid stoi argument"},
      {"-", false, "invalid stoi argument"},
      {"\xFF\xFE" + std::string("1\0-\0", 4), false, "invalid stoi argument"},
      {"\xEF\xBB\xBF"
       "1-1:1:ST:1:a:",
       false, "invalid stoi argument"},
      {"2147483648-1:1:ST:1:a:", true, "stoi argument out of range"},
      {"-1-1:1:ST:1:a:", false, "invalid stoi argument"},
      {"4294967296-1:1:ST:1:a:", true, "stoi argument out of range"},
      {"99999999999999999999999-1:1:ST:1:a:", true, "stoi argument out of range"},
  };
  for (const Bad& c : cases) {
    SCOPED_TRACE(c.text);
    Profile::Destroy();
    try {
      ApplyCertificateList(false, c.text);
      ADD_FAILURE() << "no error";
    } catch (const std::out_of_range& e) {
      EXPECT_TRUE(c.out_of_range);
      EXPECT_STREQ(e.what(), c.message);
    } catch (const std::invalid_argument& e) {
      EXPECT_FALSE(c.out_of_range);
      EXPECT_STREQ(e.what(), c.message);
    }
    // Most of these texts carry a complete certificate of owner "1" behind the head, so an entry
    // here would mean that the reading went on after the bad head.
    EXPECT_FALSE(Profile::Instance()->FindCertificate("1").has_value());
  }
}

// Runs the head reader and the field reader from the same start, then walks one text through the
// typed readers.
TEST_F(CertificateListTest, FieldReadersMoveOnlyPastWhatTheyRead) {
  struct Read {
    std::string text;
    size_t from;
    int32_t count;      // CertificateListCount
    size_t count_at;    // position after it
    std::string field;  // NextCertificateField from the same start
    size_t field_at;
  };
  // From 0 in "12-a:b:" the head reader stops at "-" with 12 and position 3, while the field
  // reader goes on to ":" and takes "12-a", leaving 5. From 5 no "-" follows, so the count is 0
  // and the position stays. In "::" from 1 the field is empty but present, so the position still
  // moves to 2; in "3-" no ":" follows and it stays at 0. Positions 7 and 100 lie at and past the
  // end.
  const std::vector<Read> cases = {
      {"12-a:b:", 0, 12, 3, "12-a", 5}, {"12-a:b:", 5, 0, 5, "b", 7},
      {"12-a:b:", 7, 0, 7, "", 7},      {"12-a:b:", 100, 0, 100, "", 100},
      {"3-", 0, 3, 2, "", 0},           {"x:", 0, 0, 0, "x", 2},
      {"::", 1, 0, 1, "", 2},
  };
  for (const Read& c : cases) {
    SCOPED_TRACE(c.text + " from " + std::to_string(c.from));
    size_t at = c.from;
    EXPECT_EQ(CertificateListCount(c.text, at), c.count);
    EXPECT_EQ(at, c.count_at);
    // Put back to the start, because the head reader may have moved it.
    at = c.from;
    EXPECT_EQ(NextCertificateField(c.text, at), c.field);
    EXPECT_EQ(at, c.field_at);
  }
  size_t at = 0;
  // Eight fields, the last one empty. Each expectation below consumes one of them, so their order
  // must match the text.
  const std::string fields = "0:x:ST:st:2147483647:-2147483648:2147483648::";
  EXPECT_FALSE(CertificateFieldIsSet(fields, at));
  EXPECT_TRUE(CertificateFieldIsSet(fields, at));
  EXPECT_TRUE(CertificateFieldIsST(fields, at));
  EXPECT_FALSE(CertificateFieldIsST(fields, at));
  EXPECT_EQ(CertificateFieldToLong(fields, at), 2147483647);
  // Written as a difference because 2147483648 does not fit an int, so its negation would not be
  // an int constant.
  EXPECT_EQ(CertificateFieldToLong(fields, at), -2147483647 - 1);
  EXPECT_EQ(CertificateFieldToLong(fields, at), -1);
  EXPECT_EQ(CertificateFieldToLong(fields, at), -1) << "an empty field";
  EXPECT_EQ(at, fields.size());
  // Nothing is left, so the field reads as empty and gives -1 again.
  EXPECT_EQ(CertificateFieldToLong(fields, at), -1) << "past the end";
}

// A reset sets the index of each stored certificate to -1 and keeps the rest of the entry; the
// next list then restores only the owners it names.
TEST_F(CertificateListTest, AResetFlagsEveryCertificateGoneUntilTheNextList) {
  ApplyCertificateList(false, "2-1:1:ST:3:a:2:1::4:b:");
  ApplyCertificateList(true, "not a list at all");
  Profile* profile = Profile::Instance();
  EXPECT_TRUE(profile->CertificatesStale());
  for (const char* snils : {"1", "2"}) {
    const auto got = profile->FindCertificate(snils);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->engine, -1) << snils;
    EXPECT_EQ(got->ready, 1) << "the other fields stay";
  }
  EXPECT_EQ(profile->FindCertificate("1")->can_sign_fk, 1);
  EXPECT_EQ(profile->FindCertificate("2")->sign, "b");
  // One certificate, of owner "2" with index 9. This clears the stale state of the whole registry,
  // although owner "1" keeps the -1 of the reset.
  ApplyCertificateList(false, "1-2:1::9:b:");
  EXPECT_FALSE(profile->CertificatesStale());
  EXPECT_EQ(profile->FindCertificate("2")->engine, 9);
  EXPECT_EQ(profile->FindCertificate("1")->engine, -1) << "not in the new list";
}

}  // namespace
}  // namespace tav
