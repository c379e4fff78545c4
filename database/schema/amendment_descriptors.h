// Table descriptors of the amendment tables (one shared row, which the compound
// record supplies), their history twins (created by the installer, never by
// the program) and the joined amendment rows.
// Constant data fixed at build time; read from any thread.
#pragma once

#include "common/records/records.h"
#include "database/schema/descriptor_tools.h"

namespace tav::db {

// Maps the packed 11338-byte amendment record to six tables, all keyed by amdnum at offset 0, and
// to one joined row. As with the agreement tables, each descriptor covers its own stretch of the
// record, and the joined array is assembled from the six column lists at compile time. Many column
// names also occur in the agreement tables but have other offsets here, so a descriptor fits only
// its own record type. History types inherit everything except the table name.
struct CAmdAgrDescriptor {
  using Record = tavdata::CAmendmentStruct;
  static constexpr const char* kTableName = "AmdAgr";
  static constexpr const char* kKeyName = "amdnum";
  static constexpr const char* kAltKeyName = "";
  static constexpr int32_t kRecordSize = 11338;
  // Width of the joined row: 53 columns here, then 4, 6, 6, 4 and 30 from the other tables without
  // their keys, together 103.
  static constexpr int32_t kRowColumns = 103;
  // Matches paydat_d, deldat_d, modify_time and create_time. All four are in this table, but the
  // count is repeated in the others because it describes the whole row.
  static constexpr int32_t kRowTimestamps = 4;
  static constexpr bool kSharedRow = true;
  // The key takes 20 + 1 bytes, so agrnum starts at 21. It is required but not declared unique, so
  // several amendments can carry the same agreement number. Offsets again follow the packed rule:
  // unitsn is at 45, right after the 4 bytes of status at 41, while in the agreement record it is
  // at 34.
  static constexpr SColumn kColumns[] = {
      {"amdnum", kTypeVarchar, 20, 0, "PRIMARY KEY"},
      {"agrnum", kTypeVarchar, 16, 21, "NOT NULL"},
      {"agrtype", kTypeTinyint, 0, 38, "NOT NULL"},
      {"amdtag", kTypeTinyint, 0, 39, "NOT NULL"},
      {"initiator", kTypeTinyint, 0, 40, "NOT NULL"},
      {"status", kTypeInt, 0, 41, "NOT NULL"},
      {"unitsn", kTypeDouble, 0, 45, ""},
      {"unitpr", kTypeDouble, 0, 53, ""},
      {"dealpr", kTypeDouble, 0, 61, ""},
      {"trdcur", kTypeVarchar, 3, 69, ""},
      {"paycur", kTypeVarchar, 3, 73, ""},
      {"paydat_d", kTypeTimestamp, 19, 77, ""},
      {"paydat_t", kTypeTinyint, 0, 93, ""},
      {"payfro", kTypeTinyint, 0, 94, ""},
      {"deldat_d", kTypeTimestamp, 19, 95, ""},
      {"deldat_t", kTypeTinyint, 0, 111, ""},
      {"delfro", kTypeTinyint, 0, 112, ""},
      {"modify_time", kTypeTimestamp, 19, 113, "NOT NULL"},
      {"incoming", kTypeTinyint, 0, 129, ""},
      {"regist_c", kTypeVarchar, 7, 130, ""},
      {"bclicd", kTypeVarchar, 7, 138, ""},
      {"sclicd", kTypeVarchar, 7, 146, ""},
      {"request", kTypeTinyint, 0, 154, ""},
      {"settyp", kTypeTinyint, 0, 155, ""},
      {"regist_n", kTypeVarchar, 254, 156, ""},
      {"regpar", kTypeTinyint, 0, 411, ""},
      {"anotes", kTypeVarchar, 254, 412, ""},
      {"bondpr", kTypeDouble, 0, 667, ""},
      {"accint", kTypeDouble, 0, 675, ""},
      {"baccow_c", kTypeVarchar, 7, 683, ""},
      {"bbankn_c", kTypeVarchar, 7, 691, ""},
      {"baccnb", kTypeVarchar, 80, 699, ""},
      {"bregnm_c", kTypeVarchar, 7, 780, ""},
      {"bracct", kTypeTinyint, 0, 788, ""},
      {"brgacc", kTypeVarchar, 80, 789, ""},
      {"brefer", kTypeVarchar, 80, 870, ""},
      {"saccow_c", kTypeVarchar, 7, 951, ""},
      {"sbankn_c", kTypeVarchar, 7, 959, ""},
      {"saccnb", kTypeVarchar, 80, 967, ""},
      {"sregnm_c", kTypeVarchar, 7, 1048, ""},
      {"sracct", kTypeTinyint, 0, 1056, ""},
      {"srgacc", kTypeVarchar, 80, 1057, ""},
      {"srefer", kTypeVarchar, 80, 1138, ""},
      {"msg_id", kTypeVarchar, 32, 1219, ""},
      {"create_time", kTypeTimestamp, 19, 1252, ""},
      {"seller_sch_id", kTypeInt, 0, 1268, ""},
      {"seller_bacc_id", kTypeInt, 0, 1272, ""},
      {"seller_dacc_id", kTypeInt, 0, 1276, ""},
      {"buyer_sch_id", kTypeInt, 0, 1280, ""},
      {"buyer_bacc_id", kTypeInt, 0, 1284, ""},
      {"buyer_dacc_id", kTypeInt, 0, 1288, ""},
      {"offer_sign", kTypeVarchar, 96, 1292, ""},
      {"accept_sign", kTypeVarchar, 96, 1389, ""},
  };
};
// Checked at compile time, so a list that ValidDescriptor refuses does not get into a build.
static_assert(ValidDescriptor<CAmdAgrDescriptor>());

// Takes bytes 1486 to 2449, directly after accept_sign, which ends at 1389 + 97. It has four
// address columns where the agreement table has eight.
struct CAmdAddressDescriptor {
  using Record = tavdata::CAmendmentStruct;
  static constexpr const char* kTableName = "AmdAddress";
  static constexpr const char* kKeyName = "amdnum";
  static constexpr const char* kAltKeyName = "";
  static constexpr int32_t kRecordSize = 11338;
  static constexpr int32_t kRowColumns = 103;
  static constexpr int32_t kRowTimestamps = 4;
  static constexpr bool kSharedRow = true;
  static constexpr SColumn kColumns[] = {
      {"amdnum", kTypeVarchar, 20, 0, "PRIMARY KEY"}, {"bladdr", kTypeVarchar, 240, 1486, ""},
      {"baddrs", kTypeVarchar, 240, 1727, ""},        {"sladdr", kTypeVarchar, 240, 1968, ""},
      {"saddrs", kTypeVarchar, 240, 2209, ""},
  };
};
static_assert(ValidDescriptor<CAmdAddressDescriptor>());

// Takes bytes 2450 to 3728. Compared with the agreement's Buyer table it has no bparnm_n and no
// bclinm_n, so columns of the two must be matched by name and not by position.
struct CAmdBuyerDescriptor {
  using Record = tavdata::CAmendmentStruct;
  static constexpr const char* kTableName = "AmdBuyer";
  static constexpr const char* kKeyName = "amdnum";
  static constexpr const char* kAltKeyName = "";
  static constexpr int32_t kRecordSize = 11338;
  static constexpr int32_t kRowColumns = 103;
  static constexpr int32_t kRowTimestamps = 4;
  static constexpr bool kSharedRow = true;
  static constexpr SColumn kColumns[] = {
      {"amdnum", kTypeVarchar, 20, 0, "PRIMARY KEY"}, {"bclagr", kTypeVarchar, 254, 2450, ""},
      {"bbinfo", kTypeVarchar, 254, 2705, ""},        {"baccow_n", kTypeVarchar, 254, 2960, ""},
      {"bbankn_n", kTypeVarchar, 254, 3215, ""},      {"bregnm_n", kTypeVarchar, 254, 3470, ""},
      {"bclist", kTypeVarchar, 3, 3725, ""},
  };
};
static_assert(ValidDescriptor<CAmdBuyerDescriptor>());

// Takes bytes 3729 to 5007. Column lengths run as in AmdBuyer, so each offset apart from the key
// is the AmdBuyer one plus 1279, for example 2450 + 1279 = 3729 for sclagr.
struct CAmdSellerDescriptor {
  using Record = tavdata::CAmendmentStruct;
  static constexpr const char* kTableName = "AmdSeller";
  static constexpr const char* kKeyName = "amdnum";
  static constexpr const char* kAltKeyName = "";
  static constexpr int32_t kRecordSize = 11338;
  static constexpr int32_t kRowColumns = 103;
  static constexpr int32_t kRowTimestamps = 4;
  static constexpr bool kSharedRow = true;
  // The key entry must stay the same as in the other five lists, since all six rows take amdnum
  // from offset 0 of one record.
  static constexpr SColumn kColumns[] = {
      {"amdnum", kTypeVarchar, 20, 0, "PRIMARY KEY"}, {"sclagr", kTypeVarchar, 254, 3729, ""},
      {"sbinfo", kTypeVarchar, 254, 3984, ""},        {"saccow_n", kTypeVarchar, 254, 4239, ""},
      {"sbankn_n", kTypeVarchar, 254, 4494, ""},      {"sregnm_n", kTypeVarchar, 254, 4749, ""},
      {"sclist", kTypeVarchar, 3, 5004, ""},
  };
};
static_assert(ValidDescriptor<CAmdSellerDescriptor>());

// Takes bytes 5008 to 6027: four varchars of 254 + 1 bytes each. None of the timestamp columns
// that Option has for agreements occur here.
struct CAmdOptionDescriptor {
  using Record = tavdata::CAmendmentStruct;
  static constexpr const char* kTableName = "AmdOption";
  static constexpr const char* kKeyName = "amdnum";
  static constexpr const char* kAltKeyName = "";
  static constexpr int32_t kRecordSize = 11338;
  static constexpr int32_t kRowColumns = 103;
  static constexpr int32_t kRowTimestamps = 4;
  static constexpr bool kSharedRow = true;
  static constexpr SColumn kColumns[] = {
      {"amdnum", kTypeVarchar, 20, 0, "PRIMARY KEY"}, {"brgdoc", kTypeVarchar, 254, 5008, ""},
      {"brgagr", kTypeVarchar, 254, 5263, ""},        {"srgdoc", kTypeVarchar, 254, 5518, ""},
      {"srgagr", kTypeVarchar, 254, 5773, ""},
  };
};
static_assert(ValidDescriptor<CAmdOptionDescriptor>());

// Starts at 6283, not at 6028 where srgagr of AmdOption ends. The 255 bytes between have no column
// in the six tables, so offsets must be taken from the record and not by adding up the preceding
// columns.
struct CAmdGoodsDescriptor {
  using Record = tavdata::CAmendmentStruct;
  static constexpr const char* kTableName = "AmdGoods";
  static constexpr const char* kKeyName = "amdnum";
  static constexpr const char* kAltKeyName = "";
  // Here the size can be checked against the columns: sdoc at 11083 plus 255 bytes gives 11338.
  static constexpr int32_t kRecordSize = 11338;
  static constexpr int32_t kRowColumns = 103;
  static constexpr int32_t kRowTimestamps = 4;
  static constexpr bool kSharedRow = true;
  // Names, types and lengths after the key match the agreement's Goods table in the same order,
  // with each offset lower by 2478: gadd is at 8761 there and 6283 here. A change to one list
  // needs the same change in the other if they are to stay alike.
  static constexpr SColumn kColumns[] = {
      {"amdnum", kTypeVarchar, 20, 0, "PRIMARY KEY"},
      {"gadd", kTypeVarchar, 1024, 6283, ""},
      {"gmeasure", kTypeVarchar, 32, 7308, ""},
      {"gnds", kTypeDouble, 0, 7341, ""},
      {"gndss", kTypeDouble, 0, 7349, ""},
      {"gsettyp", kTypeTinyint, 0, 7357, ""},
      {"gprop", kTypeVarchar, 254, 7358, ""},
      {"dpers", kTypeVarchar, 254, 7613, ""},
      {"daddr", kTypeVarchar, 254, 7868, ""},
      {"ttrans", kTypeInt, 0, 8123, ""},
      {"dpoint", kTypeVarchar, 254, 8127, ""},
      {"spoint", kTypeVarchar, 254, 8382, ""},
      {"dstat_c", kTypeVarchar, 6, 8637, ""},
      {"dstat_n", kTypeVarchar, 254, 8644, ""},
      {"sstat_c", kTypeVarchar, 6, 8899, ""},
      {"sstat_n", kTypeVarchar, 254, 8906, ""},
      {"bstat_c", kTypeVarchar, 6, 9161, ""},
      {"bstat_n", kTypeVarchar, 254, 9168, ""},
      {"bregnn", kTypeVarchar, 12, 9423, ""},
      {"sregnn", kTypeVarchar, 12, 9436, ""},
      {"mbank_c", kTypeVarchar, 7, 9449, ""},
      {"mbank_n", kTypeVarchar, 254, 9457, ""},
      {"mbanks_c", kTypeVarchar, 10, 9712, ""},
      {"mbankacc", kTypeVarchar, 80, 9723, ""},
      {"dpayc", kTypeVarchar, 3, 9804, ""},
      {"bfname", kTypeVarchar, 254, 9808, ""},
      {"bpost", kTypeVarchar, 254, 10063, ""},
      {"bdoc", kTypeVarchar, 254, 10318, ""},
      {"sfname", kTypeVarchar, 254, 10573, ""},
      {"spost", kTypeVarchar, 254, 10828, ""},
      {"sdoc", kTypeVarchar, 254, 11083, ""},
  };
};
static_assert(ValidDescriptor<CAmdGoodsDescriptor>());

// The archive twins: the same columns under their own table names.
struct CAmdAgrHistoryDescriptor : CAmdAgrDescriptor {
  // Replaces the table name by hiding the inherited member, which is resolved at compile time.
  // Code must therefore be given this type, not its base, to reach the archive table.
  static constexpr const char* kTableName = "AmdAgrHistory";
};

struct CAmdAddressHistoryDescriptor : CAmdAddressDescriptor {
  static constexpr const char* kTableName = "AmdAddressHistory";
};

struct CAmdBuyerHistoryDescriptor : CAmdBuyerDescriptor {
  static constexpr const char* kTableName = "AmdBuyerHistory";
};

struct CAmdSellerHistoryDescriptor : CAmdSellerDescriptor {
  static constexpr const char* kTableName = "AmdSellerHistory";
};

struct CAmdOptionHistoryDescriptor : CAmdOptionDescriptor {
  static constexpr const char* kTableName = "AmdOptionHistory";
};

struct CAmdGoodsHistoryDescriptor : CAmdGoodsDescriptor {
  // Shares the column list of AmdGoods, so a column added there becomes part of this descriptor at
  // once; the existing archive table needs the column as well.
  static constexpr const char* kTableName = "AmdGoodsHistory";
};

// The joined amendment row, read from the view "Amendment".
inline constexpr std::array<SColumn, 103> kAmendmentColumns =
    JoinColumns(CAmdAgrDescriptor::kColumns, CAmdAddressDescriptor::kColumns, CAmdBuyerDescriptor::kColumns,
                CAmdSellerDescriptor::kColumns, CAmdOptionDescriptor::kColumns, CAmdGoodsDescriptor::kColumns);
// Describes the record as one row of 103 columns. The six lists hold 108 entries together, and
// dropping the five repeated keys leaves 103. Unlike the joined agreement it adds no constraint,
// so a column is required here exactly when its own table requires it.
struct CAmendmentDescriptor {
  using Record = tavdata::CAmendmentStruct;
  static constexpr const char* kTableName = "Amendment";
  static constexpr const char* kKeyName = "amdnum";
  static constexpr const char* kAltKeyName = "";
  static constexpr int32_t kRecordSize = 11338;
  static constexpr int32_t kRowColumns = 103;
  static constexpr int32_t kRowTimestamps = 4;
  // False for the joined row and true for the six tables, as with agreements; a new descriptor has
  // to set it by whether it covers one table or the whole row.
  static constexpr bool kSharedRow = false;
  // Refers to the table built from kAmendmentColumns, so the columns are not listed a second time
  // and cannot drift from those of the six tables.
  static constexpr const auto& kColumns = kColumnTable<kAmendmentColumns>;
};
static_assert(ValidDescriptor<CAmendmentDescriptor>());
struct CAmendmentHistoryDescriptor : CAmendmentDescriptor {
  // The name alone is enough here. The live joined row has no added NOT NULL range to clear, so
  // the inherited columns suit the archive view unchanged.
  static constexpr const char* kTableName = "AmendmentHistory";
};

}  // namespace tav::db
