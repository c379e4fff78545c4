// The conversions between document records and message bodies: every field
// of each list travels to its counterpart and back with a value of its own,
// and the rules beyond plain copies (sureties, term bases, preambles,
// states, execution marks, cancellations, attachments, cut texts).
#include "net/mapping/record_mapping.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kxsys/kx_bcd.h"
#include "net/mapping/record_mapping_fields.h"

namespace {

using SMParser::Mt594Body;
using SMParser::Mt598AgreementData;
using SMParser::Mt598AgreementState;
using SMParser::Mt598Amendment;
using SMParser::Mt598Cancel;
using SMParser::Mt598Offer;
using tavdata::CAgreementStruct;
using tavdata::CAmendmentStruct;

template <size_t N>
std::string S(const char (&f)[N]) {
  return std::string(f, strnlen(f, N));
}
template <size_t N>
void Set(char (&f)[N], const std::string& v) {
  std::memset(f, 0, N);
  std::memcpy(f, v.data(), std::min(v.size(), N - 1));
}
template <size_t N>
double D(const SMParser::MtDecimal<N>& d) {
  double v = 0;
  KxBCDII2Double(&v, d.get());
  return v;
}
SYSTEMTIME Day(int i) {
  return SYSTEMTIME{2020, static_cast<uint16_t>(1 + i % 12), 3, static_cast<uint16_t>(1 + i % 28), 10, 20, 30, 456};
}

// Fills the payload side of every listed field with a value of its own
// (the field's place in the list) and checks the body and the way back.
#define FILL_TEXT(bf, pf) Set(p.pf, "t" + std::to_string(i));
#define FILL_SMALL(bf, pf) p.pf = uint8_t(i);
#define FILL_NUMBER(bf, pf) p.pf = 1000 + i;
#define FILL_DEC(bf, pf) p.pf = i;
#define FILL_DATE(bf, pf) p.pf = Day(i);
#define FILL_PAYFRO(bf, pf) p.pf = 'D';
#define FILL_DELFRO(bf, pf) p.pf = 'P';
#define FILL(kind, bf, pf) \
  ++i; \
  FILL_##kind(bf, pf)

#define BODY_TEXT(bf, pf) EXPECT_EQ(S(b.bf), "t" + std::to_string(i)) << #bf;
#define BODY_SMALL(bf, pf) EXPECT_EQ(b.bf, i) << #bf;
#define BODY_NUMBER(bf, pf) EXPECT_EQ(b.bf, 1000 + i) << #bf;
#define BODY_DEC(bf, pf) EXPECT_EQ(D(b.bf), double(i)) << #bf;
#define BODY_DATE(bf, pf) \
  EXPECT_EQ(b.bf.year, 2020) << #bf; \
  EXPECT_EQ(b.bf.month, 1 + i % 12) << #bf; \
  EXPECT_EQ(b.bf.day, 1 + i % 28) << #bf; \
  EXPECT_EQ(b.bf.hour * 10000 + b.bf.minute * 100 + b.bf.second, 102030) << #bf; \
  EXPECT_EQ(b.bf.millisecond, 0) << #bf;
#define BODY_PAYFRO(bf, pf) EXPECT_EQ(b.bf, 3) << #bf;
#define BODY_DELFRO(bf, pf) EXPECT_EQ(b.bf, 2) << #bf;
#define BODY(kind, bf, pf) \
  ++i; \
  BODY_##kind(bf, pf)

#define BACK_TEXT(bf, pf) EXPECT_EQ(S(q.pf), "t" + std::to_string(i)) << #pf;
#define BACK_SMALL(bf, pf) EXPECT_EQ(+q.pf, i) << #pf;
#define BACK_NUMBER(bf, pf) EXPECT_EQ(+q.pf, 1000 + i) << #pf;
#define BACK_DEC(bf, pf) EXPECT_EQ(+q.pf, double(i)) << #pf;
#define BACK_DATE(bf, pf) \
  { \
    SYSTEMTIME want = Day(i); \
    want.wDayOfWeek = 0; \
    want.wMilliseconds = 0; \
    SYSTEMTIME got = q.pf; \
    EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0) << #pf; \
  }
#define BACK_PAYFRO(bf, pf) EXPECT_EQ(+q.pf, 'D') << #pf;
#define BACK_DELFRO(bf, pf) EXPECT_EQ(+q.pf, 'P') << #pf;
#define BACK(kind, bf, pf) \
  ++i; \
  BACK_##kind(bf, pf)

TEST(RecordMapping, AgreementDataRoundTrip) {
  auto payload = std::make_unique<CAgreementStruct>();
  auto& p = *payload;
  int i = 0;
  TAV_MAP_AGREEMENT_DATA(FILL)
  auto body = std::make_unique<Mt598AgreementData>();
  AgreementToMt598_101(*body, p);
  auto& b = *body;
  i = 0;
  TAV_MAP_AGREEMENT_DATA(BODY)
  auto back = std::make_unique<CAgreementStruct>();
  Mt598_101ToAgreement(*back, b);
  auto& q = *back;
  i = 0;
  TAV_MAP_AGREEMENT_DATA(BACK)
}

TEST(RecordMapping, OfferRoundTrip) {
  auto payload = std::make_unique<CAgreementStruct>();
  auto& p = *payload;
  int i = 0;
  TAV_MAP_AGREEMENT_DATA(FILL)
  TAV_MAP_OFFER(FILL)
  auto body = std::make_unique<Mt598Offer>();
  AgreementToMt598_102(*body, p, CNetConfig{});
  {
    auto& b = body->agreement;
    i = 0;
    TAV_MAP_AGREEMENT_DATA(BODY)
  }
  {
    auto& b = *body;
    TAV_MAP_OFFER(BODY)
  }
  auto back = std::make_unique<CAgreementStruct>();
  Mt598_102ToAgreement(*back, *body);
  auto& q = *back;
  i = 0;
  TAV_MAP_AGREEMENT_DATA(BACK)
  TAV_MAP_OFFER(BACK)
}

TEST(RecordMapping, AmendmentRoundTrip) {
  auto payload = std::make_unique<CAmendmentStruct>();
  auto& pp = *payload;
  int i = 0;
  {
    auto& p = pp;
    TAV_MAP_AMENDMENT(FILL)
  }
  auto* p = payload.get();
  p->initiator = 'B';
  p->status = 0x1010042;
  auto body = std::make_unique<Mt598Amendment>();
  CNetConfig config;
  config.amdPreamble = "amd";
  config.goodsAmdPreamble = "goods";
  AmendmentToMt598_108(*body, *p, config);
  {
    auto& b = *body;
    i = 0;
    TAV_MAP_AMENDMENT(BODY)
    EXPECT_EQ(b.initiator, 66);
    EXPECT_EQ(b.status, 0);
    EXPECT_EQ(S(b.agrtxt), "goods");  // agrtype is not 1
  }
  body->status = 5;
  auto back = std::make_unique<CAmendmentStruct>();
  Mt598_108ToAmendment(*back, *body);
  auto& q = *back;
  i = 0;
  TAV_MAP_AMENDMENT(BACK)
  EXPECT_EQ(+q.initiator, 'B');
  EXPECT_EQ(+q.status, 0);  // never taken from the message

  body->initiator = 0;
  Mt598_108ToAmendment(*back, *body);
  EXPECT_EQ(+back->initiator, 'S');
  p->initiator = 'x';
  p->agrtype = 1;
  AmendmentToMt598_108(*body, *p, config);
  EXPECT_EQ(body->initiator, 83);
  EXPECT_EQ(S(body->agrtxt), "amd");
}

TEST(RecordMapping, AgreementStateFields) {
  auto b = std::make_unique<Mt598AgreementState>();
  int i = 0;
  {
    auto& p = *b;  // the state's fields filled through its own names
#define FILL_STATE_TEXT(bf, pf) Set(p.bf, "t" + std::to_string(i));
#define FILL_STATE_SMALL(bf, pf) p.bf = i;
#define FILL_STATE_NUMBER(bf, pf) p.bf = 1000 + i;
#define FILL_STATE_DEC(bf, pf) KxBCDIIGetFromDouble(p.bf.get(), i);
#define FILL_STATE_DATE(bf, pf) \
  p.bf = SMParser::MtTime{{2020, uint8_t(1 + i % 12), uint8_t(1 + i % 28), 10, 20, 30, 0, 0}};
#define FILL_STATE_PAYFRO(bf, pf) p.bf = 3;
#define FILL_STATE_DELFRO(bf, pf) p.bf = 2;
#define FILL_STATE(kind, bf, pf) \
  ++i; \
  FILL_STATE_##kind(bf, pf)
    TAV_MAP_AGREEMENT_STATE(FILL_STATE)
  }
  Set(b->bsurcd, "SUR");
  KxBCDIIGetFromDouble(b->othint.get(), 77);
  b->bexec = 1;  // PROC
  b->sexec = 2;  // EXEC
  b->status = 1;
  Set(b->scpart, "OWN");
  auto back = std::make_unique<CAgreementStruct>();
  Mt598_107ToAgreement(*back, *b, "OWN");
  auto& q = *back;
  i = 0;
  TAV_MAP_AGREEMENT_STATE(BACK)
  EXPECT_EQ(+q.status, 0x2010041);
  EXPECT_EQ(+q.bexec, 0);
  EXPECT_EQ(+q.sexec, 1);
  EXPECT_EQ(+q.sur_flag, 1);
}

TEST(RecordMapping, States) {
  struct Case {
    int32_t state;
    const char* party;
    const char* own;
    uint32_t agreement, freedoc;
  } cases[] = {
      {1, "OWN", "OWN", 0x2010041, 0x31010041},
      {1, "OTH", "OWN", 0x2002022, 0x31002022},
      {10, "OTH", "OWN", 0x7E00083, 0x30403024},
      {13, "OWN", "OWN", 0x411048, 0},
      {14, "OWN", "OWN", 0x409048, 0x37E00080},
      {19, "OWN", "OWN", 0, 0},
      {22, "OTH", "OWN", 0x7E00183, 0},
      {23, "OWN", "OWN", 0, 0},
      {0, "OWN", "OWN", 0, 0},
      {-1, "OWN", "OWN", 0, 0},
      {1, "", "OWN", 0, 0},
      {1, "OWN", "", 0, 0},
      {1, "OWN", "OW", 0x2002022, 0x31002022},  // exact comparison
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MapAgreementState(c.state, c.party, c.own), c.agreement) << c.state << c.party << c.own;
    EXPECT_EQ(MapFreedocState(c.state, c.party, c.own), c.freedoc) << c.state << c.party << c.own;
  }
}

TEST(RecordMapping, OfferSuretiesAndPreambles) {
  CNetConfig config;
  config.agrPreamble = "agr";
  config.goodsPreamble = "goods";
  config.suretyPreamble = "surety";
  config.buyerSuretyText = "btx";
  config.sellerSuretyText = std::string(2000, 's');
  auto p = std::make_unique<CAgreementStruct>();
  Set(p->bzulcd, "BUY");
  Set(p->szulcd, "SEL");
  Set(p->bparnm_c, "BP");
  Set(p->bparnm_n, "Buyer");
  Set(p->sparnm_c, "SP");
  Set(p->sparnm_n, "Seller");
  p->sur_flag = 3;
  auto b = std::make_unique<Mt598Offer>();
  AgreementToMt598_102(*b, *p, config);
  EXPECT_EQ(S(b->agreement.bsurcd), "BUY");
  EXPECT_EQ(S(b->agreement.ssurcd), "SEL");
  EXPECT_EQ(S(b->agrtxt), "surety");
  EXPECT_EQ(S(b->bsurtx), "btx");
  EXPECT_EQ(S(b->ssurtx), std::string(1024, 's'));
  EXPECT_EQ(S(b->bcrenm_c) + S(b->bcrenm_n) + S(b->bdebnm_c) + S(b->bdebnm_n), "SPSellerBPBuyer");
  EXPECT_EQ(S(b->screnm_c) + S(b->screnm_n) + S(b->sdebnm_c) + S(b->sdebnm_n), "BPBuyerSPSeller");
  auto back = std::make_unique<CAgreementStruct>();
  Mt598_102ToAgreement(*back, *b);
  EXPECT_EQ(+back->sur_flag, 3);

  p->sur_flag = 0;
  b = std::make_unique<Mt598Offer>();
  AgreementToMt598_102(*b, *p, config);
  EXPECT_EQ(S(b->agreement.bsurcd) + S(b->agreement.ssurcd) + S(b->bsurtx) + S(b->ssurtx) + S(b->bcrenm_c) +
                S(b->screnm_n) + S(b->bdebnm_n) + S(b->sdebnm_c),
            "");
  EXPECT_EQ(S(b->agrtxt), "agr");
  p->agrtype = 2;
  p->sur_flag = 1;
  AgreementToMt598_102(*b, *p, config);
  EXPECT_EQ(S(b->agrtxt), "goods");
}

TEST(RecordMapping, TermBasesOutsideTheListAndOthint) {
  auto p = std::make_unique<CAgreementStruct>();
  struct Case {
    char payfro, delfro;
    int32_t bodyPayfro, bodyDelfro;
  } cases[] = {{'A', 'A', 1, 1}, {'D', 'P', 3, 2}, {'N', 'N', 4, 4}, {'P', 'D', 0, 0}, {'F', 'F', 0, 5}, {0, 0, 0, 0}};
  for (const Case& c : cases) {
    p->payfro = c.payfro;
    p->delfro = c.delfro;
    auto b = std::make_unique<Mt598AgreementData>();
    AgreementToMt598_101(*b, *p);
    EXPECT_EQ(b->payfro, c.bodyPayfro) << c.payfro;
    EXPECT_EQ(b->delfro, c.bodyDelfro) << c.delfro;
    EXPECT_EQ(D(b->othint), 0.0);
  }
  auto b = std::make_unique<Mt598AgreementData>();
  b->payfro = 2;  // 'P' is no payment basis
  b->delfro = 3;  // 'D' is no delivery basis
  KxBCDIIGetFromDouble(b->othint.get(), 5);
  Mt598_101ToAgreement(*p, *b);
  EXPECT_EQ(+p->payfro, 0);
  EXPECT_EQ(+p->delfro, 0);
}

TEST(RecordMapping, LongReceivedTextsAreCutToThePayloadField) {
  auto b = std::make_unique<Mt598AgreementState>();
  Set(b->bladdr, std::string(254, 'a'));
  Set(b->sclist, "1234567");
  auto p = std::make_unique<CAgreementStruct>();
  std::memset(p->bsurad, 'z', sizeof p->bsurad);  // the neighbour after bladdr's block stays
  Mt598_107ToAgreement(*p, *b, "OWN");
  EXPECT_EQ(S(p->bladdr), std::string(240, 'a'));
  EXPECT_EQ(S(p->sclist), "123");
}

TEST(RecordMapping, ExecutionMarkReportsTheOtherParty) {
  struct Case {
    const char* own;
    uint8_t bexec, sexec;
    int32_t bodyB, bodyS;
  } cases[] = {{"BUY", 1, 0, 0, 1}, {"BUY", 0, 1, 0, 2}, {"SEL", 1, 0, 2, 0},
               {"SEL", 0, 1, 1, 0}, {"OTH", 1, 1, 0, 0}, {"buy", 1, 1, 0, 0}};
  auto p = std::make_unique<CAgreementStruct>();
  Set(p->agrnum, "AGR-1");
  Set(p->bzulcd, "BUY");
  Set(p->szulcd, "SEL");
  for (const Case& c : cases) {
    CNetConfig config;
    config.companyCode = c.own;
    p->bexec = c.bexec;
    p->sexec = c.sexec;
    Mt594Body b;
    AgreementToMt594(b, *p, config);
    EXPECT_EQ(b.ref_type, 594);
    EXPECT_NE(b.ref_date.year, 0);
    EXPECT_EQ(S(b.num), "AGR-1");
    EXPECT_EQ(b.bexec, c.bodyB) << c.own;
    EXPECT_EQ(b.sexec, c.bodyS) << c.own;
  }
}

TEST(RecordMapping, Cancellation) {
  CNetConfig config;
  config.cancelPreamble = std::string(1100, 'c');
  auto p = std::make_unique<CAgreementStruct>();
  Set(p->agrnum, "AGR-2");
  Set(p->bparnm_c, "1234567");
  Set(p->sclagr, std::string(254, 'g'));
  Set(p->saddrs, std::string(240, 'd'));
  Set(p->bzulcd, "BZ");
  p->agrtime = SYSTEMTIME{2021, 5, 2, 6, 7, 8, 9, 10};
  auto b = std::make_unique<Mt598Cancel>();
  AgreementToMt598_103(*b, *p, std::string(300, 'r'), config);
  EXPECT_EQ(S(b->agrtxt), std::string(1024, 'c'));
  EXPECT_EQ(S(b->agrnum), "AGR-2");
  EXPECT_EQ(S(b->bparnm_c), "1234567");
  EXPECT_EQ(S(b->bzulcd), "BZ");
  EXPECT_EQ(S(b->sclagr), std::string(254, 'g'));
  EXPECT_EQ(S(b->saddrs), std::string(240, 'd'));
  EXPECT_EQ(S(b->reason), std::string(254, 'r'));
  EXPECT_EQ(b->rgdate.year * 10000 + b->rgdate.month * 100 + b->rgdate.day, 20210506);
  EXPECT_EQ(b->rgdate.hour * 10000 + b->rgdate.minute * 100 + b->rgdate.second, 70809);
}

TEST(RecordMapping, FreeFormatDocuments) {
  // A payload block with 300000 attachment bytes after the fixed part.
  const uint32_t attach = 300000;
  std::vector<uint8_t> block(offsetof(tavdata::CFreedocStruct, attachment) + attach);
  auto& p = *reinterpret_cast<tavdata::CFreedocStruct*>(block.data());
  Set(p.docnum, "FD-1");
  Set(p.partinit, "INI");
  Set(p.partconf, "CNF");
  p.twosign = 1;
  Set(p.subject, "subj");
  Set(p.letter, "text");
  Set(p.archtype, "zip");
  Set(p.attachment_name, "a.bin");
  p.attachment_size = attach;
  p.type = 4;
  p.status = 0x31010041;
  p.doctime = SYSTEMTIME{2022, 3, 1, 4, 5, 6, 7, 8};
  for (uint32_t i = 0; i < attach; ++i) block[offsetof(tavdata::CFreedocStruct, attachment) + i] = uint8_t(i * 7);

  auto b = std::make_unique<TAVSP::TavDocBody>();
  FreedocToTavDoc(*b, p, attach);
  EXPECT_EQ(
      S(b->DocNum) + S(b->PartInit) + S(b->PartConf) + S(b->Subject) + S(b->Letter) + S(b->ArchType) + S(b->AttachName),
      "FD-1INICNFsubjtextzipa.bin");
  EXPECT_EQ(b->TwoSign, 1);
  EXPECT_EQ(b->Type, 4);
  EXPECT_EQ(b->Status, 0);
  EXPECT_EQ(b->AttachSize, 250000u);
  EXPECT_EQ(b->AttachData[249999], uint8_t(249999 * 7));
  EXPECT_EQ(b->DocTime.year * 10000 + b->DocTime.month * 100 + b->DocTime.day, 20220304);

  // A payload that holds fewer bytes than it declares sends what it holds.
  auto shorter = std::make_unique<TAVSP::TavDocBody>();
  FreedocToTavDoc(*shorter, p, 10);
  EXPECT_EQ(shorter->AttachSize, 10u);

  auto cancel = std::make_unique<TAVSP::TavDocBody>();
  FreedocToTavDocCancel(*cancel, p, "why");
  EXPECT_EQ(S(cancel->Reason), "why");
  EXPECT_EQ(S(cancel->DocNum), "FD-1");
  EXPECT_EQ(cancel->AttachSize, 0u);
  EXPECT_EQ(cancel->Type, 0);
  EXPECT_EQ(S(cancel->AttachName), "");
  EXPECT_EQ(S(cancel->ArchType), "");

  b->Status = 5;
  b->TwoSign = 7;
  Set(b->SCPart, "INI");
  Set(b->AttachName, std::string(255, 'n'));
  ASSERT_EQ(TavDocAttachmentBytes(*b), 250000u);
  std::vector<uint8_t> in(offsetof(tavdata::CFreedocStruct, attachment) + TavDocAttachmentBytes(*b));
  auto& q = *reinterpret_cast<tavdata::CFreedocStruct*>(in.data());
  TavDocToFreedoc(q, TavDocAttachmentBytes(*b), *b, "INI");
  EXPECT_EQ(+q.status, 0x30810041);
  EXPECT_EQ(+q.twosign, 1);
  EXPECT_EQ(+q.type, 4);
  EXPECT_EQ(+q.attachment_size, 250000);
  EXPECT_EQ(in.back(), uint8_t(249999 * 7));
  EXPECT_EQ(S(q.attachment_name), std::string(254, 'n'));
  SYSTEMTIME t = q.doctime;
  EXPECT_EQ(t.wYear * 10000 + t.wMonth * 100 + t.wDay, 20220304);
  EXPECT_EQ(t.wDayOfWeek + t.wMilliseconds, 0);
  TavDocToFreedoc(q, 5, *b, "OTHER");
  EXPECT_EQ(+q.attachment_size, 5);
  EXPECT_EQ(+q.status, 0x30802042);
}

}  // namespace
