// CMtWriter: the field level of MT text writing. It writes tags and typed
// values into an in-memory text of fixed capacity (LF line ends): wrapped
// texts, numbers, dates, decimals with their mandatory comma, enumerations
// by name, code-or-name and date-or-term pairs, record cells. A value the
// format cannot carry throws SMParser::Exception naming the field and the
// value; a text that passes the capacity marks the stream failed and the
// line writers then throw "Message too long". One writer per message, one
// thread.
#pragma once

#include <cstdint>
#include <string>

#include "formats/mt/mt_error.h"
#include "formats/mt/mt_values.h"

namespace tav {
struct MessageHeaderRecord;
}

namespace SMParser {

class CMtWriter {
 public:
  explicit CMtWriter(size_t capacity);

  // Message level (mt_message.cpp): the whole message, its NUL included.
  void WriteMessage(const tav::MessageHeaderRecord& header, const void* body);

  const std::string& Text() const { return out_; }
  bool Failed() const { return failed_; }

  // Plain output.
  void Put(const char* text);
  void Put(const char* text, size_t n);
  void PutChar(char c);
  void NewLine() { PutChar('\n'); }

  // Values.
  void BeginField(const char* name);
  void BeginCustomField(const char* name);
  void WriteModifier(const char* name);
  void WriteText(const char* text, int width, int indent);
  void WriteWrapped(const char* text, int width, int indent);
  void WriteInt(int64_t value, bool comma);
  void WriteDate(const KxTIME* date, bool short_form);
  void WriteDecimal(const KxBCDII* decimal);
  void WriteDateTime(const KxTIME* date);
  void WriteCodeOrName(const char* code, const char* name, int width, int indent);
  void WriteDateOrTerm(const KxTIME* date, int32_t term);
  void WriteEnum(int32_t value, MtNameTable table);

  // Lines.
  void WriteFieldText(const char* name, const char* text, int width);
  void WriteFieldInt(const char* name, int64_t value, bool comma);
  void WriteFieldDate(const char* name, const KxTIME* date, bool short_form);
  void WriteFieldDecimal(const char* name, const KxBCDII* decimal);
  void WriteField11(const char* name, int64_t mt, const KxTIME* date);
  void WriteCustomText(const char* name, const char* text, int width);
  void WriteCustomTextOpt(const char* name, const char* text, int width);
  void WriteCustomInt(const char* name, int64_t value, bool comma);
  void WriteCustomDate(const char* name, const KxTIME* date, bool short_form);
  void WriteCustomDecimal(const char* name, const KxBCDII* decimal);
  void WriteCustomEnum(const char* name, int32_t value, MtNameTable table);
  void WriteCustomDateTime(const char* name, const KxTIME* date);
  void WriteCustomCodeOrName(const char* name, const char* code, const char* alternative, int width);
  void WriteCustomDateOrTerm(const char* name, const KxTIME* date, int32_t term);

  // Cells of a record row.
  void WriteTextCell(const char* text, bool delimiter_follows);
  void WriteIntCell(int64_t value, bool delimiter_follows);
  void WriteDateCell(const KxTIME* date, bool short_form, bool delimiter_follows);
  void WriteDecimalCell(const KxBCDII* decimal, bool delimiter_follows);
  void WriteDateTimeCell(const KxTIME* date, bool delimiter_follows);
  void WriteEnumCell(int32_t value, MtNameTable table, bool delimiter_follows);

  // A located writer error: the table text with the field and value being
  // written; thrown with the table code.
  [[noreturn]] void Located(int line, int code);
  // Raises "Message too long" when the stream has failed.
  void CheckStream(int line);

 private:
  std::string out_;
  size_t capacity_;
  bool failed_ = false;
  std::string field_ = "<unknown>";
  std::string value_ = "<unknown>";
};

}  // namespace SMParser
