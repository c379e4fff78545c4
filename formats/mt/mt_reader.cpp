/*
 * Turns the scanner's tokens into checked values for the records of a message. Callers first match
 * a tag with one of the Expect methods and then read its value; the ReadField and ReadCustom forms
 * join the two steps, and the cell forms add the delimiter of a record line. One token of
 * look-ahead carries the optional cases: a token that does not fit is pushed back and the method
 * returns false, while a required one makes Fail throw with the line of the last token. Most value
 * readers take a non-empty destination as a duplicate, so records must start out zeroed. The
 * Require and Check methods test the finished record afterwards.
 */
#include "formats/mt/mt_reader.h"

#include <algorithm>
#include <cstring>

namespace SMParser {

// The table must end with an entry whose name is null. A value without an entry gives null, which
// the caller has to handle.
const char* NameOf(MtNameTable table, int32_t value) {
  for (; table->name; ++table)
    if (table->value == value) return table->name;
  return nullptr;
}

// Zero means "not found", so a table cannot give a name the value 0. The comparison is case
// sensitive.
int32_t ValueOf(MtNameTable table, const char* name) {
  for (; table->name; ++table)
    if (std::strcmp(table->name, name) == 0) return table->value;
  return 0;
}

// Zero also stands for "not yet read" in the duplicate and required checks, so an explicit zero
// amount cannot be told from a missing one.
bool DecimalIsZero(const KxBCDII* d) { return (KxBCDIICheck(d) & KxBCDII_ZERO) != 0; }

// The arguments must match the format of the text for this code. The text is built before va_end
// because the last call leaves by an exception. The line is that of the last token fetched, even
// if it was pushed back since.
void CMtReader::Fail(int code, ...) {
  va_list args;
  va_start(args, code);
  std::string text = VFormatError(code, args);
  va_end(args);
  ThrowReaderText(token_line_, text);
}

int CMtReader::NextToken() {
  // The scanner has not moved since the push-back, so its value still belongs to token_. There is
  // a single flag, hence only one token can be returned.
  if (pushed_back_) {
    pushed_back_ = false;
    return token_;
  }
  token_ = Scan();
  token_line_ = MtScanner::TokenLine();
  if (token_ == kTokOther) {
    // The byte is passed twice, for its hexadecimal and decimal form: byte 1 reads "0x1 (1)". The
    // unsigned cast keeps bytes above 0x7F from turning into large sign-extended numbers.
    const unsigned byte = static_cast<unsigned char>(TokenText()[0]);
    Fail(kErrInvalidToken, byte, byte);
  }
  // A custom field name longer than the value area is refused like a value.
  if (token_ == kTokCustomField && Value().Overflow()) Fail(kErrInvalidValue);
  return token_;
}

// Calls Scan directly, so skipped tokens are not checked and cannot fail as invalid here. A
// pushed-back token counts as the first of the n.
void CMtReader::SkipTokens(int n) {
  for (int i = 0; i < n; ++i) {
    if (pushed_back_) {
      pushed_back_ = false;
      continue;
    }
    token_ = Scan();
    token_line_ = MtScanner::TokenLine();
  }
}

// Stops in front of the token, which the next read returns. The end of input also stops the loop,
// so the caller must look at that next token to know which was found.
void CMtReader::SkipTo(int token) {
  for (;;) {
    const int t = NextToken();
    if (t == token || t == kTokEnd) break;
  }
  UngetToken();
}

// Leaves the name itself unread, ready for ExpectCustomField. The tokens passed on the way are
// lost, so a failed optional search does not return to where it began.
bool CMtReader::FindCustomField(const char* name, bool optional) {
  for (;;) {
    const int t = NextToken();
    if (t == kTokCustomField && std::strcmp(TokenValue(), name) == 0) {
      UngetToken();
      return true;
    }
    if (t == kTokEndOfMessage || t == kTokEnd) {
      UngetToken();
      if (!optional) Fail(kErrCustomFieldAbsent, name);
      return false;
    }
  }
}

// True means the tag was consumed. An optional mismatch leaves the token in place, so several
// optional fields can be tried one after another on the same token. The kind is compared too: |20|
// does not match :20:.
bool CMtReader::ExpectField(const char* name, bool optional) {
  const int t = NextToken();
  if (t == kTokField && std::strcmp(TokenValue(), name) == 0) return true;
  if (optional) {
    UngetToken();
    return false;
  }
  Fail(kErrFieldAbsent, name);
}

bool CMtReader::ExpectCustomField(const char* name, bool optional) {
  const int t = NextToken();
  if (t == kTokCustomField && std::strcmp(TokenValue(), name) == 0) return true;
  if (optional) {
    UngetToken();
    return false;
  }
  Fail(kErrCustomFieldAbsent, name);
}

bool CMtReader::ExpectModifier(const char* name, bool optional) {
  const int t = NextToken();
  if (t == kTokModifier && std::strcmp(TokenValue(), name) == 0) return true;
  if (optional) {
    UngetToken();
    return false;
  }
  Fail(kErrModifierAbsent, name);
}

void CMtReader::ExpectDelimiter() {
  if (NextToken() != kTokDelimiter) Fail(kErrNoDelimiter);
}

void CMtReader::ExpectEnd() {
  if (NextToken() != kTokEndOfMessage) Fail(kErrNoEnd);
}

// Gives fields to the handler in the order of the text, so keyword order is free. The handler must
// consume the whole value, because a value token left behind is taken here as a missing subfield
// identifier. The token that ends the block is pushed back for the caller.
void CMtReader::ForEachCustomField(const Handler& handler) {
  for (;;) {
    const int t = NextToken();
    if (t == kTokCustomField) {
      // A copy is needed because the handler reads further tokens, which replace the scanner's
      // value while the name is still in use.
      char name[MtTokenValue::kCapacity];
      const size_t kept = std::min(std::strlen(TokenValue()), sizeof(name) - 1);
      std::memcpy(name, TokenValue(), kept);
      name[kept] = '\0';
      handler(name);
      continue;
    }
    if (t == kTokField || t == kTokEndOfMessage || t == kTokEnd) {
      UngetToken();
      return;
    }
    Fail(kErrNoSubfieldId);
  }
}

void CMtReader::ReadCustomBlock(const char* name, const Handler& handler) {
  ExpectField(name, false);
  ForEachCustomField(handler);
}

// A token of a kind the reader does not accept: pushed back when optional.
bool CMtReader::ValueMissing(bool accepted, bool optional) {
  // False lets the caller go on with the token; true tells it to return false, with the token left
  // for the next read.
  if (accepted) return false;
  if (optional) {
    UngetToken();
    return true;
  }
  Fail(kErrInvalidValue);
}

// The size includes the terminator, so 16 admits up to 15 characters. A null destination checks
// the value and drops it. An earlier empty value does not count as a duplicate.
bool CMtReader::ReadText(char* destination, int size, int minimum, bool optional) {
  // Tested before the next token is fetched, so the error carries the line of the repeated tag and
  // not that of its value.
  if (destination && destination[0]) Fail(kErrDuplicated);
  const int t = NextToken();
  if (ValueMissing(IsValueToken(t), optional)) return false;
  const int length = Value().length;
  if (Value().Overflow() || length < minimum || length > size - 1) Fail(kErrInvalidValue);
  if (destination) std::memcpy(destination, TokenValue(), static_cast<size_t>(length) + 1);
  return true;
}

bool CMtReader::ReadInt(int32_t* destination, int max_digits, bool zero_allowed, bool from_real, bool optional) {
  if (destination && *destination) Fail(kErrDuplicated);
  const int t = NextToken();
  if (ValueMissing(t == kTokNumber || (from_real && t == kTokReal), optional)) return false;
  int32_t value;
  if (t == kTokNumber) {
    // Counts characters, so leading zeros use up the limit: "0598" fails with a limit of 3. A
    // limit of 0 means none.
    if (max_digits && Value().length > max_digits) Fail(kErrInvalidValue);
    value = Value().int_value;  // -1 when it does not fit
  } else {
    const double r = Value().real_value;
    // Written as a negated range so that a NaN fails as well. The bounds keep the cast within
    // int32_t, which cuts off the fraction: 12.9 becomes 12.
    if (!(r > -1.0 && r < 2147483648.0)) Fail(kErrInvalidValue);
    value = static_cast<int32_t>(r);
  }
  // The negative test also catches the -1 that marks a number too large to store.
  if (value < 0 || (value == 0 && !zero_allowed)) Fail(kErrInvalidValue);
  if (destination) *destination = value;
  return true;
}

bool CMtReader::ReadUInt(uint32_t* destination, int max_digits, bool zero_allowed, bool from_real, bool optional) {
  // ReadInt sees only the local zero, so the duplicate check has to be made here. Values end at
  // 2147483647, as they pass through a signed number.
  if (destination && *destination) Fail(kErrDuplicated);
  int32_t v = 0;
  if (!ReadInt(&v, max_digits, zero_allowed, from_real, optional)) return false;
  if (destination) *destination = static_cast<uint32_t>(v);
  return true;
}

bool CMtReader::ReadDate(KxTIME* destination, bool short_form, bool optional) {
  if (destination && !KxTimeIsNULL(destination)) Fail(kErrDuplicated);
  const int t = NextToken();
  if (ValueMissing(t == kTokNumber, optional)) return false;
  const char* s = TokenValue();
  // The exact length has to be known before num picks digits by position.
  if (Value().length != (short_form ? 6 : 8)) Fail(kErrInvalidValue);
  auto num = [&](int from, int n) {
    int v = 0;
    for (int i = 0; i < n; ++i) v = v * 10 + (s[from + i] - '0');
    return v;
  };
  KxTIME d{};
  // A short year gets 2000 added: 210305 becomes 5 March 2021. The calendar check below then
  // refuses 210335, whose day is 35.
  const int y = short_form ? 2000 + num(0, 2) : num(0, 4);
  const int off = short_form ? 2 : 4;
  d.year = static_cast<uint16_t>(y);
  d.month = static_cast<uint8_t>(num(off, 2));
  d.day = static_cast<uint8_t>(num(off + 2, 2));
  if (KxTimeCheck(&d) != 0) Fail(kErrInvalidValue);
  // The whole structure is replaced, which also clears the time of day, so a time must be read
  // after its date.
  if (destination) *destination = d;
  return true;
}

// Sets only the time of day and leaves the date alone. It has no duplicate check, since 000000 is
// a valid value that looks like an unset one.
bool CMtReader::ReadTime(KxTIME* destination, bool optional) {
  const int t = NextToken();
  if (ValueMissing(t == kTokNumber, optional)) return false;
  const char* s = TokenValue();
  if (Value().length != 6) Fail(kErrInvalidValue);
  const int h = (s[0] - '0') * 10 + (s[1] - '0'), m = (s[2] - '0') * 10 + (s[3] - '0'),
            sec = (s[4] - '0') * 10 + (s[5] - '0');
  if (h >= 24 || m >= 60 || sec >= 60) Fail(kErrInvalidValue);
  if (destination) {
    destination->hour = static_cast<uint8_t>(h);
    destination->minute = static_cast<uint8_t>(m);
    destination->second = static_cast<uint8_t>(sec);
    destination->millisecond = 0;
  }
  return true;
}

// Only a token with a decimal comma is accepted, so 1000 is refused where 1000, is read. A
// max_length of 0 sets no limit beyond the scanner's own.
bool CMtReader::ReadDecimal(KxBCDII* destination, int max_length, bool optional) {
  if (destination && !DecimalIsZero(destination)) Fail(kErrDuplicated);
  const int t = NextToken();
  if (ValueMissing(t == kTokReal, optional)) return false;
  if (Value().Overflow() || (max_length && Value().length > max_length)) Fail(kErrInvalidValue);
  if (destination) {
    const uint32_t flags = KxBCDIIGetFromStr(destination, TokenValue());
    if (flags & ~(0x002u | 0x004u | 0x040u | 0x100u)) Fail(kErrInvalidValue);
  }
  return true;
}

bool CMtReader::ReadDecimalFrom(KxBCDII* destination, double value, int max_length, bool optional) {
  KxBCDIIGetFromDouble(destination, value);
  return ReadDecimal(destination, max_length, optional);
}

// Only the leading <d> can be missing. Once it is there, the date, <h> and the time are all
// required, as in <d>20210305<h>235959.
bool CMtReader::ReadDateTime(KxTIME* destination, bool optional) {
  if (!ExpectModifier("d", optional)) return false;
  ReadDate(destination, false, false);
  ExpectModifier("h", false);
  ReadTime(destination, false);
  return true;
}

// One call fills one of the two destinations and leaves the other as it was. A repeated field can
// therefore bring the code first and the name later; whether both may be present is left to the
// validation.
bool CMtReader::ReadCodeOrName(char* code, int code_size, char* name, int name_size, bool optional) {
  const int t = NextToken();
  if (ValueMissing(t == kTokModifier, optional)) return false;
  if (std::strcmp(TokenValue(), "c") == 0) return ReadText(code, code_size, 0, false);
  if (std::strcmp(TokenValue(), "n") == 0) return ReadText(name, name_size, 0, false);
  Fail(kErrInvalidModifier, TokenValue());
}

bool CMtReader::ReadDateOrTerm(KxTIME* date, int32_t* term, bool optional) {
  const int t = NextToken();
  if (ValueMissing(t == kTokModifier, optional)) return false;
  if (std::strcmp(TokenValue(), "d") == 0) return ReadDate(date, false, optional);
  if (std::strcmp(TokenValue(), "t") == 0) return ReadInt(term, 0, true, false, false);
  Fail(kErrInvalidModifier, TokenValue());
}

// The current term is handed down so that the duplicate check sees it. The pointer must not be
// null, unlike in the readers that accept one.
bool CMtReader::ReadDateOrTerm(KxTIME* date, uint32_t* term, bool optional) {
  int32_t v = static_cast<int32_t>(*term);
  const bool r = ReadDateOrTerm(date, &v, optional);
  *term = static_cast<uint32_t>(v);
  return r;
}

// Limits the text to the longest name in the table, so a longer one fails before the lookup.
// Unlike ReadText it does not look at the destination first, so a caller that must refuse repeats
// has to test for them itself.
bool CMtReader::ReadEnum(int32_t* destination, MtNameTable table, bool optional) {
  int longest = 0;
  for (MtNameTable e = table; e->name; ++e) longest = std::max<int>(longest, static_cast<int>(std::strlen(e->name)));
  // Has to start empty, because ReadText treats a filled destination as a duplicate.
  char work[64] = {};
  if (!ReadText(work, std::min(longest + 1, 64), 0, optional)) return false;
  const int32_t value = ValueOf(table, work);
  if (value == 0) Fail(kErrInvalidValue);
  if (destination) *destination = value;
  return true;
}

bool CMtReader::ReadEnum(uint32_t* destination, MtNameTable table, bool optional) {
  int32_t v = 0;
  if (!ReadEnum(&v, table, optional)) return false;
  if (destination) *destination = static_cast<uint32_t>(v);
  return true;
}

// Reads a type of up to three digits and then a six-digit date, such as 598 and 210305. True says
// that the tag was there, even if an optional value after it was missing.
bool CMtReader::ReadField11(const char* name, int32_t* mt, KxTIME* date, bool optional) {
  if (!ExpectField(name, optional)) return false;
  ReadInt(mt, 3, false, false, optional);
  ReadDate(date, true, optional);
  return true;
}

bool CMtReader::ReadField11(const char* name, uint32_t* mt, KxTIME* date, bool optional) {
  if (!ExpectField(name, optional)) return false;
  ReadUInt(mt, 3, false, false, optional);
  ReadDate(date, true, optional);
  return true;
}

// The value is read only after the tag matched. False can also mean that the tag was consumed but
// its optional value was missing, so it does not prove that the field is absent.
bool CMtReader::ReadFieldText(const char* f, char* d, int size, int minimum, bool optional) {
  return ExpectField(f, optional) && ReadText(d, size, minimum, optional);
}
bool CMtReader::ReadFieldInt(const char* f, int32_t* d, int digits, bool zero, bool optional) {
  return ExpectField(f, optional) && ReadInt(d, digits, zero, false, optional);
}
bool CMtReader::ReadFieldUInt(const char* f, uint32_t* d, int digits, bool zero, bool optional) {
  return ExpectField(f, optional) && ReadUInt(d, digits, zero, false, optional);
}
bool CMtReader::ReadFieldDate(const char* f, KxTIME* d, bool short_form, bool optional) {
  return ExpectField(f, optional) && ReadDate(d, short_form, optional);
}
bool CMtReader::ReadFieldDecimal(const char* f, KxBCDII* d, int max_length, bool optional) {
  return ExpectField(f, optional) && ReadDecimal(d, max_length, optional);
}
bool CMtReader::ReadFieldDecimalFrom(const char* f, KxBCDII* d, double value, int max_length, bool optional) {
  return ExpectField(f, optional) && ReadDecimalFrom(d, value, max_length, optional);
}
bool CMtReader::ReadCustomDecimalFrom(const char* f, KxBCDII* d, double value, int max_length, bool optional) {
  return ExpectCustomField(f, optional) && ReadDecimalFrom(d, value, max_length, optional);
}
void CMtReader::ReadDecimalFromCell(KxBCDII* d, double value, int max_length, bool optional, bool delim) {
  ReadDecimalFrom(d, value, max_length, optional);
  if (delim) ExpectDelimiter();
}
bool CMtReader::ReadCustomText(const char* f, char* d, int size, int minimum, bool optional) {
  return ExpectCustomField(f, optional) && ReadText(d, size, minimum, optional);
}
bool CMtReader::ReadCustomInt(const char* f, int32_t* d, int digits, bool zero, bool optional) {
  return ExpectCustomField(f, optional) && ReadInt(d, digits, zero, false, optional);
}
bool CMtReader::ReadCustomUInt(const char* f, uint32_t* d, int digits, bool zero, bool optional) {
  return ExpectCustomField(f, optional) && ReadUInt(d, digits, zero, false, optional);
}
bool CMtReader::ReadCustomDate(const char* f, KxTIME* d, bool short_form, bool optional) {
  return ExpectCustomField(f, optional) && ReadDate(d, short_form, optional);
}
bool CMtReader::ReadCustomDecimal(const char* f, KxBCDII* d, int max_length, bool optional) {
  return ExpectCustomField(f, optional) && ReadDecimal(d, max_length, optional);
}
bool CMtReader::ReadCustomDateTime(const char* f, KxTIME* d, bool optional) {
  return ExpectCustomField(f, optional) && ReadDateTime(d, optional);
}
bool CMtReader::ReadCustomCodeOrName(const char* f, char* code, int cs, char* name, int ns, bool optional) {
  return ExpectCustomField(f, optional) && ReadCodeOrName(code, cs, name, ns, optional);
}
bool CMtReader::ReadCustomDateOrTerm(const char* f, KxTIME* date, int32_t* term, bool optional) {
  return ExpectCustomField(f, optional) && ReadDateOrTerm(date, term, optional);
}

// An empty optional cell leaves the '|' that follows it pushed back, and ExpectDelimiter then
// takes it, so the columns stay aligned. The last cell of a line is read with delim false.
void CMtReader::ReadTextCell(char* d, int size, int minimum, bool optional, bool delim) {
  ReadText(d, size, minimum, optional);
  if (delim) ExpectDelimiter();
}
void CMtReader::ReadIntCell(int32_t* d, int digits, bool zero, bool optional, bool delim) {
  ReadInt(d, digits, zero, false, optional);
  if (delim) ExpectDelimiter();
}
void CMtReader::ReadUIntCell(uint32_t* d, int digits, bool zero, bool optional, bool delim) {
  ReadUInt(d, digits, zero, false, optional);
  if (delim) ExpectDelimiter();
}
void CMtReader::ReadDateCell(KxTIME* d, bool short_form, bool optional, bool delim) {
  ReadDate(d, short_form, optional);
  if (delim) ExpectDelimiter();
}
void CMtReader::ReadDecimalCell(KxBCDII* d, int max_length, bool optional, bool delim) {
  ReadDecimal(d, max_length, optional);
  if (delim) ExpectDelimiter();
}
void CMtReader::ReadDateTimeCell(KxTIME* d, bool optional, bool delim) {
  ReadDateTime(d, optional);
  if (delim) ExpectDelimiter();
}
void CMtReader::ReadEnumCell(int32_t* d, MtNameTable table, bool optional, bool delim) {
  ReadEnum(d, table, optional);
  if (delim) ExpectDelimiter();
}
void CMtReader::ReadUEnumCell(uint32_t* d, MtNameTable table, bool optional, bool delim) {
  ReadEnum(d, table, optional);
  if (delim) ExpectDelimiter();
}

// Like the checks after it, meant for a record that has been read: the error names the field, but
// its line is that of the last token, often the closing '-'.
void CMtReader::RequireText(const char* name, const char* text) {
  if (!text || !text[0]) Fail(kErrInvalidNamedValue, name);
}
// The 64-bit parameter takes signed and unsigned 32-bit members without changing their value.
void CMtReader::RequirePositive(const char* name, int64_t number) {
  if (number <= 0) Fail(kErrInvalidNamedValue, name);
}
void CMtReader::RequireDate(const char* name, const KxTIME& date) {
  if (KxTimeIsNULL(&date)) Fail(kErrInvalidNamedValue, name);
}
void CMtReader::RequireDecimal(const char* name, const KxBCDII* decimal) {
  if (DecimalIsZero(decimal)) Fail(kErrInvalidNamedValue, name);
}
void CMtReader::CheckExclusiveText(const char* name, const char* first, const char* second) {
  (void)name;
  if (first[0] && second[0]) Fail(kErrDuplicated);
}
// Covers both sides of a date that depends on another value: missing when needed names the field,
// while present when it must be empty counts as a duplicate.
void CMtReader::CheckDate(const char* name, const KxTIME& date, bool must_be_empty) {
  const bool null = KxTimeIsNULL(&date);
  if (null && !must_be_empty) Fail(kErrInvalidNamedValue, name);
  if (!null && must_be_empty) Fail(kErrDuplicated);
}

}  // namespace SMParser
