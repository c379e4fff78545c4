#include "common/records/records.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "common/records/record_conversions.h"  // the declarations compile for every record

namespace tavdata {
namespace {

// ---- sizes and offsets as the layouts give them ------------------------

struct SizeCase {
  std::string_view record;
  uint32_t size;
};

const SizeCase kSizes[] = {
    {"CALockedStruct", 176},
    {"CAgrListRecStruct", 288},
    {"CAgrStatusStruct", 53},
    {"CAgreementStruct", 13816},
    {"CAmendmentStruct", 11338},
    {"CBankAccountStruct", 725},
    {"CBankStruct", 388},
    {"CBinaryStruct", 1},
    {"CCCNotifyStruct", 239},
    {"CCancelStruct", 292},
    {"CChangeExecStruct", 19},
    {"CChangeStatusStruct", 280},
    {"CClientAgrStruct", 267},
    {"CClientStruct", 635},
    {"CCountryStruct", 90},
    {"CCurrencyStruct", 159},
    {"CCurrentRevisionStruct", 12},
    {"CDepoAccountStruct", 994},
    {"CDepoStruct", 300},
    {"CEventStruct", 102},
    {"CFailedStruct", 5},
    {"CFreedocShortStruct", 1185},
    {"CFreedocStruct", 1441},
    {"CHLockedStruct", 163},
    {"CIdNotifyStruct", 20},
    {"CIssueStruct", 602},
    {"CLoginReplyStruct", 1130},
    {"CLoginStruct", 108},
    {"CLongStruct", 4},
    {"CMessageStruct", 64},
    {"CNotifyStruct", 333},
    {"CObjnumNotifyStruct", 37},
    {"CObjnumStruct", 21},
    {"COfferStruct", 57},
    {"CParamStruct", 337},
    {"CParamTrsStruct", 32},
    {"CParticipantStruct", 1270},
    {"CPasswordPolicyStruct", 15},
    {"CRevisionStruct", 267},
    {"CRollQueryStruct", 32},
    {"CSLockedStruct", 204},
    {"CSchemaStruct", 109},
    {"CSecurityIssueStruct", 60},
    {"CSignatureAttributeStruct", 2330},
    {"CStationStruct", 267},
    {"CStringStruct", 1},
    {"CTLockedStruct", 204},
    {"CTradeStruct", 240},
    {"CTrashStruct", 327},
    {"CUserStruct", 1115},
};

TEST(RecordLayout, EveryRecordHasItsSize) {
  ASSERT_EQ(AllRecordInfos().size(), std::size(kSizes));
  for (const SizeCase& c : kSizes) {
    const RecordInfo* info = FindRecordInfo(c.record);
    ASSERT_NE(info, nullptr) << c.record;
    EXPECT_EQ(info->size, c.size) << c.record;
    const FieldInfo& last = info->Fields().back();
    EXPECT_EQ(last.offset + last.width, c.size) << c.record;
  }
}

struct OffsetCase {
  std::string_view record;
  std::string_view field;
  uint32_t offset;
  uint32_t width;
  FieldKind kind;
};

const OffsetCase kOffsets[] = {
    {"CLoginStruct", "password", 31, 65, FieldKind::kText},
    {"CLoginStruct", "buildNo", 104, 4, FieldKind::kUInt32},
    {"CPasswordPolicyStruct", "m_passwordLifeTimeLeft", 6, 4, FieldKind::kInt32},
    {"CPasswordPolicyStruct", "m_allowMultipleLogins", 14, 1, FieldKind::kBool},
    {"CUserStruct", "password", 35, 45, FieldKind::kText},
    {"CUserStruct", "is_frozen", 529, 1, FieldKind::kUInt8},
    {"CUserStruct", "passwords", 534, 441, FieldKind::kText},
    {"CUserStruct", "login_errors", 1008, 4, FieldKind::kInt32},
    {"CUserStruct", "sign", 1018, 97, FieldKind::kText},
    {"CLoginReplyStruct", "m_policy", 1115, 15, FieldKind::kRecord},
    {"CNotifyStruct", "descr", 78, 255, FieldKind::kText},
    {"CCCNotifyStruct", "dealpr", 231, 8, FieldKind::kDouble},
    {"CFailedStruct", "m_reason", 4, 1, FieldKind::kTextTail},
    {"CBinaryStruct", "m_bin", 0, 1, FieldKind::kBinaryTail},
    {"CParamTrsStruct", "value", 31, 1, FieldKind::kTextTail},
    {"CHLockedStruct", "fio", 35, 128, FieldKind::kText},
    {"CSLockedStruct", "name", 45, 31, FieldKind::kText},
    {"CTradeStruct", "nkd1", 231, 8, FieldKind::kDouble},
    {"CTradeStruct", "processed", 239, 1, FieldKind::kUInt8},
    {"CParticipantStruct", "okpo", 1244, 9, FieldKind::kText},
    {"CIssueStruct", "nominal", 314, 8, FieldKind::kDouble},
    {"CClientStruct", "def_schema", 631, 4, FieldKind::kInt32},
    {"CDepoAccountStruct", "reg_auth", 866, 128, FieldKind::kText},
    {"CSchemaStruct", "country", 105, 4, FieldKind::kText},
    {"CAgreementStruct", "agrtype", 17, 1, FieldKind::kUInt8},
    {"CAgreementStruct", "status", 18, 4, FieldKind::kStatus},
    {"CAgreementStruct", "payfro", 99, 1, FieldKind::kChar},
    {"CAgreementStruct", "delfro", 117, 1, FieldKind::kChar},
    {"CAgreementStruct", "a_status", 262, 4, FieldKind::kStatus},
    {"CAgreementStruct", "accept_sign", 1588, 97, FieldKind::kText},
    {"CAgreementStruct", "bladdr", 1685, 241, FieldKind::kText},
    {"CAgreementStruct", "cc_dealpr", 7733, 8, FieldKind::kDouble},
    {"CAgreementStruct", "gadd", 8761, 1025, FieldKind::kText},
    {"CAgreementStruct", "ttrans", 10601, 4, FieldKind::kInt32},
    {"CAgreementStruct", "sdoc", 13561, 255, FieldKind::kText},
    {"CAgrStatusStruct", "status", 17, 4, FieldKind::kStatus},
    {"CChangeStatusStruct", "status", 21, 4, FieldKind::kStatus},
    {"CCancelStruct", "descr", 37, 255, FieldKind::kText},
    {"COfferStruct", "body", 56, 1, FieldKind::kBinaryTail},
    {"CAmendmentStruct", "initiator", 40, 1, FieldKind::kChar},
    {"CAmendmentStruct", "status", 41, 4, FieldKind::kStatus},
    {"CAmendmentStruct", "reason", 6028, 255, FieldKind::kText},
    {"CAmendmentStruct", "gadd", 6283, 1025, FieldKind::kText},
    {"CAmendmentStruct", "sdoc", 11083, 255, FieldKind::kText},
    {"CFreedocStruct", "twosign", 37, 1, FieldKind::kBool},
    {"CFreedocStruct", "attachment_size", 983, 4, FieldKind::kInt32Json},
    {"CFreedocStruct", "type", 987, 4, FieldKind::kDocType},
    {"CFreedocStruct", "reason", 1185, 255, FieldKind::kText},
    {"CFreedocStruct", "attachment", 1440, 1, FieldKind::kBinaryTail},
    {"CEventStruct", "event", 8, 4, FieldKind::kInt32Json},
    {"CEventStruct", "description", 101, 1, FieldKind::kTextTail},
    {"CMessageStruct", "incoming", 62, 1, FieldKind::kUInt8},
    {"CTrashStruct", "text", 326, 1, FieldKind::kTextTail},
    {"CSignatureAttributeStruct", "value", 282, 2048, FieldKind::kText},
    {"CRevisionStruct", "revision", 263, 4, FieldKind::kInt32},
};

TEST(RecordLayout, SampleOffsetsWidthsAndKinds) {
  for (const OffsetCase& c : kOffsets) {
    const RecordInfo* info = FindRecordInfo(c.record);
    ASSERT_NE(info, nullptr) << c.record;
    const FieldInfo* f = info->Find(c.field);
    ASSERT_NE(f, nullptr) << c.record << "." << c.field;
    EXPECT_EQ(f->offset, c.offset) << c.record << "." << c.field;
    EXPECT_EQ(f->width, c.width) << c.record << "." << c.field;
    EXPECT_EQ(f->kind, c.kind) << c.record << "." << c.field;
  }
}

TEST(RecordLayout, FieldCountsAndTails) {
  const std::map<std::string_view, size_t> counts = {
      {"CAgreementStruct", 138}, {"CAmendmentStruct", 104},   {"CAgrListRecStruct", 34}, {"CAgrStatusStruct", 4},
      {"CUserStruct", 20},       {"CFreedocShortStruct", 18}, {"CFreedocStruct", 20}};
  for (const auto& [name, n] : counts) EXPECT_EQ(FindRecordInfo(name)->fieldCount, n) << name;

  const std::map<std::string_view, TailKind> tails = {
      {"CBinaryStruct", TailKind::kBinary}, {"COfferStruct", TailKind::kBinary}, {"CFreedocStruct", TailKind::kBinary},
      {"CFailedStruct", TailKind::kText},   {"CStringStruct", TailKind::kText},  {"CParamTrsStruct", TailKind::kText},
      {"CEventStruct", TailKind::kText},    {"CMessageStruct", TailKind::kText}, {"CTrashStruct", TailKind::kText}};
  for (const RecordInfo* info : AllRecordInfos()) {
    auto it = tails.find(info->name);
    EXPECT_EQ(info->tail, it == tails.end() ? TailKind::kNone : it->second) << info->name;
    EXPECT_EQ(info->tailCap == 0, info->tail == TailKind::kNone) << info->name;
  }
}

TEST(RecordLayout, SharedLayoutsAreTheSameFields) {
  auto same = [](const RecordInfo& a, const RecordInfo& b, size_t n) {
    ASSERT_GE(a.fieldCount, n);
    ASSERT_GE(b.fieldCount, n);
    for (size_t i = 0; i < n; ++i) {
      EXPECT_EQ(a.fields[i].name, b.fields[i].name);
      EXPECT_EQ(a.fields[i].offset, b.fields[i].offset);
      EXPECT_EQ(a.fields[i].width, b.fields[i].width);
      EXPECT_EQ(a.fields[i].kind, b.fields[i].kind);
    }
  };
  same(InfoOf<CAgrListRecStruct>(), InfoOf<CAgreementStruct>(), 34);
  same(InfoOf<CFreedocShortStruct>(), InfoOf<CFreedocStruct>(), 18);
  same(InfoOf<CTLockedStruct>(), InfoOf<CSLockedStruct>(), 4);
  EXPECT_EQ(InfoOf<CLoginReplyStruct>().Find("m_user")->nested, &InfoOf<CUserStruct>());
  EXPECT_EQ(InfoOf<CLoginReplyStruct>().Find("m_policy")->nested, &InfoOf<CPasswordPolicyStruct>());

  // The amendment repeats agreement fields under the same names and widths.
  size_t shared = 0;
  for (const FieldInfo& f : InfoOf<CAmendmentStruct>().Fields()) {
    const FieldInfo* a = InfoOf<CAgreementStruct>().Find(f.name);
    if (a == nullptr) continue;
    ++shared;
    EXPECT_EQ(a->width, f.width) << f.name;
    EXPECT_EQ(a->kind, f.kind) << f.name;
  }
  EXPECT_EQ(shared, 104u - 4u);  // all but amdnum, amdtag, initiator, reason
}

// ---- values ---------------------------------------------------------------

// Bytes of a record image whose every field holds a value of its own: texts
// filled up to their last byte but one, numbers and times a running pattern.
std::vector<unsigned char> PatternImage(const RecordInfo& info, size_t extra = 0) {
  std::vector<unsigned char> bytes(info.size + extra, 0);
  unsigned char seed = 1;
  for (const FieldInfo& f : info.Fields()) {
    unsigned char* p = bytes.data() + f.offset;
    switch (f.kind) {
      case FieldKind::kText:
        for (uint32_t i = 0; i + 1 < f.width; ++i) p[i] = static_cast<unsigned char>('A' + (seed + i) % 26);
        break;
      case FieldKind::kTextTail:
      case FieldKind::kBinaryTail:
        break;  // the terminating byte of an empty tail
      case FieldKind::kBool:
        p[0] = 1;
        break;
      case FieldKind::kRecord: {
        auto inner = PatternImage(*f.nested);
        std::copy(inner.begin(), inner.end(), p);
        break;
      }
      default:
        for (uint32_t i = 0; i < f.width; ++i) p[i] = static_cast<unsigned char>(seed * 7 + i + 1);
    }
    ++seed;
  }
  return bytes;
}

std::vector<unsigned char> BytesOf(const void* p, size_t n) {
  auto b = static_cast<const unsigned char*>(p);
  return {b, b + n};
}

template <Record X>
void CheckValueRules() {
  SCOPED_TRACE(std::string(InfoOf<X>().name));
  const X empty;
  EXPECT_EQ(BytesOf(&empty, sizeof(X)), std::vector<unsigned char>(sizeof(X), 0));

  const std::vector<unsigned char> image = PatternImage(InfoOf<X>());
  X rec;
  if constexpr (RecordTraits<X>::kTail == TailKind::kNone) {
    ASSERT_EQ(RecordFromBytes(image.data(), image.size(), rec), S_OK);
  } else {
    std::memcpy(static_cast<void*>(&rec), image.data(), sizeof(X));
  }
  EXPECT_EQ(BytesOf(&rec, sizeof(X)), image);  // raw bytes in, the same bytes out

  const X copy(rec);
  EXPECT_EQ(BytesOf(&copy, sizeof(X)), image);
  X assigned;
  assigned = rec;
  EXPECT_EQ(BytesOf(&assigned, sizeof(X)), image);
  X& self = assigned;
  assigned = self;
  EXPECT_EQ(BytesOf(&assigned, sizeof(X)), image);
}

TEST(RecordValues, DefaultIsZeroAndRawBytesRoundTrip) {
#define TAV_CHECK_RECORD(X) CheckValueRules<X>();
  TAV_ALL_RECORDS(TAV_CHECK_RECORD)
#undef TAV_CHECK_RECORD
}

TEST(RecordValues, TextsCopyUpToTheirTerminatorWithinTheirWidth) {
  CObjnumNotifyStruct src;
  // 20 characters fill agrnum up to its terminator.
  SetText(src.agrnum, "12345678901234567890");
  EXPECT_EQ(src.agrnum[20], '\0');
  EXPECT_EQ(TextOf(src.agrnum), "12345678901234567890");

  // Bytes after the terminator do not travel with a copy.
  std::memcpy(src.agrnum, "ab\0garbage", 10);
  CObjnumNotifyStruct copy(src);
  EXPECT_EQ(TextOf(copy.agrnum), "ab");
  EXPECT_EQ(std::count(copy.agrnum + 2, copy.agrnum + 21, '\0'), 19);

  // A field filled to its last byte (no terminator) is read and copied as
  // width - 1 characters; nothing past the field is read.
  std::memset(src.agrnum, 'x', sizeof src.agrnum);
  EXPECT_EQ(TextOf(src.agrnum), std::string(20, 'x'));
  copy = src;
  EXPECT_EQ(TextOf(copy.agrnum), std::string(20, 'x'));
  EXPECT_EQ(copy.agrnum[20], '\0');

  // Storing a longer text cuts it to width - 1.
  CUserStruct user;
  SetText(user.password, std::string(45, 'p'));
  EXPECT_EQ(TextOf(user.password), std::string(44, 'p'));
  const FieldInfo* name = InfoOf<CBankStruct>().Find("name");
  CBankStruct bank;
  StoreText(&bank, *name, std::string(300, 'n'));
  EXPECT_EQ(LoadText(&bank, *name), std::string(254, 'n'));
  EXPECT_EQ(bank.ru_bic[0], '\0');  // the next field is untouched
  StoreText(&bank, *name, std::string_view{});
  SetText(bank.code, std::string_view{});
  EXPECT_EQ(LoadText(&bank, *name), "");
  EXPECT_EQ(TextOf(bank.code), "");
}

TEST(RecordValues, CopyNeverCopiesATail) {
  // A message record with a 5-character text tail in a longer block.
  std::vector<unsigned char> block = PatternImage(InfoOf<CMessageStruct>(), 5);
  std::memcpy(block.data() + 63, "hello", 5);
  const auto& msg = *reinterpret_cast<const CMessageStruct*>(block.data());
  CMessageStruct copy(msg);
  EXPECT_EQ(copy.text[0], 0);
  EXPECT_EQ(+copy.id, +msg.id);
  EXPECT_EQ(TextOf(copy.agrnum), TextOf(msg.agrnum));

  CFreedocStruct doc;
  doc.attachment[0] = 0x5A;
  doc.attachment_size = 1;
  CFreedocStruct other;
  other = doc;
  EXPECT_EQ(other.attachment[0], 0);
  EXPECT_EQ(+other.attachment_size, 1);
}

TEST(RecordValues, NumbersThroughTheFieldDescriptions) {
  CAgreementStruct agr;
  const RecordInfo& info = InfoOf<CAgreementStruct>();
  StoreField<int32_t>(&agr, *info.Find("status"), 0x1234);
  StoreField<double>(&agr, *info.Find("cc_dealpr"), 12.5);
  StoreField<char>(&agr, *info.Find("payfro"), 'D');
  SYSTEMTIME t{2024, 2, 4, 29, 23, 59, 58, 0};
  StoreField(&agr, *info.Find("modify_time"), t);
  EXPECT_EQ(+agr.status, 0x1234);
  EXPECT_EQ(+agr.cc_dealpr, 12.5);
  EXPECT_EQ(agr.payfro, 'D');
  EXPECT_EQ(+agr.modify_time.wDay, 29);
  EXPECT_EQ(LoadField<double>(&agr, *info.Find("cc_dealpr")), 12.5);

  std::vector<std::string_view> keys;
  VisitFields<CAgrStatusStruct>([&](const FieldInfo& f) { keys.push_back(f.name); });
  EXPECT_EQ(keys, (std::vector<std::string_view>{"agrnum", "status", "time", "modify_time"}));
}

TEST(RecordValues, ListRowIsTheAgreementsFirstBytes) {
  std::vector<unsigned char> image = PatternImage(InfoOf<CAgreementStruct>());
  CAgreementStruct agr;
  ASSERT_EQ(RecordFromBytes(image.data(), image.size(), agr), S_OK);
  CAgrListRecStruct row;
  ASSERT_EQ(RecordFromBytes(&agr, sizeof row, row), S_OK);
  EXPECT_EQ(BytesOf(&row, sizeof row), BytesOf(&agr, 288));
  EXPECT_EQ(+row.a_flag, +agr.a_flag);
}

// ---- raw sizes --------------------------------------------------------------

TEST(RecordSizes, WrongSizesAreRefused) {
  struct Case {
    const RecordInfo* info;
    size_t n;
    ResultCode rc;
  };
  const Case cases[] = {
      {&InfoOf<CAgreementStruct>(), 13816, S_OK},
      {&InfoOf<CAgreementStruct>(), 13815, E_INVALIDARG},
      {&InfoOf<CAgreementStruct>(), 13817, E_INVALIDARG},
      {&InfoOf<CCancelStruct>(), 292, S_OK},
      {&InfoOf<CCancelStruct>(), 291, E_INVALIDARG},
      {&InfoOf<CLoginStruct>(), 107, E_INVALIDARG},
      {&InfoOf<CAmendmentStruct>(), 11338, S_OK},
      // A whole free document needs its full fixed part, reason and tail byte included.
      {&InfoOf<CFreedocStruct>(), 1185, E_INVALIDARG},
      {&InfoOf<CFreedocStruct>(), 1440, E_INVALIDARG},
      {&InfoOf<CFreedocStruct>(), 1441, S_OK},
      {&InfoOf<CFreedocStruct>(), 1441 + kMaxFreedocAttachment, S_OK},
      {&InfoOf<CFreedocStruct>(), 1441 + kMaxFreedocAttachment + 1, E_INVALIDARG},
      {&InfoOf<CFreedocShortStruct>(), 1185, S_OK},
      {&InfoOf<CStringStruct>(), 0, E_INVALIDARG},
      {&InfoOf<CStringStruct>(), 1, S_OK},
      {&InfoOf<CStringStruct>(), 1 + kMaxTransientTail + 1, E_INVALIDARG},
      {&InfoOf<CEventStruct>(), 102 + kMaxEventDescription, S_OK},
      {&InfoOf<CEventStruct>(), 102 + kMaxEventDescription + 1, E_INVALIDARG},
      {&InfoOf<COfferStruct>(), 57 + kMaxOfferBody + 1, E_INVALIDARG},
      {&InfoOf<CMessageStruct>(), 1064, S_OK},
      {&InfoOf<CTrashStruct>(), 326, E_INVALIDARG},
      {&InfoOf<CEventStruct>(), SIZE_MAX, E_INVALIDARG},
  };
  for (const Case& c : cases) EXPECT_EQ(CheckRecordSize(*c.info, c.n), c.rc) << c.info->name << " " << c.n;

  std::vector<unsigned char> bytes(13817, 0x41);
  CAgreementStruct agr;
  EXPECT_EQ(RecordFromBytes(bytes.data(), bytes.size(), agr), E_INVALIDARG);
  EXPECT_EQ(RecordFromBytes(nullptr, sizeof agr, agr), E_INVALIDARG);
  EXPECT_EQ(agr.agrnum[0], 0);  // nothing copied
}

// ---- storage over tables ----------------------------------------------------

struct TableCase {
  std::string_view table;
  uint32_t first;  // offsets of the table's own fields, as the layout states them
  uint32_t last;
  size_t columns;  // with the key
};

void CheckTables(const CompoundLayout& layout, std::span<const TableCase> cases, size_t logical) {
  ASSERT_EQ(layout.tables.size(), cases.size());
  for (const TableCase& c : cases) {
    const StoredTable* t = FindTable(layout, c.table);
    ASSERT_NE(t, nullptr) << c.table;
    EXPECT_EQ(t->begin, c.first) << c.table;
    EXPECT_EQ(t->end, c.last + 1) << c.table;
    const auto columns = TableColumns(layout, *t);
    EXPECT_EQ(columns.size(), c.columns) << c.table;
    EXPECT_EQ(columns.front()->name, layout.key) << c.table;
  }
  EXPECT_EQ(LogicalColumns(layout).size(), logical);
  for (std::string_view name : layout.required) EXPECT_NE(layout.record->Find(name), nullptr) << name;
  for (std::string_view name : layout.requiredArchive) EXPECT_NE(layout.record->Find(name), nullptr) << name;
}

TEST(RecordTables, AgreementOverSixTables) {
  const TableCase cases[] = {{"Agr", 0, 1684, 75},      {"Address", 1685, 3612, 9}, {"Buyer", 3613, 5401, 9},
                             {"Seller", 5402, 7190, 9}, {"Option", 7191, 8760, 10}, {"Goods", 8761, 13815, 31}};
  CheckTables(kAgreementTables, cases, 138);
  EXPECT_EQ(FindTable(kAgreementTables, "SellerHistory")->table, "Seller");
  EXPECT_EQ(TableOf(kAgreementTables, *InfoOf<CAgreementStruct>().Find("bclist"))->table, "Buyer");
  EXPECT_EQ(TableOf(kAgreementTables, *InfoOf<CAgreementStruct>().Find("sdoc"))->table, "Goods");
  EXPECT_EQ(kAgreementTables.required.size(), 12u);
  EXPECT_EQ(kAgreementTables.requiredArchive.size(), 4u);
}

TEST(RecordTables, AmendmentOverSixTablesWithoutReason) {
  const TableCase cases[] = {{"AmdAgr", 0, 1485, 53},      {"AmdAddress", 1486, 2449, 5},
                             {"AmdBuyer", 2450, 3728, 7},  {"AmdSeller", 3729, 5007, 7},
                             {"AmdOption", 5008, 6027, 5}, {"AmdGoods", 6283, 11337, 31}};
  CheckTables(kAmendmentTables, cases, 103);
  EXPECT_EQ(TableOf(kAmendmentTables, *InfoOf<CAmendmentStruct>().Find("reason")), nullptr);
}

}  // namespace
}  // namespace tavdata
