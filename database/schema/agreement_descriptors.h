// Table descriptors of the agreement tables: the six tables of an agreement, their
// history twins, the joined rows and the list and status subsets.
// Constant data fixed at build time; read from any thread.
#pragma once

#include "database/schema/column.h"


struct CAgrDescriptor : RowLayout<13816, 138, 12> {
  static constexpr char kTableName[] = "Agr";
  static constexpr char kKeyName[] = "agrnum";
  static constexpr char kAltKeyName[] = "";
  static constexpr int32_t kColumnCount = 75;
  static constexpr std::array<CColumn, 75> kColumns = {{
      {"agrnum", kVarchar, 16, 0, "PRIMARY KEY"},
      {"agrtype", kTinyint, 0, 17, "NOT NULL"},
      {"status", kInt, 0, 18, "NOT NULL"},
      {"vernum", kInt, 0, 22, ""},
      {"issuec", kVarchar, 7, 26, ""},
      {"unitsn", kDouble, 0, 34, ""},
      {"unitpr", kDouble, 0, 42, ""},
      {"dealpr", kDouble, 0, 50, ""},
      {"trdcur", kVarchar, 3, 58, ""},
      {"paycur", kVarchar, 3, 62, ""},
      {"bzulcd", kVarchar, 7, 66, ""},
      {"szulcd", kVarchar, 7, 74, ""},
      {"paydat_d", kTimestamp, 19, 82, ""},
      {"paydat_t", kTinyint, 0, 98, ""},
      {"payfro", kTinyint, 0, 99, ""},
      {"deldat_d", kTimestamp, 19, 100, ""},
      {"deldat_t", kTinyint, 0, 116, ""},
      {"delfro", kTinyint, 0, 117, ""},
      {"sgnter", kTimestamp, 19, 118, ""},
      {"agrtime", kTimestamp, 19, 134, ""},
      {"time", kTimestamp, 19, 150, ""},
      {"modify_time", kTimestamp, 19, 166, "NOT NULL"},
      {"incoming", kTinyint, 0, 182, ""},
      {"trade_moment", kTimestamp, 19, 183, ""},
      {"regist_c", kVarchar, 7, 199, ""},
      {"cc_state", kVarchar, 32, 207, ""},
      {"icon", kInt, 0, 240, ""},
      {"bexec", kTinyint, 0, 244, ""},
      {"sexec", kTinyint, 0, 245, ""},
      {"bclicd", kVarchar, 7, 246, ""},
      {"sclicd", kVarchar, 7, 254, ""},
      {"a_status", kInt, 0, 262, ""},
      {"a_id", kVarchar, 20, 266, ""},
      {"a_flag", kTinyint, 0, 287, ""},
      {"a_count", kInt, 0, 288, ""},
      {"request", kTinyint, 0, 292, ""},
      {"settyp", kTinyint, 0, 293, ""},
      {"regist_n", kVarchar, 254, 294, ""},
      {"regpar", kTinyint, 0, 549, ""},
      {"anotes", kVarchar, 254, 550, ""},
      {"bondpr", kDouble, 0, 805, ""},
      {"accint", kDouble, 0, 813, ""},
      {"sur_flag", kTinyint, 0, 821, ""},
      {"bparnm_c", kVarchar, 7, 822, ""},
      {"bclinm_c", kVarchar, 7, 830, ""},
      {"baccow_c", kVarchar, 7, 838, ""},
      {"bbankn_c", kVarchar, 7, 846, ""},
      {"baccnb", kVarchar, 80, 854, ""},
      {"bregnm_c", kVarchar, 7, 935, ""},
      {"bracct", kTinyint, 0, 943, ""},
      {"brgacc", kVarchar, 80, 944, ""},
      {"brefer", kVarchar, 80, 1025, ""},
      {"sparnm_c", kVarchar, 7, 1106, ""},
      {"sclinm_c", kVarchar, 7, 1114, ""},
      {"saccow_c", kVarchar, 7, 1122, ""},
      {"sbankn_c", kVarchar, 7, 1130, ""},
      {"saccnb", kVarchar, 80, 1138, ""},
      {"sregnm_c", kVarchar, 7, 1219, ""},
      {"sracct", kTinyint, 0, 1227, ""},
      {"srgacc", kVarchar, 80, 1228, ""},
      {"srefer", kVarchar, 80, 1309, ""},
      {"tradenum", kInt, 0, 1390, ""},
      {"msg_id", kVarchar, 32, 1394, ""},
      {"create_time", kTimestamp, 19, 1427, ""},
      {"cancel_time", kTimestamp, 19, 1443, ""},
      {"seller_id", kInt, 0, 1459, ""},
      {"seller_sch_id", kInt, 0, 1463, ""},
      {"seller_bacc_id", kInt, 0, 1467, ""},
      {"seller_dacc_id", kInt, 0, 1471, ""},
      {"buyer_id", kInt, 0, 1475, ""},
      {"buyer_sch_id", kInt, 0, 1479, ""},
      {"buyer_bacc_id", kInt, 0, 1483, ""},
      {"buyer_dacc_id", kInt, 0, 1487, ""},
      {"offer_sign", kVarchar, 96, 1491, ""},
      {"accept_sign", kVarchar, 96, 1588, ""},
  }};
};
static_assert(ValidDescriptor<CAgrDescriptor>());

struct CAddressDescriptor : RowLayout<13816, 138, 12> {
  static constexpr char kTableName[] = "Address";
  static constexpr char kKeyName[] = "agrnum";
  static constexpr char kAltKeyName[] = "";
  static constexpr int32_t kColumnCount = 9;
  static constexpr std::array<CColumn, 9> kColumns = {{
      {"agrnum", kVarchar, 16, 0, "PRIMARY KEY"},
      {"bladdr", kVarchar, 240, 1685, ""},
      {"baddrs", kVarchar, 240, 1926, ""},
      {"bsurad", kVarchar, 240, 2167, ""},
      {"bsurla", kVarchar, 240, 2408, ""},
      {"sladdr", kVarchar, 240, 2649, ""},
      {"saddrs", kVarchar, 240, 2890, ""},
      {"ssurad", kVarchar, 240, 3131, ""},
      {"ssurla", kVarchar, 240, 3372, ""},
  }};
};
static_assert(ValidDescriptor<CAddressDescriptor>());

struct CBuyerDescriptor : RowLayout<13816, 138, 12> {
  static constexpr char kTableName[] = "Buyer";
  static constexpr char kKeyName[] = "agrnum";
  static constexpr char kAltKeyName[] = "";
  static constexpr int32_t kColumnCount = 9;
  static constexpr std::array<CColumn, 9> kColumns = {{
      {"agrnum", kVarchar, 16, 0, "PRIMARY KEY"},
      {"bclagr", kVarchar, 254, 3613, ""},
      {"bbinfo", kVarchar, 254, 3868, ""},
      {"bparnm_n", kVarchar, 254, 4123, ""},
      {"bclinm_n", kVarchar, 254, 4378, ""},
      {"baccow_n", kVarchar, 254, 4633, ""},
      {"bbankn_n", kVarchar, 254, 4888, ""},
      {"bregnm_n", kVarchar, 254, 5143, ""},
      {"bclist", kVarchar, 3, 5398, ""},
  }};
};
static_assert(ValidDescriptor<CBuyerDescriptor>());

struct CSellerDescriptor : RowLayout<13816, 138, 12> {
  static constexpr char kTableName[] = "Seller";
  static constexpr char kKeyName[] = "agrnum";
  static constexpr char kAltKeyName[] = "";
  static constexpr int32_t kColumnCount = 9;
  static constexpr std::array<CColumn, 9> kColumns = {{
      {"agrnum", kVarchar, 16, 0, "PRIMARY KEY"},
      {"sclagr", kVarchar, 254, 5402, ""},
      {"sbinfo", kVarchar, 254, 5657, ""},
      {"sparnm_n", kVarchar, 254, 5912, ""},
      {"sclinm_n", kVarchar, 254, 6167, ""},
      {"saccow_n", kVarchar, 254, 6422, ""},
      {"sbankn_n", kVarchar, 254, 6677, ""},
      {"sregnm_n", kVarchar, 254, 6932, ""},
      {"sclist", kVarchar, 3, 7187, ""},
  }};
};
static_assert(ValidDescriptor<CSellerDescriptor>());

struct COptionDescriptor : RowLayout<13816, 138, 12> {
  static constexpr char kTableName[] = "Option";
  static constexpr char kKeyName[] = "agrnum";
  static constexpr char kAltKeyName[] = "";
  static constexpr int32_t kColumnCount = 10;
  static constexpr std::array<CColumn, 10> kColumns = {{
      {"agrnum", kVarchar, 16, 0, "PRIMARY KEY"},
      {"comments", kVarchar, 254, 7191, ""},
      {"tr_deldat", kTimestamp, 19, 7446, ""},
      {"cc_status", kVarchar, 254, 7462, ""},
      {"cc_status_time", kTimestamp, 19, 7717, ""},
      {"cc_dealpr", kDouble, 0, 7733, ""},
      {"brgdoc", kVarchar, 254, 7741, ""},
      {"brgagr", kVarchar, 254, 7996, ""},
      {"srgdoc", kVarchar, 254, 8251, ""},
      {"srgagr", kVarchar, 254, 8506, ""},
  }};
};
static_assert(ValidDescriptor<COptionDescriptor>());

struct CGoodsDescriptor : RowLayout<13816, 138, 12> {
  static constexpr char kTableName[] = "Goods";
  static constexpr char kKeyName[] = "agrnum";
  static constexpr char kAltKeyName[] = "";
  static constexpr int32_t kColumnCount = 31;
  static constexpr std::array<CColumn, 31> kColumns = {{
      {"agrnum", kVarchar, 16, 0, "PRIMARY KEY"},
      {"gadd", kVarchar, 1024, 8761, ""},
      {"gmeasure", kVarchar, 32, 9786, ""},
      {"gnds", kDouble, 0, 9819, ""},
      {"gndss", kDouble, 0, 9827, ""},
      {"gsettyp", kTinyint, 0, 9835, ""},
      {"gprop", kVarchar, 254, 9836, ""},
      {"dpers", kVarchar, 254, 10091, ""},
      {"daddr", kVarchar, 254, 10346, ""},
      {"ttrans", kInt, 0, 10601, ""},
      {"dpoint", kVarchar, 254, 10605, ""},
      {"spoint", kVarchar, 254, 10860, ""},
      {"dstat_c", kVarchar, 6, 11115, ""},
      {"dstat_n", kVarchar, 254, 11122, ""},
      {"sstat_c", kVarchar, 6, 11377, ""},
      {"sstat_n", kVarchar, 254, 11384, ""},
      {"bstat_c", kVarchar, 6, 11639, ""},
      {"bstat_n", kVarchar, 254, 11646, ""},
      {"bregnn", kVarchar, 12, 11901, ""},
      {"sregnn", kVarchar, 12, 11914, ""},
      {"mbank_c", kVarchar, 7, 11927, ""},
      {"mbank_n", kVarchar, 254, 11935, ""},
      {"mbanks_c", kVarchar, 10, 12190, ""},
      {"mbankacc", kVarchar, 80, 12201, ""},
      {"dpayc", kVarchar, 3, 12282, ""},
      {"bfname", kVarchar, 254, 12286, ""},
      {"bpost", kVarchar, 254, 12541, ""},
      {"bdoc", kVarchar, 254, 12796, ""},
      {"sfname", kVarchar, 254, 13051, ""},
      {"spost", kVarchar, 254, 13306, ""},
      {"sdoc", kVarchar, 254, 13561, ""},
  }};
};
static_assert(ValidDescriptor<CGoodsDescriptor>());

// AgrHistory: the archive twin of Agr.
struct CAgrHistoryDescriptor : RowLayout<13816, 138, 12> {
  static constexpr char kTableName[] = "AgrHistory";
  static constexpr char kKeyName[] = "agrnum";
  static constexpr char kAltKeyName[] = "";
  static constexpr int32_t kColumnCount = 75;
  static constexpr std::array<CColumn, 75> kColumns = CAgrDescriptor::kColumns;
};
static_assert(ValidDescriptor<CAgrHistoryDescriptor>());

struct CAddressHistoryDescriptor : RowLayout<13816, 138, 12> {
  static constexpr char kTableName[] = "AddressHistory";
  static constexpr char kKeyName[] = "agrnum";
  static constexpr char kAltKeyName[] = "";
  static constexpr int32_t kColumnCount = 9;
  static constexpr std::array<CColumn, 9> kColumns = CAddressDescriptor::kColumns;
};
static_assert(ValidDescriptor<CAddressHistoryDescriptor>());

struct CBuyerHistoryDescriptor : RowLayout<13816, 138, 12> {
  static constexpr char kTableName[] = "BuyerHistory";
  static constexpr char kKeyName[] = "agrnum";
  static constexpr char kAltKeyName[] = "";
  static constexpr int32_t kColumnCount = 9;
  static constexpr std::array<CColumn, 9> kColumns = CBuyerDescriptor::kColumns;
};
static_assert(ValidDescriptor<CBuyerHistoryDescriptor>());

struct CSellerHistoryDescriptor : RowLayout<13816, 138, 12> {
  static constexpr char kTableName[] = "SellerHistory";
  static constexpr char kKeyName[] = "agrnum";
  static constexpr char kAltKeyName[] = "";
  static constexpr int32_t kColumnCount = 9;
  static constexpr std::array<CColumn, 9> kColumns = CSellerDescriptor::kColumns;
};
static_assert(ValidDescriptor<CSellerHistoryDescriptor>());

struct COptionHistoryDescriptor : RowLayout<13816, 138, 12> {
  static constexpr char kTableName[] = "OptionHistory";
  static constexpr char kKeyName[] = "agrnum";
  static constexpr char kAltKeyName[] = "";
  static constexpr int32_t kColumnCount = 10;
  static constexpr std::array<CColumn, 10> kColumns = COptionDescriptor::kColumns;
};
static_assert(ValidDescriptor<COptionHistoryDescriptor>());

struct CGoodsHistoryDescriptor : RowLayout<13816, 138, 12> {
  static constexpr char kTableName[] = "GoodsHistory";
  static constexpr char kKeyName[] = "agrnum";
  static constexpr char kAltKeyName[] = "";
  static constexpr int32_t kColumnCount = 31;
  static constexpr std::array<CColumn, 31> kColumns = CGoodsDescriptor::kColumns;
};
static_assert(ValidDescriptor<CGoodsHistoryDescriptor>());

// The joined agreement row over the view "Agreement"; columns 4 to 11 are
// required in it, although the tables accept NULL there.
struct CAgreementDescriptor : RowLayout<13816, 138, 12> {
  static constexpr char kTableName[] = "Agreement";
  static constexpr char kKeyName[] = "agrnum";
  static constexpr char kAltKeyName[] = "";
  static constexpr int32_t kColumnCount = 138;
  static constexpr std::array<CColumn, 138> kColumns = WithConstraint(JoinColumns(CAgrDescriptor::kColumns, CAddressDescriptor::kColumns, CBuyerDescriptor::kColumns,
                                                                  CSellerDescriptor::kColumns, COptionDescriptor::kColumns, CGoodsDescriptor::kColumns),
                                                      4, 11, "NOT NULL");
};
static_assert(ValidDescriptor<CAgreementDescriptor>());

struct CAgreementHistoryDescriptor : RowLayout<13816, 138, 12> {
  static constexpr char kTableName[] = "AgreementHistory";
  static constexpr char kKeyName[] = "agrnum";
  static constexpr char kAltKeyName[] = "";
  static constexpr int32_t kColumnCount = 138;
  static constexpr std::array<CColumn, 138> kColumns = JoinColumns(
      CAgrHistoryDescriptor::kColumns, CAddressHistoryDescriptor::kColumns, CBuyerHistoryDescriptor::kColumns,
      CSellerHistoryDescriptor::kColumns, COptionHistoryDescriptor::kColumns, CGoodsHistoryDescriptor::kColumns);
};
static_assert(ValidDescriptor<CAgreementHistoryDescriptor>());

// Agreement-list rows: agrnum and status..a_flag of Agr, without agrtype.
struct CAgrListDescriptor : RowLayout<288, 33, 7> {
  static constexpr char kTableName[] = "Agr";
  static constexpr char kKeyName[] = "agrnum";
  static constexpr char kAltKeyName[] = "";
  static constexpr int32_t kColumnCount = 33;
  static constexpr std::array<CColumn, 33> kColumns = PickColumns<33>(CAgrDescriptor::kColumns, std::array<int, 33>{0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33});
};
static_assert(ValidDescriptor<CAgrListDescriptor>());

struct CAgrListHistoryDescriptor : RowLayout<288, 33, 7> {
  static constexpr char kTableName[] = "AgrHistory";
  static constexpr char kKeyName[] = "agrnum";
  static constexpr char kAltKeyName[] = "";
  static constexpr int32_t kColumnCount = 33;
  static constexpr std::array<CColumn, 33> kColumns = CAgrListDescriptor::kColumns;
};
static_assert(ValidDescriptor<CAgrListHistoryDescriptor>());

// Number, status and times of an agreement, packed into their own record.
struct CAgrStatusDescriptor : RowLayout<53, 4, 2> {
  static constexpr char kTableName[] = "Agr";
  static constexpr char kKeyName[] = "agrnum";
  static constexpr char kAltKeyName[] = "";
  static constexpr int32_t kColumnCount = 4;
  static constexpr std::array<CColumn, 4> kColumns = {{
      {"agrnum", kVarchar, 16, 0, "PRIMARY KEY"},
      {"status", kInt, 0, 17, "NOT NULL"},
      {"time", kTimestamp, 19, 21, ""},
      {"modify_time", kTimestamp, 19, 37, "NOT NULL"},
  }};
};
static_assert(ValidDescriptor<CAgrStatusDescriptor>());

struct CArchAgrStatusDescriptor : RowLayout<53, 4, 2> {
  static constexpr char kTableName[] = "AgrHistory";
  static constexpr char kKeyName[] = "agrnum";
  static constexpr char kAltKeyName[] = "";
  static constexpr int32_t kColumnCount = 4;
  static constexpr std::array<CColumn, 4> kColumns = CAgrStatusDescriptor::kColumns;
};
static_assert(ValidDescriptor<CArchAgrStatusDescriptor>());
