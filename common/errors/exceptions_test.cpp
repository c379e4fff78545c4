#include "common/errors/exceptions.h"

#include <gtest/gtest.h>

#include <functional>

#include "common/text/cp1251.h"

using namespace tav::literals;

namespace {

struct ArgCase {
  const char* label;
  std::function<std::string()> make;
  std::string expected;
};

std::string Param(std::string_view text, const char* name) { return std::string(text) + " [" + name + "]"; }

TEST(ExceptionsTest, ArgumentExceptionTexts) {
  const std::string arg(eutil::CArgumentException::DefaultText());
  const std::string null(eutil::CArgumentNullException::DefaultText());
  const std::string range(eutil::CArgumentOutOfRangeException::DefaultText());
  ASSERT_EQ(arg, "Недопустимое значение параметра."_cp);
  ASSERT_EQ(null, "Значение NULL передано в качестве параметра."_cp);
  ASSERT_EQ(range, "Параметр выходит за рамки допустимых значений."_cp);

  const ArgCase cases[] = {
      {"named", [] { return std::string(eutil::CArgumentException("month").what()); }, Param(arg, "month")},
      {"empty name", [] { return std::string(eutil::CArgumentException("").what()); }, arg},
      {"null name", [] { return std::string(eutil::CArgumentException(static_cast<const char*>(nullptr)).what()); },
       arg},
      {"no argument", [] { return std::string(eutil::CArgumentException().what()); }, arg},
      {"text and name", [] { return std::string(eutil::CArgumentException("Bad", "x").what()); }, "Bad [x]"},
      {"text, empty name", [] { return std::string(eutil::CArgumentException("Bad", "").what()); }, "Bad"},
      {"null named", [] { return std::string(eutil::CArgumentNullException("agreement").what()); },
       Param(null, "agreement")},
      {"null default", [] { return std::string(eutil::CArgumentNullException().what()); }, null},
      {"range named", [] { return std::string(eutil::CArgumentOutOfRangeException("slot").what()); },
       Param(range, "slot")},
      {"range text", [] { return std::string(eutil::CArgumentOutOfRangeException("T", "n").what()); }, "T [n]"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.make(), c.expected) << c.label;
}

TEST(ExceptionsTest, ArgumentExceptionsAreCaughtByTheirBases) {
  try {
    throw eutil::CArgumentNullException("p");
  } catch (const eutil::CArgumentException& e) {
    EXPECT_EQ(std::string(e.what()), Param(eutil::CArgumentNullException::DefaultText(), "p"));
  }
  try {
    throw eutil::CArgumentOutOfRangeException();
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()), eutil::CArgumentOutOfRangeException::DefaultText());
  }
}

TEST(ExceptionsTest, TavExceptionTexts) {
  struct Case {
    CTavException e;
    ResultCode code;
    std::string text;
  };
  const Case cases[] = {
      {CTavException(E_LOCK), E_LOCK, "E_LOCK object is locked by another user"},
      {CTavException(0x8BADF00Du), 0x8BADF00Du, "unknown error "},
      {CTavException(E_LOCK, "Занято"_cp.data()), E_LOCK, std::string("Занято"_cp)},
      {CTavException(E_LOCK, std::string("text")), E_LOCK, "text"},
      {CTavException("only text"), E_FAIL, "only text"},
      {CTavException(), E_FAIL, "unknown error "},
      {CTavException(S_Q_TIMEOUT, ""), S_Q_TIMEOUT, "S_Q_TIMEOUT timeout"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.e.GetCode(), c.code);
    EXPECT_EQ(std::string(c.e.what()), c.text);
    EXPECT_EQ(std::string(c.e.what()), c.text) << "text is stable on a second call";
  }
}

TEST(ExceptionsTest, TavExceptionCopiesKeepCodeAndText) {
  try {
    try {
      throw CTavException(E_L_CANNOT_OPEN_LOG);
    } catch (const CTavException& e) {
      CTavException copy(e);
      throw copy;
    }
  } catch (const eutil::CException& e) {
    EXPECT_EQ(std::string(e.what()), "E_L_CANNOT_OPEN_LOG can not open log file");
    EXPECT_EQ(dynamic_cast<const CTavException&>(e).GetCode(), E_L_CANNOT_OPEN_LOG);
  }
}

}  // namespace
