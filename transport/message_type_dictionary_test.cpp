/*
 * Checks the lookups between message codes, their names and their full texts, in both directions.
 * The first two tests use the lookups in namespace trs, one with hand-written cases and the other
 * with each entry of TAV_MESSAGE_TYPES, so a new entry there is covered without a new case here,
 * although the expected totals must follow it. The last two tests follow the dictionary through
 * being built, cleared and built again, and watch what the payloads' own name function returns
 * meanwhile. The dictionary outlives a single test, so tests that depend on its state set that
 * state first.
 */
#include "transport/message_type_dictionary.h"

#include <gtest/gtest.h>

#include "common/payload/message_type_name.h"
#include "transport/message_types.h"

namespace {

TEST(MessageTypeDictionary, NamesTextsAndCodes) {
  struct Case {
    uint32_t code;
    const char* name;
    const char* text;
  };
  // The texts are compared character by character, so their irregular forms count. The two
  // sign-attribute entries have no space after the equals sign, and eTestQuerySignal's text leaves
  // out dtCommon although its list entry has it. The number in a text is decimal: code 0x0101000A
  // ends in 10.
  const Case cases[] = {
      {0x00000000u, "eEmptyData", "eEmptyData = (scEmpty | dtCommon | 0)"},
      {0x01010007u, "eUpdateAgrQuery", "eUpdateAgrQuery = (scUser | dtAgreement | 7)"},
      {0x0101000Au, "eAgrHistoryQuery", "eAgrHistoryQuery = (scUser | dtAgreement | 10)"},
      {0x07160001u, "eUpdateSecurityIssueNotify", "eUpdateSecurityIssueNotify = (scNotify | dtSecurityIssue | 1)"},
      {0x04000009u, "eNetSaveSentSignAttrs", "eNetSaveSentSignAttrs =(scNet | dtCommon | 9)"},
      {0x0400000Au, "eNetAddSentSignAttrs", "eNetAddSentSignAttrs =(scNet | dtCommon | 10)"},
      {0x08000001u, "eTestQuerySignal", "eTestQuerySignal = (scTest | 1)"},
      {0x08010001u, "eTestRequestAgreement", "eTestRequestAgreement = (scTest | dtAgreement | 1)"},
      {0x05000001u, "eSysDisconnectQuery", "eSysDisconnectQuery = (scSys | dtCommon | 1)"},
      // Codes without an entry: the net module's event 7 and gaps.
      {0x04000007u, "", ""},
      {0x06000009u, "", ""},
      {0x0600000Cu, "", ""},
      {0x01110002u, "", ""},
  };
  for (const Case& c : cases) {
    // Adds the code to a failure's output, since the expectations below would otherwise not show
    // which row failed. It prints in decimal: 0x01010007 appears as 16842759.
    SCOPED_TRACE(c.code);
    EXPECT_EQ(trs::GetMessageTypeName(c.code), c.name);
    EXPECT_EQ(trs::GetMessageTypeText(c.code), c.text);
  }
  EXPECT_EQ(trs::GetMessageTypeCode("eLoginQuery"), 0x01000001u);
  // Names must match exactly: a different case, or the trailing space in the next check, gives 0
  // as for an unknown name.
  EXPECT_EQ(trs::GetMessageTypeCode("eloginquery"), 0u);
  EXPECT_EQ(trs::GetMessageTypeCode("eLoginQuery "), 0u);
  // The code of eEmptyData is itself 0, so a result of 0 does not tell this name from an unknown
  // one.
  EXPECT_EQ(trs::GetMessageTypeCode("eEmptyData"), 0u);
  // Two names share this code, and both lead to it. In the other direction the later name wins,
  // which is why the table above expects eTestQuerySignal for 0x08000001.
  EXPECT_EQ(trs::GetMessageTypeCode("eTestVersionInfo"), 0x08000001u);
  EXPECT_EQ(trs::GetMessageTypeCode("eTestQuerySignal"), 0x08000001u);
  EXPECT_EQ(trs::GetMessageTypeCode("eTestConfDenial"), 0x08010001u);
  EXPECT_EQ(trs::GetMessageTypeCode("eTestRequestAgreement"), 0x08010001u);
  // Names and codes differ by two because 0x08000001 and 0x08010001 each carry two names. An entry
  // with a new code raises both totals, while another name for an existing code raises just this
  // one.
  EXPECT_EQ(trs::MessageTypeNameCount(), 301u);
  EXPECT_EQ(trs::MessageTypeCodeCount(), 299u);
}

TEST(MessageTypeDictionary, EveryNameLeadsBackToItsCodeAndTextStartsWithIt) {
// The expected start of the text is built from the name the dictionary gives for the code, not
// from #name: for eTestVersionInfo the text starts with eTestQuerySignal, the later name of the
// same code. rfind with position 0 can match at index 0 alone, so a result of 0 means that the
// text starts with the string. The two codes singled out are those whose texts have " =(" in place
// of " = (". The trailing #name puts the failing entry into the output.
#define TAV_CHECK(name, cls, type, number) \
  EXPECT_EQ(trs::GetMessageTypeCode(#name), trs::name) << #name; \
  EXPECT_EQ(trs::GetMessageTypeText(trs::name).rfind( \
                trs::GetMessageTypeName(trs::name) + \
                (trs::name == 0x04000009u || trs::name == 0x0400000Au ? " =(" : " = (")), \
            0u) \
      << #name;
  TAV_MESSAGE_TYPES(TAV_CHECK)
#undef TAV_CHECK
}

// The unqualified GetMessageTypeName calls here reach the payloads' function from common/payload,
// not the one in trs, because a uint32_t argument brings no namespace into the lookup.
TEST(MessageTypeDictionary, InstalledAsThePayloadsSourceOfNames) {
  // The build comes first because the payloads' function does not build the dictionary itself; it
  // returns an empty name while there is none.
  trs::BuildMessageTypeDictionary();
  EXPECT_EQ(GetMessageTypeName(trs::eLoginQuery), "eLoginQuery");
  EXPECT_EQ(GetMessageTypeName(0x04000007u), "");
}

// Cleared at the program's end: the payloads lose their names until the
// dictionary is built again, and a lookup builds it again.
TEST(MessageTypeDictionary, ClearedItIsBuiltAgainOnTheNextUse) {
  // Building first gives the clear something to remove even when this test runs alone or before
  // the others.
  trs::BuildMessageTypeDictionary();
  trs::ClearMessageTypeDictionary();
  // This check must come before the trs lookup below, which builds the dictionary again.
  EXPECT_EQ(GetMessageTypeName(trs::eLoginQuery), "");
  EXPECT_EQ(trs::GetMessageTypeCode("eLoginQuery"), trs::eLoginQuery);
  // The full count shows that the rebuild entered the whole list again, not just the name that was
  // asked for.
  EXPECT_EQ(trs::MessageTypeNameCount(), 301u);
  // The lookup above has already rebuilt the dictionary, so this call also covers a build on top
  // of an existing one. It leaves the names in place for whatever runs next in the process.
  trs::BuildMessageTypeDictionary();
  EXPECT_EQ(GetMessageTypeName(trs::eLoginQuery), "eLoginQuery");
}

}  // namespace
