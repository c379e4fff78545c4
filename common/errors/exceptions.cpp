#include "common/errors/exceptions.h"

#include "common/text/cp1251.h"

using namespace tav::literals;

namespace eutil {
namespace {

std::string WithParam(std::string_view text, const char* paramName) {
  if (paramName == nullptr || *paramName == '\0') return {};
  std::string full(text);
  full += " [";
  full += paramName;
  full += "]";
  return full;
}

}  // namespace

std::string_view CArgumentException::DefaultText() { return "Недопустимое значение параметра."_cp; }
std::string_view CArgumentNullException::DefaultText() { return "Значение NULL передано в качестве параметра."_cp; }
std::string_view CArgumentOutOfRangeException::DefaultText() {
  return "Параметр выходит за рамки допустимых значений."_cp;
}

CArgumentException::CArgumentException(std::string_view default_text, const char* text, const char* paramName)
    : CException(text ? std::string(text) : std::string(default_text)), full_text_(WithParam(message_, paramName)) {}

CArgumentException::CArgumentException() : CArgumentException(DefaultText(), nullptr, nullptr) {}
CArgumentException::CArgumentException(const char* paramName) : CArgumentException(DefaultText(), nullptr, paramName) {}
CArgumentException::CArgumentException(const char* text, const char* paramName)
    : CArgumentException(DefaultText(), text, paramName) {}

const char* CArgumentException::what() const noexcept {
  return full_text_.empty() ? message_.c_str() : full_text_.c_str();
}

CArgumentNullException::CArgumentNullException() : CArgumentException(DefaultText(), nullptr, nullptr) {}
CArgumentNullException::CArgumentNullException(const char* paramName)
    : CArgumentException(DefaultText(), nullptr, paramName) {}
CArgumentNullException::CArgumentNullException(const char* text, const char* paramName)
    : CArgumentException(DefaultText(), text, paramName) {}

CArgumentOutOfRangeException::CArgumentOutOfRangeException() : CArgumentException(DefaultText(), nullptr, nullptr) {}
CArgumentOutOfRangeException::CArgumentOutOfRangeException(const char* paramName)
    : CArgumentException(DefaultText(), nullptr, paramName) {}
CArgumentOutOfRangeException::CArgumentOutOfRangeException(const char* text, const char* paramName)
    : CArgumentException(DefaultText(), text, paramName) {}

}  // namespace eutil

// The text from the table is formed when the exception is made, so what()
// never allocates and the object is never changed after it is thrown.
void CTavException::FillFromTable() {
  if (!message_.empty()) return;
  const tav::ResultCodeInfo info = tav::GetResultCodeInfo(code_);
  message_.assign(info.name);
  message_ += ' ';
  message_ += info.text;
}

CTavException::CTavException() : code_(E_FAIL) { FillFromTable(); }
CTavException::CTavException(ResultCode code) : code_(code) { FillFromTable(); }
CTavException::CTavException(ResultCode code, const std::string& text) : CException(text), code_(code) {
  FillFromTable();
}
CTavException::CTavException(ResultCode code, const char* text) : CException(text), code_(code) { FillFromTable(); }
CTavException::CTavException(const char* text) : CException(text), code_(E_FAIL) { FillFromTable(); }

void ThrowResult(ResultCode code) { throw CTavException(code); }
