/*
 * Turns error codes into text in the chosen language, remembers the last error of the calling
 * thread and throws it as an Exception. The throwing functions format the text first, store it
 * with its line through SetLastError and throw last, so a caller that catches the exception can
 * still ask for text and line. The language flag is shared by all threads, while the last error
 * belongs to one thread.
 */
#include "formats/mt/mt_error.h"

#include <atomic>
#include <cstdarg>
#include <cstring>

#include "common/text/cp1251.h"
#include "kxsys/kx_printf.h"

using namespace tav::literals;

namespace SMParser {
namespace {

struct Texts {
  const char* english;
  std::string_view russian;
};

// The position is the MtError value, so entries can't be reordered or inserted without changing
// the enum. Both texts of an entry are used as the format for the same arguments and need the same
// conversions in the same order: code 20 takes two integers in either language.
const Texts kTable[] = {
    {"This message isn't supported yet", "Данный тип сообщения пока не поддерживается"_cp},
    {"General parser error", "Общая ошибка парсера"_cp},
    {"Invalid token: 0x%X (%d)", "Недопустимый символ: 0x%X (%d)"_cp},
    {"Field :%s: is absent", "Поле :%s: отсутствует"_cp},
    {"Field |%s| is absent", "Поле |%s| отсутствует"_cp},
    {"Modifier <%s> is absent", "Модификатор <%s> отсутствует"_cp},
    {"Field is duplicated", "Поле дублируется"_cp},
    {"Invalid value in field", "Неправильное значение поля"_cp},
    {"Invalid value in field %s", "Неправильное значение поля %s"_cp},
    {"Field identifier is absent", "Отсутствует идентификатор поля"_cp},
    {"Subfield identifier is absent", "Отсутствует идентификатор поля"_cp},
    {"Modifier is absent", "Отсутствует модификатор"_cp},
    {"Field delimeter symbol '|' is absent", "Отсутствует символ разделения полей '|'"_cp},
    {"Message termination symbol '-' is absent", "Отсутствует символ окончания сообщения '-'"_cp},
    {"Message too long", "Сообщение слишком длинное"_cp},
    {"Unknown message type '%d'", "Неизвестный тип сообщения '%d'"_cp},
    {"Unknown message subtype '%d'", "Неизвестный подтип сообщения '%d'"_cp},
    {"Unknown record type '%d'", "Неизвестный тип записей '%d'"_cp},
    {"Invalid subfield identifier |%s|", "Неправильный идентификатор поля |%s|"_cp},
    {"Invalid modifier identifier <%s>", "Неправильный модификатор <%s>"_cp},
    {"Invalid number of records: %d, should be %d", "Неправильное количество записей: %d, должно быть %d"_cp},
};
constexpr int kTableSize = sizeof kTable / sizeof kTable[0];

std::atomic<int> g_language{0};

struct LastError {
  std::string text;
  int line = 0;
};
thread_local LastError t_last;

std::string VFormat(int code, va_list args) {
  char buffer[2048];
  buffer[0] = '\0';
  // Longer text is cut to 2047 bytes. A code outside the table gives an empty format and so an
  // empty text.
  KxSysVSNPrintf(buffer, sizeof buffer, ErrorTableText(code), args);
  buffer[sizeof buffer - 1] = '\0';
  return buffer;
}

}  // namespace

const char* SMParser_error_category::name() const noexcept { return "SMParser_error_category"; }

std::string SMParser_error_category::message(int code) const {
  // The thrown codes aren't table indexes: 0x80004200 becomes negative as an int, so the message
  // is empty and description() ends with ": ".
  return code >= 0 && code < kTableSize ? ErrorTableText(code) : "";
}

const std::error_category& ErrorCategory() {
  static const SMParser_error_category category;
  return category;
}

Exception::Exception(uint32_t code, const std::string& text)
    : std::system_error(static_cast<int>(code), ErrorCategory(), text),
      code_(code),
      description_(text + ": " + ErrorCategory().message(static_cast<int>(code))) {}

const char* ErrorTableText(int code) {
  if (code < 0 || code >= kTableSize) return "";
  // The Russian text leaves as a bare pointer without its length, so the characters must be
  // followed by a null byte.
  return g_language.load(std::memory_order_relaxed) ? kTable[code].russian.data() : kTable[code].english;
}

std::string FormatError(int code, ...) {
  va_list args;
  va_start(args, code);
  std::string text = VFormat(code, args);
  va_end(args);
  return text;
}

std::string VFormatError(int code, va_list args) { return VFormat(code, args); }

// Takes finished text that isn't used as a format again, so percent signs in it are kept as they
// are.
void ThrowReaderText(int line, const std::string& text) {
  SetLastError(text, line);
  throw Exception(kReaderErrorCode, text);
}

void SetLastError(const std::string& text, int line) {
  t_last.text = text;
  t_last.line = line;
}

void ThrowReaderError(int line, int code, ...) {
  va_list args;
  va_start(args, code);
  std::string text = VFormat(code, args);
  // The argument list is closed before the throw, which would otherwise leave the function without
  // va_end.
  va_end(args);
  SetLastError(text, line);
  throw Exception(kReaderErrorCode, text);
}

void ThrowPlainWriterError(int code, ...) {
  va_list args;
  va_start(args, code);
  std::string text = VFormat(code, args);
  va_end(args);
  SetLastError(text, 0);
  throw Exception(kWriterErrorCode, text);
}

}  // namespace SMParser

int SetSmParserLanguage(int flag) {
  const int stored = flag ? 1 : 0;
  SMParser::g_language.store(stored);
  return stored;
}
int GetSmParserLanguage() { return SMParser::g_language.load(); }
std::string GetSmParserErrorText() { return SMParser::t_last.text; }
// Returns the line and not an error code. It is 0 after a plain writer error as well as before any
// error on this thread.
int GetSmParserError() { return SMParser::t_last.line; }
