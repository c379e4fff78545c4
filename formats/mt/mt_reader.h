// CMtReader: the field level of MT text reading. It takes tokens from its
// scanner and reads tags and typed values (texts, numbers, dates, times,
// decimals, code-or-name and date-or-term pairs, enumerations, record cells)
// into records. Every failure throws SMParser::Exception with the code and
// line of the offending token and sets the calling thread's last error. A
// reader serves one parse on one thread; the text must outlive it.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "formats/mt/mt_error.h"
#include "formats/mt/mt_scanner.h"
#include "formats/mt/mt_values.h"

namespace tav {
struct MessageHeaderRecord;
}

namespace SMParser {

class CMtReader : public MtScanner {
 public:
  explicit CMtReader(std::string_view text) : MtScanner(text) {}

  // Message level (mt_message.cpp).
  void ReadMtHeader(tav::MessageHeaderRecord& header);
  void ReadMtBody(const tav::MessageHeaderRecord& header, void* body);

  // Tokens.
  int NextToken();
  void UngetToken() { pushed_back_ = true; }
  void SkipTokens(int n);
  void SkipTo(int token);
  bool FindCustomField(const char* name, bool optional);
  bool ExpectField(const char* name, bool optional);
  bool ExpectCustomField(const char* name, bool optional);
  bool ExpectModifier(const char* name, bool optional);
  void ExpectDelimiter();
  void ExpectEnd();
  using Handler = std::function<void(const char* name)>;
  void ForEachCustomField(const Handler& handler);
  void ReadCustomBlock(const char* name, const Handler& handler);

  int Token() const { return token_; }
  int CurrentTokenLine() const { return token_line_; }
  // The text of the current token's value (field names, values).
  const char* TokenValue() const { return Value().text; }

  // Values.
  bool ReadText(char* destination, int size, int minimum, bool optional);
  bool ReadInt(int32_t* destination, int max_digits, bool zero_allowed, bool from_real, bool optional);
  bool ReadUInt(uint32_t* destination, int max_digits, bool zero_allowed, bool from_real, bool optional);
  bool ReadDate(KxTIME* destination, bool short_form, bool optional);
  bool ReadTime(KxTIME* destination, bool optional);
  bool ReadDecimal(KxBCDII* destination, int max_length, bool optional);
  bool ReadDecimalFrom(KxBCDII* destination, double value, int max_length, bool optional);
  bool ReadDateTime(KxTIME* destination, bool optional);
  bool ReadCodeOrName(char* code, int code_size, char* name, int name_size, bool optional);
  bool ReadDateOrTerm(KxTIME* date, int32_t* term, bool optional);
  bool ReadDateOrTerm(KxTIME* date, uint32_t* term, bool optional);
  bool ReadEnum(int32_t* destination, MtNameTable table, bool optional);
  bool ReadEnum(uint32_t* destination, MtNameTable table, bool optional);
  bool ReadField11(const char* name, int32_t* mt, KxTIME* date, bool optional);
  bool ReadField11(const char* name, uint32_t* mt, KxTIME* date, bool optional);

  // A field identifier followed by a value.
  bool ReadFieldText(const char* field, char* d, int size, int minimum, bool optional);
  bool ReadFieldInt(const char* field, int32_t* d, int max_digits, bool zero_allowed, bool optional);
  bool ReadFieldUInt(const char* field, uint32_t* d, int max_digits, bool zero_allowed, bool optional);
  bool ReadFieldDate(const char* field, KxTIME* d, bool short_form, bool optional);
  bool ReadFieldDecimal(const char* field, KxBCDII* d, int max_length, bool optional);
  bool ReadFieldDecimalFrom(const char* field, KxBCDII* d, double value, int max_length, bool optional);
  // A custom field identifier followed by a value.
  bool ReadCustomText(const char* field, char* d, int size, int minimum, bool optional);
  bool ReadCustomInt(const char* field, int32_t* d, int max_digits, bool zero_allowed, bool optional);
  bool ReadCustomUInt(const char* field, uint32_t* d, int max_digits, bool zero_allowed, bool optional);
  bool ReadCustomDate(const char* field, KxTIME* d, bool short_form, bool optional);
  bool ReadCustomDecimal(const char* field, KxBCDII* d, int max_length, bool optional);
  bool ReadCustomDecimalFrom(const char* field, KxBCDII* d, double value, int max_length, bool optional);
  bool ReadCustomDateTime(const char* field, KxTIME* d, bool optional);
  bool ReadCustomCodeOrName(const char* field, char* code, int cs, char* name, int ns, bool optional);
  bool ReadCustomDateOrTerm(const char* field, KxTIME* date, int32_t* term, bool optional);

  // Record cells: a value, then a delimiter when `delimiter_follows` (also
  // after an absent optional value, so an empty cell is two delimiters).
  void ReadTextCell(char* d, int size, int minimum, bool optional, bool delimiter_follows);
  void ReadIntCell(int32_t* d, int max_digits, bool zero_allowed, bool optional, bool delimiter_follows);
  void ReadUIntCell(uint32_t* d, int max_digits, bool zero_allowed, bool optional, bool delimiter_follows);
  void ReadDateCell(KxTIME* d, bool short_form, bool optional, bool delimiter_follows);
  void ReadDecimalCell(KxBCDII* d, int max_length, bool optional, bool delimiter_follows);
  void ReadDecimalFromCell(KxBCDII* d, double value, int max_length, bool optional, bool delimiter_follows);
  void ReadDateTimeCell(KxTIME* d, bool optional, bool delimiter_follows);
  void ReadEnumCell(int32_t* d, MtNameTable table, bool optional, bool delimiter_follows);
  void ReadUEnumCell(uint32_t* d, MtNameTable table, bool optional, bool delimiter_follows);

  // Checks after a body.
  void RequireText(const char* name, const char* text);
  void RequirePositive(const char* name, int64_t number);
  void RequireDate(const char* name, const KxTIME& date);
  void RequireDecimal(const char* name, const KxBCDII* decimal);
  void CheckExclusiveText(const char* name, const char* first, const char* second);
  void CheckDate(const char* name, const KxTIME& date, bool must_be_empty);

  [[noreturn]] void Fail(int code, ...);

 private:
  bool IsValueToken(int t) const { return t == kTokNumber || t == kTokReal || t == kTokString; }
  bool ValueMissing(bool accepted, bool optional);
  void SkipValueTokens();

  int token_ = kTokEnd;
  int token_line_ = 1;
  bool pushed_back_ = false;
};

bool DecimalIsZero(const KxBCDII* d);

}  // namespace SMParser
