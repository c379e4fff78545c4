// Body records of the MT598 dictionary parts (630) and service messages
// (900 to 910), and the record lines ("|REC|" and subfields separated by
// "|") that carry dictionary and report records. Plain data in natural
// alignment, zero-filled with their decimal type words set by their
// constructors; any thread.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <vector>

#include "formats/header/message_info.h"
#include "formats/mt/mt_reader.h"
#include "formats/mt/mt_records.h"
#include "formats/mt/mt_writer.h"

namespace SMParser {

// The character arrays before reg_dat add up to 1052 bytes. The date of 10 bytes and the 278 bytes
// of text after it bring market_state to 1340, a multiple of 4, so no padding appears and the size
// is 1348. A changed length moves the fields behind it and stops the build at the assertion.
struct Mt630Participant {
  char code[8];
  char e_mail[33];
  char name[255];
  char prop_form[17];
  char fio[128];
  char position[128];
  char city[128];
  char address[128];
  char legal_address[128];
  char phone[33];
  char fax[33];
  char reg_num[33];
  MtTime reg_dat;
  char reg_auth[128];
  char inn[13];
  char okonh[128];
  char okpo[9];
  int32_t market_state;
  int32_t status;
  TAV_MT_RECORD(Mt630Participant)
  void InitDecimals() {}
};
static_assert(sizeof(Mt630Participant) == 1348 && offsetof(Mt630Participant, reg_dat) == 1052);

// Characters only, so the alignment is 1 and neighbours in an array lie exactly 69 bytes apart,
// often at odd addresses.
struct Mt630Country {
  char code[4];
  char name[65];
  TAV_MT_RECORD(Mt630Country)
  void InitDecimals() {}
};
static_assert(sizeof(Mt630Country) == 69);

// The int32_t gives the record an alignment of 4; 4 + 33 + 255 = 292 is already a multiple of it,
// so no tail padding follows.
struct Mt630Dictionary5 {
  int32_t kind;
  char code[33];
  char name[255];
  TAV_MT_RECORD(Mt630Dictionary5)
  void InitDecimals() {}
};
static_assert(sizeof(Mt630Dictionary5) == 292);

struct Mt630Currency {
  char code[4];
  char name[255];
  TAV_MT_RECORD(Mt630Currency)
  void InitDecimals() {}
};
static_assert(sizeof(Mt630Currency) == 259);

struct Mt630Depository {
  char code[2];
  char name[255];
  TAV_MT_RECORD(Mt630Depository)
  void InitDecimals() {}
};
static_assert(sizeof(Mt630Depository) == 257);

struct Mt630Bank {
  char code[8];
  char name[255];
  char ru_bic[11];
  char swift_bic[11];
  char cor_acc[81];
  TAV_MT_RECORD(Mt630Bank)
  void InitDecimals() {}
};
static_assert(sizeof(Mt630Bank) == 366);

struct Mt630SecurityIssue {
  char icode[8];
  char dcode[2];
  char issue[13];
  char descr[33];
  TAV_MT_RECORD(Mt630SecurityIssue)
  void InitDecimals() {}
};
static_assert(sizeof(Mt630SecurityIssue) == 56);

struct Mt630Dictionary11 {
  char text1[8];
  char text2[8];
  char text3[24];
  char text4[8];
  char text5[24];
  char text6[4];
  char text7[4];
  char text8[4];
  TAV_MT_RECORD(Mt630Dictionary11)
  void InitDecimals() {}
};
static_assert(sizeof(Mt630Dictionary11) == 84);

struct Mt630Station {
  char code[7];
  char name[255];
  TAV_MT_RECORD(Mt630Station)
  void InitDecimals() {}
};
static_assert(sizeof(Mt630Station) == 262);

// One field list serves the three issue records, which differ in the type of nominal and in the
// extra state of Mt630Issue16. A field added here changes all three layouts at once.
#define TAV_MT630_ISSUE_FIELDS(Nominal) \
  int32_t type; \
  char zul_id[8]; \
  char reg_number[33]; \
  char isin[13]; \
  char name[255]; \
  char nom_currency[4]; \
  Nominal nominal; \
  Dec16_0 volume; \
  uint8_t issue_type; \
  char properties[255];
struct Mt630Issue {
  TAV_MT630_ISSUE_FIELDS(Dec16_8)
  TAV_MT_RECORD(Mt630Issue)
  void InitDecimals() {
    // The type word has to match the declared type of its field: Dec16_8 goes with kType16_8 here,
    // while the two records with a Dec20_8 nominal pass kType20_8.
    nominal.Init(kType16_8);
    volume.Init(kType16_0);
  }
};
static_assert(sizeof(Mt630Issue) == 596 && offsetof(Mt630Issue, issue_type) == 337);
struct Mt630Issue15 {
  TAV_MT630_ISSUE_FIELDS(Dec20_8)
  TAV_MT_RECORD(Mt630Issue15)
  void InitDecimals() {
    nominal.Init(kType20_8);
    volume.Init(kType16_0);
  }
};
// The size alone can't tell this record from Mt630Issue. The wider nominal moves issue_type from
// 337 to 339, so properties ends at 595 instead of 593, but both round up to 596. The offset check
// is what catches a mixed-up decimal type.
static_assert(sizeof(Mt630Issue15) == 596 && offsetof(Mt630Issue15, issue_type) == 339);
struct Mt630Issue16 {
  TAV_MT630_ISSUE_FIELDS(Dec20_8)
  int32_t state;
  TAV_MT_RECORD(Mt630Issue16)
  void InitDecimals() {
    nominal.Init(kType20_8);
    volume.Init(kType16_0);
  }
};
// properties ends at 595, so one padding byte puts state at 596.
static_assert(sizeof(Mt630Issue16) == 600 && offsetof(Mt630Issue16, state) == 596);

struct Mt630Dictionary14 {
  char text1[32];
  char text2[1025];
  TAV_MT_RECORD(Mt630Dictionary14)
  void InitDecimals() {}
};
static_assert(sizeof(Mt630Dictionary14) == 1057);

struct Mt598ParticipantChange {
  int32_t cmdid;
  Mt630Participant participant;
  TAV_MT_RECORD(Mt598ParticipantChange)
  void InitDecimals() {}
};
static_assert(sizeof(Mt598ParticipantChange) == 1352);

struct Mt598TradeGuilt {
  int32_t trade;
  int32_t guilty;
  TAV_MT_RECORD(Mt598TradeGuilt)
  void InitDecimals() {}
};
static_assert(sizeof(Mt598TradeGuilt) == 8);

struct Mt598TradeReport {
  int32_t trade;
  int32_t report;
  TAV_MT_RECORD(Mt598TradeReport)
  void InitDecimals() {}
};
static_assert(sizeof(Mt598TradeReport) == 8);

// The station takes 262 bytes, so two padding bytes precede action at 264.
struct Mt598StationChange {
  Mt630Station station;
  int32_t action;
  TAV_MT_RECORD(Mt598StationChange)
  void InitDecimals() {}
};
static_assert(sizeof(Mt598StationChange) == 268 && offsetof(Mt598StationChange, action) == 264);

// The bank's 366 bytes are padded to 368 before action.
struct Mt598BankChange {
  Mt630Bank bank;
  int32_t action;
  TAV_MT_RECORD(Mt598BankChange)
  void InitDecimals() {}
};
static_assert(sizeof(Mt598BankChange) == 372 && offsetof(Mt598BankChange, action) == 368);

struct Mt598VersionInfo {
  char ucode[8];
  int32_t clmajor;
  int32_t clminor;
  TAV_MT_RECORD(Mt598VersionInfo)
  void InitDecimals() {}
};
static_assert(sizeof(Mt598VersionInfo) == 16);

// One subfield of a record line.
enum CellKind : uint8_t { kCellText, kCellNumber, kCellDecimal, kCellDate, kCellDateTime, kCellEnum, kCellEnum8 };
// Describes a field by offset and size instead of by C++ type, so the same line code can work on
// different record structs. The members with defaults come last, which lets the macros below stop
// as soon as the rest may keep its default.
struct Cell {
  CellKind kind;
  uint32_t off, size;
  int min = 0;
  bool required = false;
  MtNameTable table = nullptr;
  int digits = 0;
  bool zero_ok = true;
};
// sizeof doesn't evaluate its operand, so the null pointer is never followed. The size is that of
// the whole array and follows any change of its length.
#define CELL_TEXT(S, f, mn, req) \
  ::SMParser::Cell { ::SMParser::kCellText, offsetof(S, f), sizeof(((S*)nullptr)->f), mn, req }
// The size is fixed at 4, so the field must be a 32-bit integer. The arguments dg and z come
// before req here, although required precedes digits in Cell.
#define CELL_NUM(S, f, dg, z, req) \
  ::SMParser::Cell { ::SMParser::kCellNumber, offsetof(S, f), 4, 0, req, nullptr, dg, z }
#define CELL_DEC(S, f) \
  ::SMParser::Cell { ::SMParser::kCellDecimal, offsetof(S, f), sizeof(((S*)nullptr)->f) }
// Has no req argument: the cell keeps required = false, unlike CELL_TIME, which lets the layout
// choose.
#define CELL_DATE(S, f) \
  ::SMParser::Cell { ::SMParser::kCellDate, offsetof(S, f), 10 }
#define CELL_TIME(S, f, req) \
  ::SMParser::Cell { ::SMParser::kCellDateTime, offsetof(S, f), 10, 0, req }
#define CELL_ENUM(S, f, t, req) \
  ::SMParser::Cell { ::SMParser::kCellEnum, offsetof(S, f), 4, 0, req, t }
// For one-byte fields such as issue_type. CELL_ENUM would span four bytes there and reach into
// properties.
#define CELL_ENUM8(S, f, t, req) \
  ::SMParser::Cell { ::SMParser::kCellEnum8, offsetof(S, f), 1, 0, req, t }

// Cells, size and init must all belong to the same struct, as the offsets mean nothing in another
// one.
struct RecordLayout {
  std::vector<Cell> cells;
  size_t size;  // of one record
  bool delimiter_after_last = false;
  void (*init)(void*) = nullptr;  // resets a record before its line is read
};

// The record is untyped, so the compiler can't check that it is the struct whose offsets the
// layout holds; the caller has to pair them.
void ReadRecordLine(CMtReader& r, const RecordLayout& layout, void* record);
void WriteRecordLine(CMtWriter& w, const RecordLayout& layout, const void* record);
// The "|REC|" lines of a list body: at most and exactly record_count of them.
void ReadRecordLines(CMtReader& r, const RecordLayout* layout, uint32_t record_count, uint32_t layout_id, void* body);
void WriteRecordLines(CMtWriter& w, const RecordLayout* layout, uint32_t record_count, uint32_t layout_id,
                      const void* body);
// Header lines of the list subtypes: REFMSG, MSGNUM, MTOTAL, RECNUM.
void ReadListHeaderLines(CMtReader& r, tav::MessageHeaderRecord& h);
void WriteListHeaderLines(CMtWriter& w, const tav::MessageHeaderRecord& h);

const RecordLayout* DictionaryLayout(uint32_t dictionary);

// Constructs the records of a dictionary, service or report body.
void InitMt598ServiceBody(const tav::MessageHeaderRecord& header, void* body, size_t size);
void InitMt598ReportBody(const tav::MessageHeaderRecord& header, void* body, size_t size);

// These arrays are declared without a bound, so sizeof can't give their length to code that
// includes this header.
extern const MtNameEntry kParticipantStateNames[];
extern const MtNameEntry kParticipantStatusNames[];
extern const MtNameEntry kDictionary5KindNames[];
extern const MtNameEntry kSecurityClassNames[];
extern const MtNameEntry kCommandNames[];
extern const MtNameEntry kActionNames[];
extern const MtNameEntry kGuiltyNames[];
extern const MtNameEntry kReportStateNames[];

}  // namespace SMParser
