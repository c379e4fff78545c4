// The exceptions the server throws. Two families: the eutil argument
// exceptions (a null pointer or a value out of range was passed; Russian
// default texts) and CTavException, which carries a 32-bit result code and
// an optional text. CTavException is the one type a result code is thrown
// as (ThrowResult): callers catch it and answer e.GetCode(). Exception
// objects are plain values owned by whoever caught them; one object is used
// by one thread at a time.
#pragma once

#include <exception>
#include <string>
#include <string_view>

#include "common/errors/result_codes.h"

namespace eutil {

class CException : public std::exception {
 public:
  CException() = default;
  explicit CException(const char* text) : message_(text ? text : "") {}
  explicit CException(std::string text) : message_(std::move(text)) {}
  CException(const CException&) = default;
  CException& operator=(const CException&) = default;
  ~CException() override = default;

  const char* what() const noexcept override { return message_.c_str(); }

 protected:
  std::string message_;
};

// what() is the message followed by " [name]" when a parameter name was
// given, otherwise the message alone.
class CArgumentException : public CException {
 public:
  CArgumentException();
  explicit CArgumentException(const char* paramName);
  CArgumentException(const char* text, const char* paramName);
  ~CArgumentException() override = default;

  const char* what() const noexcept override;

  // "Недопустимое значение параметра."
  static std::string_view DefaultText();

 protected:
  CArgumentException(std::string_view default_text, const char* text, const char* paramName);

 private:
  std::string full_text_;
};

class CArgumentNullException : public CArgumentException {
 public:
  CArgumentNullException();
  explicit CArgumentNullException(const char* paramName);
  CArgumentNullException(const char* text, const char* paramName);

  // "Значение NULL передано в качестве параметра."
  static std::string_view DefaultText();
};

class CArgumentOutOfRangeException : public CArgumentException {
 public:
  CArgumentOutOfRangeException();
  explicit CArgumentOutOfRangeException(const char* paramName);
  CArgumentOutOfRangeException(const char* text, const char* paramName);

  // "Параметр выходит за рамки допустимых значений."
  static std::string_view DefaultText();
};

}  // namespace eutil

// The server's own exception: a result code and a text. Without a text the
// text is the code's name, a blank and its description from the result-code
// table ("unknown error " for a code the table does not know).
class CTavException : public eutil::CException {
 public:
  CTavException();
  explicit CTavException(ResultCode code);
  CTavException(ResultCode code, const std::string& text);
  CTavException(ResultCode code, const char* text);
  explicit CTavException(const char* text);
  ~CTavException() override = default;

  const char* what() const noexcept override { return message_.c_str(); }
  [[nodiscard]] virtual ResultCode GetCode() const { return code_; }

 private:
  void FillFromTable();

  ResultCode code_;
};

// The one way a result code leaves a function as an exception: a
// CTavException carrying the code, its text taken from the result-code table.
[[noreturn]] void ThrowResult(ResultCode code);
// ThrowResult(code) when code is a failure; a success returns.
inline void ThrowIfFailed(ResultCode code) {
  if (Failed(code)) ThrowResult(code);
}
