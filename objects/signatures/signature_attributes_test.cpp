// Signature attributes: signing order, the listing, the date forms, and
// the stored rows on the real server (replace, merge, read for replies),
// in the main and the archive table.
#include "objects/signatures/signature_attributes.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>

#include "common/errors/exceptions.h"
#include "objects/base/object_test_support.h"

namespace tav {
namespace {

// Builds the smallest signature that can be sorted, one with both a date and a serial. The ticker
// is set only for a non-empty extra, so by default the map has two names and gives two rows, not a
// third with a blank value.
SignatureAttributes Sig(const std::string& date, const std::string& serial, const std::string& extra = "") {
  SignatureAttributes s{{"date", date}, {"serial", serial}};
  if (!extra.empty()) s["ticker"] = extra;
  return s;
}

TEST(SignatureAttributes, SigningOrderByInstantThenSerial) {
  // 12:00 +0100 is 11:00 UTC: after 10:00 GMT; equal instants by serial.
  SignatureAttributeSet set = {Sig("Wed, 16 Dec 2026 12:00:00 +0100", "B"), Sig("Wed, 16 Dec 2026 10:00:00 GMT", "Z"),
                               Sig("Wed, 16 Dec 2026 11:00:00 GMT", "A")};
  // B comes before A in the input although both mean 11:00 UTC, so a sort that merely kept equal
  // dates in their given order would end with B, A and fail the checks below.
  SortBySigningOrder(set);
  EXPECT_EQ(set[0].at("serial"), "Z");
  EXPECT_EQ(set[1].at("serial"), "A");
  EXPECT_EQ(set[2].at("serial"), "B");
  EXPECT_TRUE(SignatureDateLess(set[0], set[1]));
  EXPECT_FALSE(SignatureDateLess(set[1], set[0]));
  // The second signature has a serial but no date, so sorting has to throw instead of treating the
  // missing date as some default.
  SignatureAttributeSet missing = {Sig("Wed, 16 Dec 2026 10:00:00 GMT", "A"), {{"serial", "B"}}};
  try {
    SortBySigningOrder(missing);
    ADD_FAILURE() << "sorted without a date";
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "invalid map<K, T> key");
  }
}

// Dates in no known format read as the current time; each is read once per
// sort, so the order is one consistent order (by serial among them).
TEST(SignatureAttributes, UnreadableDatesSortByOneValueEach) {
  SignatureAttributeSet set;
  // 37 and 200 share no factor, so the serials 1000 to 1199 each occur once, in scrambled order:
  // 1000, 1037, 1074 and so on, with i = 6 wrapping round to 1022.
  for (int i = 0; i < 200; ++i) set.push_back(Sig("unknown", std::to_string(1000 + (i * 37) % 200)));
  set.push_back(Sig("Wed, 16 Dec 2026 10:00:00 GMT", "0000"));
  SortBySigningOrder(set);
  ASSERT_EQ(set.size(), 201u);
  EXPECT_EQ(set[0].at("serial"), "0000") << "a real date in the past first";
  for (size_t i = 1; i < set.size(); ++i) EXPECT_FALSE(set[i].at("date").empty());
}

TEST(SignatureAttributes, ListingRowsAndDates) {
  // Each signature lacks something the other has: the first has no dn, the second no ticker and no
  // serial. The listing must leave those columns blank and keep the rest in place. Plain texts
  // such as "d1" will do, as listing prints dates unparsed.
  SignatureAttributeSet set = {Sig("d1", "s1", "T1"), {{"date", "d2"}, {"dn", "CN=x"}}};
  std::ostringstream out;
  FormatSignatureAttributes(out, 4, "F1", set);
  EXPECT_EQ(out.str(),
            "Signatures for document F1 of type 4\n\t\tsignature | date | ticker | serial | dn\n"
            "\t\t0 | d1 | T1 | s1 | \n\t\t1 | d2 |  |  | CN=x\n");
  std::ostringstream empty;
  FormatSignatureAttributes(empty, 1, "A", {});
  EXPECT_EQ(empty.str(), "Signatures for document A of type 1\n\t\tsignature | date | ticker | serial | dn\n");
  // The first signature gives three rows (date, serial, ticker) and the second two (date, dn),
  // which makes five, and rows[3] is the first row of signature 1. Names come in the byte-wise
  // order of the map.
  auto rows = SignatureMapsToRows(3, "A-1c", set);
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0].attribute, "date");
  EXPECT_EQ(rows[3].signature, 1);
  EXPECT_EQ(GetSignatureAttribute(set[1], "serial"), "");
  // The hour stays 12 and the offset +01:00: the text keeps the zone of the input and is not
  // converted to 11:00 UTC.
  EXPECT_EQ(ReformatSignatureDate("Wed, 16 Dec 2026 12:00:05 +0100"), "2026-12-16T12:00:05.000000+01:00");
  EXPECT_EQ(ReformatSignatureDate("Wed, 16 Dec 2026 10:00:00 GMT"), "2026-12-16T10:00:00.000000+00:00");
}

class SignatureAttributesDbTest : public test::ObjectDbTest {
 protected:
  // Folds a whole table into one text, sorted by key so that two snapshots compare equal whatever
  // order the server keeps the rows in. Without the coalesce a null value would make the whole
  // joined text null, and string_agg would silently drop that row.
  std::string Rows(const char* table) {
    return Sql(std::string("SELECT string_agg(obj_type || ':' || obj_num || ':' || signature || ':' || attribute || "
                           "'=' || coalesce(value, ''), ',' ORDER BY obj_type, obj_num, signature, attribute) FROM ") +
               table + ";");
  }
};

TEST_F(SignatureAttributesDbTest, ReplaceMergeAndReadInBothTables) {
  const std::string num(20, 'N');
  std::ostringstream listing;
  // B is passed first but signed an hour later than A (11:00 against 10:00 UTC), so the stored
  // numbers must be A = 0 and B = 1.
  ReplaceSignatureAttributes(1, num, main_.get(),
                             {Sig("Wed, 16 Dec 2026 12:00:00 +0100", "B"), Sig("Wed, 16 Dec 2026 10:00:00 GMT", "A")},
                             &listing);
  EXPECT_EQ(Rows("signatureattribute"), "1:" + num + ":0:date=Wed, 16 Dec 2026 10:00:00 GMT,1:" + num +
                                            ":0:serial=A,1:" + num +
                                            ":1:date=Wed, 16 Dec 2026 12:00:00 +0100,1:" + num + ":1:serial=B");
  EXPECT_NE(listing.str().find("\t\t0 | Wed, 16 Dec 2026 10:00:00 GMT |  | A | \n"), std::string::npos);

  // A known signature adds nothing; a new one joins in signing order.
  MergeSignatureAttributes(1, num, main_.get(),
                           {Sig("Wed, 16 Dec 2026 10:00:00 GMT", "A"), Sig("Wed, 16 Dec 2026 09:00:00 GMT", "C"),
                            Sig("Wed, 16 Dec 2026 09:00:00 GMT", "C")});
  // The merge was given A, which is stored already, and C twice. Only one C may be added, which
  // makes three; signed at 09:00, it takes number 0 and moves A to 1 and B to 2.
  SignatureAttributeSet read = ReadSignatureAttributes(1, num, main_.get());
  ASSERT_EQ(read.size(), 3u);
  EXPECT_EQ(read[0].at("serial"), "C");
  EXPECT_EQ(read[1].at("serial"), "A");
  EXPECT_EQ(read[2].at("serial"), "B");

  // The archive's own table; a quote in a number is data.
  ReplaceSignatureAttributes(4, "D'1", archive_.get(),
                             {{{"date", "Wed, 16 Dec 2026 10:00:00 GMT"},
                               {"serial", "X"},
                               {"crl_date", ""},
                               {"cert_not_after", "Thu, 31 Dec 2026 23:59:59 GMT"},
                               {"ticker", "T'1"}}});
  // Five attributes make five rows, the empty crl_date included. The quote is doubled here only
  // because this query is written as literal text.
  EXPECT_EQ(Sql("SELECT count(*) FROM signatureattributehistory WHERE obj_num = 'D''1';"), "5");
  EXPECT_TRUE(ReadSignatureAttributes(4, "D'1", main_.get()).empty());
  CDataVector<tavdata::CSignatureAttributeStruct>* rows = ReadSignatureAttributeRows(4, "D'1", archive_.get());
  // GetSize counts bytes, so it is divided by the struct size to get the number of rows.
  ASSERT_EQ(rows->GetSize() / sizeof(tavdata::CSignatureAttributeStruct), 5u);
  const auto* r = static_cast<const tavdata::CSignatureAttributeStruct*>(rows->GetData());
  // Rows come sorted by attribute name: cert_not_after, crl_date, date, serial, ticker. Hence the
  // indexes 0, 1 and 4 in these checks.
  EXPECT_STREQ(r[0].attribute, "cert_not_after");
  EXPECT_STREQ(r[0].value, "2026-12-31T23:59:59.000000+00:00");
  EXPECT_STREQ(r[1].value, "") << "an empty date stays empty";
  EXPECT_STREQ(r[4].value, "T'1");
  // The vector belongs to this test and r points into its data, so it is released only after the
  // last check that reads r.
  rows->Release();

  // Replacing with an empty set is valid and removes the document's rows.
  ReplaceSignatureAttributes(1, num, main_.get(), {});
  EXPECT_EQ(Sql("SELECT count(*) FROM signatureattribute;"), "0");
}

// A set that cannot be put in signing order, or a write that fails half
// way, leaves the document's stored rows as they were: in both tables,
// and on a connection of the network module's (the main table).
TEST_F(SignatureAttributesDbTest, ARefusedSetLeavesTheStoredRowsAsTheyWere) {
  // Makes the server itself reject one particular value, so a write can fail in the middle of its
  // inserts. Returning NEW lets other rows through unchanged.
  Sql("CREATE FUNCTION refuse_value() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN IF NEW.value = 'refused' THEN "
      "RAISE EXCEPTION 'refused'; END IF; RETURN NEW; END $$;");
  for (const char* table : {"signatureattribute", "signatureattributehistory"})
    Sql(std::string("CREATE TRIGGER refuse BEFORE INSERT ON ") + table +
        " FOR EACH ROW EXECUTE FUNCTION refuse_value();");
  const SignatureAttributes noDate = {{"serial", "S"}};
  const SignatureAttributes noSerial = {{"date", "Wed, 16 Dec 2026 10:00:00 GMT"}};
  const SignatureAttributes early = Sig("Wed, 16 Dec 2026 08:00:00 GMT", "E");
  SignatureAttributes refusedValue = Sig("Wed, 16 Dec 2026 09:00:00 GMT", "R");
  // "ticker" sorts after "date" and "serial", so rows of this same signature come before the
  // refused one and there is something to roll back.
  refusedValue["ticker"] = "refused";
  struct Case {
    const char* name;
    bool merge;
    SignatureAttributeSet set;
    bool outOfRange;  // refused before writing, as a map lookup fails
  };
  // Sets of one matter because sorting a single element compares nothing, and two different dates
  // are ordered without looking at the serial. In both cases a missing name is noticed only if it
  // is checked separately.
  const std::vector<Case> cases = {
      {"replace: a signature without date", false, {early, noDate}, true},
      {"replace: its one signature without date", false, {noDate}, true},
      {"replace: its one signature without serial", false, {noSerial}, true},
      {"replace: one of two dates without serial", false, {early, noSerial}, true},
      {"merge: a signature without serial", true, {noSerial}, true},
      {"merge: a signature without date", true, {noDate}, true},
      {"replace: an insert fails after the first rows", false, {early, refusedValue}, false},
      {"merge: an insert fails after the first rows", true, {refusedValue}, false},
  };
  struct Target {
    const char* table;
    std::function<void(bool, const SignatureAttributeSet&)> write;
  };
  const std::string num = "A-KEEP";
  const std::vector<Target> targets = {
      {"signatureattribute",
       [&](bool merge, const SignatureAttributeSet& set) {
         merge ? MergeSignatureAttributes(1, num, main_.get(), set) : ReplaceSignatureAttributes(1, num, main_.get(), set);
       }},
      {"signatureattributehistory",
       [&](bool merge, const SignatureAttributeSet& set) {
         merge ? MergeSignatureAttributes(1, num, archive_.get(), set)
               : ReplaceSignatureAttributes(1, num, archive_.get(), set);
       }},
      {"signatureattribute",
       [&](bool merge, const SignatureAttributeSet& set) {
         // Passing main_db_ selects the overload for a plain connection, which writes the main
         // table; that is why this target names the same table as the first.
         merge ? MergeSignatureAttributes(1, num, main_db_, set) : ReplaceSignatureAttributes(1, num, main_db_, set);
       }},
  };
  for (const Target& t : targets) {
    t.write(false, {Sig("Wed, 16 Dec 2026 10:00:00 GMT", "A"), Sig("Wed, 16 Dec 2026 11:00:00 GMT", "B")});
    const std::string stored = Rows(t.table);
    // An empty snapshot would make the comparisons below pass without proving anything.
    ASSERT_NE(stored, "");
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(t.table) + ": " + c.name);
      if (c.outOfRange)
        EXPECT_THROW(t.write(c.merge, c.set), std::out_of_range);
      else
        EXPECT_THROW(t.write(c.merge, c.set), CTavException);
      // Cases share one set of stored rows, so this check also guarantees that the next case
      // starts from the same state.
      EXPECT_EQ(Rows(t.table), stored);
    }
    // The first and last targets use the same table; clearing it lets each start from its own
    // rows.
    Sql(std::string("DELETE FROM ") + t.table + ";");
  }
}

}  // namespace
}  // namespace tav
