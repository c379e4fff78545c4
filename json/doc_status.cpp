/*
 * Translates document state codes and free-document types to names and back. Each constexpr table
 * of pairs is turned by Build into two maps, one per direction, held in a function-local static
 * that the lookups reach through States or FreedocTypes. Several names may share a code, so name
 * to code to name can end at a different name. A failed lookup returns a fallback value and does
 * not throw.
 */
#include "json/doc_status.h"

#include <iterator>
#include <map>

namespace tav::json {
namespace {

// The code is unsigned so that values with the top bit set can be written as plain hex; Build
// converts it to the signed form the callers use.
struct Pair {
  uint32_t code;
  std::string_view name;
};

// Every document state name with its code: the masks and single flags, then
// the agreement, amendment and freedoc states. Where two names share a code
// the earlier one names it.
constexpr Pair kStates[] = {
    {0x30000000U, "amObjTypeMask"},
    {0x4000000U, "amTerminateMask"},
    {0x3E00000U, "amStateMask"},
    {0x1FE000U, "amActionMask"},
    {0x1000U, "amDenialMask"},
    {0xE0U, "amReactionMask"},
    {0x1FU, "amPartMask"},
    {0x80000000U, "amEvent"},
    {0x40000000U, "amCcEvent"},
    {0x0U, "amAgreementSign"},
    {0x10000000U, "amAmendmentSign"},
    {0x30000000U, "amFreedocSign"},
    {0x4000000U, "amTerminate"},
    {0x200000U, "amUnicancel"},
    {0x400000U, "amCancel"},
    {0x800000U, "amAccept"},
    {0x1000000U, "amOffer"},
    {0x2000000U, "amConf"},
    {0x3E00000U, "amAgreement"},
    {0x2000U, "amReceived"},
    {0x4000U, "amRejected"},
    {0x8000U, "amDelivered"},
    {0x10000U, "amOk"},
    {0x20000U, "amSent"},
    {0x40000U, "amSigned"},
    {0x80000U, "amPresign"},
    {0x100000U, "amDraft"},
    {0x1000U, "amDenial"},
    {0x800U, "amCConf"},
    {0x400U, "amOfferNew"},
    {0x100U, "amTerminated"},
    {0x200U, "amExecuted"},
    {0x20U, "amAction"},
    {0x40U, "amWait"},
    {0x80U, "amArchive"},
    {0x1U, "amBuyer"},
    {0x2U, "amSeller"},
    {0x3U, "amBuyerSeller"},
    {0x4U, "amInitiator"},
    {0x8U, "amConfirmator"},
    {0xCU, "amInitConf"},
    {0x0U, "asNone"},
    {0x2100021U, "asDraft"},
    {0x2080021U, "asConfPresign"},
    {0x2040041U, "asConfSigned"},
    {0x2020041U, "asConfSent"},
    {0x2010041U, "asConfOk"},
    {0x2008041U, "asConfDelivered"},
    {0x2004021U, "asConfRejected"},
    {0x2002022U, "asConfReceived"},
    {0x2041042U, "asConfDenialSigned"},
    {0x2021042U, "asConfDenialSent"},
    {0x2011042U, "asConfDenialOk"},
    {0x2009042U, "asConfDenialDelivered"},
    {0x2005022U, "asConfDenialRejected"},
    {0x2003021U, "asConfDenialReceived"},
    {0x1100422U, "asOfferNew"},
    {0x1100022U, "asOfferDraft"},
    {0x1080022U, "asOfferPresign"},
    {0x1040042U, "asOfferSigned"},
    {0x1020042U, "asOfferSent"},
    {0x1010042U, "asOfferOk"},
    {0x1008042U, "asOfferDelivered"},
    {0x1004022U, "asOfferRejected"},
    {0x1002021U, "asOfferReceived"},
    {0x1041041U, "asOfferDenialSigned"},
    {0x1021041U, "asOfferDenialSent"},
    {0x1011041U, "asOfferDenialOk"},
    {0x1009041U, "asOfferDenialDelivered"},
    {0x1005021U, "asOfferDenialRejected"},
    {0x1003022U, "asOfferDenialReceived"},
    {0x880021U, "asAcceptPresign"},
    {0x840041U, "asAcceptSigned"},
    {0x820041U, "asAcceptSent"},
    {0x810041U, "asAcceptOk"},
    {0x804021U, "asAcceptRejected"},
    {0x802042U, "asAcceptReceived"},
    {0x480024U, "asCancelPresign"},
    {0x440044U, "asCancelSigned"},
    {0x420044U, "asCancelSent"},
    {0x410044U, "asCancelOk"},
    {0x408044U, "asCancelDelivered"},
    {0x404024U, "asCancelRejected"},
    {0x402028U, "asCancelReceived"},
    {0x440848U, "asCancelConfSigned"},
    {0x420848U, "asCancelConfSent"},
    {0x410848U, "asCancelConfOk"},
    {0x404828U, "asCancelConfRejected"},
    {0x402844U, "asCancelConfReceived"},
    {0x441048U, "asCancelDenialSigned"},
    {0x421048U, "asCancelDenialSent"},
    {0x411048U, "asCancelDenialOk"},
    {0x409048U, "asCancelDenialDelivered"},
    {0x405028U, "asCancelDenialRejected"},
    {0x403024U, "asCancelDenialReceived"},
    {0x240044U, "asUnicancelSigned"},
    {0x220044U, "asUnicancelSent"},
    {0x210044U, "asUnicancelOk"},
    {0x4208084U, "asUnicancelDelivered"},
    {0x204024U, "asUnicancelRejected"},
    {0x4202088U, "asUnicancelReceived"},
    {0x7E00083U, "asAgreementRegistered"},
    {0x7E00183U, "asAgreementTerminated"},
    {0x7E00283U, "asAgreementExecuted"},
    {0x440008CU, "asCancelRegistered"},
    {0x7E00080U, "asAgreementFailed"},
    {0x0U, "dsNone"},
    {0x11080022U, "dsOfferPresign"},
    {0x11020042U, "dsOfferSent"},
    {0x11010042U, "dsOfferOk"},
    {0x11008042U, "dsOfferDelivered"},
    {0x11004022U, "dsOfferRejected"},
    {0x11002021U, "dsOfferReceived"},
    {0x11021041U, "dsOfferDenialSent"},
    {0x11011041U, "dsOfferDenialOk"},
    {0x11009081U, "dsOfferDenialDelivered"},
    {0x11005021U, "dsOfferDenialRejected"},
    {0x11003022U, "dsOfferDenialReceived"},
    {0x10880021U, "dsAcceptPresign"},
    {0x10820041U, "dsAcceptSent"},
    {0x10810041U, "dsAcceptOk"},
    {0x10804021U, "dsAcceptRejected"},
    {0x10802042U, "dsAcceptReceived"},
    {0x17E00083U, "dsAmendmentRegistered"},
    {0x17E00080U, "dsAmendmentFailed"},
    {0x0U, "fsNone"},
    {0x31100021U, "fsDraft"},
    {0x31080021U, "fsOfferPresign"},
    {0x31020041U, "fsOfferSent"},
    {0x31010041U, "fsOfferOk"},
    {0x31008041U, "fsOfferDelivered"},
    {0x31004021U, "fsOfferRejected"},
    {0x31002022U, "fsOfferReceived"},
    {0x31021042U, "fsOfferDenialSent"},
    {0x31011042U, "fsOfferDenialOk"},
    {0x31009042U, "fsOfferDenialDelivered"},
    {0x31005022U, "fsOfferDenialRejected"},
    {0x31003021U, "fsOfferDenialReceived"},
    {0x30880021U, "fsAcceptPresign"},
    {0x30820041U, "fsAcceptSent"},
    {0x30810041U, "fsAcceptOk"},
    {0x30804021U, "fsAcceptRejected"},
    {0x30802042U, "fsAcceptReceived"},
    {0x30480024U, "fsCancelPresign"},
    {0x30420044U, "fsCancelSent"},
    {0x30410044U, "fsCancelOk"},
    {0x30408044U, "fsCancelDelivered"},
    {0x30404024U, "fsCancelRejected"},
    {0x30402028U, "fsCancelReceived"},
    {0x30420848U, "fsCancelConfSent"},
    {0x30410848U, "fsCancelConfOk"},
    {0x30404828U, "fsCancelConfRejected"},
    {0x30402844U, "fsCancelConfReceived"},
    {0x30421048U, "fsCancelDenialSent"},
    {0x30411048U, "fsCancelDenialOk"},
    {0x30409048U, "fsCancelDenialDelivered"},
    {0x30405028U, "fsCancelDenialRejected"},
    {0x30403024U, "fsCancelDenialReceived"},
    {0x37E00083U, "fsFreedocRegistered"},
    {0x3440008CU, "fsCancelRegistered"},
    {0x37E00080U, "fsFreedocFailed"},
};
// Fails the build when a row is added or lost without this count being changed too. A state is a
// union of flags: asDraft 0x2100021 is amConf 0x2000000, amDraft 0x100000, amAction 0x20 and
// amBuyer 0x1. Each combination needs a row of its own: 0x2100022 differs from asDraft by having
// amSeller for amBuyer, has no row and is therefore unknown. Row order matters as well: moving
// amDenial above amDenialMask would change the name written for 0x1000.
static_assert(std::size(kStates) == 161);

// 0xFFFFFFFF becomes -1 when Build converts it, the same value that a failed name lookup returns.
constexpr Pair kFreedocTypes[] = {
    {0xFFFFFFFFu, "eUndefined"}, {0u, "eFreedoc"}, {1u, "eFKAgreement"}, {2u, "eFKAccountStatement"}};

// Both maps hold views of the string literals in the tables, which live as long as the program, so
// no text is copied or owned here. names can have fewer entries than codes, since names that share
// a code collapse into one.
struct Tables {
  std::map<int32_t, std::string_view> names;
  std::map<std::string_view, int32_t> codes;
};

// Takes the array by reference so that its length is deduced and no row can be missed.
template <size_t N>
Tables Build(const Pair (&pairs)[N]) {
  Tables t;
  // emplace keeps the first pair of a key.
  for (const Pair& p : pairs) {
    // The key is signed: 0x80000000 is stored as -2147483648, which is what a caller holding that
    // state in an int32_t passes. For code 0 the first row, amAgreementSign, stays and the later
    // asNone, dsNone and fsNone are ignored.
    t.names.emplace(static_cast<int32_t>(p.code), p.name);
    // Here the later names are kept, as their keys differ: amDenialMask and amDenial both lead to
    // 0x1000.
    t.codes.emplace(p.name, static_cast<int32_t>(p.code));
  }
  return t;
}

// The language guarantees that a local static is initialised once, with other first callers
// waiting for it. The reference stays valid to the end of the program, and since the source table
// is constexpr, a call made during static initialisation gets complete maps too.
const Tables& States() {
  static const Tables tables = Build(kStates);
  return tables;
}
// Built separately from the state maps, at the first lookup of a free-document type.
const Tables& FreedocTypes() {
  static const Tables tables = Build(kFreedocTypes);
  return tables;
}

}  // namespace

// Returns a copy, so the caller owns the text. The result does not always lead back to the code: a
// code without a name gives "<UNKNOWN VALUE>", and DocStatusFromName turns that into 0.
std::string DocStatusToName(int32_t code) {
  const auto& names = States().names;
  const auto it = names.find(code);
  return std::string(it == names.end() ? kUnknownValueName : it->second);
}

// 0 is ambiguous, being the code of amAgreementSign, asNone, dsNone and fsNone as well as the
// result for an unknown name. Callers that must tell these apart ask IsDocStatusName.
int32_t DocStatusFromName(std::string_view name) {
  const auto& codes = States().codes;
  const auto it = codes.find(name);
  return it == codes.end() ? 0 : it->second;
}

// Checks the name map, so it also accepts names that DocStatusToName does not produce, such as
// amDenial.
bool IsDocStatusName(std::string_view name) { return States().codes.count(name) != 0; }

std::string FreedocTypeToName(int32_t type) {
  const auto& names = FreedocTypes().names;
  const auto it = names.find(type);
  return std::string(it == names.end() ? kUnknownValueName : it->second);
}

// "eUndefined" and an unknown name both give -1, so the result alone cannot tell them apart.
int32_t FreedocTypeFromName(std::string_view name) {
  const auto& codes = FreedocTypes().codes;
  const auto it = codes.find(name);
  return it == codes.end() ? -1 : it->second;
}

}  // namespace tav::json
