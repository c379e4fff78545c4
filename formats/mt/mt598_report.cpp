// MT598 report messages: a period (761), the lists 771, 772 and 773, the
// report request (820) and the report (830) with a record layout per
// report number.
#include <cstring>

#include "formats/mt/mt598_family.h"
#include "formats/mt/mt598_keywords.h"
#include "formats/mt/mt598_report_records.h"
#include "formats/mt/mt598_service_records.h"

namespace SMParser {

// Reads, writes and sizes the report family from tables of cells that describe one record line
// each. The header pass stores subtype, info_type and record_count in the message header; these
// choose a RecordLayout through ListLayout, ObjectLayout or ReportLayout. Payload sizing, record
// initialisation, reading and writing go through the same layouts, so they agree only while the
// header fields stay unchanged between the steps. Layouts are built once, on the first call of
// their function, and callers get pointers to them that they must not free.
const MtNameEntry kLockActionNames[] = {{1, "LOCK"}, {2, "UNLOCK"}, {3, "VIEW"}, {0, nullptr}};
// The null name ends the table, not the value 0, which is a real entry here.
const MtNameEntry kObjectKindNames[] = {{0, "UNK"}, {1, "AGR"}, {2, "ORD"}, {0, nullptr}};
const MtNameEntry kStateCodeNames[] = {{0, ""},      {1, "NPM"},   {2, "NPS"},    {3, "NPMS"}, {4, "NCD"},
                                       {5, "NMO"},   {6, "NSO"},   {7, "NBO"},    {8, "ICSO"}, {9, "ICBO"},
                                       {10, "OTSO"}, {11, "ICIC"}, {12, "BLOCK"}, {0, nullptr}};
const MtNameEntry kFinalStateNames[] = {{0, ""}, {1, "TERMINATED"}, {2, "EXECUTED"}, {0, nullptr}};

namespace {

// Ties cells to their record type: sizeof(T) becomes the step from one record to the next and
// ResetRecord<T> the initialiser. The cells carry plain offsets, so they must have been built with
// the same T; the compiler cannot notice a mix-up.
template <typename T>
RecordLayout Layout(std::vector<Cell> cells, bool delimiter_after_last = false) {
  return RecordLayout{std::move(cells), sizeof(T), delimiter_after_last, ResetRecord<T>};
}

// Columns common to the trade reports 4, 8, 9, 18 and 19. S may be a record type with these member
// names, and its fields may lie in another sequence, since the cells set the column order. A cell
// added or moved here changes the five reports together.
template <typename S>
std::vector<Cell> TradeCells(bool moments_are_date_times) {
  std::vector<Cell> c = {CELL_NUM(S, tr_num, 0, false, false),
                         CELL_TEXT(S, type, 1, false),
                         CELL_NUM(S, status, 0, false, false),
                         CELL_TEXT(S, issue_name, 0, false),
                         CELL_DEC(S, price),
                         CELL_DEC(S, size),
                         CELL_DEC(S, volume)};
  // The two moments keep their columns in both forms: reports 18 and 19 have them as date-times,
  // reports 4, 8 and 9 as dates.
  if (moments_are_date_times) {
    c.push_back(CELL_TIME(S, trade_moment, true));
    c.push_back(CELL_TIME(S, affirm_moment, true));
  } else {
    c.push_back(CELL_DATE(S, trade_moment));
    c.push_back(CELL_DATE(S, affirm_moment));
  }
  std::vector<Cell> rest = {CELL_TEXT(S, price_currency, 3, false),
                            CELL_TEXT(S, payment_currency, 3, false),
                            CELL_NUM(S, clear, 10, false, false),
                            CELL_TEXT(S, dcc, 3, false),
                            CELL_DATE(S, delivery_date),
                            CELL_DATE(S, payment_date),
                            CELL_TEXT(S, init_name, 0, false),
                            CELL_TEXT(S, init_action, 0, false),
                            CELL_TEXT(S, init_aux, 0, false),
                            CELL_TEXT(S, conf_name, 0, false),
                            CELL_TEXT(S, conf_action, 0, false),
                            CELL_TEXT(S, conf_aux, 0, false),
                            CELL_TEXT(S, memo, 0, false)};
  c.insert(c.end(), rest.begin(), rest.end());
  return c;
}

// Base of a chain: these 18 cells are report 6, Report10Cells adds 4 to make 22 for report 10, and
// report 12 adds 3 more to make 25. An insertion here shifts the later columns of the three
// reports.
template <typename S>
std::vector<Cell> Report6Cells() {
  return {CELL_TIME(S, moment, false),
          CELL_TEXT(S, num, 5, false),
          CELL_TEXT(S, part1, 0, false),
          CELL_TEXT(S, part2, 0, false),
          CELL_TEXT(S, part3, 0, false),
          CELL_DEC(S, price),
          CELL_DEC(S, size),
          CELL_DEC(S, volume),
          CELL_TEXT(S, currency1, 3, false),
          CELL_TEXT(S, currency2, 3, false),
          CELL_DATE(S, date),
          CELL_TEXT(S, code1, 0, false),
          CELL_TEXT(S, code2, 0, false),
          CELL_TEXT(S, text1, 0, false),
          CELL_TEXT(S, text2, 0, false),
          CELL_TEXT(S, text3, 0, false),
          CELL_TEXT(S, text4, 0, false),
          CELL_ENUM(S, settyp, kSettleTypeNames, false)};
}

template <typename S>
std::vector<Cell> Report10Cells() {
  // Built for S and not for the record of report 6, so the offsets are right for the longer record
  // even where its fields are placed differently.
  std::vector<Cell> c = Report6Cells<S>();
  for (const Cell& x :
       {CELL_DEC(S, amount1), CELL_DEC(S, amount2), CELL_DEC(S, amount3), CELL_ENUM(S, status, kAgrStatusNames, false)})
    c.push_back(x);
  return c;
}

// First 20 columns of reports 15 and 17. It resembles Report6Cells but has num1 and num2 instead
// of num, without the minimum length of 5, and code12 after part3, so the two lists cannot replace
// each other.
template <typename S>
std::vector<Cell> Report15Head() {
  return {CELL_TIME(S, moment, false),
          CELL_TEXT(S, num1, 0, false),
          CELL_TEXT(S, num2, 0, false),
          CELL_TEXT(S, part1, 0, false),
          CELL_TEXT(S, part2, 0, false),
          CELL_TEXT(S, part3, 0, false),
          CELL_TEXT(S, code12, 0, false),
          CELL_DEC(S, price),
          CELL_DEC(S, size),
          CELL_DEC(S, volume),
          CELL_TEXT(S, currency1, 3, false),
          CELL_TEXT(S, currency2, 3, false),
          CELL_DATE(S, date),
          CELL_TEXT(S, code1, 0, false),
          CELL_TEXT(S, code2, 0, false),
          CELL_TEXT(S, text1, 0, false),
          CELL_TEXT(S, text2, 0, false),
          CELL_TEXT(S, text3, 0, false),
          CELL_TEXT(S, text4, 0, false),
          CELL_ENUM(S, settyp, kSettleTypeNames, false)};
}

template <typename S>
std::vector<Cell> Plus(std::vector<Cell> a, std::initializer_list<Cell> b) {
  // Keeps the sequence: the cells of b become the last columns of the line.
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Gives null for a subtype other than 771, 772 and 773; Mt598ReportPayloadSize and
// InitMt598ReportBody test for that.
const RecordLayout* ListLayout(uint32_t subtype) {
  using A = Mt771Record;
  static const RecordLayout l771 =
      Layout<A>({CELL_TEXT(A, num, 0, false), CELL_TEXT(A, part1, 0, false), CELL_TEXT(A, part2, 0, false),
                 CELL_TEXT(A, part3, 0, false), CELL_DEC(A, price), CELL_DEC(A, amount),
                 CELL_TEXT(A, currency1, 3, false), CELL_DEC(A, volume), CELL_TEXT(A, currency2, 3, false),
                 CELL_TEXT(A, text1, 0, false), CELL_TEXT(A, text2, 0, false)});
  using B = Mt772Record;
  static const RecordLayout l772 = Layout<B>(
      {CELL_TEXT(B, num, 0, false), CELL_TEXT(B, name, 0, false), CELL_DEC(B, amount1), CELL_DEC(B, amount2)});
  using C = Mt773Record;
  // num2 comes before num1 on purpose of the line format: cells are listed in column order.
  static const RecordLayout l773 = Layout<C>(
      {CELL_TEXT(C, num2, 0, false), CELL_TEXT(C, num1, 0, false), CELL_TEXT(C, name, 0, false),
       CELL_TEXT(C, text1, 0, false), CELL_TEXT(C, text2, 0, false), CELL_TEXT(C, code, 0, false),
       CELL_TEXT(C, code12, 0, false), CELL_DEC(C, price), CELL_DEC(C, volume), CELL_TEXT(C, currency, 3, false),
       CELL_DATE(C, date), CELL_TEXT(C, kind, 1, false), CELL_ENUM(C, state, kStateCodeNames, false),
       CELL_TEXT(C, part, 0, false), CELL_TIME(C, moment, true)});
  switch (subtype) {
    case 771:
      return &l771;
    case 772:
      return &l772;
    case 773:
      return &l773;
  }
  return nullptr;
}

// Records that name objects: report 11 lists bare numbers, report 14 adds a kind to each number.
// Other report numbers give null, which makes the payload of such an 820 request empty.
const RecordLayout* ObjectLayout(uint32_t report) {
  static const RecordLayout object = Layout<Mt820Object>({CELL_TEXT(Mt820Object, num, 5, false)});
  static const RecordLayout ref = Layout<Mt820ObjectRef>(
      {CELL_TEXT(Mt820ObjectRef, num, 5, false), CELL_ENUM(Mt820ObjectRef, kind, kObjectKindNames, true)});
  if (report == 11) return &object;
  if (report == 14) return &ref;
  return nullptr;
}

// Chooses the record of an 830 answer. Numbers without a case, such as 5, 13, 98 and 99, give null
// although the 820 header pass accepts them in a request.
const RecordLayout* ReportLayout(uint32_t report) {
  using R1 = Mt830Report1;
  static const RecordLayout r1 = Layout<R1>(
      {CELL_DATE(R1, date), CELL_TEXT(R1, num, 5, false), CELL_TEXT(R1, part1, 0, false),
       CELL_TEXT(R1, part2, 0, false), CELL_TEXT(R1, part3, 0, false), CELL_DEC(R1, price), CELL_DEC(R1, size),
       CELL_DEC(R1, volume), CELL_TEXT(R1, currency, 3, false), CELL_DEC(R1, amount1), CELL_DEC(R1, amount2),
       CELL_DEC(R1, amount3), CELL_ENUM(R1, status, kAgrStatusNames, false), CELL_TIME(R1, moment, false)});
  static const RecordLayout r4 = Layout<Mt830Trade>(TradeCells<Mt830Trade>(false));
  static const RecordLayout r6 = Layout<Mt830Report6>(Report6Cells<Mt830Report6>());
  using R7 = Mt830Report7;
  static const RecordLayout r7 =
      Layout<R7>({CELL_TEXT(R7, num, 5, false), CELL_TEXT(R7, ref, 0, false), CELL_TEXT(R7, text1, 0, false),
                  CELL_TIME(R7, moment, false), CELL_DEC(R7, amount), CELL_TEXT(R7, text2, 0, false)});
  using R8 = Mt830Report8;
  static const RecordLayout r8 =
      Layout<R8>(Plus<R8>(TradeCells<R8>(false), {CELL_TEXT(R8, part1, 0, false), CELL_TEXT(R8, part2, 0, false),
                                                  CELL_TEXT(R8, part3, 0, false), CELL_TEXT(R8, text1, 0, false),
                                                  CELL_TEXT(R8, text2, 0, false), CELL_TEXT(R8, text3, 0, false),
                                                  CELL_TEXT(R8, text4, 0, false)}));
  using R9 = Mt830Trade9;
  static const RecordLayout r9 =
      Layout<R9>(Plus<R9>(TradeCells<R9>(false), {CELL_DEC(R9, nkd1), CELL_DEC(R9, extra_amount)}));
  static const RecordLayout r10 = Layout<Mt830Report10>(Report10Cells<Mt830Report10>());
  using R12 = Mt830Report12;
  static const RecordLayout r12 = Layout<R12>(
      Plus<R12>(Report10Cells<R12>(), {CELL_ENUM(R12, convcurt, kConvTypeNames, false), CELL_DEC(R12, convcurv),
                                       CELL_ENUM(R12, kind, kObjectKindNames, true)}));
  using R15 = Mt830Report15;
  // The closing true asks for a delimiter after the last cell as well; reports 15, 16 and 17 have
  // it, the other layouts keep the default of none.
  static const RecordLayout r15 = Layout<R15>(
      Plus<R15>(Report15Head<R15>(), {CELL_DEC(R15, amount1), CELL_DEC(R15, amount2), CELL_DEC(R15, amount3),
                                      CELL_ENUM(R15, status, kAgrStatusNames, false),
                                      CELL_ENUM(R15, convcurt, kConvTypeNames, false), CELL_DEC(R15, convcurv)}),
      true);
  using R16 = Mt830Report16;
  static const RecordLayout r16 =
      Layout<R16>({CELL_TEXT(R16, num, 0, false), CELL_NUM(R16, number, 0, false, false),
                   CELL_ENUM(R16, bexec, MtExecNames, false), CELL_ENUM(R16, sexec, MtExecNames, false)},
                  true);
  using R17 = Mt830Report17;
  static const RecordLayout r17 = Layout<R17>(
      Plus<R17>(Report15Head<R17>(),
                {CELL_DEC(R17, amount1), CELL_DEC(R17, amount2), CELL_ENUM(R17, status, kAgrStatusNames, false),
                 CELL_ENUM(R17, convcurt, kConvTypeNames, false), CELL_DEC(R17, convcurv),
                 CELL_TEXT(R17, code3, 0, false), CELL_TEXT(R17, code4, 0, false)}),
      true);
  using R18 = Mt830Trade18;
  // The date-time form of the trade columns, followed by pair and two decimals. Report 9 ends with
  // the same two decimals but has plain dates and no pair.
  static const RecordLayout r18 = Layout<R18>(Plus<R18>(
      TradeCells<R18>(true), {CELL_TEXT(R18, pair, 0, false), CELL_DEC(R18, nkd1), CELL_DEC(R18, extra_amount)}));
  using R19 = Mt830Report19;
  static const RecordLayout r19 =
      Layout<R19>(Plus<R19>(TradeCells<R19>(true), {CELL_TEXT(R19, pair, 0, false), CELL_TEXT(R19, part1, 0, false),
                                                    CELL_TEXT(R19, part2, 0, false), CELL_TEXT(R19, text1, 0, false),
                                                    CELL_TEXT(R19, text2, 0, false), CELL_TEXT(R19, text3, 0, false),
                                                    CELL_TEXT(R19, text4, 0, false)}));
  using R20 = Mt830Report20;
  static const RecordLayout r20 =
      Layout<R20>({CELL_NUM(R20, number, 0, false, false), CELL_TEXT(R20, text, 0, false),
                   CELL_ENUM(R20, state1, kStateCodeNames, true), CELL_ENUM(R20, state2, kStateCodeNames, true)});
  using R21 = Mt830Report21;
  static const RecordLayout r21 =
      Layout<R21>({CELL_NUM(R21, number, 0, false, false), CELL_ENUM(R21, state, kFinalStateNames, true)});
  switch (report) {
    // Reports 1, 2 and 3 share one layout, so their records are of the same type and size.
    case 1:
    case 2:
    case 3:
      return &r1;
    case 4:
      return &r4;
    case 6:
      return &r6;
    case 7:
      return &r7;
    case 8:
      return &r8;
    case 9:
      return &r9;
    case 10:
      return &r10;
    case 11:
      // The answer reuses the layout of the request, so object records have the same form in 820
      // and 830.
      return ObjectLayout(11);
    case 12:
      return &r12;
    case 14:
      return ObjectLayout(14);
    case 15:
      return &r15;
    case 16:
      return &r16;
    case 17:
      return &r17;
    case 18:
      return &r18;
    case 19:
      return &r19;
    case 20:
      return &r20;
    case 21:
      return &r21;
  }
  return nullptr;
}

// The keyword lines of the 820 and 830 headers, up to the first "REC"
// line (everything after it is passed over).
void ReadReportHeaderLines(CMtReader& r, tav::MessageHeaderRecord& h, bool answer, bool& repid) {
  // Latches at the first REC line. From then on a name is not compared any more, so a record line
  // cannot overwrite a header field or be refused as unknown; the body pass reads the records
  // later.
  bool records = false;
  r.ForEachCustomField([&](const char* name) {
    if (records || !std::strcmp(name, "REC")) {
      records = true;
      // The value has to be passed over even though it is not wanted, so that the reader stands at
      // the next keyword line.
      SkipLineValue(r);
      return;
    }
    if (!std::strcmp(name, "REPID")) {
      r.ReadUInt(&h.info_type, 2, false, false, false);
      // Notes that the line was there, which a value of 0 in info_type could not tell. Only the
      // 820 case uses it.
      repid = true;
    } else if (!std::strcmp(name, "DATEFROM")) {
      r.ReadDateTime(&h.time1, true);
    } else if (!std::strcmp(name, "DATETO")) {
      r.ReadDateTime(&h.time2, true);
    } else if (!std::strcmp(name, "NUM")) {
      r.ReadText(h.object_number, sizeof h.object_number, 5, true);
    } else if (!std::strcmp(name, "LACT")) {
      r.ReadEnum(&h.extra, kLockActionNames, false);
    } else if (!std::strcmp(name, "RECNUM")) {
      // One flag follows answer here and for RETVAL, so these two lines are read under different
      // rules in a request and in an answer.
      r.ReadUInt(&h.record_count, 0, answer, false, false);
    } else if (!std::strcmp(name, "RETVAL")) {
      r.ReadText(h.text, sizeof h.text, 0, answer);
    } else if (answer && !std::strcmp(name, "REFMSG")) {
      r.ReadText(h.related_id, sizeof h.related_id, 0, false);
    } else if (answer && !std::strcmp(name, "MSGNUM")) {
      r.ReadUInt(&h.part_number, 0, false, false, false);
    } else if (answer && !std::strcmp(name, "MTOTAL")) {
      r.ReadUInt(&h.part_count, 0, false, false, false);
    } else if (answer && !std::strcmp(name, "ACTION")) {
      r.ReadText(h.short_code, sizeof h.short_code, 0, false);
    } else {
      // REFMSG, MSGNUM, MTOTAL and ACTION are tested together with answer, so in an 820 they end
      // up here and are refused like an unknown name.
      r.Fail(kErrInvalidSubfield, name);
    }
  });
  r.ExpectEnd();
}

}  // namespace

bool ReadMt598ReportHeader(CMtReader& r, tav::MessageHeaderRecord& h) {
  switch (h.subtype) {
    case 761:
      // For a keyword other than the two dates the next token decides. A value after it is an
      // error; if another keyword line or the end follows, the token is put back for the loop. So
      // an unknown name directly followed by "|DATETO|" is passed over, and DATETO is still read.
      r.ForEachCustomField([&](const char* name) {
        if (!std::strcmp(name, "DATEFROM"))
          r.ReadDateTime(&h.time1, true);
        else if (!std::strcmp(name, "DATETO"))
          r.ReadDateTime(&h.time2, true);
        else if (r.NextToken() != kTokCustomField && r.Token() != kTokEndOfMessage && r.Token() != kTokEnd)
          r.Fail(kErrNoSubfieldId);
        else
          r.UngetToken();
      });
      r.ExpectEnd();
      return true;
    case 771:
    case 772:
    case 773:
      ReadListHeaderLines(r, h);
      return true;
    case 820: {
      bool repid = false;
      ReadReportHeaderLines(r, h, false, repid);
      // A request without REPID fails here, before the number is used to decide what else is
      // needed.
      if (!repid) r.Fail(kErrInvalidNamedValue, "REPID");
      const uint32_t id = h.info_type;
      // Reports 5 and 99 concern one object and need NUM. Of the others, 1 to 4, 6 to 19 and 98
      // pass without it, while 0, 20 or 50 fail as an unknown record type.
      if (id == 5 || id == 99) {
        if (!h.object_number[0]) r.Fail(kErrInvalidNamedValue, "NUM");
      } else if (!((id >= 1 && id <= 4) || (id >= 6 && id <= 19) || id == 98)) {
        r.Fail(kErrUnknownRecordType, static_cast<int>(id));
      }
      return true;
    }
    case 830: {
      // The flag only satisfies the helper's signature; an answer without REPID keeps the
      // info_type the header already had.
      bool repid = false;
      ReadReportHeaderLines(r, h, true, repid);
      return true;
    }
  }
  return false;
}

// Runs after the header pass, whose record_count and info_type say how many records to read and of
// which layout. The body must have room for that many records, as given by Mt598ReportPayloadSize.
bool ReadMt598ReportBody(CMtReader& r, const tav::MessageHeaderRecord& h, void* body) {
  switch (h.subtype) {
    case 771:
    case 772:
    case 773:
      ReadRecordLines(r, ListLayout(h.subtype), h.record_count, h.subtype, body);
      return true;
    case 820:
      // Only the two object reports carry values in their REC lines; for the other requests the
      // body is left untouched.
      if (h.info_type == 11 || h.info_type == 14)
        ReadRecordLines(r, ObjectLayout(h.info_type), h.record_count, h.info_type, body);
      return true;
    case 830:
      ReadRecordLines(r, ReportLayout(h.info_type), h.record_count, h.info_type, body);
      return true;
  }
  return false;
}

// Writes the header keyword lines as well as the records, so the fields filled by
// ReadMt598ReportHeader must be set in h beforehand.
bool WriteMt598ReportBody(CMtWriter& w, const tav::MessageHeaderRecord& h, const void* body) {
  const bool objects = h.info_type == 11 || h.info_type == 14;
  auto lact = [&] {
    // Reports a value that has no name before the line is written, for example 4, or the 0 that
    // remains when no LACT was given.
    if (!NameOf(kLockActionNames, static_cast<int32_t>(h.extra))) w.Located(__LINE__, kErrInvalidValue);
    w.WriteCustomEnum("LACT", static_cast<int32_t>(h.extra), kLockActionNames);
  };
  switch (h.subtype) {
    case 761:
      w.WriteCustomDateTime("DATEFROM", &h.time1);
      w.WriteCustomDateTime("DATETO", &h.time2);
      return true;
    case 771:
    case 772:
    case 773:
      WriteListHeaderLines(w, h);
      WriteRecordLines(w, ListLayout(h.subtype), h.record_count, h.subtype, body);
      return true;
    case 820:
      w.WriteCustomInt("REPID", h.info_type, false);
      if (objects) {
        w.WriteCustomTextOpt("RETVAL", h.text, 0);
        lact();
        // Must precede the records: on reading, the header pass stops looking at names from the
        // first REC line on, and a later RECNUM would be lost.
        w.WriteCustomInt("RECNUM", h.record_count, false);
        WriteRecordLines(w, ObjectLayout(h.info_type), h.record_count, h.info_type, body);
      } else {
        w.WriteCustomDateTime("DATEFROM", &h.time1);
        w.WriteCustomDateTime("DATETO", &h.time2);
        w.WriteCustomTextOpt("NUM", h.object_number, 0);
        // These records have no content, so the count shows only as bare lines: a record_count of
        // 2 gives two REC lines and no RECNUM.
        for (uint32_t i = 0; i < h.record_count; ++i) {
          w.BeginCustomField("REC");
          w.NewLine();
          w.CheckStream(__LINE__);
        }
      }
      return true;
    case 830:
      w.WriteCustomInt("REPID", h.info_type, false);
      if (objects) {
        w.WriteCustomTextOpt("RETVAL", h.text, 0);
        lact();
      } else {
        w.WriteCustomDateTime("DATEFROM", &h.time1);
        w.WriteCustomDateTime("DATETO", &h.time2);
      }
      // From here the two forms of the answer are alike; RECNUM again comes last before the
      // records.
      w.WriteCustomTextOpt("REFMSG", h.related_id, 0);
      w.WriteCustomInt("MSGNUM", h.part_number, false);
      w.WriteCustomInt("MTOTAL", h.part_count, false);
      w.WriteCustomTextOpt("ACTION", h.short_code, 0);
      w.WriteCustomInt("RECNUM", h.record_count, false);
      WriteRecordLines(w, ReportLayout(h.info_type), h.record_count, h.info_type, body);
      return true;
  }
  return false;
}

// Bytes needed for the records of a message. 0 stands for a message without record payload, such
// as 761 or a request for a report other than 11 and 14, even if record_count is not 0.
int64_t Mt598ReportPayloadSize(const tav::MessageHeaderRecord& h) {
  const RecordLayout* l = nullptr;
  switch (h.subtype) {
    case 771:
    case 772:
    case 773:
      l = ListLayout(h.subtype);
      break;
    case 820:
      l = ObjectLayout(h.info_type);
      break;
    case 830:
      l = ReportLayout(h.info_type);
      break;
  }
  // Widened before the multiplication, so a large count does not wrap at 32 bits: 100 bytes times
  // 50,000,000 records gives 5,000,000,000.
  return l ? static_cast<int64_t>(l->size) * h.record_count : 0;
}

// Must choose the layout exactly as Mt598ReportPayloadSize does, or the steps through the buffer
// would not match the records it was sized for. Without a layout the buffer stays as it is.
void InitMt598ReportBody(const tav::MessageHeaderRecord& h, void* body, size_t size) {
  const RecordLayout* l = nullptr;
  switch (h.subtype) {
    case 771:
    case 772:
    case 773:
      l = ListLayout(h.subtype);
      break;
    case 820:
      l = ObjectLayout(h.info_type);
      break;
    case 830:
      l = ReportLayout(h.info_type);
      break;
  }
  // Goes by the buffer size, not by record_count, and touches whole records only. With 40-byte
  // records and a size of 100 it initialises those at 0 and 40, then stops because 80 + 40 exceeds
  // 100.
  if (l && l->init)
    for (size_t at = 0; at + l->size <= size; at += l->size) l->init(static_cast<char*>(body) + at);
}

}  // namespace SMParser
