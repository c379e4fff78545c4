// The descriptor catalogue against the figures the schema is built from:
// tables, keys, record sizes, 32-bit row strides, joined windows and record
// coverage.
#include "database/schema/catalogue.h"

#include <gtest/gtest.h>

#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "database/schema/descriptors.h"

namespace tav::db {
namespace {

// One catalogue row as literals, so a changed column table fails here instead of moving both sides
// of the comparison. Table names may repeat: Agr stands in the rows of CAgrDescriptor,
// CAgrListDescriptor and CAgrStatusDescriptor.
struct Expected {
  const char* descriptor;
  const char* table;
  int cols;
  const char* key;
  const char* alt;
  int record;
  // The slots can far outnumber cols: CAmdAddressDescriptor has 5 columns but the same stride as
  // CAmendmentDescriptor with 103.
  int stride32;  // the stride of a row with 32-bit indicators
  bool table_ddl;
};

// clang-format off
const Expected kExpected[] = {
    {"CAddressDescriptor", "Address", 9, "agrnum", "", 13816, 14560, true},
    {"CAddressHistoryDescriptor", "AddressHistory", 9, "agrnum", "", 13816, 14560, true},
    {"CAgrDescriptor", "Agr", 75, "agrnum", "", 13816, 14560, true},
    {"CAgrHistoryDescriptor", "AgrHistory", 75, "agrnum", "", 13816, 14560, true},
    {"CAgrListDescriptor", "Agr", 33, "agrnum", "", 288, 532, false},
    {"CAgrListHistoryDescriptor", "AgrHistory", 33, "agrnum", "", 288, 532, false},
    {"CAgrStatusDescriptor", "Agr", 4, "agrnum", "", 53, 101, false},
    {"CAgreementDescriptor", "Agreement", 138, "agrnum", "", 13816, 14560, false},
    {"CAgreementHistoryDescriptor", "AgreementHistory", 138, "agrnum", "", 13816, 14560, false},
    {"CAmdAddressDescriptor", "AmdAddress", 5, "amdnum", "", 11338, 11814, true},
    {"CAmdAddressHistoryDescriptor", "AmdAddressHistory", 5, "amdnum", "", 11338, 11814, false},
    {"CAmdAgrDescriptor", "AmdAgr", 53, "amdnum", "", 11338, 11814, true},
    {"CAmdAgrHistoryDescriptor", "AmdAgrHistory", 53, "amdnum", "", 11338, 11814, false},
    {"CAmdBuyerDescriptor", "AmdBuyer", 7, "amdnum", "", 11338, 11814, true},
    {"CAmdBuyerHistoryDescriptor", "AmdBuyerHistory", 7, "amdnum", "", 11338, 11814, false},
    {"CAmdGoodsDescriptor", "AmdGoods", 31, "amdnum", "", 11338, 11814, true},
    {"CAmdGoodsHistoryDescriptor", "AmdGoodsHistory", 31, "amdnum", "", 11338, 11814, false},
    {"CAmdOptionDescriptor", "AmdOption", 5, "amdnum", "", 11338, 11814, true},
    {"CAmdOptionHistoryDescriptor", "AmdOptionHistory", 5, "amdnum", "", 11338, 11814, false},
    {"CAmdSellerDescriptor", "AmdSeller", 7, "amdnum", "", 11338, 11814, true},
    {"CAmdSellerHistoryDescriptor", "AmdSellerHistory", 7, "amdnum", "", 11338, 11814, false},
    {"CAmendmentDescriptor", "Amendment", 103, "amdnum", "", 11338, 11814, false},
    {"CAmendmentHistoryDescriptor", "AmendmentHistory", 103, "amdnum", "", 11338, 11814, false},
    {"CArchAgrStatusDescriptor", "AgrHistory", 4, "agrnum", "", 53, 101, false},
    {"CArchParamDescriptor", "ArchSystem", 3, "name", "", 337, 365, true},
    {"CBankAccDescriptor", "BankAcc", 10, "id", "", 725, 781, true},
    {"CBankDescriptor", "Bank", 9, "id", "code", 388, 440, true},
    {"CBuyerDescriptor", "Buyer", 9, "agrnum", "", 13816, 14560, true},
    {"CBuyerHistoryDescriptor", "BuyerHistory", 9, "agrnum", "", 13816, 14560, true},
    {"CClientAgrDescriptor", "ClientAgr", 4, "id", "", 267, 299, true},
    {"CClientDescriptor", "Client", 13, "id", "", 635, 703, true},
    {"CCountryDescriptor", "Country", 5, "id", "code", 90, 126, true},
    {"CCurrencyDescriptor", "Currency", 6, "id", "code", 159, 199, true},
    {"CCurrentRevisionDescriptor", "CurrentRevision", 3, "", "", 12, 40, false},
    {"CDepoAccDescriptor", "DepoAcc", 13, "id", "", 994, 1078, true},
    {"CDepoDescriptor", "Depo", 7, "id", "code", 300, 344, true},
    {"CEventDescriptor", "Event", 9, "id", "", 102, 154, true},
    {"CEventHistoryDescriptor", "EventHistory", 9, "id", "", 102, 154, true},
    {"CFreedocDescriptor", "Freedoc", 19, "docnum", "", 1441, 1565, true},
    {"CFreedocHistoryDescriptor", "FreedocHistory", 19, "docnum", "", 1441, 1565, true},
    {"CFreedocShortDescriptor", "Freedoc", 18, "docnum", "", 1185, 1305, false},
    {"CFreedocShortHistoryDescriptor", "FreedocHistory", 18, "docnum", "", 1185, 1305, false},
    {"CGoodsDescriptor", "Goods", 31, "agrnum", "", 13816, 14560, true},
    {"CGoodsHistoryDescriptor", "GoodsHistory", 31, "agrnum", "", 13816, 14560, true},
    {"CIssueDescriptor", "Issue", 13, "id", "zul_id", 602, 670, true},
    {"CMessageDescriptor", "Message", 8, "id", "msg_id", 64, 112, true},
    {"CMessageHistoryDescriptor", "MessageHistory", 8, "id", "msg_id", 64, 112, true},
    {"COfferDescriptor", "Offer", 6, "msg_id", "", 57, 97, true},
    {"COptionDescriptor", "Option", 10, "agrnum", "", 13816, 14560, true},
    {"COptionHistoryDescriptor", "OptionHistory", 10, "agrnum", "", 13816, 14560, true},
    {"CParamDescriptor", "System", 3, "name", "", 337, 365, true},
    {"CPartDescriptor", "Part", 20, "id", "code", 1270, 1382, true},
    {"CRevisionDescriptor", "Notify", 4, "signal", "", 267, 299, true},
    {"CSchemaDescriptor", "Schema", 8, "id", "", 109, 157, true},
    {"CSecurityIssueDescriptor", "SecurityIssue", 5, "id", "icode", 60, 96, true},
    {"CSellerDescriptor", "Seller", 9, "agrnum", "", 13816, 14560, true},
    {"CSellerHistoryDescriptor", "SellerHistory", 9, "agrnum", "", 13816, 14560, true},
    {"CStationDescriptor", "Station", 4, "id", "", 267, 299, true},
    {"CTradeDescriptor", "Trade", 23, "tr_num", "tr_num", 240, 396, true},
    {"CTrashDescriptor", "Trash", 7, "id", "msg_id", 327, 371, true},
    {"CUserDescriptor", "User", 16, "id", "", 1115, 1227, true},
};
// clang-format on

TEST(DescriptorCatalogue, EveryDescriptorHasItsTableKeysSizesAndStride) {
  // The names in kExpected are distinct, so equal sizes plus a hit for each name below mean the
  // catalogue holds no further descriptor.
  ASSERT_EQ(DescriptorCatalogue().size(), std::size(kExpected));
  for (const Expected& e : kExpected) {
    SCOPED_TRACE(e.descriptor);
    const DescriptorInfo* d = FindDescriptor(e.descriptor);
    ASSERT_NE(d, nullptr);
    // The catalogue side is a string_view, so this compares characters. Two const char* operands
    // would compare addresses.
    EXPECT_EQ(d->table, e.table);
    EXPECT_EQ(static_cast<int>(d->columns.size()), e.cols);
    EXPECT_EQ(d->key, e.key);
    EXPECT_EQ(d->alt_key, e.alt);
    EXPECT_EQ(d->record_size, e.record);
    EXPECT_EQ(d->has_table, e.table_ddl);
    // The slot counts reproduce the 32-bit stride; the real stride uses SQLLEN.
    EXPECT_EQ(d->record_size + 4 * d->indicator_slots + 16 * d->timestamp_slots, e.stride32);
    // The sum has no padding term: the indicators follow the record directly. For
    // CAmendmentDescriptor with 103 indicators, 4 timestamps and an 8-byte SQLLEN it is 11338 +
    // 824 + 64 = 12226, against 11338 + 412 + 64 = 11814 with 32-bit indicators.
    EXPECT_EQ(d->row_size,
              d->record_size + static_cast<int32_t>(sizeof(SQLLEN)) * d->indicator_slots + 16 * d->timestamp_slots);
    // JoinColumns drops column 0 of each further table as its key, so a key at another position
    // would leave the wrong column out of a joined row. CCurrentRevisionDescriptor has an empty
    // key and is skipped.
    if (!d->key.empty()) {
      EXPECT_EQ(d->key, std::string_view(d->columns[0].name));
    }
  }
  EXPECT_EQ(FindDescriptor("CNoSuchDescriptor"), nullptr);
}

TEST(DescriptorCatalogue, ConstraintTextsAreThoseInUse) {
  // Counts each constraint text over the columns of all descriptors, so a column that appears in a
  // table, a subset and a joined row is counted once for each.
  std::map<std::string, int> count;
  int primary_not_first = 0;
  for (const DescriptorInfo& d : DescriptorCatalogue())
    for (size_t i = 0; i < d.columns.size(); ++i) {
      ++count[d.columns[i].constraint];
      if (i > 0 && std::string_view(d.columns[i].constraint) == "PRIMARY KEY") ++primary_not_first;
    }
  // The counts add up to 1348, the sum of the cols figures in kExpected, so adding a column to any
  // descriptor changes one of them as well. Comparing whole maps also rejects a text that is not
  // listed, down to a difference in spacing.
  const std::map<std::string, int> expected = {{"", 1150},
                                               {"NOT NULL", 119},
                                               {"NOT NULL UNIQUE", 1},
                                               {"NULL", 1},
                                               {"PRIMARY KEY", 59},
                                               {"UNIQUE", 11},
                                               {"REFERENCES Client (id)", 3},
                                               {"REFERENCES Bank (id)", 1},
                                               {"REFERENCES BankAcc (id)", 1},
                                               {"REFERENCES Depo (id)", 1},
                                               {"REFERENCES DepoAcc (id)", 1}};
  EXPECT_EQ(count, expected);
  // With no primary key past column 0, the 59 counted above belong to 59 different descriptors of
  // the 61. COfferDescriptor is one of the two others, as its first column is just NOT NULL.
  EXPECT_EQ(primary_not_first, 0);
  EXPECT_STREQ(COfferDescriptor::kColumns[0].constraint, "NOT NULL");
  EXPECT_STREQ(CRevisionDescriptor::kColumns[2].constraint, "NULL");
}

// Byte ranges of the record that the given columns claim; fails on overlap.
std::vector<int> Coverage(std::span<const SColumn> cols, int record_size, std::string* overlap) {
  // One counter per record byte, raised by each column whose field includes that byte: 0 is a gap,
  // 2 or more an overlap.
  std::vector<int> owner(static_cast<size_t>(record_size), 0);
  for (const SColumn& c : cols) {
    // A long column's value is the record's variable tail, so it claims no fixed bytes even though
    // it has an offset.
    if (IsLongType(c.type)) continue;
    // The second bound keeps a field that runs past the record from writing outside owner. The
    // counter is raised for each byte visited, while overlap keeps just the first column found on
    // a claimed byte, so the caller must pass it in empty.
    for (int b = c.offset; b < c.offset + FieldWidth(c) && b < record_size; ++b)
      if (owner[static_cast<size_t>(b)]++ && overlap->empty()) *overlap = c.name;
  }
  return owner;
}

// Uncovered byte ranges as "first-last" texts.
std::vector<std::string> Gaps(const std::vector<int>& owner) {
  std::vector<std::string> gaps;
  // There is no step in the loop header: a covered byte advances b by one, a gap moves it past the
  // whole run.
  for (size_t b = 0; b < owner.size();) {
    if (owner[b]) {
      ++b;
      continue;
    }
    // Ends on the last uncovered byte, inclusive. Counters 1, 0, 0, 1 give "1-2", and a single
    // free byte 17 gives "17-17".
    size_t e = b;
    while (e + 1 < owner.size() && !owner[e + 1]) ++e;
    gaps.push_back(std::to_string(b) + "-" + std::to_string(e));
    b = e + 1;
  }
  return gaps;
}

TEST(DescriptorCatalogue, ColumnsCoverTheirRecordsWithoutOverlap) {
  struct Case {
    const char* descriptor;
    // In ascending order, as Gaps produces them; an empty list means that the fixed columns fill
    // the record completely.
    std::vector<std::string> gaps;  // bytes that no column stores
  };
  // Descriptors that store one part of a larger record, such as CAddressDescriptor with 9 columns
  // over 13816 bytes, are not listed, since the rest of the record would show as gaps.
  // CUserDescriptor has its own test because two of its columns are wider than their fields.
  const Case cases[] = {
      {"CAgreementDescriptor", {}},
      {"CAmendmentDescriptor", {"6028-6282"}},  // reason
      {"CAgrListDescriptor", {"17-17"}},        // agrtype is not a list column
      {"CAgrStatusDescriptor", {}},
      {"CFreedocDescriptor", {"1185-1440"}},  // reason, then the tail byte
      {"CFreedocShortDescriptor", {}},
      {"CMessageDescriptor", {"63-63"}},
      {"COfferDescriptor", {"51-54", "56-56"}},
      {"CTrashDescriptor", {"326-326"}},
      {"CEventDescriptor", {"101-101"}},
      {"CParamDescriptor", {}},
      {"CRevisionDescriptor", {}},
      {"CCurrentRevisionDescriptor", {}},
      {"CTradeDescriptor", {}},
      {"CIssueDescriptor", {}},
      {"CSecurityIssueDescriptor", {}},
      {"CPartDescriptor", {}},
      {"CClientDescriptor", {}},
      {"CClientAgrDescriptor", {}},
      {"CBankAccDescriptor", {}},
      {"CDepoAccDescriptor", {}},
      {"CBankDescriptor", {}},
      {"CDepoDescriptor", {}},
      {"CCurrencyDescriptor", {}},
      {"CCountryDescriptor", {}},
      {"CStationDescriptor", {}},
      {"CSchemaDescriptor", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.descriptor);
    const DescriptorInfo* d = FindDescriptor(c.descriptor);
    ASSERT_NE(d, nullptr);
    std::string overlap;
    // Must run before the check of overlap, which it fills in.
    auto owner = Coverage(d->columns, d->record_size, &overlap);
    EXPECT_EQ(overlap, "");
    EXPECT_EQ(Gaps(owner), c.gaps);
  }
}

TEST(DescriptorCatalogue, UserPasswordFieldsAreBoundToTheirRecordFields) {
  // password (varchar 64) and passwords (varchar 640) arrive in 45 and 441 bytes.
  const auto& cols = CUserDescriptor::kColumns;
  // The full width would be 64 + 1 = 65 bytes, but the next field starts 45 bytes on and the
  // smaller figure wins. In the same way 641 is cut to 441 for column 11.
  EXPECT_EQ(FieldBufferLength(cols, 2, CUserDescriptor::kRecordSize), 45);
  EXPECT_EQ(FieldBufferLength(cols, 11, CUserDescriptor::kRecordSize), 441);
  // A column that nothing cuts: the result is its full width.
  EXPECT_EQ(FieldBufferLength(cols, 1, CUserDescriptor::kRecordSize), 31);
  // Bytes from 1012 on are the certificate state of the session.
  std::string overlap;
  // The descriptor's table is constant, so the narrower sizes are set in a copy.
  std::vector<SColumn> bounded(std::begin(cols), std::end(cols));
  // A varchar takes size + 1 bytes, so 44 claims the 45 of the record field, and 440 below claims
  // 441. With the declared sizes the two columns would run 20 and 200 bytes into their neighbours
  // and be reported as overlaps.
  bounded[2].size = 44;
  bounded[11].size = 440;
  // A single gap also proves that the 1012 bytes before it are all claimed. It is 103 bytes long
  // and reaches the end of the 1115-byte record.
  EXPECT_EQ(Gaps(Coverage(bounded, CUserDescriptor::kRecordSize, &overlap)), std::vector<std::string>{"1012-1114"});
  EXPECT_EQ(overlap, "");
}

TEST(DescriptorCatalogue, JoinedRowsConcatenateTheirTablesWithoutCompanionKeys) {
  // The first table fills positions 0 to 74, and each further one adds its column count less the
  // key. The starts checked here are 8, 8, 8 and 9 apart, with 30 columns from 108 on, for tables
  // of 9, 9, 9, 10 and 31 columns: 75 + 63 = 138.
  const auto& agr = CAgreementDescriptor::kColumns;
  EXPECT_STREQ(agr[75].name, "bladdr");
  EXPECT_STREQ(agr[83].name, "bclagr");
  EXPECT_STREQ(agr[91].name, "sclagr");
  EXPECT_STREQ(agr[99].name, "comments");
  EXPECT_STREQ(agr[108].name, "gadd");
  EXPECT_STREQ(agr[137].name, "sdoc");
  // Both ends are included. The three tables agree on these positions because a join keeps the
  // first table's columns in place, yet only the current joined row carries the constraint.
  for (int i = 4; i <= 11; ++i) {
    EXPECT_STREQ(agr[static_cast<size_t>(i)].constraint, "NOT NULL") << agr[static_cast<size_t>(i)].name;
    EXPECT_STREQ(CAgreementHistoryDescriptor::kColumns[static_cast<size_t>(i)].constraint, "");
    EXPECT_STREQ(CAgrDescriptor::kColumns[static_cast<size_t>(i)].constraint, "");
  }
  EXPECT_EQ(CountTimestampColumns(agr, 138), 11);
  // The same arithmetic from 53 columns: the further tables add 4, 6, 6, 4 and 30, which makes
  // 103.
  const auto& amd = CAmendmentDescriptor::kColumns;
  EXPECT_STREQ(amd[53].name, "bladdr");
  EXPECT_STREQ(amd[57].name, "bclagr");
  EXPECT_STREQ(amd[63].name, "sclagr");
  EXPECT_STREQ(amd[69].name, "brgdoc");
  EXPECT_STREQ(amd[73].name, "gadd");
  EXPECT_EQ(CountTimestampColumns(amd, 103), 4);
  // Each further table has its own amdnum at column 0, so a count above 1 would mean that a join
  // kept a companion's key.
  int amdnum = 0;
  for (const SColumn& c : amd) amdnum += std::string_view(c.name) == "amdnum";
  EXPECT_EQ(amdnum, 1);
}

TEST(DescriptorCatalogue, SubsetsKeepTheirTablesColumns) {
  for (size_t i = 0; i < std::size(CAgrListDescriptor::kColumns); ++i) {
    const SColumn& c = CAgrListDescriptor::kColumns[i];
    // The list leaves out position 1 of the full table: 0 maps to 0, 1 to 2, and the last, 32, to
    // 33. Equal offsets let a list row use the same field positions as the full record, which is
    // why byte 17 stays a gap above.
    const SColumn& t = CAgrDescriptor::kColumns[i == 0 ? 0 : i + 1];
    EXPECT_STREQ(c.name, t.name);
    EXPECT_EQ(c.offset, t.offset);
  }
  EXPECT_STREQ(CAgrStatusDescriptor::kColumns[2].name, "time");
  // Offset 37 leaves 16 bytes up to the end of the 53-byte record.
  EXPECT_EQ(CAgrStatusDescriptor::kColumns[3].offset, 37);
  // This is the last byte of the 1441-byte record, where the variable tail begins. The short form
  // drops this column and keeps the other 18.
  EXPECT_EQ(CFreedocDescriptor::kColumns[18].offset, 1440);
  EXPECT_EQ(std::size(CFreedocShortDescriptor::kColumns), 18u);
  EXPECT_STREQ(CFreedocShortDescriptor::kColumns[17].name, "accept_sign");
}

TEST(DescriptorCatalogue, EveryPhysicalTableHasOneDdlDescriptor) {
  // The views refer to the descriptors' static names, so the set can hold them without copies.
  std::set<std::string_view> tables;
  TableDescriptors::ForEach([&]<class D>() { tables.insert(D::kTableName); });
  // The set merges equal names, and kExpected has 44 rows with table_ddl true, so the same number
  // here means that no two of those descriptors share a table.
  EXPECT_EQ(tables.size(), 44u);
  // The name is the SQL table's, not the class's: Notify belongs to CRevisionDescriptor. The two
  // names below occur in the catalogue, but their descriptors have no DDL accessor.
  EXPECT_TRUE(tables.count("Notify"));
  EXPECT_FALSE(tables.count("AmdAgrHistory"));
  EXPECT_FALSE(tables.count("CurrentRevision"));
}

}  // namespace
}  // namespace tav::db
