// Table descriptors of the amendment tables, their history twins (created by the
// installer, never by the program) and the joined amendment rows.
// Constant data fixed at build time; read from any thread.
#pragma once

#include "database/schema/column.h"


struct CAmdAgrDescriptor : RowLayout<11338, 103, 4> {
  static constexpr char kTableName[] = "AmdAgr";
  static constexpr char kKeyName[] = "amdnum";
  static constexpr char kAltKeyName[] = "";
  static constexpr int32_t kColumnCount = 53;
  static constexpr std::array<CColumn, 53> kColumns = {{
      {"amdnum", kVarchar, 20, 0, "PRIMARY KEY"},
      {"agrnum", kVarchar, 16, 21, "NOT NULL"},
      {"agrtype", kTinyint, 0, 38, "NOT NULL"},
      {"amdtag", kTinyint, 0, 39, "NOT NULL"},
      {"initiator", kTinyint, 0, 40, "NOT NULL"},
      {"status", kInt, 0, 41, "NOT NULL"},
      {"unitsn", kDouble, 0, 45, ""},
      {"unitpr", kDouble, 0, 53, ""},
      {"dealpr", kDouble, 0, 61, ""},
      {"trdcur", kVarchar, 3, 69, ""},
      {"paycur", kVarchar, 3, 73, ""},
      {"paydat_d", kTimestamp, 19, 77, ""},
      {"paydat_t", kTinyint, 0, 93, ""},
      {"payfro", kTinyint, 0, 94, ""},
      {"deldat_d", kTimestamp, 19, 95, ""},
      {"deldat_t", kTinyint, 0, 111, ""},
      {"delfro", kTinyint, 0, 112, ""},
      {"modify_time", kTimestamp, 19, 113, "NOT NULL"},
      {"incoming", kTinyint, 0, 129, ""},
      {"regist_c", kVarchar, 7, 130, ""},
      {"bclicd", kVarchar, 7, 138, ""},
      {"sclicd", kVarchar, 7, 146, ""},
      {"request", kTinyint, 0, 154, ""},
      {"settyp", kTinyint, 0, 155, ""},
      {"regist_n", kVarchar, 254, 156, ""},
      {"regpar", kTinyint, 0, 411, ""},
      {"anotes", kVarchar, 254, 412, ""},
      {"bondpr", kDouble, 0, 667, ""},
      {"accint", kDouble, 0, 675, ""},
      {"baccow_c", kVarchar, 7, 683, ""},
      {"bbankn_c", kVarchar, 7, 691, ""},
      {"baccnb", kVarchar, 80, 699, ""},
      {"bregnm_c", kVarchar, 7, 780, ""},
      {"bracct", kTinyint, 0, 788, ""},
      {"brgacc", kVarchar, 80, 789, ""},
      {"brefer", kVarchar, 80, 870, ""},
      {"saccow_c", kVarchar, 7, 951, ""},
      {"sbankn_c", kVarchar, 7, 959, ""},
      {"saccnb", kVarchar, 80, 967, ""},
      {"sregnm_c", kVarchar, 7, 1048, ""},
      {"sracct", kTinyint, 0, 1056, ""},
      {"srgacc", kVarchar, 80, 1057, ""},
      {"srefer", kVarchar, 80, 1138, ""},
      {"msg_id", kVarchar, 32, 1219, ""},
      {"create_time", kTimestamp, 19, 1252, ""},
      {"seller_sch_id", kInt, 0, 1268, ""},
      {"seller_bacc_id", kInt, 0, 1272, ""},
      {"seller_dacc_id", kInt, 0, 1276, ""},
      {"buyer_sch_id", kInt, 0, 1280, ""},
      {"buyer_bacc_id", kInt, 0, 1284, ""},
      {"buyer_dacc_id", kInt, 0, 1288, ""},
      {"offer_sign", kVarchar, 96, 1292, ""},
      {"accept_sign", kVarchar, 96, 1389, ""},
  }};
};
static_assert(ValidDescriptor<CAmdAgrDescriptor>());

struct CAmdAddressDescriptor : RowLayout<11338, 103, 4> {
  static constexpr char kTableName[] = "AmdAddress";
  static constexpr char kKeyName[] = "amdnum";
  static constexpr char kAltKeyName[] = "";
  static constexpr int32_t kColumnCount = 5;
  static constexpr std::array<CColumn, 5> kColumns = {{
      {"amdnum", kVarchar, 20, 0, "PRIMARY KEY"},
      {"bladdr", kVarchar, 240, 1486, ""},
      {"baddrs", kVarchar, 240, 1727, ""},
      {"sladdr", kVarchar, 240, 1968, ""},
      {"saddrs", kVarchar, 240, 2209, ""},
  }};
};
static_assert(ValidDescriptor<CAmdAddressDescriptor>());

struct CAmdBuyerDescriptor : RowLayout<11338, 103, 4> {
  static constexpr char kTableName[] = "AmdBuyer";
  static constexpr char kKeyName[] = "amdnum";
  static constexpr char kAltKeyName[] = "";
  static constexpr int32_t kColumnCount = 7;
  static constexpr std::array<CColumn, 7> kColumns = {{
      {"amdnum", kVarchar, 20, 0, "PRIMARY KEY"},
      {"bclagr", kVarchar, 254, 2450, ""},
      {"bbinfo", kVarchar, 254, 2705, ""},
      {"baccow_n", kVarchar, 254, 2960, ""},
      {"bbankn_n", kVarchar, 254, 3215, ""},
      {"bregnm_n", kVarchar, 254, 3470, ""},
      {"bclist", kVarchar, 3, 3725, ""},
  }};
};
static_assert(ValidDescriptor<CAmdBuyerDescriptor>());

struct CAmdSellerDescriptor : RowLayout<11338, 103, 4> {
  static constexpr char kTableName[] = "AmdSeller";
  static constexpr char kKeyName[] = "amdnum";
  static constexpr char kAltKeyName[] = "";
  static constexpr int32_t kColumnCount = 7;
  static constexpr std::array<CColumn, 7> kColumns = {{
      {"amdnum", kVarchar, 20, 0, "PRIMARY KEY"},
      {"sclagr", kVarchar, 254, 3729, ""},
      {"sbinfo", kVarchar, 254, 3984, ""},
      {"saccow_n", kVarchar, 254, 4239, ""},
      {"sbankn_n", kVarchar, 254, 4494, ""},
      {"sregnm_n", kVarchar, 254, 4749, ""},
      {"sclist", kVarchar, 3, 5004, ""},
  }};
};
static_assert(ValidDescriptor<CAmdSellerDescriptor>());

struct CAmdOptionDescriptor : RowLayout<11338, 103, 4> {
  static constexpr char kTableName[] = "AmdOption";
  static constexpr char kKeyName[] = "amdnum";
  static constexpr char kAltKeyName[] = "";
  static constexpr int32_t kColumnCount = 5;
  static constexpr std::array<CColumn, 5> kColumns = {{
      {"amdnum", kVarchar, 20, 0, "PRIMARY KEY"},
      {"brgdoc", kVarchar, 254, 5008, ""},
      {"brgagr", kVarchar, 254, 5263, ""},
      {"srgdoc", kVarchar, 254, 5518, ""},
      {"srgagr", kVarchar, 254, 5773, ""},
  }};
};
static_assert(ValidDescriptor<CAmdOptionDescriptor>());

struct CAmdGoodsDescriptor : RowLayout<11338, 103, 4> {
  static constexpr char kTableName[] = "AmdGoods";
  static constexpr char kKeyName[] = "amdnum";
  static constexpr char kAltKeyName[] = "";
  static constexpr int32_t kColumnCount = 31;
  static constexpr std::array<CColumn, 31> kColumns = {{
      {"amdnum", kVarchar, 20, 0, "PRIMARY KEY"},
      {"gadd", kVarchar, 1024, 6283, ""},
      {"gmeasure", kVarchar, 32, 7308, ""},
      {"gnds", kDouble, 0, 7341, ""},
      {"gndss", kDouble, 0, 7349, ""},
      {"gsettyp", kTinyint, 0, 7357, ""},
      {"gprop", kVarchar, 254, 7358, ""},
      {"dpers", kVarchar, 254, 7613, ""},
      {"daddr", kVarchar, 254, 7868, ""},
      {"ttrans", kInt, 0, 8123, ""},
      {"dpoint", kVarchar, 254, 8127, ""},
      {"spoint", kVarchar, 254, 8382, ""},
      {"dstat_c", kVarchar, 6, 8637, ""},
      {"dstat_n", kVarchar, 254, 8644, ""},
      {"sstat_c", kVarchar, 6, 8899, ""},
      {"sstat_n", kVarchar, 254, 8906, ""},
      {"bstat_c", kVarchar, 6, 9161, ""},
      {"bstat_n", kVarchar, 254, 9168, ""},
      {"bregnn", kVarchar, 12, 9423, ""},
      {"sregnn", kVarchar, 12, 9436, ""},
      {"mbank_c", kVarchar, 7, 9449, ""},
      {"mbank_n", kVarchar, 254, 9457, ""},
      {"mbanks_c", kVarchar, 10, 9712, ""},
      {"mbankacc", kVarchar, 80, 9723, ""},
      {"dpayc", kVarchar, 3, 9804, ""},
      {"bfname", kVarchar, 254, 9808, ""},
      {"bpost", kVarchar, 254, 10063, ""},
      {"bdoc", kVarchar, 254, 10318, ""},
      {"sfname", kVarchar, 254, 10573, ""},
      {"spost", kVarchar, 254, 10828, ""},
      {"sdoc", kVarchar, 254, 11083, ""},
  }};
};
static_assert(ValidDescriptor<CAmdGoodsDescriptor>());

struct CAmdAgrHistoryDescriptor : RowLayout<11338, 103, 4> {
  static constexpr char kTableName[] = "AmdAgrHistory";
  static constexpr char kKeyName[] = "amdnum";
  static constexpr char kAltKeyName[] = "";
  static constexpr int32_t kColumnCount = 53;
  static constexpr std::array<CColumn, 53> kColumns = CAmdAgrDescriptor::kColumns;
};
static_assert(ValidDescriptor<CAmdAgrHistoryDescriptor>());

struct CAmdAddressHistoryDescriptor : RowLayout<11338, 103, 4> {
  static constexpr char kTableName[] = "AmdAddressHistory";
  static constexpr char kKeyName[] = "amdnum";
  static constexpr char kAltKeyName[] = "";
  static constexpr int32_t kColumnCount = 5;
  static constexpr std::array<CColumn, 5> kColumns = CAmdAddressDescriptor::kColumns;
};
static_assert(ValidDescriptor<CAmdAddressHistoryDescriptor>());

struct CAmdBuyerHistoryDescriptor : RowLayout<11338, 103, 4> {
  static constexpr char kTableName[] = "AmdBuyerHistory";
  static constexpr char kKeyName[] = "amdnum";
  static constexpr char kAltKeyName[] = "";
  static constexpr int32_t kColumnCount = 7;
  static constexpr std::array<CColumn, 7> kColumns = CAmdBuyerDescriptor::kColumns;
};
static_assert(ValidDescriptor<CAmdBuyerHistoryDescriptor>());

struct CAmdSellerHistoryDescriptor : RowLayout<11338, 103, 4> {
  static constexpr char kTableName[] = "AmdSellerHistory";
  static constexpr char kKeyName[] = "amdnum";
  static constexpr char kAltKeyName[] = "";
  static constexpr int32_t kColumnCount = 7;
  static constexpr std::array<CColumn, 7> kColumns = CAmdSellerDescriptor::kColumns;
};
static_assert(ValidDescriptor<CAmdSellerHistoryDescriptor>());

struct CAmdOptionHistoryDescriptor : RowLayout<11338, 103, 4> {
  static constexpr char kTableName[] = "AmdOptionHistory";
  static constexpr char kKeyName[] = "amdnum";
  static constexpr char kAltKeyName[] = "";
  static constexpr int32_t kColumnCount = 5;
  static constexpr std::array<CColumn, 5> kColumns = CAmdOptionDescriptor::kColumns;
};
static_assert(ValidDescriptor<CAmdOptionHistoryDescriptor>());

struct CAmdGoodsHistoryDescriptor : RowLayout<11338, 103, 4> {
  static constexpr char kTableName[] = "AmdGoodsHistory";
  static constexpr char kKeyName[] = "amdnum";
  static constexpr char kAltKeyName[] = "";
  static constexpr int32_t kColumnCount = 31;
  static constexpr std::array<CColumn, 31> kColumns = CAmdGoodsDescriptor::kColumns;
};
static_assert(ValidDescriptor<CAmdGoodsHistoryDescriptor>());

// The joined amendment row over the view "Amendment".
struct CAmendmentDescriptor : RowLayout<11338, 103, 4> {
  static constexpr char kTableName[] = "Amendment";
  static constexpr char kKeyName[] = "amdnum";
  static constexpr char kAltKeyName[] = "";
  static constexpr int32_t kColumnCount = 103;
  static constexpr std::array<CColumn, 103> kColumns = JoinColumns(CAmdAgrDescriptor::kColumns, CAmdAddressDescriptor::kColumns, CAmdBuyerDescriptor::kColumns,
                  CAmdSellerDescriptor::kColumns, CAmdOptionDescriptor::kColumns, CAmdGoodsDescriptor::kColumns);
};
static_assert(ValidDescriptor<CAmendmentDescriptor>());

struct CAmendmentHistoryDescriptor : RowLayout<11338, 103, 4> {
  static constexpr char kTableName[] = "AmendmentHistory";
  static constexpr char kKeyName[] = "amdnum";
  static constexpr char kAltKeyName[] = "";
  static constexpr int32_t kColumnCount = 103;
  static constexpr std::array<CColumn, 103> kColumns = CAmendmentDescriptor::kColumns;
};
static_assert(ValidDescriptor<CAmendmentHistoryDescriptor>());
