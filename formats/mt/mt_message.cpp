// The MT message frame (":MT:" line, the lines of the type, "-"), the header
// and body passes of the short types MT592, MT594, MT595, MT596 and MT599,
// the MT598 frame, and the body sizes the headers call for.
#include <cstring>

#include "formats/header/message_info.h"
#include "formats/mt/mt598_family.h"
#include "formats/mt/mt598_keywords.h"
#include "formats/mt/mt598_records.h"
#include "formats/mt/mt_reader.h"
#include "formats/mt/mt_records.h"
#include "formats/mt/mt_writer.h"

namespace SMParser {

const MtNameEntry Mt592TypeNames[] = {{1, "UNI"}, {2, "NEG"}, {0, nullptr}};
// Value 0 is a real entry here with an empty name, so the first and last entries both hold 0 and
// only the null name marks the end.
const MtNameEntry MtExecNames[] = {{0, ""}, {1, "PROC"}, {2, "EXEC"}, {3, "NCD"}, {0, nullptr}};
// The writer derives |DESC| from the type through this table, while ReadMtBody drops the DESC it
// reads, so the number alone decides. The longest name, MESSAGE FREE DOC DELIVERED, has 26
// characters; check a longer one against the 28 that ReadMtBody passes for DESC.
const MtNameEntry Mt596TypeNames[] = {{1, "MESSAGE OK"},
                                      {2, "MESSAGE REJECTED"},
                                      {3, "MESSAGE DELIVERED"},
                                      {4, "CONFIRMATION DENIED"},
                                      {5, "OFFER DENIED"},
                                      {6, "AGREEMENT REGISTERED"},
                                      {7, "CANCEL CONFIRMED"},
                                      {8, "CANCEL DENIED"},
                                      {9, "AGREEMENT CANCELLED"},
                                      {10, "SETTLEMENT WAITING"},
                                      {11, "SETTLEMENT ERROR"},
                                      {12, "SETTLEMENT DONE"},
                                      {13, "MESSAGE FAILED"},
                                      {14, "ORDER CONF DENIED"},
                                      {15, "ORDER OFFER DENIED"},
                                      {16, "ORDER REGISTERED"},
                                      {17, "ORDER CANCELLED"},
                                      {18, "ORDER TRY CANCEL"},
                                      {19, "ORDER CANCEL REJECTED"},
                                      {20, "MESSAGE AGR OK"},
                                      {21, "MESSAGE AGR REJECTED"},
                                      {22, "MESSAGE AGR DELIVERED"},
                                      {23, "MESSAGE ORD OK"},
                                      {24, "MESSAGE ORD REJECTED"},
                                      {25, "MESSAGE ORD DELIVERED"},
                                      {26, "REQUEST_AGREEMENT"},
                                      {27, "REQUEST_ORDER"},
                                      {28, "MESSAGE AGR FAILED"},
                                      {29, "MESSAGE ORD FAILED"},
                                      {30, "MESSAGE AGR NOT FOUND"},
                                      {31, "MESSAGE ORD NOT FOUND"},
                                      {32, "AGREEMENT EXECUTED"},
                                      {33, "AGREEMENT TERMINATED"},
                                      {34, "MESSAGE AMD OK"},
                                      {35, "MESSAGE AMD REJECTED"},
                                      {36, "MESSAGE AMD DELIVERED"},
                                      {37, "AMENDMENT OFFER DENIAL"},
                                      {38, "AMENDMENT REGISTERED"},
                                      {39, "MESSAGE AMD FAILED"},
                                      {40, "REQUEST AMENDMENT"},
                                      {41, "MESSAGE FREE DOC OK"},
                                      {42, "MESSAGE FREE DOC REJECTED"},
                                      {43, "MESSAGE FREE DOC DELIVERED"},
                                      {44, "MESSAGE FREE DOC DENIED"},
                                      {45, "FREE DOC REGISTERED"},
                                      {46, "FREE DOC CANCEL CONFIRMED"},
                                      {47, "FREE DOC CANCEL DENIED"},
                                      {48, "FREE DOC CANCELED"},
                                      {49, "MESSAGE FREE DOC FAILED"},
                                      {50, "FREE DOC REQUEST"},
                                      {0, nullptr}};

namespace {

// Object number search of the MT592, MT594 and MT596 headers: |NUM| into
// object_number; after it the rest of the message is passed over.
void ObjectNumberSearch(CMtReader& r, tav::MessageHeaderRecord& h) {
  r.SkipTo(kTokCustomField);
  // While the target is the next custom field, the loop steps from name to name. Once NUM is
  // stored the target becomes the end of the message, so the remaining fields are skipped in one
  // go, and the test on the target keeps a second NUM from replacing the first. Without a NUM the
  // object number stays empty.
  int target = kTokCustomField;
  r.ForEachCustomField([&](const char* name) {
    if (std::strcmp(name, "NUM") == 0 && target == kTokCustomField) {
      r.ReadText(h.object_number, sizeof h.object_number, 5, false);
      target = kTokEndOfMessage;
    }
    r.SkipTo(target);
  });
}

// Walks the subfields of an MT595 without keeping anything; ReadMtBody reads their values in its
// own pass.
void PassOverCustomFields(CMtReader& r) {
  r.ForEachCustomField([&](const char*) { r.SkipTo(kTokCustomField); });
}

[[noreturn]] void Unknown(CMtReader& r, const char* name) { r.Fail(kErrInvalidSubfield, name); }

void ReadMt598Header(CMtReader& r, tav::MessageHeaderRecord& h) {
  r.ReadFieldText("20", h.id, sizeof h.id, 0, false);
  r.ReadFieldUInt("12", &h.subtype, 3, false, false);
  r.ExpectField("77E", false);
  // The families are asked in turn and the first that answers true ends the search. They share one
  // reader, so a family that answers false must leave the position where it found it.
  if (ReadMt598AgreementHeader(r, h) || ReadMt598OrderHeader(r, h) || ReadMt598ServiceHeader(r, h) ||
      ReadMt598ReportHeader(r, h))
    return;
  // These subtypes are accepted even if no family claimed them; the header then holds the fields
  // read above.
  switch (h.subtype) {
    case 900:
    case 901:
    case 902:
    case 903:
    case 904:
    case 905:
    case 910:
      return;
  }
  // The subtype is passed as an int because the table text formats it with %d.
  r.Fail(kErrUnknownSubtype, static_cast<int>(h.subtype));
}

}  // namespace

void CMtReader::ReadMtHeader(tav::MessageHeaderRecord& h) {
  // Fields the message type doesn't have, or that are missing though optional, stay zero or empty
  // because of this.
  std::memset(&h, 0, sizeof h);
  if (NextToken() != kTokMtTag) Fail(kErrFieldAbsent, "MT");
  ReadUInt(&h.type, 3, false, false, false);
  switch (h.type) {
    case 592:
    case 595:
      ReadFieldText("20", h.id, sizeof h.id, 0, false);
      ReadFieldText("21", h.related_id, sizeof h.related_id, 0, false);
      if (h.type == 592)
        ObjectNumberSearch(*this, h);
      else
        PassOverCustomFields(*this);
      return;
    case 594:
    case 596:
      ReadFieldText("20", h.id, sizeof h.id, 0, false);
      // The last argument makes field 21 optional here, while types 592 and 595 demand it.
      // ReadMtBody depends on this difference when it counts tokens.
      if (h.type == 596) ReadFieldText("21", h.related_id, sizeof h.related_id, 0, true);
      ObjectNumberSearch(*this, h);
      return;
    case 599:
      ReadFieldText("20", h.id, sizeof h.id, 0, false);
      ReadFieldText("21", h.related_id, sizeof h.related_id, 0, true);
      return;
    case 598:
      ReadMt598Header(*this, h);
      return;
  }
  Fail(kErrUnknownType, static_cast<int>(h.type));
}

// Second pass over the same text: the reader must be back at the start of the message, and h must
// be the header read from it. The body needs the size given by GetMtPayloadSize and must come in
// zeroed, because the checks after each block take a zero or empty value as a missing subfield.
void CMtReader::ReadMtBody(const tav::MessageHeaderRecord& h, void* body) {
  // Passes over the MT tag and its value, two tokens.
  SkipTokens(2);
  switch (h.type) {
    case 592: {
      auto& b = *static_cast<Mt592Body*>(body);
      // Fields 20 and 21 are both mandatory here and take two tokens each, a tag and a value.
      SkipTokens(4);
      ReadField11("11S", &b.ref_type, &b.ref_date, false);
      ReadCustomBlock("79", [&](const char* name) {
        if (!std::strcmp(name, "TYPE"))
          ReadEnum(&b.type, Mt592TypeNames, false);
        else if (!std::strcmp(name, "NUM"))
          ReadText(b.num, sizeof b.num, 5, false);
        else if (!std::strcmp(name, "REASON"))
          ReadText(b.reason, sizeof b.reason, 0, true);
        else
          Unknown(*this, name);
      });
      // Subfields are matched by name in whatever order they come, so a missing one shows only
      // after the block. A body without |TYPE| still has type 0 and fails here.
      RequirePositive("TYPE", b.type);
      RequireText("NUM", b.num);
      break;
    }
    case 594: {
      auto& b = *static_cast<Mt594Body*>(body);
      // Only field 20 is skipped, as this type has no field 21.
      SkipTokens(2);
      // ref_type is signed in this body while ReadField11 stores an unsigned value, hence the
      // detour through a local.
      uint32_t ref = 0;
      ReadField11("11S", &ref, &b.ref_date, false);
      b.ref_type = static_cast<int32_t>(ref);
      ReadCustomBlock("79", [&](const char* name) {
        if (!std::strcmp(name, "NUM"))
          ReadText(b.num, sizeof b.num, 5, false);
        else if (!std::strcmp(name, "BEXEC"))
          ReadEnum(&b.bexec, MtExecNames, true);
        else if (!std::strcmp(name, "SEXEC"))
          ReadEnum(&b.sexec, MtExecNames, true);
        else
          Unknown(*this, name);
      });
      RequireText("NUM", b.num);
      break;
    }
    case 595: {
      auto& b = *static_cast<Mt595Body*>(body);
      SkipTokens(4);
      ReadField11("11R", &b.ref_type, &b.ref_date, false);
      ReadCustomBlock("75", [&](const char* name) {
        if (!std::strcmp(name, "TYPE"))
          ReadInt(&b.type, 2, false, false, false);
        else if (!std::strcmp(name, "DESC"))
          ReadText(b.desc, sizeof b.desc, 0, true);
        else
          Unknown(*this, name);
      });
      // Also catches a missing |TYPE|, which leaves the type at 0.
      if (b.type != 38) Fail(kErrInvalidNamedValue, "TYPE");
      break;
    }
    case 596: {
      auto& b = *static_cast<Mt596Body*>(body);
      // Skips field 20 alone. Field 21 may be absent, so its tokens can't be counted in advance
      // and it is read again below.
      SkipTokens(2);
      // A null target checks and drops the value; the header pass has already stored it in
      // related_id.
      ReadFieldText("21", nullptr, 17, 0, true);
      ReadField11("11R", &b.ref_type, &b.ref_date, true);
      ReadCustomBlock("76", [&](const char* name) {
        if (!std::strcmp(name, "TYPE"))
          ReadInt(&b.type, 2, false, false, false);
        else if (!std::strcmp(name, "DESC"))
          ReadText(nullptr, 28, 0, true);
        else if (!std::strcmp(name, "NUM"))
          ReadText(b.num, sizeof b.num, 5, true);
        else if (!std::strcmp(name, "DATE"))
          ReadDate(&b.date, false, true);
        else
          Unknown(*this, name);
      });
      // In this type field 79 is plain text after the block of field 76, whereas types 592, 594
      // and 599 use 79 to open the block itself.
      ReadFieldText("79", b.text, sizeof b.text, 0, true);
      RequirePositive("TYPE", b.type);
      // What else is needed depends on the type: 6 without a DATE fails, 7 needs only NUM, and 1
      // needs neither.
      switch (b.type) {
        case 6:
        case 9:
        case 10:
        case 11:
        case 12:
        case 38:
          RequireText("NUM", b.num);
          RequireDate("DATE", b.date);
          break;
        case 7:
        case 8:
          RequireText("NUM", b.num);
          break;
      }
      break;
    }
    case 599: {
      auto& b = *static_cast<Mt599Body*>(body);
      SkipTokens(2);
      ReadFieldText("21", nullptr, 17, 0, true);
      ReadCustomBlock("79", [&](const char* name) {
        if (!std::strcmp(name, "TYPE"))
          ReadInt(&b.type, 2, false, false, false);
        else if (!std::strcmp(name, "DATA"))
          ReadText(b.data, sizeof b.data, 0, false);
        else
          Unknown(*this, name);
      });
      RequirePositive("TYPE", b.type);
      RequireText("DATA", b.data);
      break;
    }
    case 598:
      // Five tokens: tag and value of field 20, tag and value of field 12, and the 77E tag, which
      // has no value of its own.
      SkipTokens(5);
      // This subtype goes from the 77E tag straight to ExpectEnd, and the body is left as it came
      // in.
      if (h.subtype == 620) break;
      // Stops at the first family that answers true. The header pass has already vetted the
      // subtype, so if no family takes the body only the general error is left.
      if (!ReadMt598AgreementBody(*this, h, body) && !ReadMt598OrderBody(*this, h, body) &&
          !ReadMt598ServiceBody(*this, h, body) && !ReadMt598ReportBody(*this, h, body))
        Fail(kErrGeneral);
      break;
    default:
      Fail(kErrGeneral);
  }
  // Anything left between the last field read and the end of the message is an error, for every
  // type that gets here.
  ExpectEnd();
}

// Writes the fields in the order ReadMtBody expects them. The body must be the record of h.type,
// since the casts below don't check it. Running out of room is not tested line by line but once at
// the end.
void CMtWriter::WriteMessage(const tav::MessageHeaderRecord& h, const void* body) {
  WriteFieldInt("MT", h.type, false);
  switch (h.type) {
    case 592: {
      auto& b = *static_cast<const Mt592Body*>(body);
      WriteFieldText("20", h.id, 0);
      WriteFieldText("21", h.related_id, 0);
      WriteField11("11S", b.ref_type, &b.ref_date);
      Put(":79:\n");
      WriteCustomEnum("TYPE", b.type, Mt592TypeNames);
      WriteCustomTextOpt("NUM", b.num, 0);
      WriteCustomTextOpt("REASON", b.reason, 50);
      break;
    }
    case 594: {
      auto& b = *static_cast<const Mt594Body*>(body);
      WriteFieldText("20", h.id, 0);
      WriteField11("11S", b.ref_type, &b.ref_date);
      Put(":79:\n");
      WriteCustomTextOpt("NUM", b.num, 0);
      WriteCustomEnum("BEXEC", b.bexec, MtExecNames);
      WriteCustomEnum("SEXEC", b.sexec, MtExecNames);
      break;
    }
    case 595: {
      auto& b = *static_cast<const Mt595Body*>(body);
      WriteFieldText("20", h.id, 0);
      WriteFieldText("21", h.related_id, 0);
      WriteField11("11R", b.ref_type, &b.ref_date);
      Put(":75:\n");
      // The type goes out as it stands, but ReadMtBody accepts an MT595 only with type 38, so the
      // caller has to set that value.
      WriteCustomInt("TYPE", b.type, false);
      WriteCustomTextOpt("DESC", b.desc, 50);
      break;
    }
    case 596: {
      auto& b = *static_cast<const Mt596Body*>(body);
      WriteFieldText("20", h.id, 0);
      WriteFieldText("21", h.related_id, 0);
      WriteField11("11R", b.ref_type, &b.ref_date);
      Put(":76:\n");
      WriteCustomInt("TYPE", b.type, false);
      // DESC is looked up from the same type as the line above, so number and description can't
      // disagree.
      WriteCustomEnum("DESC", b.type, Mt596TypeNames);
      WriteCustomTextOpt("NUM", b.num, 0);
      WriteCustomDate("DATE", &b.date, false);
      WriteFieldText("79", b.text, 50);
      break;
    }
    case 599: {
      auto& b = *static_cast<const Mt599Body*>(body);
      WriteFieldText("20", h.id, 0);
      WriteFieldText("21", h.related_id, 0);
      Put(":79:\n");
      WriteCustomInt("TYPE", b.type, false);
      WriteCustomTextOpt("DATA", b.data, 50);
      break;
    }
    case 598:
      WriteFieldText("20", h.id, 0);
      WriteFieldInt("12", h.subtype, false);
      Put(":77E:\n");
      // As in reading, false means that the family doesn't know the subtype, and it must not have
      // written anything by then. If all four decline, the writer error names the subtype.
      if (!WriteMt598AgreementBody(*this, h, body) && !WriteMt598OrderBody(*this, h, body) &&
          !WriteMt598ServiceBody(*this, h, body) && !WriteMt598ReportBody(*this, h, body))
        ThrowPlainWriterError(kErrUnknownSubtype, static_cast<int>(h.subtype));
      break;
    default:
      ThrowPlainWriterError(kErrUnknownType, static_cast<int>(h.type));
  }
  Put("-\n");
  // The null byte goes in before Failed() is asked, so a text that fits but leaves no room for its
  // terminator is also reported as too long.
  PutChar('\0');
  if (Failed()) ThrowPlainWriterError(kErrTooLong);
}

// Gives the bytes MtBody allocates and InitMtBody fills, so a new type or subtype has to be added
// in both places. An unknown type gives 0. The result is 64 bits wide, and MtBody checks it
// against its limit before narrowing it to size_t.
int64_t GetMtPayloadSize(const tav::MessageHeaderRecord& h) {
  switch (h.type) {
    case 592:
      return sizeof(Mt592Body);
    case 594:
      return sizeof(Mt594Body);
    case 595:
      return sizeof(Mt595Body);
    case 596:
      return sizeof(Mt596Body);
    case 599:
      return sizeof(Mt599Body);
    case 598:
      break;
    default:
      return 0;
  }
  switch (h.subtype) {
    case 101:
      return sizeof(Mt598AgreementData);
    case 102:
      return sizeof(Mt598Offer);
    case 103:
      return sizeof(Mt598Cancel);
    case 104:
      return sizeof(Mt598Order);
    case 105:
      return sizeof(Mt598OrderAccept);
    case 106:
      return sizeof(Mt598OrderState);
    case 107:
      return sizeof(Mt598AgreementState);
    case 108:
      return sizeof(Mt598Amendment);
  }
  // A zero means that the service family has no size for this header, and the report family is
  // asked next. Any other result, even a negative one, is returned as it is, and MtBody refuses
  // the negative ones.
  if (int64_t s = Mt598ServicePayloadSize(h)) return s;
  return Mt598ReportPayloadSize(h);
}

}  // namespace SMParser
