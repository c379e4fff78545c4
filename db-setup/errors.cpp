/*
 * Gives each kind of installer failure its own error category and exception class, and turns a
 * caught exception into an error line or an exit code. An exception carries its number and its
 * category; the category supplies the closing words of what(), such as "TavDbSetup error 15". The
 * raw ODBC return code stays in the exception and is mapped to a process exit code separately.
 */
#include "db-setup/errors.h"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace tav::dbsetup {

int ExitCodeOfOdbc(int odbc_code) {
  if (odbc_code == -1) return kExitOdbcError;
  if (odbc_code == -2) return kExitInvalidHandle;
  // Positive codes that fit in 8 bits pass unchanged, so 100 stays 100; 0, 256 or -3 fall through
  // to 250.
  if (odbc_code >= 1 && odbc_code <= 255) return odbc_code;
  return kExitOdbcError;
}

const char* TavDbSetupOptions_error_category::name() const noexcept { return "TavDbSetupOptions error"; }
std::string TavDbSetupOptions_error_category::message(int ev) const {
  return "TavDbSetupOptions error " + std::to_string(ev);
}
const char* TavDbSetup_error_category::name() const noexcept { return "TavDbSetup error"; }
std::string TavDbSetup_error_category::message(int ev) const { return "TavDbSetup error " + std::to_string(ev); }
const char* ODBC_error_category::name() const noexcept { return "ODBC error"; }
std::string ODBC_error_category::message(int ev) const { return "ODBC error " + std::to_string(ev); }

const std::error_category& OptionsCategory() {
  // Built on the first call, so an exception thrown during static initialisation elsewhere finds
  // its category ready.
  static const TavDbSetupOptions_error_category c;
  return c;
}
const std::error_category& SetupCategory() {
  static const TavDbSetup_error_category c;
  return c;
}
const std::error_category& OdbcCategory() {
  static const ODBC_error_category c;
  return c;
}

// what() is the text, ": " and the category message; the message alone when
// the text is empty.
#define TAV_DBSETUP_EXCEPTION_IMPL(Class, Category) \
  Class::Class(int code) : std::system_error(code, Category()) {} \
  Class::Class(int code, const char* text) : Class(code, std::string(text ? text : "")) {} \
  Class::Class(int code, const std::string& text) \
      : std::system_error(text.empty() ? std::system_error(code, Category()) \
                                       : std::system_error(code, Category(), text)) {} \
  Class::~Class() = default;
// The three classes differ only in their category. A null text counts as an empty one.
TAV_DBSETUP_EXCEPTION_IMPL(TavDbSetupOptionsException, OptionsCategory)
TAV_DBSETUP_EXCEPTION_IMPL(TavDbSetupException, SetupCategory)
TAV_DBSETUP_EXCEPTION_IMPL(ODBCException, OdbcCategory)
#undef TAV_DBSETUP_EXCEPTION_IMPL

std::string ExceptionClassName(const std::exception& e) {
  // Tested by cast because the demangled name would carry the namespace tav::dbsetup.
  if (dynamic_cast<const TavDbSetupOptionsException*>(&e)) return "class TavDbSetupOptionsException";
  if (dynamic_cast<const TavDbSetupException*>(&e)) return "class TavDbSetupException";
  if (dynamic_cast<const ODBCException*>(&e)) return "class ODBCException";
  const char* mangled = typeid(e).name();
  int status = 0;
  // __cxa_demangle allocates the name with malloc, hence std::free. If it fails, the mangled name
  // is printed instead.
  std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
  return std::string("class ") + (status == 0 && name ? name.get() : mangled);
}

void PrintErrorLine(const std::exception& e) {
  std::fprintf(stderr, "Error: %s, %s.\n", ExceptionClassName(e).c_str(), e.what());
}

}  // namespace tav::dbsetup
