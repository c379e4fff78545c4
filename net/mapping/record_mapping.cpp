/*
 * Copies agreements, amendments and free-format documents between the payload structures of the
 * main queue and the bodies of network messages, in both directions. The field lists sit in the
 * TAV_MAP_ macros and are expanded with TAV_TO_BODY or TAV_TO_PAYLOAD, so one list serves both
 * ways and the two cannot drift apart. What a plain copy can't express (surety, execution flags,
 * preambles, status) is set by hand after the expansion and overrides it. Received state numbers
 * become status words through two tables, whose answer depends on whether the company itself is
 * the party named.
 */
#include "net/mapping/record_mapping.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "common/time/mw_time.h"
#include "kxsys/kx_bcd.h"
#include "kxsys/kx_time.h"
#include "net/mapping/record_mapping_fields.h"
#include "net/net_fields.h"

namespace {

using netfields::DoubleOf;
using netfields::Text;
using netfields::TextOf;

SMParser::MtTime ToKx(SYSTEMTIME t) { return netfields::SystemTimeToKxTime(t); }
SYSTEMTIME FromKx(const KxTIME& k) { return netfields::KxTimeToSystemTime(k); }

template <size_t N>
void DecimalFrom(SMParser::MtDecimal<N>& dst, double value) {
  KxBCDIIGetFromDouble(dst.get(), value);
}

// The bases of payment and delivery terms: the payload's letter and the
// body's number; anything else is 0 both ways.
struct TermBasis {
  char letter;
  int32_t code;
};
constexpr TermBasis kPayfro[] = {{'A', 1}, {'D', 3}, {'N', 4}};
constexpr TermBasis kDelfro[] = {{'A', 1}, {'P', 2}, {'N', 4}, {'F', 5}};

// With kPayfro the letter 'D' gives 3; 'P', known to kDelfro alone, gives 0 there. A letter
// missing from the table is therefore lost on the way out and comes back as 0 from BasisLetter.
template <size_t N>
int32_t BasisCode(const TermBasis (&table)[N], char letter) {
  for (const TermBasis& t : table) {
    if (t.letter == letter) return t.code;
  }
  return 0;
}

template <size_t N>
char BasisLetter(const TermBasis (&table)[N], int32_t code) {
  for (const TermBasis& t : table) {
    if (t.code == code) return t.letter;
  }
  return 0;
}

// The surety flags of a received agreement: 1 for the buyer's surety, 2
// for the seller's.
template <class Body>
void SuretyFlagsOf(tavdata::CAgreementStruct& p, const Body& b) {
  // Bits are added and none is cleared here, so whatever sur_flag held before stays. A non-empty
  // code is the whole signal: the flag itself does not travel in the body.
  if (b.bsurcd[0]) p.sur_flag |= 1;
  if (b.ssurcd[0]) p.sur_flag |= 2;
}

// The fields a free-format document and its cancellation both carry.
void FreedocHeadToTavDoc(TAVSP::TavDocBody& b, const tavdata::CFreedocStruct& p) {
  Text(b.DocNum, p.docnum);
  Text(b.PartInit, p.partinit);
  Text(b.PartConf, p.partconf);
  b.TwoSign = p.twosign;
  Text(b.RefDocNum, p.refdocnum);
  Text(b.Subject, p.subject);
  Text(b.Letter, p.letter);
  b.DocTime = ToKx(p.doctime);
}

// One field payload p to body b, and body b to payload p, by kind.
#define TAV_TO_BODY_TEXT(bf, pf) Text(b.bf, p.pf);
#define TAV_TO_BODY_SMALL(bf, pf) b.bf = static_cast<int32_t>(p.pf);
#define TAV_TO_BODY_NUMBER(bf, pf) b.bf = p.pf;
#define TAV_TO_BODY_DEC(bf, pf) DecimalFrom(b.bf, p.pf);
#define TAV_TO_BODY_DATE(bf, pf) b.bf = ToKx(p.pf);
#define TAV_TO_BODY_PAYFRO(bf, pf) b.bf = BasisCode(kPayfro, p.pf);
#define TAV_TO_BODY_DELFRO(bf, pf) b.bf = BasisCode(kDelfro, p.pf);
// Pastes the kind onto the macro name, so DATE picks TAV_TO_BODY_DATE; a new kind in a field list
// needs a macro in both families. The expansions name b and p directly, so a function using them
// must call its body b and its payload p. Each carries its own semicolon.
#define TAV_TO_BODY(kind, bf, pf) TAV_TO_BODY_##kind(bf, pf)

#define TAV_TO_PAYLOAD_TEXT(bf, pf) Text(p.pf, b.bf);
// Keeps the low byte alone: a body value of 300 arrives as 44.
#define TAV_TO_PAYLOAD_SMALL(bf, pf) p.pf = static_cast<uint8_t>(b.bf & 0xFF);
#define TAV_TO_PAYLOAD_NUMBER(bf, pf) p.pf = b.bf;
#define TAV_TO_PAYLOAD_DEC(bf, pf) p.pf = DoubleOf(b.bf);
#define TAV_TO_PAYLOAD_DATE(bf, pf) p.pf = FromKx(b.bf);
#define TAV_TO_PAYLOAD_PAYFRO(bf, pf) p.pf = BasisLetter(kPayfro, b.bf);
#define TAV_TO_PAYLOAD_DELFRO(bf, pf) p.pf = BasisLetter(kDelfro, b.bf);
#define TAV_TO_PAYLOAD(kind, bf, pf) TAV_TO_PAYLOAD_##kind(bf, pf)

constexpr size_t kPreambleLimit = 1024;
constexpr size_t kReasonLimit = 254;

// One status per state 1..N for the own party and for the other one.
struct StateRow {
  uint32_t own;
  uint32_t other;
};

// Indexed by the state number itself, so the order of rows matters and row 0 is a filler. The zero
// row at 19 makes that state answer 0, like a number outside the table.
constexpr StateRow kAgreementStates[23] = {
    {0, 0},
    {0x2010041, 0x2002022},
    {0x2008041, 0x2002022},
    {0x2011042, 0x2003021},
    {0x2009042, 0x2003021},
    {0x1010042, 0x1002021},
    {0x1008042, 0x1002021},
    {0x1011041, 0x1003022},
    {0x1009041, 0x1003022},
    {0x810041, 0x802042},
    {0x7E00083, 0x7E00083},
    {0x410044, 0x402028},
    {0x408044, 0x402028},
    {0x411048, 0x403024},
    {0x409048, 0x403024},
    {0x410848, 0x402844},
    {0x440008C, 0x440008C},
    {0x210044, 0x4202088},
    {0x4208084, 0x4202088},
    {0, 0},
    {0x7E00080, 0x7E00080},
    {0x7E00283, 0x7E00283},
    {0x7E00183, 0x7E00183},
};

constexpr StateRow kFreedocStates[15] = {
    {0, 0},
    {0x31010041, 0x31002022},
    {0x31008041, 0x31002022},
    {0x31011042, 0x31003021},
    {0x31009042, 0x31003021},
    {0x30810041, 0x30802042},
    {0x37E00083, 0x37E00083},
    {0x30410044, 0x30402028},
    {0x30408044, 0x30402028},
    {0x30411048, 0x30403024},
    {0x30409048, 0x30403024},
    {0x30410848, 0x30402844},
    {0x3440008C, 0x3440008C},
    {0, 0},
    {0x37E00080, 0x37E00080},
};

template <size_t N>
uint32_t MapState(const StateRow (&table)[N], int32_t state, const std::string& party, const std::string& companyCode) {
  if (companyCode.empty() || party.empty()) return 0;
  // The test for less than 1 comes first, so a negative state never reaches the unsigned
  // comparison. For the 23 agreement rows the accepted states are 1 to 22.
  if (state < 1 || static_cast<size_t>(state) >= N) return 0;
  return party == companyCode ? table[state].own : table[state].other;
}

// The attachment bytes that follow a free-format document's fixed part in
// its payload block.
const uint8_t* AttachmentOf(const tavdata::CFreedocStruct& p) {
  // Reached by offset from the start of the structure because the bytes run on past its declared
  // end; the structure must lie at the head of a block large enough for them.
  return reinterpret_cast<const uint8_t*>(&p) + offsetof(tavdata::CFreedocStruct, attachment);
}
uint8_t* AttachmentOf(tavdata::CFreedocStruct& p) {
  return reinterpret_cast<uint8_t*>(&p) + offsetof(tavdata::CFreedocStruct, attachment);
}

}  // namespace

void AgreementToMt598_101(SMParser::Mt598AgreementData& b, const tavdata::CAgreementStruct& p) {
  TAV_MAP_AGREEMENT_DATA(TAV_TO_BODY)
  if (p.sur_flag & 1) Text(b.bsurcd, p.bzulcd);
  if (p.sur_flag & 2) Text(b.ssurcd, p.szulcd);
}

void AgreementToMt598_102(SMParser::Mt598Offer& b, const tavdata::CAgreementStruct& p, const CNetConfig& config) {
  AgreementToMt598_101(b.agreement, p);
  // Must run before the surety blocks below: they take the names from the body, not from the
  // payload.
  TAV_MAP_OFFER(TAV_TO_BODY)
  const std::string& preamble = p.agrtype == 2    ? config.goodsPreamble
                                : p.sur_flag != 0 ? config.suretyPreamble
                                                  : config.agrPreamble;
  // Type 2 outranks surety: an agreement of type 2 with sur_flag 1 still gets goodsPreamble.
  Text(b.agrtxt, preamble, kPreambleLimit);
  // The two surety blocks are crosswise: under flag 1 the sparnm names go to bcrenm and the bparnm
  // names to bdebnm, under flag 2 the other way round. With sur_flag 3 both are filled.
  if (p.sur_flag & 1) {
    Text(b.bcrenm_c, b.sparnm_c);
    Text(b.bcrenm_n, b.sparnm_n);
    Text(b.bdebnm_c, b.agreement.bparnm_c);
    Text(b.bdebnm_n, b.agreement.bparnm_n);
    Text(b.bsurtx, config.buyerSuretyText, kPreambleLimit);
  }
  if (p.sur_flag & 2) {
    Text(b.screnm_c, b.agreement.bparnm_c);
    Text(b.screnm_n, b.agreement.bparnm_n);
    Text(b.sdebnm_c, b.sparnm_c);
    Text(b.sdebnm_n, b.sparnm_n);
    Text(b.ssurtx, config.sellerSuretyText, kPreambleLimit);
  }
}

void AgreementToMt598_103(SMParser::Mt598Cancel& b, const tavdata::CAgreementStruct& p, const std::string& reason,
                          const CNetConfig& config) {
  Text(b.agrtxt, config.cancelPreamble, kPreambleLimit);
  // Fixed byte runs of the payload field's width; the body was zero-filled
  // and every run ends before the body field does, so each text stays
  // terminated.
  std::memcpy(b.bparnm_c, p.bparnm_c, 8);
  // The widths are literals, so a change to one of these fields in either structure has to be
  // repeated here.
  std::memcpy(b.bzulcd, p.bzulcd, 8);
  std::memcpy(b.bclinm_c, p.bclinm_c, 8);
  std::memcpy(b.sparnm_c, p.sparnm_c, 8);
  std::memcpy(b.szulcd, p.szulcd, 8);
  std::memcpy(b.sclinm_c, p.sclinm_c, 8);
  std::memcpy(b.bparnm_n, p.bparnm_n, 254);
  std::memcpy(b.bclinm_n, p.bclinm_n, 254);
  std::memcpy(b.bclagr, p.bclagr, 254);
  std::memcpy(b.sparnm_n, p.sparnm_n, 254);
  std::memcpy(b.sclinm_n, p.sclinm_n, 254);
  std::memcpy(b.sclagr, p.sclagr, 254);
  std::memcpy(b.agrnum, p.agrnum, 17);
  // Byte 17 is overwritten, leaving at most 16 characters of the number.
  b.agrnum[16] = '\0';
  b.rgdate = ToKx(p.agrtime);
  Text(b.reason, reason, kReasonLimit);
  std::memcpy(b.baddrs, p.baddrs, 240);
  std::memcpy(b.saddrs, p.saddrs, 240);
  std::memcpy(b.bladdr, p.bladdr, 240);
  std::memcpy(b.sladdr, p.sladdr, 240);
  // The 8-byte codes fill their body fields whole: keep them terminated.
  b.bparnm_c[7] = b.bzulcd[7] = b.bclinm_c[7] = b.sparnm_c[7] = b.szulcd[7] = b.sclinm_c[7] = '\0';
}

void AgreementToMt594(SMParser::Mt594Body& b, const tavdata::CAgreementStruct& p, const CNetConfig& config) {
  b.ref_type = 594;
  CKxTime now = CKxTime::Now();
  // The reference date is the moment of mapping, not a time from the payload.
  static_cast<KxTIME&>(b.ref_date) = now;
  Text(b.num, p.agrnum);
  b.bexec = 0;
  b.sexec = 0;
  const std::string& own = config.companyCode;
  // The company found in bzulcd reports sexec, and the one in szulcd reports bexec: 2 when the
  // payload's flag is set, 1 when it is not. The side not reported keeps the 0 set above; a
  // company standing in both fields reports both.
  if (own == TextOf(p.bzulcd)) b.sexec = p.sexec != 0 ? 2 : 1;
  if (own == TextOf(p.szulcd)) b.bexec = p.bexec != 0 ? 2 : 1;
}

// The initiator travels as a character code, 66 for 'B' and 83 for whatever else the payload
// holds.
void AmendmentToMt598_108(SMParser::Mt598Amendment& b, const tavdata::CAmendmentStruct& p, const CNetConfig& config) {
  TAV_MAP_AMENDMENT(TAV_TO_BODY)
  b.initiator = p.initiator == 'B' ? 66 : 83;
  b.status = 0;
  Text(b.agrtxt, p.agrtype == 1 ? config.amdPreamble : config.goodsAmdPreamble, kPreambleLimit);
}

void FreedocToTavDoc(TAVSP::TavDocBody& b, const tavdata::CFreedocStruct& p, uint32_t attachmentBytes) {
  FreedocHeadToTavDoc(b, p);
  b.Type = p.type;
  Text(b.AttachName, p.attachment_name);
  const int32_t declared = p.attachment_size;
  // The smallest of three bounds wins, and a negative declared size counts as 0. With 5000
  // declared but attachmentBytes 3000, at most 3000 are copied. attachmentBytes must be the number
  // of bytes really present behind the fixed part, as the copy reads up to that many.
  const uint32_t size =
      std::min({declared > 0 ? static_cast<uint32_t>(declared) : 0u, TAVSP::kAttachLimit, attachmentBytes});
  b.AttachSize = size;
  if (size) std::memcpy(b.AttachData, AttachmentOf(p), size);
  Text(b.ArchType, p.archtype);
}

// Sets just the shared head and the reason; type, attachment and archive fields of the body are
// left as the caller had them.
void FreedocToTavDocCancel(TAVSP::TavDocBody& b, const tavdata::CFreedocStruct& p, const std::string& reason) {
  FreedocHeadToTavDoc(b, p);
  Text(b.Reason, reason, kReasonLimit);
}

void Mt598_101ToAgreement(tavdata::CAgreementStruct& p, const SMParser::Mt598AgreementData& b) {
  TAV_MAP_AGREEMENT_DATA(TAV_TO_PAYLOAD)
  SuretyFlagsOf(p, b);
}

void Mt598_102ToAgreement(tavdata::CAgreementStruct& p, const SMParser::Mt598Offer& b) {
  Mt598_101ToAgreement(p, b.agreement);
  TAV_MAP_OFFER(TAV_TO_PAYLOAD)
}

void Mt598_107ToAgreement(tavdata::CAgreementStruct& p, const SMParser::Mt598AgreementState& b,
                          const std::string& companyCode) {
  TAV_MAP_AGREEMENT_STATE(TAV_TO_PAYLOAD)
  p.status = static_cast<int32_t>(MapAgreementState(b.status, TextOf(b.scpart), companyCode));
  // Only 2 counts as executed, matching the 2 and 1 that AgreementToMt594 writes; both 1 and 0
  // become 0.
  p.bexec = b.bexec == 2 ? 1 : 0;
  p.sexec = b.sexec == 2 ? 1 : 0;
  SuretyFlagsOf(p, b);
}

// Any initiator other than 66 is read as 'S', and the status starts at 0 whatever the body says.
void Mt598_108ToAmendment(tavdata::CAmendmentStruct& p, const SMParser::Mt598Amendment& b) {
  TAV_MAP_AMENDMENT(TAV_TO_PAYLOAD)
  p.initiator = b.initiator == 66 ? 'B' : 'S';
  p.status = 0;
}

// TavDocToFreedoc applies the same cap, so a block with this much room behind the fixed part
// receives the attachment whole.
uint32_t TavDocAttachmentBytes(const TAVSP::TavDocBody& b) { return std::min(b.AttachSize, TAVSP::kAttachLimit); }

void TavDocToFreedoc(tavdata::CFreedocStruct& p, uint32_t attachmentRoom, const TAVSP::TavDocBody& b,
                     const std::string& companyCode) {
  Text(p.docnum, b.DocNum);
  Text(p.partinit, b.PartInit);
  Text(p.partconf, b.PartConf);
  p.twosign = b.TwoSign != 0 ? 1 : 0;
  Text(p.refdocnum, b.RefDocNum);
  Text(p.subject, b.Subject);
  Text(p.letter, b.Letter);
  p.doctime = FromKx(b.DocTime);
  p.type = b.Type;
  Text(p.attachment_name, b.AttachName);
  // attachmentRoom is what the caller's block can take. 1000 bytes into a room of 600 are cut to
  // 600, and attachment_size records the 600 copied, not the size the body claimed.
  const uint32_t size = std::min(TavDocAttachmentBytes(b), attachmentRoom);
  p.attachment_size = static_cast<int32_t>(size);
  if (size) std::memcpy(AttachmentOf(p), b.AttachData, size);
  Text(p.archtype, b.ArchType);
  p.status = static_cast<int32_t>(MapFreedocState(b.Status, TextOf(b.SCPart), companyCode));
}

uint32_t MapAgreementState(int32_t state, const std::string& party, const std::string& companyCode) {
  return MapState(kAgreementStates, state, party, companyCode);
}

// States run from 1 to 14, with 13 answering 0. State 7 gives 0x30410044 when party equals
// companyCode and 0x30402028 otherwise; if either string is empty the answer is 0.
uint32_t MapFreedocState(int32_t state, const std::string& party, const std::string& companyCode) {
  return MapState(kFreedocStates, state, party, companyCode);
}
