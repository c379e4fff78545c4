/*
 * Checks the error texts through the two public calls: built-in codes are read from fixed tables,
 * program codes from a registry that lives as long as the process. Registered texts outlast a
 * test, so the tests use different program codes, and the first lookup of 0x17000 expects that
 * nothing has registered it yet.
 */
#include "kxsys/kx_errors.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(KxErrors, BuiltInTextsAndFallbacks) {
  struct Case {
    // The upper bits pick the group and the low 12 the entry: 0x1600A is entry 10 of group 22,
    // while 0x16FFF lies past that group's end and gets its fallback.
    KxERR code;
    const char* text;
  } cases[] = {
      {0x0, "OK!"},
      {0x1, "COMMON:NO MEMORY"},
      {0x2, "COMMON:WRONG_ARGUMENTS"},
      {0x15, "NOT_OK!"},
      {0x22, "COMMON:KxERR_COMMON_DUPLICATE"},
      {0x23, "<COMMON>"},
      {0x1003, "MSG:BAD_PARSE_BLOCK"},
      {0x2002, "CONN:SOCK_MAKEADDR"},
      {0x4001, "INI:NOT_STARTED"},
      {0x4005, "INI:INVALID_INI_HANDLE"},
      {0x800A, "DB:INVALID_TYPE"},
      {0x8028, "DB:WRONG_KxTIME_DATA_FORMAT"},
      {0x8035, "DB:CANT_PROCESS_IN_TRANSACTION"},
      {0xA002, "REPL:OBJECT_CHANGED__"},
      {0x11006, "BL:ARRAY_OUT_OF_BOUNDS"},
      {0x12000, "<UNUSED>"},
      {0x13005, "<UNUSED>"},
      {0x14001, "TEST:ERROR"},
      {0x1600A, "LRPCQ:PEER_NOT_ALIVE"},
      {0x16FFF, "<LRPCQ>"},
  };
  for (const auto& c : cases) EXPECT_STREQ(KxErrGetDescrStr(c.code), c.text) << std::hex << c.code;
}

TEST(KxErrors, ProgramCodesGetTheirRegisteredTexts) {
  EXPECT_STREQ(KxErrGetDescrStr(0x17000), "No description");
  EXPECT_EQ(KxErrRegisterDescr(0x17000, "first"), 0u);
  EXPECT_STREQ(KxErrGetDescrStr(0x17000), "first");
  std::string second = "second";
  EXPECT_EQ(KxErrRegisterDescr(0x17000, second.c_str()), 0u);
  // Changing the caller's string afterwards proves that the registry keeps its own copy.
  second = "changed by the caller";
  EXPECT_STREQ(KxErrGetDescrStr(0x17000), "second");
  EXPECT_STREQ(KxErrGetDescrStr(0xFFFFFFFFu), "No description");
}

TEST(KxErrors, BuiltInCodesAndNullTextsAreRefused) {
  EXPECT_EQ(KxErrRegisterDescr(0x4001, "mine"), 21u);
  EXPECT_EQ(KxErrRegisterDescr(0x16FFF, "mine"), 21u);
  EXPECT_STREQ(KxErrGetDescrStr(0x4001), "INI:NOT_STARTED");
  EXPECT_EQ(KxErrRegisterDescr(0x17001, "kept"), 0u);
  EXPECT_EQ(KxErrRegisterDescr(0x17001, nullptr), 21u);
  EXPECT_STREQ(KxErrGetDescrStr(0x17001), "kept");
}

}  // namespace
