// Table descriptors of the agreement tables: the six tables of an agreement (one
// shared row, which the compound record supplies), their history twins, the
// joined rows and the list and status subsets.
// Constant data fixed at build time; read from any thread.
#pragma once

#include "common/records/records.h"
#include "database/schema/descriptor_tools.h"

namespace tav::db {

// Maps flat, packed agreement records to database columns: an entry gives a column's name, type,
// length, byte offset in the record and constraint. Six descriptors divide one 13816-byte record
// between tables, so their offsets continue from one table to the next and meet only at the key at
// offset 0. The joined arrays are built from those six column lists, which makes a change in a
// table's list reach the joined row and its history form as well. History types inherit from their
// live counterpart and hide the members that differ. The list subset picks entries out of the Agr
// columns, while the status subset has a layout of its own.
struct CAgrDescriptor {
  using Record = tavdata::CAgreementStruct;
  static constexpr const char* kTableName = "Agr";
  static constexpr const char* kKeyName = "agrnum";
  static constexpr const char* kAltKeyName = "";
  // Size of the whole compound record, not of this table's share: the Agr columns end at 1588 + 97
  // = 1685 and the other five tables fill the rest up to 13816.
  static constexpr int32_t kRecordSize = 13816;
  // Width of the joined row, repeated in all six tables and in CAgreementDescriptor. Agr itself
  // has 75 columns; the others add 8, 8, 8, 9 and 30 beyond the key, and 75 + 63 = 138.
  static constexpr int32_t kRowColumns = 138;
  static constexpr int32_t kRowTimestamps = 12;
  static constexpr bool kSharedRow = true;
  // Offsets follow a record without padding: a varchar takes its length plus one byte, a timestamp
  // 16 bytes whatever its length of 19, a double 8, an int 4 and a tinyint 1. So issuec at 26 with
  // length 7 ends at 34, where unitsn starts although 34 is no multiple of 8. Inserting or
  // resizing a column moves every later offset, also in the five tables that follow. Keep the
  // order too, because kAgrListColumns and the constraint range of the joined row select columns
  // by position.
  static constexpr SColumn kColumns[] = {
      {"agrnum", kTypeVarchar, 16, 0, "PRIMARY KEY"},
      {"agrtype", kTypeTinyint, 0, 17, "NOT NULL"},
      {"status", kTypeInt, 0, 18, "NOT NULL"},
      {"vernum", kTypeInt, 0, 22, ""},
      {"issuec", kTypeVarchar, 7, 26, ""},
      {"unitsn", kTypeDouble, 0, 34, ""},
      {"unitpr", kTypeDouble, 0, 42, ""},
      {"dealpr", kTypeDouble, 0, 50, ""},
      {"trdcur", kTypeVarchar, 3, 58, ""},
      {"paycur", kTypeVarchar, 3, 62, ""},
      {"bzulcd", kTypeVarchar, 7, 66, ""},
      {"szulcd", kTypeVarchar, 7, 74, ""},
      {"paydat_d", kTypeTimestamp, 19, 82, ""},
      {"paydat_t", kTypeTinyint, 0, 98, ""},
      {"payfro", kTypeTinyint, 0, 99, ""},
      {"deldat_d", kTypeTimestamp, 19, 100, ""},
      {"deldat_t", kTypeTinyint, 0, 116, ""},
      {"delfro", kTypeTinyint, 0, 117, ""},
      {"sgnter", kTypeTimestamp, 19, 118, ""},
      {"agrtime", kTypeTimestamp, 19, 134, ""},
      {"time", kTypeTimestamp, 19, 150, ""},
      {"modify_time", kTypeTimestamp, 19, 166, "NOT NULL"},
      {"incoming", kTypeTinyint, 0, 182, ""},
      {"trade_moment", kTypeTimestamp, 19, 183, ""},
      {"regist_c", kTypeVarchar, 7, 199, ""},
      {"cc_state", kTypeVarchar, 32, 207, ""},
      {"icon", kTypeInt, 0, 240, ""},
      {"bexec", kTypeTinyint, 0, 244, ""},
      {"sexec", kTypeTinyint, 0, 245, ""},
      {"bclicd", kTypeVarchar, 7, 246, ""},
      {"sclicd", kTypeVarchar, 7, 254, ""},
      {"a_status", kTypeInt, 0, 262, ""},
      {"a_id", kTypeVarchar, 20, 266, ""},
      {"a_flag", kTypeTinyint, 0, 287, ""},
      {"a_count", kTypeInt, 0, 288, ""},
      {"request", kTypeTinyint, 0, 292, ""},
      {"settyp", kTypeTinyint, 0, 293, ""},
      {"regist_n", kTypeVarchar, 254, 294, ""},
      {"regpar", kTypeTinyint, 0, 549, ""},
      {"anotes", kTypeVarchar, 254, 550, ""},
      {"bondpr", kTypeDouble, 0, 805, ""},
      {"accint", kTypeDouble, 0, 813, ""},
      {"sur_flag", kTypeTinyint, 0, 821, ""},
      {"bparnm_c", kTypeVarchar, 7, 822, ""},
      {"bclinm_c", kTypeVarchar, 7, 830, ""},
      {"baccow_c", kTypeVarchar, 7, 838, ""},
      {"bbankn_c", kTypeVarchar, 7, 846, ""},
      {"baccnb", kTypeVarchar, 80, 854, ""},
      {"bregnm_c", kTypeVarchar, 7, 935, ""},
      {"bracct", kTypeTinyint, 0, 943, ""},
      {"brgacc", kTypeVarchar, 80, 944, ""},
      {"brefer", kTypeVarchar, 80, 1025, ""},
      {"sparnm_c", kTypeVarchar, 7, 1106, ""},
      {"sclinm_c", kTypeVarchar, 7, 1114, ""},
      {"saccow_c", kTypeVarchar, 7, 1122, ""},
      {"sbankn_c", kTypeVarchar, 7, 1130, ""},
      {"saccnb", kTypeVarchar, 80, 1138, ""},
      {"sregnm_c", kTypeVarchar, 7, 1219, ""},
      {"sracct", kTypeTinyint, 0, 1227, ""},
      {"srgacc", kTypeVarchar, 80, 1228, ""},
      {"srefer", kTypeVarchar, 80, 1309, ""},
      {"tradenum", kTypeInt, 0, 1390, ""},
      {"msg_id", kTypeVarchar, 32, 1394, ""},
      {"create_time", kTypeTimestamp, 19, 1427, ""},
      {"cancel_time", kTypeTimestamp, 19, 1443, ""},
      {"seller_id", kTypeInt, 0, 1459, ""},
      {"seller_sch_id", kTypeInt, 0, 1463, ""},
      {"seller_bacc_id", kTypeInt, 0, 1467, ""},
      {"seller_dacc_id", kTypeInt, 0, 1471, ""},
      {"buyer_id", kTypeInt, 0, 1475, ""},
      {"buyer_sch_id", kTypeInt, 0, 1479, ""},
      {"buyer_bacc_id", kTypeInt, 0, 1483, ""},
      {"buyer_dacc_id", kTypeInt, 0, 1487, ""},
      {"offer_sign", kTypeVarchar, 96, 1491, ""},
      {"accept_sign", kTypeVarchar, 96, 1588, ""},
  };
};
// A descriptor that ValidDescriptor rejects stops the build here, before the joined arrays further
// down are made from its columns.
static_assert(ValidDescriptor<CAgrDescriptor>());

// Second slice of the compound record. It starts at 1685, where accept_sign of Agr ends, and runs
// to 3372 + 241 = 3613.
struct CAddressDescriptor {
  using Record = tavdata::CAgreementStruct;
  static constexpr const char* kTableName = "Address";
  static constexpr const char* kKeyName = "agrnum";
  static constexpr const char* kAltKeyName = "";
  static constexpr int32_t kRecordSize = 13816;
  static constexpr int32_t kRowColumns = 138;
  static constexpr int32_t kRowTimestamps = 12;
  static constexpr bool kSharedRow = true;
  // The key is listed again at offset 0, so this table takes its agrnum from the same record field
  // as Agr and the rows of one agreement share one number.
  static constexpr SColumn kColumns[] = {
      {"agrnum", kTypeVarchar, 16, 0, "PRIMARY KEY"}, {"bladdr", kTypeVarchar, 240, 1685, ""},
      {"baddrs", kTypeVarchar, 240, 1926, ""},        {"bsurad", kTypeVarchar, 240, 2167, ""},
      {"bsurla", kTypeVarchar, 240, 2408, ""},        {"sladdr", kTypeVarchar, 240, 2649, ""},
      {"saddrs", kTypeVarchar, 240, 2890, ""},        {"ssurad", kTypeVarchar, 240, 3131, ""},
      {"ssurla", kTypeVarchar, 240, 3372, ""},
  };
};
static_assert(ValidDescriptor<CAddressDescriptor>());

// Third slice, bytes 3613 to 5401. Its last column, bclist, takes 3 + 1 bytes from 5398, which
// puts the first Seller column at 5402.
struct CBuyerDescriptor {
  using Record = tavdata::CAgreementStruct;
  static constexpr const char* kTableName = "Buyer";
  static constexpr const char* kKeyName = "agrnum";
  static constexpr const char* kAltKeyName = "";
  static constexpr int32_t kRecordSize = 13816;
  static constexpr int32_t kRowColumns = 138;
  static constexpr int32_t kRowTimestamps = 12;
  static constexpr bool kSharedRow = true;
  static constexpr SColumn kColumns[] = {
      {"agrnum", kTypeVarchar, 16, 0, "PRIMARY KEY"}, {"bclagr", kTypeVarchar, 254, 3613, ""},
      {"bbinfo", kTypeVarchar, 254, 3868, ""},        {"bparnm_n", kTypeVarchar, 254, 4123, ""},
      {"bclinm_n", kTypeVarchar, 254, 4378, ""},      {"baccow_n", kTypeVarchar, 254, 4633, ""},
      {"bbankn_n", kTypeVarchar, 254, 4888, ""},      {"bregnm_n", kTypeVarchar, 254, 5143, ""},
      {"bclist", kTypeVarchar, 3, 5398, ""},
  };
};
static_assert(ValidDescriptor<CBuyerDescriptor>());

// Fourth slice, bytes 5402 to 7190. It has the same column lengths in the same order as Buyer, so
// each offset apart from the key is the Buyer one plus 1789; sclist, for example, is at 5398 +
// 1789 = 7187.
struct CSellerDescriptor {
  using Record = tavdata::CAgreementStruct;
  static constexpr const char* kTableName = "Seller";
  static constexpr const char* kKeyName = "agrnum";
  static constexpr const char* kAltKeyName = "";
  static constexpr int32_t kRecordSize = 13816;
  static constexpr int32_t kRowColumns = 138;
  static constexpr int32_t kRowTimestamps = 12;
  static constexpr bool kSharedRow = true;
  static constexpr SColumn kColumns[] = {
      {"agrnum", kTypeVarchar, 16, 0, "PRIMARY KEY"}, {"sclagr", kTypeVarchar, 254, 5402, ""},
      {"sbinfo", kTypeVarchar, 254, 5657, ""},        {"sparnm_n", kTypeVarchar, 254, 5912, ""},
      {"sclinm_n", kTypeVarchar, 254, 6167, ""},      {"saccow_n", kTypeVarchar, 254, 6422, ""},
      {"sbankn_n", kTypeVarchar, 254, 6677, ""},      {"sregnm_n", kTypeVarchar, 254, 6932, ""},
      {"sclist", kTypeVarchar, 3, 7187, ""},
  };
};
static_assert(ValidDescriptor<CSellerDescriptor>());

// Fifth slice, bytes 7191 to 8760. Besides Agr it is the only one of the six tables with timestamp
// columns.
struct COptionDescriptor {
  using Record = tavdata::CAgreementStruct;
  static constexpr const char* kTableName = "Option";
  static constexpr const char* kKeyName = "agrnum";
  static constexpr const char* kAltKeyName = "";
  static constexpr int32_t kRecordSize = 13816;
  static constexpr int32_t kRowColumns = 138;
  // Counts for the whole joined row: Agr has nine timestamp columns and this table two, tr_deldat
  // and cc_status_time.
  static constexpr int32_t kRowTimestamps = 12;
  static constexpr bool kSharedRow = true;
  static constexpr SColumn kColumns[] = {
      {"agrnum", kTypeVarchar, 16, 0, "PRIMARY KEY"},   {"comments", kTypeVarchar, 254, 7191, ""},
      {"tr_deldat", kTypeTimestamp, 19, 7446, ""},      {"cc_status", kTypeVarchar, 254, 7462, ""},
      {"cc_status_time", kTypeTimestamp, 19, 7717, ""}, {"cc_dealpr", kTypeDouble, 0, 7733, ""},
      {"brgdoc", kTypeVarchar, 254, 7741, ""},          {"brgagr", kTypeVarchar, 254, 7996, ""},
      {"srgdoc", kTypeVarchar, 254, 8251, ""},          {"srgagr", kTypeVarchar, 254, 8506, ""},
  };
};
static_assert(ValidDescriptor<COptionDescriptor>());

// Last slice, from 8761 to the end of the record: sdoc at 13561 takes 255 bytes and ends at
// exactly 13816, the kRecordSize of all six tables.
struct CGoodsDescriptor {
  using Record = tavdata::CAgreementStruct;
  static constexpr const char* kTableName = "Goods";
  static constexpr const char* kKeyName = "agrnum";
  static constexpr const char* kAltKeyName = "";
  static constexpr int32_t kRecordSize = 13816;
  static constexpr int32_t kRowColumns = 138;
  static constexpr int32_t kRowTimestamps = 12;
  static constexpr bool kSharedRow = true;
  // A column appended after sdoc needs a larger record, so kRecordSize has to grow in each
  // descriptor of CAgreementStruct, together with kRowColumns and the array size of
  // kAgreementColumns.
  static constexpr SColumn kColumns[] = {
      {"agrnum", kTypeVarchar, 16, 0, "PRIMARY KEY"},
      {"gadd", kTypeVarchar, 1024, 8761, ""},
      {"gmeasure", kTypeVarchar, 32, 9786, ""},
      {"gnds", kTypeDouble, 0, 9819, ""},
      {"gndss", kTypeDouble, 0, 9827, ""},
      {"gsettyp", kTypeTinyint, 0, 9835, ""},
      {"gprop", kTypeVarchar, 254, 9836, ""},
      {"dpers", kTypeVarchar, 254, 10091, ""},
      {"daddr", kTypeVarchar, 254, 10346, ""},
      {"ttrans", kTypeInt, 0, 10601, ""},
      {"dpoint", kTypeVarchar, 254, 10605, ""},
      {"spoint", kTypeVarchar, 254, 10860, ""},
      {"dstat_c", kTypeVarchar, 6, 11115, ""},
      {"dstat_n", kTypeVarchar, 254, 11122, ""},
      {"sstat_c", kTypeVarchar, 6, 11377, ""},
      {"sstat_n", kTypeVarchar, 254, 11384, ""},
      {"bstat_c", kTypeVarchar, 6, 11639, ""},
      {"bstat_n", kTypeVarchar, 254, 11646, ""},
      {"bregnn", kTypeVarchar, 12, 11901, ""},
      {"sregnn", kTypeVarchar, 12, 11914, ""},
      {"mbank_c", kTypeVarchar, 7, 11927, ""},
      {"mbank_n", kTypeVarchar, 254, 11935, ""},
      {"mbanks_c", kTypeVarchar, 10, 12190, ""},
      {"mbankacc", kTypeVarchar, 80, 12201, ""},
      {"dpayc", kTypeVarchar, 3, 12282, ""},
      {"bfname", kTypeVarchar, 254, 12286, ""},
      {"bpost", kTypeVarchar, 254, 12541, ""},
      {"bdoc", kTypeVarchar, 254, 12796, ""},
      {"sfname", kTypeVarchar, 254, 13051, ""},
      {"spost", kTypeVarchar, 254, 13306, ""},
      {"sdoc", kTypeVarchar, 254, 13561, ""},
  };
};
static_assert(ValidDescriptor<CGoodsDescriptor>());

// The archive twins: the same columns under their own table names.
struct CAgrHistoryDescriptor : CAgrDescriptor {
  // Hides the inherited name only for code that is given the history type itself; code that works
  // with CAgrDescriptor still sees "Agr". Columns, sizes and record type stay inherited, so a
  // change to the live table changes the archive layout too.
  static constexpr const char* kTableName = "AgrHistory";
};

struct CAddressHistoryDescriptor : CAddressDescriptor {
  static constexpr const char* kTableName = "AddressHistory";
};

struct CBuyerHistoryDescriptor : CBuyerDescriptor {
  static constexpr const char* kTableName = "BuyerHistory";
};

struct CSellerHistoryDescriptor : CSellerDescriptor {
  static constexpr const char* kTableName = "SellerHistory";
};

struct COptionHistoryDescriptor : COptionDescriptor {
  static constexpr const char* kTableName = "OptionHistory";
};

struct CGoodsHistoryDescriptor : CGoodsDescriptor {
  // Same record offsets as the live Goods table, so one CAgreementStruct can serve both tables.
  static constexpr const char* kTableName = "GoodsHistory";
};

// The joined agreement row, read from the view "Agreement"; its columns 4 to 11
// are required, although the tables accept NULL there. 12 timestamp slots are
// kept for its 11 timestamp columns.
inline constexpr std::array<SColumn, 138> kAgreementColumns =
    WithConstraint(JoinColumns(CAgrDescriptor::kColumns, CAddressDescriptor::kColumns, CBuyerDescriptor::kColumns,
                               CSellerDescriptor::kColumns, COptionDescriptor::kColumns, CGoodsDescriptor::kColumns),
                   4, 11, "NOT NULL");
// Describes the same record as the six tables, but as one row. The tables list 143 columns
// together; the key counts once instead of six times, which leaves 143 - 5 = 138. The required
// range 4 to 11 lies wholly within the Agr part, the first 75 columns.
struct CAgreementDescriptor {
  using Record = tavdata::CAgreementStruct;
  static constexpr const char* kTableName = "Agreement";
  static constexpr const char* kKeyName = "agrnum";
  static constexpr const char* kAltKeyName = "";
  static constexpr int32_t kRecordSize = 13816;
  static constexpr int32_t kRowColumns = 138;
  static constexpr int32_t kRowTimestamps = 12;
  // The one setting besides names and columns that differs from the six tables, whose rows are
  // shared.
  static constexpr bool kSharedRow = false;
  // A reference to a table chosen by the array in the template argument, not a list written out
  // here. The history type below can therefore switch to another array with one line.
  static constexpr const auto& kColumns = kColumnTable<kAgreementColumns>;
};
static_assert(ValidDescriptor<CAgreementDescriptor>());
// Starts from the live joined array and clears the constraint on the same range. Both calls must
// keep the same bounds, or the archive view would keep a requirement that its tables do not have.
inline constexpr auto kAgreementHistoryColumns = WithConstraint(kAgreementColumns, 4, 11, "");
// The joined archived agreement; no column of it is required beyond the tables' own.
struct CAgreementHistoryDescriptor : CAgreementDescriptor {
  static constexpr const char* kTableName = "AgreementHistory";
  // Hides the inherited reference. Without this line the archive view would use the live columns
  // with their NOT NULL on 4 to 11.
  static constexpr const auto& kColumns = kColumnTable<kAgreementHistoryColumns>;
};

// Agreement-list rows: agrnum and status..a_flag of Agr (no agrtype). A
// condition on the list may name any column of Agr (agrtype = 2).
inline constexpr std::array<SColumn, 33> kAgrListColumns = PickColumns<33>(
    CAgrDescriptor::kColumns, std::array<int, 33>{0,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17,
                                                  18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33});
// Reads part of an Agr row into a smaller record. The positions count from 0, so 0 is agrnum and
// 33 is a_flag; leaving out 1 drops agrtype, and 1 + 32 picks make 33 columns.
struct CAgrListDescriptor {
  using Record = tavdata::CAgrListRecStruct;
  static constexpr const char* kTableName = "Agr";
  static constexpr const char* kKeyName = "agrnum";
  static constexpr const char* kAltKeyName = "";
  // Equals the end of a_flag in the Agr layout, 287 + 1. The picked columns alone need 287 bytes,
  // so the byte of agrtype at offset 17 still counts in the record.
  static constexpr int32_t kRecordSize = 288;
  static constexpr const auto& kColumns = kColumnTable<kAgrListColumns>;
  using TableDescriptor = CAgrDescriptor;
};
static_assert(ValidDescriptor<CAgrListDescriptor>());
struct CAgrListHistoryDescriptor : CAgrListDescriptor {
  // The table name and TableDescriptor have to change together: the first names the table, the
  // second gives the full column set behind the list. Otherwise the inherited alias would still
  // lead to CAgrDescriptor.
  static constexpr const char* kTableName = "AgrHistory";
  using TableDescriptor = CAgrHistoryDescriptor;
};

// Number, status and times of an agreement, packed into their own record.
struct CAgrStatusDescriptor {
  using Record = tavdata::CAgrStatusStruct;
  static constexpr const char* kTableName = "Agr";
  static constexpr const char* kKeyName = "agrnum";
  static constexpr const char* kAltKeyName = "";
  // 17 bytes of agrnum, 4 of status and two timestamps of 16 give 53.
  static constexpr int32_t kRecordSize = 53;
  // These offsets hold only for CAgrStatusStruct: status is at 17 here but at 18 in the full
  // record, where agrtype comes between. Names, types and constraints repeat those of Agr and need
  // the same edit when one of them changes there.
  static constexpr SColumn kColumns[] = {
      {"agrnum", kTypeVarchar, 16, 0, "PRIMARY KEY"},
      {"status", kTypeInt, 0, 17, "NOT NULL"},
      {"time", kTypeTimestamp, 19, 21, ""},
      {"modify_time", kTypeTimestamp, 19, 37, "NOT NULL"},
  };
};
static_assert(ValidDescriptor<CAgrStatusDescriptor>());
struct CArchAgrStatusDescriptor : CAgrStatusDescriptor {
  // The archived status uses the same 53-byte record; only the table differs.
  static constexpr const char* kTableName = "AgrHistory";
};

}  // namespace tav::db
