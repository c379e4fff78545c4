/*
 * Composes MT fields as text in out_, up to a fixed capacity. BeginField and BeginCustomField
 * write an identifier, the value writers check and format one value, and the WriteField and
 * WriteCustom methods join the two and add the line end. The Cell methods write a value and, on
 * request, a bar. Invalid values throw at once through Located, which quotes field_ and value_, so
 * these are set before the checks that may need them. Running out of room only sets failed_, which
 * CheckStream later turns into an exception.
 */
#include "formats/mt/mt_writer.h"

#include <cstdio>
#include <cstring>

#include "kxsys/kx_printf.h"

namespace SMParser {

// Only the first reservation is held to 8192 bytes; the limit on the output is capacity_.
CMtWriter::CMtWriter(size_t capacity) : capacity_(capacity) { out_.reserve(capacity < 8192 ? capacity : 8192); }

// A piece is appended whole or not at all, and after the first refusal nothing more is accepted. A
// shorter later piece therefore cannot slip in behind a gap. Filling the capacity exactly is
// allowed.
void CMtWriter::Put(const char* text, size_t n) {
  if (failed_) return;
  if (out_.size() + n > capacity_) {
    failed_ = true;
    return;
  }
  out_.append(text, n);
}
void CMtWriter::Put(const char* text) { Put(text, std::strlen(text)); }
void CMtWriter::PutChar(char c) { Put(&c, 1); }

// Does not return. Callers rely on this and use the pointer they have just tested without an else
// branch.
void CMtWriter::Located(int line, int code) {
  char text[3072];
  KxSysSNPrintf(text, sizeof text,
                "SWIFT parser/composer error in file %s:%d, while processing field %s and value %s. ERROR: %s",
                "mt_writer.cpp", line, field_.c_str(), value_.c_str(), ErrorTableText(code));
  throw Exception(static_cast<uint32_t>(code), text);
}

void CMtWriter::CheckStream(int line) {
  if (failed_) Located(line, kErrTooLong);
}

void CMtWriter::BeginField(const char* name) {
  if (!name) Located(__LINE__, kErrNoFieldId);
  field_ = name;
  // Cleared so that an error raised before the new value is known does not quote the value of the
  // previous field.
  value_ = "<unknown>";
  PutChar(':'), Put(name), PutChar(':');
}

void CMtWriter::BeginCustomField(const char* name) {
  if (!name) Located(__LINE__, kErrNoSubfieldId);
  field_ = name;
  value_ = "<unknown>";
  PutChar('|'), Put(name), PutChar('|');
}

void CMtWriter::WriteModifier(const char* name) {
  if (!name) Located(__LINE__, kErrNoModifier);
  PutChar('<'), Put(name), PutChar('>');
}

void CMtWriter::WriteText(const char* text, int width, int indent) {
  if (!text) Located(__LINE__, kErrInvalidValue);
  value_ = text;
  if (width == 0)
    Put(text);
  else
    WriteWrapped(text, width, indent);
}

void CMtWriter::WriteWrapped(const char* text, int width, int indent) {
  size_t left = std::strlen(text);
  // The identifier already takes up part of the first line, and each later line loses two
  // characters to "//". With width 35 and indent 4, a text of 70 characters is cut into 31, 33 and
  // 6. The fallback of 1 keeps the loop moving when the width is too small.
  size_t piece = static_cast<size_t>(width > indent ? width - indent : 1);
  // Strictly greater, so a text that just fills its line gets no empty continuation.
  while (left > piece) {
    Put(text, piece);
    Put("\n//", 3);
    text += piece;
    left -= piece;
    piece = static_cast<size_t>(width > 2 ? width - 2 : 1);
  }
  Put(text, left);
}

void CMtWriter::WriteInt(int64_t value, bool comma) {
  if (value < 0) Located(__LINE__, kErrInvalidValue);
  char text[32];
  std::snprintf(text, sizeof text, "%lld", static_cast<long long>(value));
  value_ = text;
  Put(text);
  // The trailing comma makes the scanner read the value as a real: 5 is written as "5,".
  if (comma) PutChar(',');
}

void CMtWriter::WriteDate(const KxTIME* date, bool short_form) {
  if (!date || KxTimeCheck(date) != 0) Located(__LINE__, kErrInvalidValue);
  char text[48];
  std::snprintf(text, sizeof text, "%d.%d.%d", date->year, date->month, date->day);
  value_ = text;
  // A NULL date is valid and writes nothing, which leaves an empty value behind the identifier.
  if (KxTimeIsNULL(date)) return;
  if (short_form) {
    // The short form carries the years 2000 to 2099 only.
    if (date->year < 2000 || date->year > 2099) Located(__LINE__, kErrInvalidValue);
    std::snprintf(text, sizeof text, "%02d%02d%02d", date->year - 2000, date->month, date->day);
  } else {
    std::snprintf(text, sizeof text, "%04d%02d%02d", date->year, date->month, date->day);
  }
  Put(text);
}

void CMtWriter::WriteDecimal(const KxBCDII* decimal) {
  if (!decimal || (KxBCDIICheck(decimal) & ~(0x002u | 0x004u | 0x040u | 0x100u))) Located(__LINE__, kErrInvalidValue);
  char text[KxBCDII_MAX_TEXT];
  text[0] = '\0';
  // The low byte of the type word is the number of decimal places, so 0x1008 formats with 8.
  const uint32_t rc = KxBCDIIFormat(text, decimal, static_cast<int8_t>(KxBCDIIGetType(decimal) & 0xFF), 0);
  if (rc != 0) Located(__LINE__, kErrInvalidValue);
  value_ = text;
  std::string s = text;
  const size_t dot = s.find('.');
  if (dot == std::string::npos) {
    s += ',';
  } else {
    // Trailing zeros go but the comma stays and stops the loop: "12.50" becomes "12,5" and
    // "100.00" becomes "100,". Text without a point gets a comma too, so the scanner sees a real
    // in each case.
    s[dot] = ',';
    while (s.back() == '0') s.pop_back();
  }
  Put(s.data(), s.size());
}

void CMtWriter::WriteDateTime(const KxTIME* date) {
  WriteModifier("d");
  // This call refuses a null pointer, so it must come before the time fields are read below.
  // Callers here filter out NULL dates first, as one would leave "<d>" without digits.
  WriteDate(date, false);
  WriteModifier("h");
  char text[16];
  std::snprintf(text, sizeof text, "%02d%02d%02d", date->hour, date->minute, date->second);
  Put(text);
}

void CMtWriter::WriteCodeOrName(const char* code, const char* name, int width, int indent) {
  if (!code) code = "";
  if (!name) name = "";
  // True when both are empty or both are filled; exactly one must be given.
  if (!code[0] == !name[0]) Located(__LINE__, kErrInvalidValue);
  if (code[0]) {
    WriteModifier("c");
    // The 3 added to the indent is the width of "<c>", which stands on the same line before the
    // text.
    WriteText(code, width, indent + 3);
  } else {
    WriteModifier("n");
    WriteText(name, width, indent + 3);
  }
}

void CMtWriter::WriteDateOrTerm(const KxTIME* date, int32_t term) {
  // A date and a term exclude each other. With a NULL date and term 0 the result is a bare "<d>".
  if (date && !KxTimeIsNULL(date) && term != 0) Located(__LINE__, kErrInvalidValue);
  if (term != 0) {
    WriteModifier("t");
    WriteInt(term, false);
  } else {
    WriteModifier("d");
    WriteDate(date, false);
  }
}

void CMtWriter::WriteEnum(int32_t value, MtNameTable table) {
  value_ = std::to_string(value);
  // Zero stands for no value and leaves the place empty; ValueOf likewise gives 0 for a name it
  // cannot find.
  if (value == 0) return;
  const char* name = NameOf(table, value);
  if (!name) Located(__LINE__, kErrInvalidValue);
  Put(name);
}

void CMtWriter::WriteFieldText(const char* name, const char* text, int width) {
  if (!text) Located(__LINE__, kErrInvalidValue);
  // An empty text drops the whole field, identifier included, whereas WriteCustomText writes the
  // identifier with nothing after it.
  if (!text[0]) return;
  BeginField(name);
  // The 2 covers the colons around the name, so wrapping counts the full identifier.
  WriteText(text, width, static_cast<int>(std::strlen(name)) + 2);
  NewLine();
  CheckStream(__LINE__);
}

void CMtWriter::WriteFieldInt(const char* name, int64_t value, bool comma) {
  // Zero means absent here, while WriteCustomInt writes it as "0".
  if (value == 0) return;
  BeginField(name);
  WriteInt(value, comma);
  NewLine();
  CheckStream(__LINE__);
}

void CMtWriter::WriteFieldDate(const char* name, const KxTIME* date, bool short_form) {
  if (!date || KxTimeIsNULL(date)) return;
  BeginField(name);
  WriteDate(date, short_form);
  NewLine();
  CheckStream(__LINE__);
}

void CMtWriter::WriteFieldDecimal(const char* name, const KxBCDII* decimal) {
  // A zero decimal is left out. A null pointer goes on to WriteDecimal, which refuses it once
  // field_ is set, so the error names this field.
  if (decimal && (KxBCDIICheck(decimal) & KxBCDII_ZERO)) return;
  BeginField(name);
  WriteDecimal(decimal);
  NewLine();
  CheckStream(__LINE__);
}

void CMtWriter::WriteField11(const char* name, int64_t mt, const KxTIME* date) {
  if (mt == 0) return;
  BeginField(name);
  // Tested after BeginField so that the error names this field. The date is required as soon as mt
  // is given.
  if (mt < 0 || !date || KxTimeIsNULL(date)) Located(__LINE__, kErrInvalidValue);
  WriteInt(mt, false);
  NewLine();
  // The date goes on a line of its own in short form: ":11S:592" is followed by "210305" for 5
  // March 2021. Years outside 2000 to 2099 are refused.
  WriteDate(date, true);
  NewLine();
  CheckStream(__LINE__);
}

void CMtWriter::WriteCustomText(const char* name, const char* text, int width) {
  BeginCustomField(name);
  WriteText(text, width, static_cast<int>(std::strlen(name)) + 2);
  NewLine();
  CheckStream(__LINE__);
}

void CMtWriter::WriteCustomTextOpt(const char* name, const char* text, int width) {
  if (!text || !text[0]) return;
  WriteCustomText(name, text, width);
}

void CMtWriter::WriteCustomInt(const char* name, int64_t value, bool comma) {
  BeginCustomField(name);
  WriteInt(value, comma);
  NewLine();
  CheckStream(__LINE__);
}

void CMtWriter::WriteCustomDate(const char* name, const KxTIME* date, bool short_form) {
  BeginCustomField(name);
  WriteDate(date, short_form);
  NewLine();
  CheckStream(__LINE__);
}

void CMtWriter::WriteCustomDecimal(const char* name, const KxBCDII* decimal) {
  BeginCustomField(name);
  WriteDecimal(decimal);
  NewLine();
  CheckStream(__LINE__);
}

void CMtWriter::WriteCustomEnum(const char* name, int32_t value, MtNameTable table) {
  BeginCustomField(name);
  WriteEnum(value, table);
  NewLine();
  CheckStream(__LINE__);
}

void CMtWriter::WriteCustomDateTime(const char* name, const KxTIME* date) {
  BeginCustomField(name);
  // Without a date the identifier still appears, with an empty value.
  if (date && !KxTimeIsNULL(date)) WriteDateTime(date);
  NewLine();
}

void CMtWriter::WriteCustomCodeOrName(const char* name, const char* code, const char* alternative, int width) {
  if (!code) code = "";
  if (!alternative) alternative = "";
  if (!code[0] && !alternative[0]) return;
  BeginCustomField(name);
  // Both texts are recorded because WriteCodeOrName refuses the case where both are filled, and
  // the error then quotes the two together.
  value_ = std::string(code) + " or " + alternative;
  WriteCodeOrName(code, alternative, width, static_cast<int>(std::strlen(name)) + 2);
  NewLine();
}

void CMtWriter::WriteCustomDateOrTerm(const char* name, const KxTIME* date, int32_t term) {
  BeginCustomField(name);
  char text[64];
  std::snprintf(text, sizeof text, "%d.%d.%d or %d", date->year, date->month, date->day, term);
  // Holds both values, so the refusal of a date given together with a term shows the pair.
  value_ = text;
  WriteDateOrTerm(date, term);
  NewLine();
}

void CMtWriter::WriteTextCell(const char* text, bool d) {
  // A null text counts as an empty cell here, although WriteText itself refuses null.
  WriteText(text ? text : "", 0, 0);
  if (d) PutChar('|');
}
void CMtWriter::WriteIntCell(int64_t value, bool d) {
  WriteInt(value, false);
  if (d) PutChar('|');
}
void CMtWriter::WriteDateCell(const KxTIME* date, bool short_form, bool d) {
  WriteDate(date, short_form);
  if (d) PutChar('|');
}
void CMtWriter::WriteDecimalCell(const KxBCDII* decimal, bool d) {
  WriteDecimal(decimal);
  if (d) PutChar('|');
}
void CMtWriter::WriteDateTimeCell(const KxTIME* date, bool d) {
  if (date && !KxTimeIsNULL(date)) WriteDateTime(date);
  // The bar is written even when the date is absent, so the cells after it keep their positions.
  if (d) PutChar('|');
}
void CMtWriter::WriteEnumCell(int32_t value, MtNameTable table, bool d) {
  WriteEnum(value, table);
  if (d) PutChar('|');
}

}  // namespace SMParser
