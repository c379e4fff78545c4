// The three status machines against the tables they are written from: every
// name and code in order, every listed pair allowed in its order, every
// pair that is not listed refused, the same status always allowed, and the
// notification rules' masks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "objects/documents/agreement_status.h"
#include "objects/documents/amendment_status.h"
#include "objects/documents/freedoc_status.h"

namespace tav {
namespace {

// One expected status, written out by hand apart from the program's own tables. If the expectation
// were taken from those tables, a wrong code there would agree with itself and go unnoticed.
struct NameRow {
  // Unsigned to hold the hexadecimal literal as written; it is cast to int32_t, the type of the
  // status functions, before it is compared.
  uint32_t code;
  const char* name;
};
// A current status and its allowed new statuses, as listed: names, or
// codes in hexadecimal for the freedoc's unnamed cancel statuses, 0 for none.
struct PairRow {
  // Must be a name from the same machine's name list or a code starting with 0x, because CodeOf
  // reads it.
  const char* from;
  // A comma-separated list whose order matters: the pairs made from it are compared with the
  // program's rows by position.
  const char* to;
};

// clang-format off
const NameRow kAgreementNames[] = {
    {0x02100021, "DRAFT"},
    {0x02080021, "CONF_PRESIGN"},
    {0x02020041, "CONF_SENT"},
    {0x02010041, "CONF_OK"},
    {0x02008041, "CONF_DELIVERED"},
    {0x02004021, "CONF_REJECTED"},
    {0x01005021, "OFFER_DENIAL_REJECTED"},
    {0x00804021, "ACCEPT_REJECTED"},
    {0x02003021, "CONF_DENIAL_RECEIVED"},
    {0x01002021, "OFFER_RECEIVED"},
    {0x00880021, "ACCEPT_PRESIGN"},
    {0x00820041, "ACCEPT_SENT"},
    {0x00810041, "ACCEPT_OK"},
    {0x01021041, "OFFER_DENIAL_SENT"},
    {0x01011041, "OFFER_DENIAL_OK"},
    {0x01009041, "OFFER_DENIAL_DELIVERED"},
    {0x01100422, "OFFER_NEW"},
    {0x02002022, "CONF_RECEIVED"},
    {0x01100022, "OFFER_DRAFT"},
    {0x01080022, "OFFER_PRESIGN"},
    {0x01020042, "OFFER_SENT"},
    {0x01010042, "OFFER_OK"},
    {0x01008042, "OFFER_DELIVERED"},
    {0x02021042, "CONF_DENIAL_SENT"},
    {0x02011042, "CONF_DENIAL_OK"},
    {0x02009042, "CONF_DENIAL_DELIVERED"},
    {0x02005022, "CONF_DENIAL_REJECTED"},
    {0x01004022, "OFFER_REJECTED"},
    {0x01003022, "OFFER_DENIAL_RECEIVED"},
    {0x00802042, "ACCEPT_RECEIVED"},
    {0x07E00083, "AGREEMENT_REGISTERED"},
    {0x07E00183, "AGREEMENT_TERMINATED"},
    {0x07E00283, "AGREEMENT_EXECUTED"},
    {0x00420044, "CANCEL_SENT"},
    {0x00410044, "CANCEL_OK"},
    {0x00408044, "CANCEL_DELIVERED"},
    {0x00403024, "CANCEL_DENIAL_RECEIVED"},
    {0x00404024, "CANCEL_REJECTED"},
    {0x00402844, "CANCEL_CONF_RECEIVED"},
    {0x00402028, "CANCEL_RECEIVED"},
    {0x00480024, "CANCEL_PRESIGN"},
    {0x00421048, "CANCEL_DENIAL_SENT"},
    {0x00411048, "CANCEL_DENIAL_OK"},
    {0x00409048, "CANCEL_DENIAL_DELIVERED"},
    {0x00420848, "CANCEL_CONF_SENT"},
    {0x00410848, "CANCEL_CONF_OK"},
    {0x00405028, "CANCEL_DENIAL_REJECTED"},
    {0x00404828, "CANCEL_CONF_REJECTED"},
    {0x0440008C, "CANCEL_REGISTERED"},
    {0x00220044, "UNICANCEL_SENT"},
    {0x00210044, "UNICANCEL_OK"},
    {0x04208084, "UNICANCEL_DELIVERED"},
    {0x00204024, "UNICANCEL_REJECTED"},
    {0x04202088, "UNICANCEL_RECEIVED"},
    {0x02040041, "CONF_SIGNED"},
    {0x00840041, "ACCEPT_SIGNED"},
    {0x01041041, "OFFER_DENIAL_SIGNED"},
    {0x01040042, "OFFER_SIGNED"},
    {0x02041042, "CONF_DENIAL_SIGNED"},
    {0x00440044, "CANCEL_SIGNED"},
    {0x00441048, "CANCEL_DENIAL_SIGNED"},
    {0x00440848, "CANCEL_CONF_SIGNED"},
    {0x00240044, "UNICANCEL_SIGNED"},
};
// Each presign status passes through a signed one before it is sent, as in CONF_PRESIGN,
// CONF_SIGNED, CONF_SENT; the amendment and the freedoc go from presign to sent directly. A status
// that lists itself, such as AGREEMENT_TERMINATED, counts as a real pair among the 203.
const PairRow kAgreementPairs[] = {
    {"DRAFT", "DRAFT, CONF_PRESIGN, OFFER_RECEIVED"},
    {"CONF_PRESIGN", "CONF_SIGNED, DRAFT, OFFER_RECEIVED"},
    {"CONF_SENT", "CONF_REJECTED, CONF_OK, CONF_DELIVERED"},
    {"CONF_OK", "CONF_DELIVERED, CONF_DENIAL_RECEIVED, OFFER_RECEIVED"},
    {"CONF_DELIVERED", "CONF_DENIAL_RECEIVED, OFFER_RECEIVED"},
    {"CONF_REJECTED", "DRAFT, OFFER_RECEIVED"},
    {"OFFER_DENIAL_REJECTED", "CONF_DELIVERED"},
    {"ACCEPT_REJECTED", "OFFER_RECEIVED"},
    {"CONF_DENIAL_RECEIVED", "DRAFT"},
    {"OFFER_RECEIVED", "OFFER_DENIAL_SIGNED, ACCEPT_PRESIGN"},
    {"ACCEPT_PRESIGN", "ACCEPT_SIGNED, OFFER_RECEIVED"},
    {"ACCEPT_SENT", "ACCEPT_REJECTED, ACCEPT_OK, AGREEMENT_REGISTERED"},
    {"ACCEPT_OK", "AGREEMENT_REGISTERED, CANCEL_RECEIVED, UNICANCEL_RECEIVED"},
    {"OFFER_DENIAL_SENT", "OFFER_DENIAL_REJECTED, OFFER_DENIAL_OK, OFFER_DENIAL_DELIVERED, OFFER_DENIAL_RECEIVED"},
    {"OFFER_DENIAL_OK", "OFFER_DENIAL_DELIVERED, OFFER_RECEIVED, CONF_DENIAL_RECEIVED"},
    {"OFFER_DENIAL_DELIVERED", "OFFER_RECEIVED, CONF_DENIAL_RECEIVED"},
    {"OFFER_NEW", "OFFER_NEW, OFFER_PRESIGN, CONF_RECEIVED"},
    {"CONF_RECEIVED", "CONF_DENIAL_SIGNED, OFFER_DRAFT, OFFER_PRESIGN"},
    {"OFFER_DRAFT", "OFFER_DRAFT, OFFER_PRESIGN, CONF_DENIAL_SIGNED"},
    {"OFFER_PRESIGN", "OFFER_SIGNED, OFFER_DRAFT, OFFER_NEW, CONF_RECEIVED"},
    {"OFFER_SENT", "OFFER_REJECTED, OFFER_OK, OFFER_DELIVERED, OFFER_RECEIVED, ACCEPT_RECEIVED, AGREEMENT_REGISTERED"},
    {"OFFER_OK", "OFFER_DELIVERED, OFFER_DENIAL_RECEIVED, ACCEPT_RECEIVED, AGREEMENT_REGISTERED"},
    {"OFFER_DELIVERED", "OFFER_DENIAL_RECEIVED, ACCEPT_RECEIVED, AGREEMENT_REGISTERED"},
    {"CONF_DENIAL_SENT", "CONF_DENIAL_REJECTED, CONF_DENIAL_OK, CONF_DENIAL_DELIVERED"},
    {"CONF_DENIAL_OK", "CONF_DENIAL_DELIVERED, CONF_RECEIVED"},
    {"CONF_DENIAL_DELIVERED", "CONF_RECEIVED"},
    {"CONF_DENIAL_REJECTED", "CONF_RECEIVED"},
    {"OFFER_REJECTED", "OFFER_DRAFT, OFFER_NEW, CONF_RECEIVED"},
    {"OFFER_DENIAL_RECEIVED", "OFFER_DRAFT, OFFER_NEW"},
    {"ACCEPT_RECEIVED", "AGREEMENT_REGISTERED, CANCEL_RECEIVED, UNICANCEL_RECEIVED"},
    {"AGREEMENT_REGISTERED", "UNICANCEL_RECEIVED, CANCEL_PRESIGN, CANCEL_RECEIVED, UNICANCEL_SIGNED, AGREEMENT_TERMINATED, AGREEMENT_EXECUTED, AGREEMENT_REGISTERED"},
    {"CANCEL_SENT", "CANCEL_REJECTED, CANCEL_OK, CANCEL_RECEIVED, UNICANCEL_RECEIVED, CANCEL_DELIVERED, CANCEL_CONF_RECEIVED, CANCEL_DENIAL_RECEIVED, CANCEL_REGISTERED, AGREEMENT_TERMINATED, AGREEMENT_EXECUTED"},
    {"CANCEL_OK", "CANCEL_DELIVERED, CANCEL_CONF_RECEIVED, CANCEL_DENIAL_RECEIVED, CANCEL_REGISTERED, AGREEMENT_TERMINATED, AGREEMENT_EXECUTED"},
    {"CANCEL_DELIVERED", "CANCEL_DENIAL_RECEIVED, CANCEL_CONF_RECEIVED, CANCEL_REGISTERED, AGREEMENT_TERMINATED, AGREEMENT_EXECUTED"},
    {"CANCEL_DENIAL_RECEIVED", "AGREEMENT_REGISTERED, CANCEL_RECEIVED, UNICANCEL_RECEIVED, AGREEMENT_TERMINATED, AGREEMENT_EXECUTED"},
    {"CANCEL_REJECTED", "AGREEMENT_REGISTERED, CANCEL_RECEIVED, UNICANCEL_RECEIVED, AGREEMENT_TERMINATED, AGREEMENT_EXECUTED"},
    {"CANCEL_CONF_RECEIVED", "CANCEL_REGISTERED, AGREEMENT_TERMINATED, AGREEMENT_EXECUTED"},
    {"CANCEL_RECEIVED", "CANCEL_CONF_SIGNED, CANCEL_DENIAL_SIGNED, AGREEMENT_TERMINATED, AGREEMENT_EXECUTED"},
    {"CANCEL_PRESIGN", "CANCEL_SIGNED, CANCEL_RECEIVED, UNICANCEL_RECEIVED, AGREEMENT_REGISTERED, AGREEMENT_TERMINATED, AGREEMENT_EXECUTED"},
    {"CANCEL_DENIAL_SENT", "CANCEL_DENIAL_REJECTED, CANCEL_DENIAL_OK, CANCEL_DENIAL_DELIVERED, CANCEL_DENIAL_RECEIVED, AGREEMENT_TERMINATED, AGREEMENT_EXECUTED"},
    {"CANCEL_DENIAL_OK", "CANCEL_DENIAL_DELIVERED, CANCEL_RECEIVED, AGREEMENT_REGISTERED, AGREEMENT_TERMINATED, AGREEMENT_EXECUTED"},
    {"CANCEL_DENIAL_DELIVERED", "CANCEL_RECEIVED, AGREEMENT_REGISTERED, AGREEMENT_TERMINATED, AGREEMENT_EXECUTED"},
    {"CANCEL_CONF_SENT", "CANCEL_CONF_REJECTED, CANCEL_CONF_OK, CANCEL_CONF_RECEIVED, CANCEL_REGISTERED, AGREEMENT_TERMINATED, AGREEMENT_EXECUTED"},
    {"CANCEL_CONF_OK", "CANCEL_REGISTERED, AGREEMENT_TERMINATED, AGREEMENT_EXECUTED"},
    {"CANCEL_DENIAL_REJECTED", "CANCEL_RECEIVED, AGREEMENT_TERMINATED, AGREEMENT_EXECUTED"},
    {"CANCEL_CONF_REJECTED", "CANCEL_RECEIVED, AGREEMENT_TERMINATED, AGREEMENT_EXECUTED"},
    {"CANCEL_REGISTERED", "0"},
    {"UNICANCEL_SENT", "UNICANCEL_OK, UNICANCEL_REJECTED, UNICANCEL_RECEIVED, CANCEL_RECEIVED, UNICANCEL_DELIVERED, AGREEMENT_TERMINATED, AGREEMENT_EXECUTED"},
    {"UNICANCEL_OK", "UNICANCEL_DELIVERED, AGREEMENT_TERMINATED, AGREEMENT_EXECUTED"},
    {"UNICANCEL_DELIVERED", "0"},
    {"UNICANCEL_REJECTED", "AGREEMENT_REGISTERED, UNICANCEL_RECEIVED, CANCEL_RECEIVED, AGREEMENT_TERMINATED, AGREEMENT_EXECUTED"},
    {"UNICANCEL_RECEIVED", "0"},
    {"CONF_SIGNED", "CONF_SENT, CONF_PRESIGN"},
    {"ACCEPT_SIGNED", "ACCEPT_SENT, ACCEPT_PRESIGN"},
    {"OFFER_DENIAL_SIGNED", "OFFER_DENIAL_SENT, OFFER_RECEIVED"},
    {"OFFER_SIGNED", "OFFER_SENT, OFFER_PRESIGN"},
    {"CONF_DENIAL_SIGNED", "CONF_DENIAL_SENT, CONF_RECEIVED"},
    {"CANCEL_SIGNED", "CANCEL_SENT, CANCEL_RECEIVED, UNICANCEL_RECEIVED, CANCEL_PRESIGN"},
    {"CANCEL_DENIAL_SIGNED", "CANCEL_DENIAL_SENT, CANCEL_RECEIVED"},
    {"CANCEL_CONF_SIGNED", "CANCEL_CONF_SENT, CANCEL_RECEIVED"},
    {"UNICANCEL_SIGNED", "UNICANCEL_SENT, CANCEL_RECEIVED, UNICANCEL_RECEIVED, AGREEMENT_REGISTERED"},
    {"AGREEMENT_TERMINATED", "AGREEMENT_TERMINATED"},
    {"AGREEMENT_EXECUTED", "AGREEMENT_EXECUTED, AGREEMENT_REGISTERED"},
};
// OFFER_DENIAL_DELIVERED ends in 0x81 here, not in 0x41 like OFFER_DENIAL_SENT and
// OFFER_DENIAL_OK. Stepping the bits of OFFER_DENIAL_OK therefore gives 0x11009041, which is no
// status of this table, and the mask cases below depend on that difference.
const NameRow kAmendmentNames[] = {
    {0x11080022, "OFFER_PRESIGN"},
    {0x11020042, "OFFER_SENT"},
    {0x11010042, "OFFER_OK"},
    {0x11008042, "OFFER_DELIVERED"},
    {0x11004022, "OFFER_REJECTED"},
    {0x11002021, "OFFER_RECEIVED"},
    {0x11021041, "OFFER_DENIAL_SENT"},
    {0x11011041, "OFFER_DENIAL_OK"},
    {0x11009081, "OFFER_DENIAL_DELIVERED"},
    {0x11005021, "OFFER_DENIAL_REJECTED"},
    {0x11003022, "OFFER_DENIAL_RECEIVED"},
    {0x10880021, "ACCEPT_PRESIGN"},
    {0x10820041, "ACCEPT_SENT"},
    {0x10810041, "ACCEPT_OK"},
    {0x10804021, "ACCEPT_REJECTED"},
    {0x10802042, "ACCEPT_RECEIVED"},
    {0x17E00083, "AMENDMENT_REGISTERED"},
    {0x17E00080, "AMENDMENT_FAILED"},
};
// Statuses without a row of their own, such as OFFER_REJECTED and AMENDMENT_REGISTERED, have no
// listed way out, so the refusal test expects every change from them to another status to fail.
const PairRow kAmendmentPairs[] = {
    {"OFFER_DENIAL_REJECTED", "OFFER_RECEIVED"},
    {"ACCEPT_REJECTED", "OFFER_RECEIVED"},
    {"OFFER_RECEIVED", "OFFER_DENIAL_SENT, ACCEPT_PRESIGN"},
    {"ACCEPT_PRESIGN", "ACCEPT_SENT, OFFER_RECEIVED"},
    {"ACCEPT_SENT", "ACCEPT_REJECTED, ACCEPT_OK, AMENDMENT_REGISTERED"},
    {"ACCEPT_OK", "AMENDMENT_REGISTERED"},
    {"OFFER_DENIAL_SENT", "OFFER_DENIAL_REJECTED, OFFER_DENIAL_OK, OFFER_DENIAL_DELIVERED, OFFER_DENIAL_RECEIVED"},
    {"OFFER_DENIAL_OK", "OFFER_DENIAL_DELIVERED"},
    {"OFFER_PRESIGN", "OFFER_SENT"},
    {"OFFER_SENT", "OFFER_REJECTED, OFFER_OK, OFFER_DELIVERED, OFFER_RECEIVED, ACCEPT_RECEIVED, AMENDMENT_REGISTERED"},
    {"OFFER_OK", "OFFER_DELIVERED, ACCEPT_RECEIVED, OFFER_DENIAL_RECEIVED, AMENDMENT_REGISTERED"},
    {"OFFER_DELIVERED", "OFFER_DENIAL_RECEIVED, ACCEPT_RECEIVED, AMENDMENT_REGISTERED"},
    {"ACCEPT_RECEIVED", "AMENDMENT_REGISTERED"},
};
// Only the named statuses stand here. A cancel code added to this list would change the expected
// count of 19 and make the test ask for a name the program does not give.
const NameRow kFreedocNames[] = {
    {0x31100021, "DRAFT"},
    {0x31080021, "OFFER_PRESIGN"},
    {0x31020041, "OFFER_SENT"},
    {0x31010041, "OFFER_OK"},
    {0x31008041, "OFFER_DELIVERED"},
    {0x31004021, "OFFER_REJECTED"},
    {0x31002022, "OFFER_RECEIVED"},
    {0x31021042, "OFFER_DENIAL_SENT"},
    {0x31011042, "OFFER_DENIAL_OK"},
    {0x31009042, "OFFER_DENIAL_DELIVERED"},
    {0x31005022, "OFFER_DENIAL_REJECTED"},
    {0x31003021, "OFFER_DENIAL_RECEIVED"},
    {0x30880021, "ACCEPT_PRESIGN"},
    {0x30820041, "ACCEPT_SENT"},
    {0x30810041, "ACCEPT_OK"},
    {0x30804021, "ACCEPT_REJECTED"},
    {0x30802042, "ACCEPT_RECEIVED"},
    {0x37E00083, "FREEDOC_REGISTERED"},
    {0x37E00080, "FREEDOC_FAILED"},
};
// These go into Machine::unnamed, where each must answer with an empty name and still take part in
// the transition checks. Their order is not compared with anything.
const uint32_t kFreedocCancelCodes[] = {
    0x30480024,
    0x30420044,
    0x30410044,
    0x30408044,
    0x30404024,
    0x30402028,
    0x30403024,
    0x30402844,
    0x30421048,
    0x30411048,
    0x30409048,
    0x30405028,
    0x30420848,
    0x30410848,
    0x30404828,
    0x3440008C,
};
// The 34 rows unfold into 78 pairs. Cancel statuses are written as codes, since CodeOf would find
// no name for them; FREEDOC_REGISTERED has a name and links the two halves of the table.
const PairRow kFreedocPairs[] = {
    {"DRAFT", "DRAFT, OFFER_PRESIGN"},
    {"OFFER_REJECTED", "DRAFT"},
    {"OFFER_DENIAL_RECEIVED", "DRAFT"},
    {"OFFER_DENIAL_DELIVERED", "OFFER_RECEIVED"},
    {"OFFER_DENIAL_REJECTED", "OFFER_RECEIVED"},
    {"ACCEPT_REJECTED", "OFFER_RECEIVED"},
    {"OFFER_RECEIVED", "OFFER_DENIAL_SENT, ACCEPT_PRESIGN, FREEDOC_REGISTERED"},
    {"ACCEPT_PRESIGN", "ACCEPT_SENT, OFFER_RECEIVED"},
    {"ACCEPT_SENT", "ACCEPT_REJECTED, ACCEPT_OK, FREEDOC_REGISTERED"},
    {"ACCEPT_OK", "FREEDOC_REGISTERED"},
    {"OFFER_DENIAL_SENT", "OFFER_DENIAL_REJECTED, OFFER_DENIAL_OK, OFFER_DENIAL_DELIVERED"},
    {"OFFER_DENIAL_OK", "OFFER_DENIAL_DELIVERED"},
    {"OFFER_PRESIGN", "DRAFT, OFFER_SENT"},
    {"OFFER_SENT", "OFFER_REJECTED, OFFER_OK, OFFER_DELIVERED, ACCEPT_RECEIVED, FREEDOC_REGISTERED"},
    {"OFFER_OK", "OFFER_DELIVERED, OFFER_DENIAL_RECEIVED, ACCEPT_RECEIVED, FREEDOC_REGISTERED"},
    {"OFFER_DELIVERED", "OFFER_DENIAL_RECEIVED, ACCEPT_RECEIVED, FREEDOC_REGISTERED"},
    {"ACCEPT_RECEIVED", "FREEDOC_REGISTERED"},
    {"FREEDOC_REGISTERED", "0x30480024, 0x30402028"},
    {"0x30420044", "0x30404024, 0x30410044, 0x30402028, 0x30408044, 0x30402844, 0x30403024, 0x3440008C"},
    {"0x30410044", "0x30408044, 0x30403024, 0x30402844, 0x3440008C"},
    {"0x30408044", "0x30403024, 0x30402844, 0x3440008C"},
    {"0x30403024", "FREEDOC_REGISTERED, 0x30402028"},
    {"0x30404024", "FREEDOC_REGISTERED, 0x30402028"},
    {"0x30402844", "0x3440008C"},
    {"0x30402028", "0x30420848, 0x30421048"},
    {"0x30480024", "0x30420044, 0x30402028, FREEDOC_REGISTERED"},
    {"0x30421048", "0x30405028, 0x30411048, 0x30409048"},
    {"0x30411048", "0x30409048, 0x30402028, FREEDOC_REGISTERED"},
    {"0x30409048", "0x30402028, FREEDOC_REGISTERED"},
    {"0x30420848", "0x30404828, 0x30410848, 0x3440008C"},
    {"0x30410848", "0x3440008C"},
    {"0x30405028", "FREEDOC_REGISTERED, 0x30402028"},
    {"0x30404828", "FREEDOC_REGISTERED, 0x30402028"},
    {"0x3440008C", "0"},
};
// clang-format on

template <size_t N>
int32_t CodeOf(const NameRow (&names)[N], const std::string& token) {
  // Base 16 accepts the 0x prefix and also reads the bare 0 that stands for no status. These
  // tokens skip the name search, so a mistyped code is not caught here but by the comparison with
  // the program's rows.
  if (token.rfind("0x", 0) == 0 || token == "0") return static_cast<int32_t>(std::stoul(token, nullptr, 16));
  for (const NameRow& row : names)
    if (token == row.name) return static_cast<int32_t>(row.code);
  // Does not stop the test, so several misspelt names can be reported in one run.
  ADD_FAILURE() << "no status named " << token;
  // No listed status has this value, so a pair built from an unknown name also fails the later
  // comparisons and cannot match by chance.
  return -1;
}

// Cuts at commas and trims blanks at both ends: "DRAFT, OFFER_PRESIGN" gives "DRAFT" and
// "OFFER_PRESIGN". Without the trimming the second token would keep its leading blank and match no
// name.
std::vector<std::string> Split(const std::string& list) {
  std::vector<std::string> out;
  std::stringstream in(list);
  std::string token;
  while (std::getline(in, token, ',')) {
    // For a token of blanks only, the search returns npos and the whole token is erased. The next
    // line then computes npos + 1, which wraps to 0, and erasing from 0 in an empty string is
    // valid. The empty token is kept and CodeOf reports it.
    token.erase(0, token.find_first_not_of(' '));
    token.erase(token.find_last_not_of(' ') + 1);
    out.push_back(token);
  }
  return out;
}

// The listed pairs as codes, in the listed order.
template <size_t N, size_t M>
std::vector<std::pair<int32_t, int32_t>> Pairs(const NameRow (&names)[N], const PairRow (&rows)[M]) {
  // One row gives as many pairs as its list has entries: the freedoc row for DRAFT gives
  // (0x31100021, 0x31100021) and then (0x31100021, 0x31080021). Rows and entries are taken in
  // their written order, which the tests rely on when they compare by index.
  std::vector<std::pair<int32_t, int32_t>> out;
  for (const PairRow& row : rows)
    for (const std::string& to : Split(row.to)) out.emplace_back(CodeOf(names, row.from), CodeOf(names, to));
  return out;
}

// Puts the expected data of one document kind beside the program's tables and functions, so that
// the same loops can check all three kinds. A further machine needs only one more entry in
// Machines().
struct Machine {
  const char* kind;
  std::vector<std::pair<int32_t, std::string>> names;
  std::vector<int32_t> unnamed;  // statuses without a name
  std::vector<std::pair<int32_t, int32_t>> pairs;
  // The two counts are typed in as numbers, not taken from the lists. Dropping the same row from
  // both the program and the expected list would leave those two in agreement, but not with the
  // count.
  size_t name_count;
  size_t pair_count;
  // Pointers to the accessors, so the tests read the same shared maps as the program does.
  const StatusNameMap& (*name_map)();
  const StatusTransitionMap& (*pair_map)();
  std::string (*name_of)(int32_t);
  bool (*allowed)(int32_t, int32_t);
  // The spans view constant arrays of static lifetime, so copying a Machine leaves them valid.
  // They are needed beside the maps because a map ordered by code no longer shows the order in
  // which the rows were written.
  std::span<const StatusNameRow> name_rows;
  std::span<const StatusPairRow> pair_rows;
};

// Copies the expected names into a vector, so that lists of different length fit the same Machine
// member.
template <size_t N>
std::vector<std::pair<int32_t, std::string>> Names(const NameRow (&rows)[N]) {
  std::vector<std::pair<int32_t, std::string>> out;
  for (const NameRow& row : rows) out.emplace_back(static_cast<int32_t>(row.code), row.name);
  return out;
}

// The lists are parsed anew at each call, and each call comes from inside a running test, so a
// name CodeOf cannot find is reported under that test. The agreement and the amendment pass an
// empty list of unnamed statuses, as all of theirs have names.
std::vector<Machine> Machines() {
  return {
      {"agreement",
       Names(kAgreementNames),
       {},
       Pairs(kAgreementNames, kAgreementPairs),
       63,
       203,
       &AgreementStatusNames,
       &AgreementStatusTransitions,
       &AgreementStatusNameOf,
       &IsAgreementTransitionAllowed,
       kAgreementStatusRows,
       kAgreementTransitionRows},
      {"amendment",
       Names(kAmendmentNames),
       {},
       Pairs(kAmendmentNames, kAmendmentPairs),
       18,
       30,
       &AmendmentStatusNames,
       &AmendmentStatusTransitions,
       &AmendmentStatusNameOf,
       &IsAmendmentTransitionAllowed,
       kAmendmentStatusRows,
       kAmendmentTransitionRows},
      {"freedoc", Names(kFreedocNames),
       std::vector<int32_t>(std::begin(kFreedocCancelCodes), std::end(kFreedocCancelCodes)),
       Pairs(kFreedocNames, kFreedocPairs), 19, 78, &FreedocStatusNames, &FreedocStatusTransitions,
       &FreedocStatusNameOf, &IsFreedocTransitionAllowed, kFreedocStatusRows, kFreedocTransitionRows},
  };
}

// Compares three things for each status: the row at the same index, the text in that row and the
// answer of the lookup function. The rows alone would not show a fault in building or searching
// the map.
TEST(StatusMachines, NamesAndCodesAreThoseListedInOrder) {
  for (const Machine& m : Machines()) {
    SCOPED_TRACE(m.kind);
    // The sizes are asserted, not just expected, because the loop below uses one index for both
    // sequences and would read past the end of a shorter one.
    ASSERT_EQ(m.names.size(), m.name_count);
    ASSERT_EQ(m.name_rows.size(), m.name_count);
    for (size_t i = 0; i < m.names.size(); ++i) {
      EXPECT_EQ(m.name_rows[i].code, m.names[i].first) << m.names[i].second;
      EXPECT_EQ(m.name_rows[i].name, m.names[i].second);
      EXPECT_EQ(m.name_of(m.names[i].first), m.names[i].second);
    }
    // Two rows with one code would share a single map entry and make the map smaller than the
    // table, even though both rows had passed the comparison by index.
    EXPECT_EQ(m.name_map().size(), m.name_count) << "no code twice";
    for (int32_t code : m.unnamed) EXPECT_EQ(m.name_of(code), "") << std::hex << code;
    // 0 stands in the pair lists as the target of closed statuses, but it must have no name.
    EXPECT_EQ(m.name_of(0), "");
  }
  // Three fixed samples that do not pass through the lists above: a named status, a code with the
  // amendment's kind and offer bits but no step, and a freedoc cancel code that is valid but
  // unnamed.
  EXPECT_EQ(AgreementStatusNameOf(0x07E00283), "AGREEMENT_EXECUTED");
  EXPECT_EQ(AmendmentStatusNameOf(0x11000000), "");
  EXPECT_EQ(FreedocStatusNameOf(0x30420044), "");
}

// Holds the expected pairs against both the written rows and the built map, then asks the check
// function about each one, so an error in any of the three stages shows up.
TEST(StatusMachines, EveryListedPairIsAllowedInItsOrder) {
  for (const Machine& m : Machines()) {
    SCOPED_TRACE(m.kind);
    ASSERT_EQ(m.pairs.size(), m.pair_count);
    ASSERT_EQ(m.pair_rows.size(), m.pair_count);
    // The map has to keep several entries for one current status. Were it to keep one for each
    // key, its size would drop to the number of distinct current statuses, for the freedoc 34 in
    // place of 78.
    ASSERT_EQ(m.pair_map().size(), m.pair_count);
    // The counts would still agree if one pair stood twice and another were left out; the set
    // drops the repeat and so reveals it.
    std::set<std::pair<int32_t, int32_t>> distinct(m.pairs.begin(), m.pairs.end());
    EXPECT_EQ(distinct.size(), m.pair_count) << "no pair twice";
    for (size_t i = 0; i < m.pairs.size(); ++i) {
      EXPECT_EQ(m.pair_rows[i].from, m.pairs[i].first) << i;
      EXPECT_EQ(m.pair_rows[i].to, m.pairs[i].second) << i;
      EXPECT_TRUE(m.allowed(m.pairs[i].first, m.pairs[i].second))
          << std::hex << m.pairs[i].first << " -> " << m.pairs[i].second;
    }
    // Pairs of one current status keep their order of insertion.
    for (const auto& [from, to] : m.pairs) {
      // Collects the next statuses of one current status twice, from the list and from the map.
      // For the freedoc's OFFER_SENT both must read OFFER_REJECTED, OFFER_OK, OFFER_DELIVERED,
      // ACCEPT_RECEIVED, FREEDOC_REGISTERED. A current status with several pairs is compared again
      // for each of them, which costs little at this size.
      std::vector<int32_t> listed, held;
      for (const auto& p : m.pairs)
        if (p.first == from) listed.push_back(p.second);
      // Entries with equal keys are stored next to each other in the order they were inserted, so
      // this range can be compared directly with the listed order.
      auto [first, last] = m.pair_map().equal_range(from);
      for (auto it = first; it != last; ++it) held.push_back(it->second);
      EXPECT_EQ(held, listed) << std::hex << from;
      (void)to;
    }
  }
}

// Tries every ordered combination of the known codes and a few foreign ones. This catches a pair
// too many in the program, which the test of the listed pairs alone would describe only by its
// count.
TEST(StatusMachines, EveryPairNotListedIsRefusedAndTheSameStatusAlwaysAllowed) {
  for (const Machine& m : Machines()) {
    SCOPED_TRACE(m.kind);
    // Foreign values to mix in: no status, a code with kind and offer bits only, the near miss of
    // the amendment's OFFER_DENIAL_DELIVERED, and the largest and a negative number. None of them
    // has a name in the three lists.
    std::vector<int32_t> codes = {0, 0x11000000, 0x11009041, 0x7FFFFFFF, -1};
    for (const auto& n : m.names) codes.push_back(n.first);
    codes.insert(codes.end(), m.unnamed.begin(), m.unnamed.end());
    // The set makes the lookup independent of the listed order. With 40 codes the freedoc has 1600
    // combinations, of which 40 are a status with itself and 77 are other listed pairs, so 1483
    // must be refused.
    std::set<std::pair<int32_t, int32_t>> listed(m.pairs.begin(), m.pairs.end());
    int refused = 0;
    for (int32_t from : codes)
      for (int32_t to : codes) {
        // Staying in the same status is allowed for the foreign codes too, even for -1. A positive
        // answer for equal codes therefore does not prove that the code is a status.
        if (from == to) {
          EXPECT_TRUE(m.allowed(from, to)) << std::hex << from;
        } else if (!listed.count({from, to})) {
          EXPECT_FALSE(m.allowed(from, to)) << std::hex << from << " -> " << to;
          ++refused;
        }
      }
    // Makes sure that the refusing branch was really taken; with empty lists or a wrong condition
    // the loops could pass without checking anything.
    EXPECT_GT(refused, 0);
  }
}

// Samples written with the program's own constants, so they also tie the names in agr_status to
// the behaviour. They pair near neighbours: AGREEMENT_EXECUTED may go back to
// AGREEMENT_REGISTERED, while AGREEMENT_TERMINATED may not, and 0 can be reached from a closed
// status but does not lead to DRAFT.
TEST(StatusMachines, CasesOfTheAgreementTable) {
  using namespace agr_status;
  struct Case {
    int32_t from, to;
    bool allowed;
  } cases[] = {
      {DRAFT, DRAFT, true},
      {AGREEMENT_TERMINATED, AGREEMENT_TERMINATED, true},
      {CONF_SENT, CONF_SENT, true},
      {CONF_SENT, DRAFT, false},
      {CONF_REJECTED, DRAFT, true},
      {OFFER_SENT, AGREEMENT_REGISTERED, true},
      {OFFER_SENT, ACCEPT_RECEIVED, true},
      {ACCEPT_SENT, ACCEPT_REJECTED, true},
      {ACCEPT_SENT, ACCEPT_OK, true},
      {ACCEPT_SENT, AGREEMENT_REGISTERED, true},
      {ACCEPT_SENT, ACCEPT_RECEIVED, false},
      {ACCEPT_OK, ACCEPT_RECEIVED, false},
      {AGREEMENT_EXECUTED, AGREEMENT_REGISTERED, true},
      {AGREEMENT_TERMINATED, AGREEMENT_REGISTERED, false},
      {CANCEL_REGISTERED, 0, true},
      {CANCEL_REGISTERED, AGREEMENT_REGISTERED, false},
      {UNICANCEL_RECEIVED, 0, true},
      {0, DRAFT, false},
      {0, 0, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(IsAgreementTransitionAllowed(c.from, c.to), c.allowed) << std::hex << c.from << " -> " << c.to;
  // Counts the entries for one key: OFFER_REJECTED, OFFER_OK, OFFER_DELIVERED, OFFER_RECEIVED,
  // ACCEPT_RECEIVED and AGREEMENT_REGISTERED.
  size_t from_offer_sent = AgreementStatusTransitions().count(OFFER_SENT);
  EXPECT_EQ(from_offer_sent, 6u);
}

// The bit structure: each family of names carries its bits.
TEST(StatusMachines, AgreementCodesFollowTheirBitStructure) {
  // A part of a name and the bit that a code with this part must carry. CONF_DENIAL_SENT,
  // 0x02021042, shows three of them at once: 0x02000000, 0x00020000 and 0x00001000.
  struct Bits {
    const char* part;
    int32_t bit;
  } bits[] = {
      {"CONF_", 0x02000000},    {"OFFER_", 0x01000000},   {"ACCEPT_", 0x00800000}, {"PRESIGN", 0x00080000},
      {"SIGNED", 0x00040000},   {"_SENT", 0x00020000},    {"_OK", 0x00010000},     {"DELIVERED", 0x00008000},
      {"REJECTED", 0x00004000}, {"RECEIVED", 0x00002000}, {"DENIAL", 0x00001000},  {"CANCEL_CONF", 0x00000800},
  };
  for (const StatusNameRow& row : kAgreementStatusRows) {
    const std::string name(row.name);
    // The agreement is kind 0, which is why a freedoc cancel code is the agreement's code with
    // only the top nibble changed.
    EXPECT_EQ(row.code >> 28, 0) << name;
    for (const Bits& b : bits) {
      bool named = name.find(b.part) != std::string::npos;
      // For these three parts only the start of the name counts. CANCEL_CONF_SENT, 0x00420848,
      // contains CONF_ as well, but it belongs to the cancellation and lacks 0x02000000, so a
      // search anywhere in the name would fail on it.
      if (std::string(b.part) == "CONF_") named = name.rfind("CONF_", 0) == 0;
      if (std::string(b.part) == "OFFER_") named = name.rfind("OFFER_", 0) == 0;
      if (std::string(b.part) == "ACCEPT_") named = name.rfind("ACCEPT_", 0) == 0;
      // Checked in one direction only, from the name to the bit. The reverse does not hold:
      // AGREEMENT_REGISTERED, 0x07E00083, has the bits of CONF_, OFFER_ and ACCEPT_ without having
      // any of them in its name.
      if (named) {
        EXPECT_TRUE(row.code & b.bit) << name << " lacks " << b.part;
      }
    }
    // The test for the start of the name keeps the UNICANCEL_ statuses out. They contain CANCEL_
    // too, but carry 0x00200000 instead, as in UNICANCEL_SENT, 0x00220044.
    if (name.rfind("CANCEL_", 0) == 0) {
      EXPECT_TRUE(row.code & 0x00400000) << name;
    }
    if (name.rfind("UNICANCEL_", 0) == 0) {
      EXPECT_TRUE(row.code & 0x00200000) << name;
    }
    // These are the agreement statuses expected to carry the closed bit. UNICANCEL_DELIVERED and
    // UNICANCEL_RECEIVED belong to them although their names do not suggest it, while
    // UNICANCEL_SENT and UNICANCEL_OK do not.
    const bool closed = name.rfind("AGREEMENT_", 0) == 0 || name == "CANCEL_REGISTERED" ||
                        name == "UNICANCEL_DELIVERED" || name == "UNICANCEL_RECEIVED";
    // An equality, so it works both ways: a closed status without the bit fails, and so does an
    // open status that has it.
    EXPECT_EQ((row.code & kStatusClosedBit) != 0, closed) << name;
  }
  // The kind nibble is 1 for an amendment and 3 for a freedoc, so the same step of two document
  // kinds never shares a code: OFFER_SENT is 0x11020042 in one and 0x31020041 in the other.
  for (const StatusNameRow& row : kAmendmentStatusRows) EXPECT_EQ(row.code >> 28, 1) << row.name;
  for (const StatusNameRow& row : kFreedocStatusRows) EXPECT_EQ(row.code >> 28, 3) << row.name;
}

// The notification rules' masks, as given, on every status of both kinds.
TEST(StatusMachines, NoticeAndRejectionMasks) {
  // One current status with the results expected for a notice and for a rejection. The notice
  // moves a sent status to ok and an ok status to delivered: 0x11020042, 0x11010042, 0x11008042. A
  // rejection is expected only from a sent status, where 0x11020042 becomes 0x11004022.
  struct Case {
    int32_t from;
    int32_t notice;    // 0: none
    int32_t rejected;  // 0: none
  } amendment[] =
      {
          {amd_status::OFFER_SENT, amd_status::OFFER_OK, amd_status::OFFER_REJECTED},
          {amd_status::OFFER_DENIAL_SENT, amd_status::OFFER_DENIAL_OK, amd_status::OFFER_DENIAL_REJECTED},
          {amd_status::ACCEPT_SENT, amd_status::ACCEPT_OK, amd_status::ACCEPT_REJECTED},
          {amd_status::OFFER_OK, amd_status::OFFER_DELIVERED, 0},
          {amd_status::OFFER_DENIAL_OK, 0x11009041, 0},  // no amendment status: the table refuses it
          {amd_status::ACCEPT_OK, 0, 0},
          {amd_status::OFFER_PRESIGN, 0, 0},
      },
    freedoc[] = {
        {doc_status::OFFER_SENT, doc_status::OFFER_OK, doc_status::OFFER_REJECTED},
        {doc_status::OFFER_DENIAL_SENT, doc_status::OFFER_DENIAL_OK, doc_status::OFFER_DENIAL_REJECTED},
        {doc_status::ACCEPT_SENT, doc_status::ACCEPT_OK, doc_status::ACCEPT_REJECTED},
        {doc_status::CANCEL_SENT, doc_status::CANCEL_OK, doc_status::CANCEL_REJECTED},
        {doc_status::CANCEL_DENIAL_SENT, doc_status::CANCEL_DENIAL_OK, doc_status::CANCEL_DENIAL_REJECTED},
        {doc_status::CANCEL_CONF_SENT, doc_status::CANCEL_CONF_OK, doc_status::CANCEL_CONF_REJECTED},
        {doc_status::OFFER_OK, doc_status::OFFER_DELIVERED, 0},
        {doc_status::OFFER_DENIAL_OK, doc_status::OFFER_DENIAL_DELIVERED, 0},
        {doc_status::CANCEL_OK, doc_status::CANCEL_DELIVERED, 0},
        {doc_status::CANCEL_DENIAL_OK, doc_status::CANCEL_DENIAL_DELIVERED, 0},
        {doc_status::ACCEPT_OK, 0, 0},
        {doc_status::DRAFT, 0, 0},
    };
  for (const Case& c : amendment) {
    // The second argument is the ACCEPT_OK of the same document kind. Both tables expect no answer
    // for that status, as an acceptance has no delivered status to go on to.
    auto n = NoticeStatusOf(c.from, amd_status::ACCEPT_OK);
    // An empty answer is turned into 0 to compare it with the table; no status has the code 0, so
    // the two cannot be confused.
    EXPECT_EQ(n.value_or(0), c.notice) << std::hex << c.from;
    EXPECT_EQ(RejectedStatusOf(c.from).value_or(0), c.rejected) << std::hex << c.from;
  }
  for (const Case& c : freedoc) {
    // The cancel statuses follow the same bit steps as the offers, so no separate rule is expected
    // for them: CANCEL_SENT 0x30420044 gives CANCEL_OK 0x30410044 on a notice and CANCEL_REJECTED
    // 0x30404024 on a rejection.
    auto n = NoticeStatusOf(c.from, doc_status::ACCEPT_OK);
    EXPECT_EQ(n.value_or(0), c.notice) << std::hex << c.from;
    EXPECT_EQ(RejectedStatusOf(c.from).value_or(0), c.rejected) << std::hex << c.from;
  }
  // CANCEL_CONF_OK gives a code without a status, which the table refuses.
  auto conf_ok = NoticeStatusOf(doc_status::CANCEL_CONF_OK, doc_status::ACCEPT_OK);
  // Asserted because the next line dereferences the optional, which is undefined when it is empty.
  ASSERT_TRUE(conf_ok.has_value());
  // An answer from the masks is only a candidate. It has to pass the transition check before it is
  // stored, or a document could end up in a code that no table knows.
  EXPECT_FALSE(IsFreedocTransitionAllowed(doc_status::CANCEL_CONF_OK, *conf_ok));
  // The mask result is refused here, while the delivery function on the next line gives the
  // amendment's real code 0x11009081. The two ways to a delivered status therefore cannot replace
  // each other for this case.
  EXPECT_FALSE(IsAmendmentTransitionAllowed(amd_status::OFFER_DENIAL_OK, 0x11009041));
  EXPECT_EQ(AmendmentDeliveredStatusOf(amd_status::OFFER_DENIAL_OK), 0x11009081);
  // A status the delivery rule does not cover comes back unchanged, so a caller can tell from an
  // equal result that there is nothing to do.
  EXPECT_EQ(AmendmentDeliveredStatusOf(amd_status::ACCEPT_SENT), amd_status::ACCEPT_SENT);
  // The delivery rule may skip the ok step, going from sent straight to delivered; NoticeStatusOf
  // takes one step at a time and gives OFFER_OK for the same status.
  EXPECT_EQ(FreedocDeliveredStatusOf(doc_status::OFFER_SENT), doc_status::OFFER_DELIVERED);
  EXPECT_EQ(FreedocDeliveredStatusOf(doc_status::OFFER_DENIAL_OK), doc_status::OFFER_DENIAL_DELIVERED);
}

}  // namespace
}  // namespace tav
