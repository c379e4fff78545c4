// Errors of the MT text unit: the bilingual error table, the exception every
// reader and writer failure throws, and the last-error state that the parse
// entry points leave readable after a call. The last error is kept per
// thread (a composition on the main thread and a parse on the network
// module's thread never see each other's errors); the language flag is one
// process-wide setting, safe to set and read from any thread.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <system_error>

namespace SMParser {

// Codes of the error table.
enum MtError : int {
  kErrNotSupported = 0,
  kErrGeneral = 1,
  kErrInvalidToken = 2,
  kErrFieldAbsent = 3,
  kErrCustomFieldAbsent = 4,
  kErrModifierAbsent = 5,
  kErrDuplicated = 6,
  kErrInvalidValue = 7,
  kErrInvalidNamedValue = 8,
  kErrNoFieldId = 9,
  kErrNoSubfieldId = 10,
  kErrNoModifier = 11,
  kErrNoDelimiter = 12,
  kErrNoEnd = 13,
  kErrTooLong = 14,
  kErrUnknownType = 15,
  kErrUnknownSubtype = 16,
  kErrUnknownRecordType = 17,
  kErrInvalidSubfield = 18,
  kErrInvalidModifier = 19,
  kErrRecordCount = 20,
};

// Codes of thrown reader errors and of plain writer errors.
inline constexpr uint32_t kReaderErrorCode = 0x80004200u;
inline constexpr uint32_t kWriterErrorCode = 0x80004201u;

class SMParser_error_category : public std::error_category {
 public:
  const char* name() const noexcept override;
  std::string message(int code) const override;
};
const std::error_category& ErrorCategory();

class Exception : public std::system_error {
 public:
  Exception(uint32_t code, const std::string& text);
  uint32_t code_value() const { return code_; }
  // The text, ": " and the category's message of the code.
  const std::string& description() const { return description_; }

 private:
  uint32_t code_;
  std::string description_;
};

// The table text of a code in the current language ("" outside the table).
const char* ErrorTableText(int code);
// printf-style text of a code with its arguments, at most `limit` - 1 bytes.
std::string FormatError(int code, ...);

// Reader error: sets the last error (text and line) and throws.
[[noreturn]] void ThrowReaderError(int line, int code, ...);
// Plain writer error: sets the last error with line 0 and throws.
[[noreturn]] void ThrowPlainWriterError(int code, ...);

void SetLastError(const std::string& text, int line);
std::string VFormatError(int code, va_list args);
// Sets the last error (text, line) and throws the reader code.
[[noreturn]] void ThrowReaderText(int line, const std::string& text);

}  // namespace SMParser

// 0 English (the initial setting), any other value Russian; the stored flag.
int SetSmParserLanguage(int flag);
int GetSmParserLanguage();
// Text and line of the last error set on the calling thread.
std::string GetSmParserErrorText();
int GetSmParserError();
