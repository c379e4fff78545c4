// Body records of the MT598 report messages: the list records of 771, 772
// and 773, the object records of the report requests (820), and the report
// records of 830 by report number. Plain data in natural alignment,
// zero-filled with their decimal type words set by their constructors; any
// thread.
#pragma once

#include "formats/mt/mt_records.h"

namespace SMParser {

using Dec18_2 = MtDecimal<11>;  // 18 digits, 2 places (0x1202)
// This type word has to agree with the alias above: the hex digits 12 and 02 stand for 18 digits
// and 2 places. It is the value handed to Init for each Dec18_2 member, so a new precision needs
// both a new alias and a matching word.
inline constexpr uint16_t kType18_2 = 0x1202;

// Closes a record. The statements after the name become the body of InitDecimals, so a decimal
// member added to a struct needs its own Init in this list too. Records without decimals pass
// nothing and get an empty body. Semicolons separate the statements.
#define TAV_RECORD_END(Name, ...) \
  TAV_MT_RECORD(Name) \
  void InitDecimals() { __VA_ARGS__ }

struct Mt771Record {
  char num[17];
  char part1[8];
  char part2[8];
  char part3[8];
  Dec16_8 price;
  Dec18_2 amount;
  char currency1[4];
  Dec28_2 volume;
  char currency2[4];
  char text1[81];
  char text2[81];
  TAV_RECORD_END(Mt771Record, price.Init(kType16_8); amount.Init(kType18_2); volume.Init(kType28_2);)
};
// The decimals are byte-aligned, so nothing is padded here: 41 bytes of text, 10 for price, 11 for
// amount, 4, 16 for volume, 4 and two texts of 81 give 248.
static_assert(sizeof(Mt771Record) == 248);

struct Mt772Record {
  char num[17];
  char name[33];
  Dec18_2 amount1;
  Dec28_2 amount2;
  TAV_RECORD_END(Mt772Record, amount1.Init(kType18_2); amount2.Init(kType28_2);)
};
static_assert(sizeof(Mt772Record) == 77);

// Member order is memory order only. Cell tables carry an offset per cell and are walked in table
// order, so a line whose first subfield belongs in num2 is handled by listing that cell first, not
// by moving members.
struct Mt773Record {
  char num1[17];  // the second subfield of the line
  char num2[17];  // the first subfield
  char name[33];
  char text1[81];
  char text2[81];
  char code[8];
  char code12[13];
  Dec20_8 price;
  Dec28_2 volume;
  char currency[4];
  MtTime date;
  char kind[5];
  int32_t state;
  char part[8];
  MtTime moment;
  TAV_RECORD_END(Mt773Record, price.Init(kType20_8); volume.Init(kType28_2);)
};
// MtTime takes 10 bytes at 2-byte alignment. The member kind ends at 297, so three bytes of
// padding precede state at 300, and two more after moment round the size up from 322 to 324.
static_assert(sizeof(Mt773Record) == 324 && offsetof(Mt773Record, state) == 300);

struct Mt820Object {
  char num[17];
  TAV_RECORD_END(Mt820Object, )
};
static_assert(sizeof(Mt820Object) == 17);
using Mt830Object = Mt820Object;

struct Mt820ObjectRef {
  char num[17];
  int32_t kind;
  TAV_RECORD_END(Mt820ObjectRef, )
};
// The 17 text bytes are followed by three of padding, which puts kind at offset 20.
static_assert(sizeof(Mt820ObjectRef) == 24);
using Mt830ObjectRef = Mt820ObjectRef;

struct Mt830Report1 {
  MtTime date;
  char num[17];
  char part1[8];
  char part2[8];
  char part3[8];
  Dec16_8 price;
  Dec16_0 size;
  Dec28_2 volume;
  char currency[4];
  Dec28_2 amount1;
  Dec28_2 amount2;
  Dec28_2 amount3;
  int32_t status;
  MtTime moment;
  TAV_RECORD_END(Mt830Report1, price.Init(kType16_8); size.Init(kType16_0); volume.Init(kType28_2);
                 amount1.Init(kType28_2); amount2.Init(kType28_2); amount3.Init(kType28_2);)
};
// Status lands at 140 because the decimals before it end at 139. A change that fits inside such
// padding keeps these numbers, so the assert catches most layout shifts but not every one.
static_assert(sizeof(Mt830Report1) == 156 && offsetof(Mt830Report1, status) == 140);

// Shared head of the trade reports, pasted as members so that each record stays one flat struct.
// Its last member, memo, ends at 217, and what a record adds starts right there if it is
// byte-aligned. Embedding Mt830Trade instead would start the additions at 220, yet the rounded
// size of Mt830Trade9 would still be 240, so its size assert would not notice.
#define TAV_MT830_TRADE_FIELDS(MomentType) \
  int32_t tr_num; \
  char type[2]; \
  int32_t status; \
  char issue_name[8]; \
  Dec16_8 price; \
  Dec16_0 size; \
  Dec28_2 volume; \
  MtTime trade_moment; \
  MtTime affirm_moment; \
  char price_currency[4]; \
  char payment_currency[4]; \
  int32_t clear; \
  char dcc[4]; \
  MtTime delivery_date; \
  MtTime payment_date; \
  char init_name[8]; \
  char init_action[2]; \
  char init_aux[2]; \
  char conf_name[8]; \
  char conf_action[2]; \
  char conf_aux[2]; \
  char memo[81];
// Must cover each decimal in TAV_MT830_TRADE_FIELDS. It ends with a semicolon, which lets records
// with further decimals append their own Init calls straight after it.
#define TAV_MT830_TRADE_INIT \
  price.Init(kType16_8); \
  size.Init(kType16_0); \
  volume.Init(kType28_2);

struct Mt830Trade {
  TAV_MT830_TRADE_FIELDS(MtTime)
  TAV_RECORD_END(Mt830Trade, TAV_MT830_TRADE_INIT)
};
static_assert(sizeof(Mt830Trade) == 220 && offsetof(Mt830Trade, memo) == 136);

struct Mt830Report8 {
  TAV_MT830_TRADE_FIELDS(MtTime)
  char part1[8];
  char part2[8];
  char part3[8];
  char text1[81];
  char text2[81];
  char text3[81];
  char text4[81];
  TAV_RECORD_END(Mt830Report8, TAV_MT830_TRADE_INIT)
};
static_assert(sizeof(Mt830Report8) == 568);

struct Mt830Trade9 {
  TAV_MT830_TRADE_FIELDS(MtTime)
  Dec16_8 nkd1;
  Dec16_8 extra_amount;
  TAV_RECORD_END(Mt830Trade9, TAV_MT830_TRADE_INIT nkd1.Init(kType16_8); extra_amount.Init(kType16_8);)
};
static_assert(sizeof(Mt830Trade9) == 240);

// Differs from Mt830Trade9 by pair, which pushes nkd1 from offset 217 to 225, so the two cannot be
// read through each other's type.
struct Mt830Trade18 {
  TAV_MT830_TRADE_FIELDS(MtTime)
  char pair[8];
  Dec16_8 nkd1;
  Dec16_8 extra_amount;
  TAV_RECORD_END(Mt830Trade18, TAV_MT830_TRADE_INIT nkd1.Init(kType16_8); extra_amount.Init(kType16_8);)
};
static_assert(sizeof(Mt830Trade18) == 248);

struct Mt830Report19 {
  TAV_MT830_TRADE_FIELDS(MtTime)
  char pair[8];
  char part1[8];
  char part2[8];
  char text1[81];
  char text2[81];
  char text3[81];
  char text4[81];
  TAV_RECORD_END(Mt830Report19, TAV_MT830_TRADE_INIT)
};
// Same size as Mt830Report8, but pair sits at 217, where that record has part1. Equal sizes do not
// make the two interchangeable.
static_assert(sizeof(Mt830Report19) == 568);

#define TAV_MT830_REPORT6_FIELDS \
  MtTime moment; \
  char num[17]; \
  char part1[8]; \
  char part2[8]; \
  char part3[8]; \
  Dec16_8 price; \
  Dec16_0 size; \
  Dec28_2 volume; \
  char currency1[4]; \
  char currency2[4]; \
  MtTime date; \
  char code1[8]; \
  char code2[8]; \
  char text1[81]; \
  char text2[81]; \
  char text3[81]; \
  char text4[81]; \
  int32_t settyp;
#define TAV_MT830_REPORT6_INIT \
  price.Init(kType16_8); \
  size.Init(kType16_0); \
  volume.Init(kType28_2);

struct Mt830Report6 {
  TAV_MT830_REPORT6_FIELDS
  TAV_RECORD_END(Mt830Report6, TAV_MT830_REPORT6_INIT)
};
static_assert(sizeof(Mt830Report6) == 452 && offsetof(Mt830Report6, settyp) == 448);

// Extends the report 6 fields at the end, so the shared members keep their offsets and the first
// amount starts at 452, the full size of Mt830Report6.
#define TAV_MT830_REPORT10_FIELDS \
  TAV_MT830_REPORT6_FIELDS \
  Dec28_2 amount1; \
  Dec28_2 amount2; \
  Dec28_2 amount3; \
  int32_t status;
#define TAV_MT830_REPORT10_INIT \
  TAV_MT830_REPORT6_INIT amount1.Init(kType28_2); \
  amount2.Init(kType28_2); \
  amount3.Init(kType28_2);

struct Mt830Report10 {
  TAV_MT830_REPORT10_FIELDS
  TAV_RECORD_END(Mt830Report10, TAV_MT830_REPORT10_INIT)
};
static_assert(sizeof(Mt830Report10) == 504);

struct Mt830Report12 {
  TAV_MT830_REPORT10_FIELDS
  int32_t convcurt;
  Dec16_8 convcurv;
  int32_t kind;
  TAV_RECORD_END(Mt830Report12, TAV_MT830_REPORT10_INIT convcurv.Init(kType16_8);)
};
// Report 10 ends at 504, convcurt fills 504 to 508, convcurv ends at 518, and two padding bytes
// put kind at 520.
static_assert(sizeof(Mt830Report12) == 524);

// Report 7: its fields leave a decimal of 16 bytes and a record of 384 bytes.
struct Mt830Report7 {
  char num[17];
  char ref[17];
  char text1[161];
  MtTime moment;
  Dec28_2 amount;
  char text2[161];
  TAV_RECORD_END(Mt830Report7, amount.Init(kType28_2);)
};
// One byte of padding puts moment at 196 after 195 bytes of text, and one more at the end makes
// 384.
static_assert(sizeof(Mt830Report7) == 384);

// Not an extension of the report 6 fields: the second number and code12 sit in the middle, so
// settyp moves from 448 to 476 and the offsets from num2 on differ.
#define TAV_MT830_REPORT15_HEAD \
  MtTime moment; \
  char num1[17]; \
  char num2[17]; \
  char part1[8]; \
  char part2[8]; \
  char part3[8]; \
  char code12[13]; \
  Dec16_8 price; \
  Dec16_0 size; \
  Dec28_2 volume; \
  char currency1[4]; \
  char currency2[4]; \
  MtTime date; \
  char code1[8]; \
  char code2[8]; \
  char text1[81]; \
  char text2[81]; \
  char text3[81]; \
  char text4[81]; \
  int32_t settyp;

struct Mt830Report15 {
  TAV_MT830_REPORT15_HEAD
  Dec28_2 amount1;
  Dec28_2 amount2;
  Dec28_2 amount3;
  int32_t status;
  int32_t convcurt;
  Dec16_8 convcurv;
  TAV_RECORD_END(Mt830Report15, price.Init(kType16_8); size.Init(kType16_0); volume.Init(kType28_2);
                 amount1.Init(kType28_2); amount2.Init(kType28_2); amount3.Init(kType28_2); convcurv.Init(kType16_8);)
};
static_assert(sizeof(Mt830Report15) == 548 && offsetof(Mt830Report15, settyp) == 476);

struct Mt830Report16 {
  char num[17];
  int32_t number;
  int32_t bexec;
  int32_t sexec;
  TAV_RECORD_END(Mt830Report16, )
};
static_assert(sizeof(Mt830Report16) == 32);

// One amount fewer than Mt830Report15 and two codes more, which are 16 bytes each way, so both
// records come to 548. Status is at 512 here and at 528 there, so the report number has to select
// the type, not the size.
struct Mt830Report17 {
  TAV_MT830_REPORT15_HEAD
  Dec28_2 amount1;
  Dec28_2 amount2;
  int32_t status;
  int32_t convcurt;
  Dec16_8 convcurv;
  char code3[8];
  char code4[8];
  TAV_RECORD_END(Mt830Report17, price.Init(kType16_8); size.Init(kType16_0); volume.Init(kType28_2);
                 amount1.Init(kType28_2); amount2.Init(kType28_2); convcurv.Init(kType16_8);)
};
static_assert(sizeof(Mt830Report17) == 548);

struct Mt830Report20 {
  int32_t number;
  char text[37];
  int32_t state1;
  int32_t state2;
  TAV_RECORD_END(Mt830Report20, )
};
static_assert(sizeof(Mt830Report20) == 52);

struct Mt830Report21 {
  int32_t number;
  int32_t state;
  TAV_RECORD_END(Mt830Report21, )
};
static_assert(sizeof(Mt830Report21) == 8);

}  // namespace SMParser
