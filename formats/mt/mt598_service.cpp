// MT598 dictionary request (620) and dictionary parts (630), the service
// messages 900, 901, 902, 904, 905 and 910, and the record lines that
// dictionary and report bodies share.
#include <cstring>

#include "formats/mt/mt598_family.h"
#include "formats/mt/mt598_keywords.h"
#include "formats/mt/mt598_service_records.h"

namespace SMParser {

// In these tables the number is what a record stores and the text is what the message line
// carries. The numbers are therefore part of the record format: reordering rows is harmless to
// them, renumbering is not.
const MtNameEntry kParticipantStateNames[] = {{1, "ZUL ACT"}, {2, "ZUL DEL"}, {3, "ZUL NO"}, {0, nullptr}};
const MtNameEntry kParticipantStatusNames[] = {{1, "ACT"}, {2, "LCK"}, {3, "INA"}, {4, "TRN"}, {0, nullptr}};
const MtNameEntry kDictionary5KindNames[] = {{1, "S"}, {2, "T"}, {3, "B"}, {4, "D"}, {0, nullptr}};
// Stored in a single byte by the issue records, through CELL_ENUM8, so the numbers must stay at
// 255 or below.
const MtNameEntry kSecurityClassNames[] = {{1, "BON"},  {2, "CER"},  {3, "CPN"},  {4, "FMT"},  {5, "MSC"},
                                           {6, "OPC"},  {7, "OPS"},  {8, "PRC"},  {9, "PRS"},  {10, "RTE"},
                                           {11, "ZUL"}, {12, "SHS"}, {13, "UNT"}, {14, "WTS"}, {15, "REP"},
                                           {16, "ADR"}, {17, "GDR"}, {18, "EDR"}, {19, "RDR"}, {0, nullptr}};
const MtNameEntry kCommandNames[] = {{1, "ADD"}, {2, "MOD"}, {0, nullptr}};
// Used for both stations and banks. ADD is 2 here but 1 in kCommandNames, so values from the two
// tables must not be mixed.
const MtNameEntry kActionNames[] = {{1, "UPDATE"}, {2, "ADD"}, {3, "DELETE"}, {0, nullptr}};
// Zero is a real row here, with a non-null name, so only the null name marks the end of the table.
// Rows are not sorted by number either (BOTH is 1 but comes fourth), so the number cannot serve as
// an index.
const MtNameEntry kGuiltyNames[] = {{0, ""},     {2, "BUYER"}, {3, "SELLER"}, {1, "BOTH"},
                                    {4, "NONE"}, {5, "NCD"},   {0, nullptr}};
const MtNameEntry kReportStateNames[] = {{0, ""}, {1, "READY"}, {2, "DONE"}, {0, nullptr}};

namespace {
// Copies the four bytes out instead of casting the pointer, so the offset needs no particular
// alignment.
int32_t IntAt(const void* r, uint32_t off) {
  int32_t v;
  std::memcpy(&v, At(r, off), 4);
  return v;
}
}  // namespace

// Parses one line by walking the layout's cells in order; that order is the line format, while the
// offsets say where each value goes. The record must already be prepared by the caller, since this
// function sets no defaults of its own.
void ReadRecordLine(CMtReader& r, const RecordLayout& layout, void* rec) {
  const size_t n = layout.cells.size();
  for (size_t i = 0; i < n; ++i) {
    const Cell& c = layout.cells[i];
    const bool opt = !c.required;
    // Each cell but the last is followed by a delimiter, and the last only if the layout asks for
    // it. With two cells, the first gets true from 1 < 2 and the second takes
    // delimiter_after_last.
    const bool delim = i + 1 < n || layout.delimiter_after_last;
    switch (c.kind) {
      case kCellText:
        r.ReadTextCell(At(rec, c.off), static_cast<int>(c.size), c.min, opt, delim);
        break;
      case kCellNumber:
        r.ReadIntCell(reinterpret_cast<int32_t*>(At(rec, c.off)), c.digits, c.zero_ok, opt, delim);
        break;
      case kCellDecimal:
        r.ReadDecimalCell(reinterpret_cast<KxBCDII*>(At(rec, c.off)), 0, opt, delim);
        break;
      case kCellDate:
        r.ReadDateCell(reinterpret_cast<KxTIME*>(At(rec, c.off)), false, opt, delim);
        break;
      case kCellDateTime:
        r.ReadDateTimeCell(reinterpret_cast<KxTIME*>(At(rec, c.off)), opt, delim);
        break;
      case kCellEnum:
        r.ReadEnumCell(reinterpret_cast<int32_t*>(At(rec, c.off)), c.table, opt, delim);
        break;
      case kCellEnum8: {
        // The reader stores a full int32_t, while the field is one byte wide. Reading straight
        // into the record would overwrite the three bytes behind it, so the value goes through a
        // local. Zero leaves the byte as it was.
        int32_t v = 0;
        r.ReadEnumCell(&v, c.table, opt, delim);
        if (v) *reinterpret_cast<uint8_t*>(At(rec, c.off)) = static_cast<uint8_t>(v);
        break;
      }
    }
  }
}

// Counterpart of ReadRecordLine, with the same cell order and the same delimiter rule. A new cell
// kind or a change to that rule has to be made in both functions, or written lines no longer
// parse.
void WriteRecordLine(CMtWriter& w, const RecordLayout& layout, const void* rec) {
  const size_t n = layout.cells.size();
  for (size_t i = 0; i < n; ++i) {
    const Cell& c = layout.cells[i];
    const bool delim = i + 1 < n || layout.delimiter_after_last;
    switch (c.kind) {
      case kCellText:
        w.WriteTextCell(At(rec, c.off), delim);
        break;
      case kCellNumber:
        w.WriteIntCell(IntAt(rec, c.off), delim);
        break;
      case kCellDecimal:
        w.WriteDecimalCell(reinterpret_cast<const KxBCDII*>(At(rec, c.off)), delim);
        break;
      case kCellDate:
        w.WriteDateCell(reinterpret_cast<const KxTIME*>(At(rec, c.off)), false, delim);
        break;
      case kCellDateTime:
        w.WriteDateTimeCell(reinterpret_cast<const KxTIME*>(At(rec, c.off)), delim);
        break;
      case kCellEnum:
        w.WriteEnumCell(IntAt(rec, c.off), c.table, delim);
        break;
      case kCellEnum8:
        // The field is widened from one byte; IntAt would pull in the three bytes that follow it.
        w.WriteEnumCell(*reinterpret_cast<const uint8_t*>(At(rec, c.off)), c.table, delim);
        break;
    }
  }
}

// Reads consecutive REC fields into an array at body, which must have room for record_count
// records of the layout's size. Both directions of a count mismatch are errors: with 2 announced,
// a third REC fails with 3 against 2, and a single one fails at the end with 1 against 2. No
// records with a count of zero is accepted, even without a layout.
void ReadRecordLines(CMtReader& r, const RecordLayout* layout, uint32_t record_count, uint32_t layout_id, void* body) {
  r.FindCustomField("REC", true);
  uint32_t count = 0;
  for (;;) {
    if (r.NextToken() != kTokCustomField || std::strcmp(r.TokenValue(), "REC") != 0) {
      // The token belongs to whatever follows the records, so it is put back for the next reader.
      r.UngetToken();
      break;
    }
    // Has to come before the record address is used, because the body is sized from the announced
    // count and one more record would land behind it. The layout check comes next for a similar
    // reason: the code after it dereferences the pointer and relies on Fail not returning.
    if (count >= record_count) r.Fail(kErrRecordCount, static_cast<int>(count + 1), static_cast<int>(record_count));
    if (!layout) r.Fail(kErrUnknownRecordType, static_cast<int>(layout_id));
    void* rec = static_cast<char*>(body) + static_cast<size_t>(count) * layout->size;
    // The hook runs before the cells are read; run afterwards it could overwrite the values just
    // parsed.
    if (layout->init) layout->init(rec);
    ReadRecordLine(r, *layout, rec);
    ++count;
  }
  if (count != record_count) r.Fail(kErrRecordCount, static_cast<int>(count), static_cast<int>(record_count));
}

// Writes record_count lines from a packed array. A missing layout is an error only when there are
// records to write; with none, the loop never touches the pointer.
void WriteRecordLines(CMtWriter& w, const RecordLayout* layout, uint32_t record_count, uint32_t layout_id,
                      const void* body) {
  if (!layout && record_count) ThrowPlainWriterError(kErrUnknownRecordType, static_cast<int>(layout_id));
  for (uint32_t i = 0; i < record_count; ++i) {
    w.BeginCustomField("REC");
    WriteRecordLine(w, *layout, static_cast<const char*>(body) + static_cast<size_t>(i) * layout->size);
    w.NewLine();
    // Checked after each record, so a failing output stream stops the loop at that line rather
    // than after the whole list.
    w.CheckStream(__LINE__);
  }
}

// These lines are read in a fixed order. The number from RECNUM matters most: it later sizes the
// body in Mt598ServicePayloadSize and limits the loop in ReadRecordLines, so it has to be read
// before either is used.
void ReadListHeaderLines(CMtReader& r, tav::MessageHeaderRecord& h) {
  r.ReadCustomText("REFMSG", h.related_id, sizeof h.related_id, 0, false);
  r.ReadCustomUInt("MSGNUM", &h.part_number, 4, false, false);
  r.ReadCustomUInt("MTOTAL", &h.part_count, 4, false, false);
  r.ReadCustomUInt("RECNUM", &h.record_count, 10, true, false);
}

void WriteListHeaderLines(CMtWriter& w, const tav::MessageHeaderRecord& h) {
  w.WriteCustomTextOpt("REFMSG", h.related_id, 0);
  w.WriteCustomInt("MSGNUM", h.part_number, false);
  w.WriteCustomInt("MTOTAL", h.part_count, false);
  w.WriteCustomInt("RECNUM", h.record_count, false);
}

namespace {

// A template because the cells need the member offsets of the actual record type. The three issue
// dictionaries name these members alike, so one list serves them all and a change here alters
// dictionaries 13, 15 and 16 together.
template <typename S>
std::vector<Cell> IssueCells() {
  return {CELL_ENUM(S, type, kAgrTypeNames, true),
          CELL_TEXT(S, zul_id, 0, false),
          CELL_TEXT(S, reg_number, 0, false),
          CELL_TEXT(S, isin, 0, false),
          CELL_TEXT(S, name, 0, false),
          CELL_TEXT(S, nom_currency, 3, false),
          CELL_DEC(S, nominal),
          CELL_DEC(S, volume),
          CELL_ENUM8(S, issue_type, kSecurityClassNames, false),
          CELL_TEXT(S, properties, 0, false)};
}

}  // namespace

// Maps a dictionary number to its line format. The layouts are local statics, built together on
// the first call and kept until the program ends, so callers may hold the pointer but do not own
// it. The order of cells in each list is the order on the line.
const RecordLayout* DictionaryLayout(uint32_t dictionary) {
  using P = Mt630Participant;
  static const RecordLayout participant{
      {CELL_TEXT(P, code, 0, false), CELL_TEXT(P, e_mail, 0, false), CELL_TEXT(P, name, 0, false),
       CELL_TEXT(P, prop_form, 0, false), CELL_TEXT(P, fio, 0, false), CELL_TEXT(P, position, 0, false),
       CELL_TEXT(P, city, 0, false), CELL_TEXT(P, address, 0, false), CELL_TEXT(P, legal_address, 0, false),
       CELL_TEXT(P, phone, 0, false), CELL_TEXT(P, fax, 0, false), CELL_TEXT(P, reg_num, 0, false),
       CELL_DATE(P, reg_dat), CELL_TEXT(P, reg_auth, 0, false), CELL_TEXT(P, inn, 0, false),
       CELL_TEXT(P, okonh, 0, false), CELL_TEXT(P, okpo, 0, false),
       CELL_ENUM(P, market_state, kParticipantStateNames, false), CELL_ENUM(P, status, kParticipantStatusNames, false)},
      sizeof(P)};
  static const RecordLayout country{{CELL_TEXT(Mt630Country, code, 0, false), CELL_TEXT(Mt630Country, name, 0, false)},
                                    sizeof(Mt630Country)};
  static const RecordLayout dict5{
      {CELL_ENUM(Mt630Dictionary5, kind, kDictionary5KindNames, false), CELL_TEXT(Mt630Dictionary5, code, 0, false),
       CELL_TEXT(Mt630Dictionary5, name, 0, false)},
      sizeof(Mt630Dictionary5)};
  static const RecordLayout currency{
      {CELL_TEXT(Mt630Currency, code, 0, false), CELL_TEXT(Mt630Currency, name, 0, false)}, sizeof(Mt630Currency)};
  static const RecordLayout depository{
      {CELL_TEXT(Mt630Depository, code, 0, false), CELL_TEXT(Mt630Depository, name, 0, false)},
      sizeof(Mt630Depository)};
  using B = Mt630Bank;
  static const RecordLayout bank{
      {CELL_TEXT(B, code, 0, false), CELL_TEXT(B, name, 0, false), CELL_TEXT(B, ru_bic, 0, false),
       CELL_TEXT(B, swift_bic, 0, false), CELL_TEXT(B, cor_acc, 0, false)},
      sizeof(B)};
  using SI = Mt630SecurityIssue;
  static const RecordLayout security{{CELL_TEXT(SI, icode, 0, false), CELL_TEXT(SI, dcode, 0, false),
                                      CELL_TEXT(SI, issue, 0, false), CELL_TEXT(SI, descr, 0, false)},
                                     sizeof(SI)};
  using D11 = Mt630Dictionary11;
  static const RecordLayout dict11{
      {CELL_TEXT(D11, text1, 0, false), CELL_TEXT(D11, text2, 0, false), CELL_TEXT(D11, text3, 0, false),
       CELL_TEXT(D11, text4, 0, false), CELL_TEXT(D11, text5, 0, false), CELL_TEXT(D11, text6, 0, false),
       CELL_TEXT(D11, text7, 0, false), CELL_TEXT(D11, text8, 0, false)},
      sizeof(D11)};
  static const RecordLayout station{{CELL_TEXT(Mt630Station, code, 0, false), CELL_TEXT(Mt630Station, name, 0, false)},
                                    sizeof(Mt630Station)};
  // The issue layouts are the ones with decimal cells, nominal and volume, and the only ones with
  // a reset hook. Body memory handed in as raw bytes runs no constructor, so the hook has to
  // prepare each record.
  static const RecordLayout issue{IssueCells<Mt630Issue>(), sizeof(Mt630Issue), false, ResetRecord<Mt630Issue>};
  static const RecordLayout dict14{
      {CELL_TEXT(Mt630Dictionary14, text1, 0, false), CELL_TEXT(Mt630Dictionary14, text2, 0, false)},
      sizeof(Mt630Dictionary14)};
  static const RecordLayout issue15{IssueCells<Mt630Issue15>(), sizeof(Mt630Issue15), false, ResetRecord<Mt630Issue15>};
  // Takes the ten shared cells and appends state as the eleventh. Because the delimiter rule looks
  // at the cell count, properties is no longer last and is now followed by a delimiter.
  static const RecordLayout issue16 = [] {
    RecordLayout l{IssueCells<Mt630Issue16>(), sizeof(Mt630Issue16), false, ResetRecord<Mt630Issue16>};
    l.cells.push_back(CELL_NUM(Mt630Issue16, state, 0, true, false));
    return l;
  }();
  switch (dictionary) {
    case 1:
      return &participant;
    case 4:
      return &country;
    case 5:
      return &dict5;
    case 7:
      return &currency;
    case 8:
      return &depository;
    case 9:
      return &bank;
    case 10:
      return &security;
    case 11:
      return &dict11;
    case 12:
      return &station;
    case 13:
      return &issue;
    case 14:
      return &dict14;
    case 15:
      return &issue15;
    case 16:
      return &issue16;
  }
  // Numbers without a layout, such as 2, 3 or 6, end here. The callers handle the null: the size
  // becomes 0, initialization does nothing, and reading or writing fails once there is a record.
  return nullptr;
}

namespace {

using PC = Mt598ParticipantChange;
// The table links keywords to member offsets and serves both reading and writing. Of the fields in
// the dictionary 1 layout, name, city, phone and market_state have no keyword here, so this
// message does not carry them.
const KeywordTable& T900() {
  static const KeywordTable t = WithOmitted(
      {KW_ENUM("CMDID", PC, cmdid, kCommandNames), KW_TEXT("UCODE", PC, participant.code, 0),
       KW_TEXT("EMAIL", PC, participant.e_mail, 0), KW_TEXT("PFORM", PC, participant.prop_form, 0),
       KW_TEXT("FIO", PC, participant.fio, 0), KW_TEXT("POSN", PC, participant.position, 0),
       KW_TEXT("RADDR", PC, participant.address, 0), KW_TEXT("LADDR", PC, participant.legal_address, 0),
       KW_TEXT("FAX", PC, participant.fax, 0), KW_TEXT("REGNUM", PC, participant.reg_num, 0),
       KW_DATE("REGDATE", PC, participant.reg_dat), KW_TEXT("REGAUTH", PC, participant.reg_auth, 0),
       KW_TEXT("INN", PC, participant.inn, 0), KW_TEXT("OKONH", PC, participant.okonh, 0),
       KW_TEXT("OKPO", PC, participant.okpo, 0), KW_ENUM("STATUS", PC, participant.status, kParticipantStatusNames)},
      {"CMDID", "UCODE"}, true);
  return t;
}
// The names in the check lists and write lists below refer to rows of these tables by text, so a
// renamed keyword has to be changed in all three places.
const KeywordTable& T901() {
  static const KeywordTable t = WithOmitted(
      {KW_NUM("TRADE", Mt598TradeGuilt, trade, 0, false), KW_ENUM("GUILTY", Mt598TradeGuilt, guilty, kGuiltyNames)},
      {"GUILTY"});
  return t;
}
const KeywordTable& T902() {
  static const KeywordTable t = WithOmitted({KW_NUM("TRADE", Mt598TradeReport, trade, 0, false),
                                             KW_ENUM("REPORT", Mt598TradeReport, report, kReportStateNames)},
                                            {"REPORT"});
  return t;
}
const KeywordTable& T904() {
  static const KeywordTable t = WithOmitted(
      {KW_TEXT("CODE", Mt598StationChange, station.code, 0), KW_TEXT("NAME", Mt598StationChange, station.name, 0),
       KW_ENUM("ACTION", Mt598StationChange, action, kActionNames)},
      {"ACTION"});
  return t;
}
using BC = Mt598BankChange;
// Keyword and member names do not always match: DESCR fills bank.name.
const KeywordTable& T905() {
  static const KeywordTable t =
      WithOmitted({KW_TEXT("CODE", BC, bank.code, 0), KW_TEXT("DESCR", BC, bank.name, 0),
                   KW_TEXT("RUBIC", BC, bank.ru_bic, 0), KW_TEXT("SWIFTBIC", BC, bank.swift_bic, 0),
                   KW_TEXT("CORACC", BC, bank.cor_acc, 0), KW_ENUM("ACTION", BC, action, kActionNames)},
                  {"ACTION"});
  return t;
}
const KeywordTable& T910() {
  static const KeywordTable t = {KW_TEXT("UCODE", Mt598VersionInfo, ucode, 0),
                                 KW_NUM("CLMAJOR", Mt598VersionInfo, clmajor, 0, true),
                                 KW_NUM("CLMINOR", Mt598VersionInfo, clminor, 0, true)};
  return t;
}

// Present is given the record as well as the table, so this must run after the body has been
// parsed into rec. Names are checked in list order.
void Checks(CMtReader& r, const KeywordTable& t, const void* rec, std::initializer_list<const char*> names) {
  for (const char* n : names) Present(r, t, rec, n);
}

WriteOptions OneLine() {
  WriteOptions o;
  o.width = 0;
  return o;
}

}  // namespace

// Returns true only for the subtypes whose header fields are read here, 620 and 630. For the
// others, including 900 to 910, it consumes nothing and returns false.
bool ReadMt598ServiceHeader(CMtReader& r, tav::MessageHeaderRecord& h) {
  if (h.subtype == 620) {
    // The fields of a request may come in either order, so the presence of DICTID is tracked
    // separately and checked once the loop is done.
    bool dict = false;
    r.ForEachCustomField([&](const char* name) {
      if (!std::strcmp(name, "DICTID")) {
        r.ReadUInt(&h.info_type, 2, false, false, false);
        dict = true;
      } else if (!std::strcmp(name, "DATEFROM")) {
        r.ReadDateTime(&h.time1, true);
      } else {
        r.Fail(kErrInvalidSubfield, name);
      }
    });
    r.ExpectEnd();
    // Tested before the range, so that a missing DICTID is reported by name and not as an unknown
    // dictionary number.
    if (!dict) r.Fail(kErrInvalidNamedValue, "DICTID");
    // This range applies to requests only and does not promise a layout: 2 passes, for instance,
    // and needs none because a request has no body. The number in a 630 is not checked here but
    // resolved when its records are read.
    if (h.info_type < 1 || h.info_type > 14) r.Fail(kErrUnknownRecordType, static_cast<int>(h.info_type));
    return true;
  }
  if (h.subtype == 630) {
    r.ReadCustomUInt("DICTID", &h.info_type, 2, false, false);
    // DATETO may be absent, in which case time2 keeps the value it had.
    if (r.ExpectCustomField("DATETO", true)) r.ReadDateTime(&h.time2, true);
    ReadListHeaderLines(r, h);
    return true;
  }
  return false;
}

// Expects body to have the size given by Mt598ServicePayloadSize and to be initialized already.
// Returns false for subtypes without a body reader here, which includes 620.
bool ReadMt598ServiceBody(CMtReader& r, const tav::MessageHeaderRecord& h, void* body) {
  switch (h.subtype) {
    case 630:
      ReadRecordLines(r, DictionaryLayout(h.info_type), h.record_count, h.info_type, body);
      return true;
    case 900: {
      auto& p = *static_cast<Mt598ParticipantChange*>(body);
      ReadStrictKeywordBody(r, T900(), body);
      Checks(r, T900(), body, {"CMDID", "UCODE"});
      // An ADD (1) must bring an e-mail address, while a MOD (2) may leave it out. The test reads
      // cmdid from the parsed record, so it has to follow the body read.
      if (p.cmdid == 1) Present(r, T900(), body, "EMAIL");
      return true;
    }
    // Only TRADE is demanded; GUILTY goes unchecked, and zero is a listed value for it. REPORT in
    // 902 is treated the same way.
    case 901:
      ReadStrictKeywordBody(r, T901(), body);
      Checks(r, T901(), body, {"TRADE"});
      return true;
    case 902:
      ReadStrictKeywordBody(r, T902(), body);
      Checks(r, T902(), body, {"TRADE"});
      return true;
    case 904:
      ReadStrictKeywordBody(r, T904(), body);
      Checks(r, T904(), body, {"CODE", "NAME", "ACTION"});
      return true;
    case 905:
      ReadStrictKeywordBody(r, T905(), body);
      Checks(r, T905(), body, {"CODE", "DESCR", "RUBIC", "SWIFTBIC", "CORACC", "ACTION"});
      return true;
    case 910:
      ReadStrictKeywordBody(r, T910(), body);
      Checks(r, T910(), body, {"UCODE"});
      return true;
  }
  return false;
}

// For 620 and 630 this also writes the fields that ReadMt598ServiceHeader reads, in the order the
// 630 reader expects.
bool WriteMt598ServiceBody(CMtWriter& w, const tav::MessageHeaderRecord& h, const void* body) {
  switch (h.subtype) {
    case 620:
      w.WriteCustomInt("DICTID", h.info_type, false);
      w.WriteCustomDateTime("DATEFROM", &h.time1);
      return true;
    case 630:
      w.WriteCustomInt("DICTID", h.info_type, false);
      w.WriteCustomDateTime("DATETO", &h.time2);
      WriteListHeaderLines(w, h);
      // Comes after the list header because RECNUM has to precede the records. An unknown
      // dictionary with records therefore throws when the header lines have already gone to the
      // writer.
      WriteRecordLines(w, DictionaryLayout(h.info_type), h.record_count, h.info_type, body);
      return true;
    case 900:
      // The list names all 16 keywords of T900. A row added to the table has to be added here as
      // well, or it would be read but not written.
      WriteKeywords(w, T900(), body,
                    {"CMDID", "UCODE", "EMAIL", "PFORM", "FIO", "POSN", "RADDR", "LADDR", "FAX", "REGNUM", "REGDATE",
                     "REGAUTH", "INN", "OKONH", "OKPO", "STATUS"},
                    OneLine());
      return true;
    case 901:
      WriteKeywords(w, T901(), body, {"TRADE", "GUILTY"}, OneLine());
      return true;
    case 902:
      WriteKeywords(w, T902(), body, {"TRADE", "REPORT"}, OneLine());
      return true;
    case 904:
      WriteKeywords(w, T904(), body, {"CODE", "NAME", "ACTION"}, OneLine());
      return true;
    case 905:
      WriteKeywords(w, T905(), body, {"CODE", "DESCR", "RUBIC", "SWIFTBIC", "CORACC", "ACTION"}, OneLine());
      return true;
    case 910:
      WriteKeywords(w, T910(), body, {"UCODE", "CLMAJOR", "CLMINOR"}, OneLine());
      return true;
  }
  return false;
}

// Number of body bytes to provide before reading. Zero stands both for subtypes without a body and
// for an unknown dictionary; in the latter case ReadRecordLines fails before it stores anything.
int64_t Mt598ServicePayloadSize(const tav::MessageHeaderRecord& h) {
  switch (h.subtype) {
    case 630:
      // Widened before the multiplication, since a count from the message can be large: 10,000,000
      // records of 500 bytes are 5,000,000,000 bytes, more than 32 bits hold.
      if (const RecordLayout* l = DictionaryLayout(h.info_type)) return static_cast<int64_t>(l->size) * h.record_count;
      return 0;
    case 900:
      return sizeof(Mt598ParticipantChange);
    case 901:
      return sizeof(Mt598TradeGuilt);
    case 902:
      return sizeof(Mt598TradeReport);
    case 904:
      return sizeof(Mt598StationChange);
    case 905:
      return sizeof(Mt598BankChange);
    case 910:
      return sizeof(Mt598VersionInfo);
  }
  return 0;
}

// Prepares a body before it is filled. For 630 the layout's hook is run on each record, and
// layouts without one leave the memory untouched; all other subtypes, 900 to 910 among them, are
// passed on to InitMt598ReportBody.
void InitMt598ServiceBody(const tav::MessageHeaderRecord& h, void* body, size_t size) {
  if (h.subtype == 630) {
    if (const RecordLayout* l = DictionaryLayout(h.info_type))
      if (l->init)
        for (size_t at = 0; at + l->size <= size; at += l->size) l->init(static_cast<char*>(body) + at);
    return;
  }
  InitMt598ReportBody(h, body, size);
}

}  // namespace SMParser
