// The conversions between document records and message bodies: every field
// of each list travels to its counterpart and back with a value of its own,
// and the rules beyond plain copies (sureties, term bases, preambles,
// states, execution marks, cancellations, attachments, cut texts).
#include "net/mapping/record_mapping.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "kxsys/kx_bcd.h"

namespace {

using SMParser::Mt594Body;
using SMParser::Mt598AgreementData;
using SMParser::Mt598AgreementState;
using SMParser::Mt598Amendment;
using SMParser::Mt598Cancel;
using SMParser::Mt598Offer;
using tavdata::CAgreementStruct;
using tavdata::CAmendmentStruct;

// Reads a fixed text field up to its terminator, or all N bytes when there is none, so a
// completely filled array is never read past its end.
template <size_t N>
std::string S(const char (&f)[N]) {
  return std::string(f, strnlen(f, N));
}
// Zeroes the whole field before copying, so nothing of an earlier, longer text stays behind the
// terminator. At most N - 1 bytes are copied: a text that is too long is cut and the last byte
// stays zero.
template <size_t N>
void Set(char (&f)[N], const std::string& v) {
  std::memset(f, 0, N);
  std::memcpy(f, v.data(), std::min(v.size(), N - 1));
}
// Brings a middleware decimal back to a double for comparison. The result of the library call is
// not looked at; v starts at 0 so that the returned value is defined in any case.
template <size_t N>
double D(const SMParser::MtDecimal<N>& d) {
  double v = 0;
  KxBCDII2Double(&v, d.get());
  return v;
}
// The day stays within 1 to 28, so each month gives a valid date. For i = 50 the month is 1 + 50 %
// 12 = 3 and the day 1 + 50 % 28 = 23. The day of week is a fixed 3 and need not agree with the
// date.
SYSTEMTIME Day(int i) {
  return SYSTEMTIME{2020, static_cast<uint16_t>(1 + i % 12), 3, static_cast<uint16_t>(1 + i % 28), 10, 20, 30, 456};
}

// The field pairs each conversion carries, written out by kind; a pair
// knows how to put a value of its own into either side and how to show what
// a side holds, so a field that is missing, paired with the wrong field or
// converted by the wrong rule shows as a difference.
std::string Want(int v) { return std::string{char('A' + v / 26), char('a' + v % 26)}; }
// The text a converted date must show: no padding zeros, as in Show, and no suffix, so a day of
// week or milliseconds carried along makes the comparison fail.
std::string WantDate(int v) {
  return "2020-" + std::to_string(1 + v % 12) + "-" + std::to_string(1 + v % 28) + " 10:20:30";
}

// Writes a two-letter text, so a listed text field needs room for at least three bytes. Value 1
// gives "Ab" and 27 gives "Bb", which keeps the values within one list distinct.
template <size_t N>
void Put(char (&f)[N], int v) {
  Set(f, Want(v));
}
// The cast narrows to the field's own width. Values are list positions, and the longest list has
// 108 entries, so they fit even a signed one-byte field; a list grown past 127 would need another
// look here.
template <class T, std::enable_if_t<std::is_arithmetic_v<T>, int> = 0>
void Put(T& f, int v) {
  f = static_cast<T>(v);
}
template <size_t N>
void Put(SMParser::MtDecimal<N>& f, int v) {
  KxBCDIIGetFromDouble(f.get(), v);
}
void Put(SYSTEMTIME& f, int v) { f = Day(v); }  // day of week 3, 456 ms
// The 789 milliseconds are there to be dropped: the payload date is to the second, so any trace of
// them shows up in the text that Show builds.
void Put(SMParser::MtTime& f, int v) {
  f = SMParser::MtTime{{2020, uint8_t(1 + v % 12), uint8_t(1 + v % 28), 10, 20, 30, 0, 789}};
}

template <size_t N>
std::string Show(const char (&f)[N]) {
  return S(f);
}
template <class T, std::enable_if_t<std::is_arithmetic_v<T>, int> = 0>
std::string Show(const T& f) {
  std::ostringstream out;
  // The unary plus promotes one-byte fields to int, so they print as numbers and not as
  // characters. A double holding a whole number prints without a fraction, so 50.0 becomes "50"
  // and matches std::to_string(50).
  out << +f;
  return out.str();
}
template <size_t N>
std::string Show(const SMParser::MtDecimal<N>& f) {
  return Show(D(f));
}
// Appends the day of week and milliseconds only when one of them is not zero: Day(1) shows as
// "2020-2-2 10:20:30 +3/456", while a date converted from a body must show as "2020-2-2 10:20:30".
std::string Show(const SYSTEMTIME& t) {
  return std::to_string(t.wYear) + "-" + std::to_string(t.wMonth) + "-" + std::to_string(t.wDay) + " " +
         std::to_string(t.wHour) + ":" + std::to_string(t.wMinute) + ":" + std::to_string(t.wSecond) +
         (t.wDayOfWeek || t.wMilliseconds ? " +" + std::to_string(t.wDayOfWeek) + "/" + std::to_string(t.wMilliseconds)
                                          : "");
}
std::string Show(const SMParser::MtTime& t) {
  return std::to_string(t.year) + "-" + std::to_string(t.month) + "-" + std::to_string(t.day) + " " +
         std::to_string(t.hour) + ":" + std::to_string(t.minute) + ":" + std::to_string(t.second) +
         (t.millisecond ? " +" + std::to_string(t.millisecond) : "");
}

// One travelling field with its types erased, so that text, number, decimal and date fields of a
// body B and a payload P fit in one list and one loop can fill, show and reset them.
template <class B, class P>
struct Pair {
  std::string name;
  bool date;
  std::function<void(B&, int)> putBody;
  std::function<void(P&, int)> putPayload;
  std::function<std::string(const B&)> body;
  std::function<std::string(const P&)> payload;
  std::function<void(B&, const B&)> keepBody;  // copies the field from the second record
  std::function<void(P&, const P&)> keepPayload;
  bool text;
  // The same expected text serves both directions, because Show gives equal texts for the two
  // representations of a value. For v = 3 it is "Ad" for a text, "3" for a number or decimal and
  // "2020-4-4 10:20:30" for a date.
  std::string Expected(int v) const { return date ? WantDate(v) : text ? Want(v) : std::to_string(v); }
};

// A field of type T at a byte offset of a record; read and written through
// a copy, as payload records are packed.
template <class T, class R>
T Get(const R& r, size_t at) {
  T v;
  // Copying the bytes out avoids binding a reference to a member of a packed record, which may be
  // misaligned.
  std::memcpy(static_cast<void*>(&v), reinterpret_cast<const char*>(&r) + at, sizeof(T));
  return v;
}
// Starts from the field's present bytes, so whatever Put does not set goes back unchanged, and
// then writes back exactly sizeof(T) bytes at the same offset.
template <class T, class R>
void PutAt(R& r, size_t at, int value) {
  T v = Get<T>(r, at);
  Put(v.v, value);
  std::memcpy(reinterpret_cast<char*>(&r) + at, static_cast<const void*>(&v), sizeof(T));
}
// Wraps the field type because a plain array can be neither returned from a function nor copied as
// a value, while a struct holding one can. Get and PutAt therefore work for char arrays as for
// scalars.
template <class T>
struct Box {
  T v;
};

// Builds the pair from the two member types and byte offsets. The lambdas capture the offsets by
// value, so a pair stays usable after this function returns and works on any record of its type.
template <class B, class P, class BF, class PF>
Pair<B, P> MakePair(const char* name, size_t bo, size_t po) {
  Pair<B, P> f;
  f.name = name;
  // Kind is decided by the payload side alone: SYSTEMTIME means a date, an array means text, and
  // anything else is expected to show as a plain number, including a body decimal whose payload is
  // a double.
  f.date = std::is_same_v<PF, SYSTEMTIME>;
  f.text = std::is_array_v<PF>;
  f.putBody = [bo](B& b, int v) { PutAt<Box<BF>>(b, bo, v); };
  f.putPayload = [po](P& p, int v) { PutAt<Box<PF>>(p, po, v); };
  f.body = [bo](const B& b) { return Show(Get<Box<BF>>(b, bo).v); };
  f.payload = [po](const P& p) { return Show(Get<Box<PF>>(p, po).v); };
  f.keepBody = [bo](B& b, const B& from) {
    std::memcpy(reinterpret_cast<char*>(&b) + bo, reinterpret_cast<const char*>(&from) + bo, sizeof(BF));
  };
  f.keepPayload = [po](P& p, const P& from) {
    std::memcpy(reinterpret_cast<char*>(&p) + po, reinterpret_cast<const char*>(&from) + po, sizeof(PF));
  };
  return f;
}

// Relies on aliases named B and P in the scope where it is expanded. decltype of an
// unparenthesised member access gives the declared member type without a reference, which MakePair
// needs for its array and SYSTEMTIME tests.
#define PAIR(bf, pf) \
  MakePair<B, P, decltype(std::declval<B&>().bf), decltype(std::declval<P&>().pf)>(#pf, offsetof(B, bf), \
                                                                                   offsetof(P, pf))
#define SAME(f) PAIR(f, f)
// Reaches a body field one level down, inside the offer's nested agreement record, while the
// payload field stays at the top level. offsetof(B, agreement.bf) then counts from the start of
// the offer.
#define IN_AGREEMENT(bf, pf) PAIR(agreement.bf, pf)

// Agreement data (MT598/101), both ways; the offer carries it in its
// agreement field.
#define AGREEMENT_DATA(X) \
  /* text */ \
  X(agrnum, agrnum), X(issuec, issuec), X(trdcur, trdcur), X(paycur, paycur), X(regist_c, regist_c), \
      X(regist_n, regist_n), X(anotes, anotes), X(bparnm_c, bparnm_c), X(bparnm_n, bparnm_n), X(bzulcd, bzulcd), \
      X(szulcd, szulcd), X(bclinm_c, bclinm_c), X(bclinm_n, bclinm_n), X(bclicd, bclicd), X(bclist, bclist), \
      X(bclagr, bclagr), X(baccow_c, baccow_c), X(baccow_n, baccow_n), X(bbankn_c, bbankn_c), X(bbankn_n, bbankn_n), \
      X(baccnb, baccnb), X(bbinfo, bbinfo), X(bregnm_c, bregnm_c), X(bregnm_n, bregnm_n), X(brgacc, brgacc), \
      X(brgdoc, brgdoc), X(brgagr, brgagr), X(brefer, brefer), X(gadd, gadd), X(gmeasure, gmeasure), X(dpers, dpers), \
      X(daddr, daddr), X(dpoint, dpoint), X(bregnn, bregnn), X(dpayc, dpayc), X(bfname, bfname), X(bpost, bpost), \
      X(bdoc, bdoc), /* names differ */ X(bstatc, bstat_c), X(bstatn, bstat_n), X(dstatc, dstat_c), \
      X(dstatn, dstat_n), /* addresses */ X(bladdr, bladdr), X(baddrs, baddrs), X(bsurad, bsurad), X(bsurla, bsurla), \
      /* small numbers */ X(agrtype, agrtype), X(settyp, settyp), X(regpar, regpar), X(bracct, bracct), \
      X(gsettyp, gsettyp), X(deldat_t, deldat_t), X(paydat_t, paydat_t), /* number */ X(ttrans, ttrans), \
      /* decimals */ X(unitsn, unitsn), X(unitpr, unitpr), X(dealpr, dealpr), X(bondpr, bondpr), X(accint, accint), \
      X(gnds, gnds), X(gndss, gndss), /* dates */ X(deldat_d, deldat_d), X(paydat_d, paydat_d)

template <class B, class P>
using Pairs = std::vector<Pair<B, P>>;

Pairs<Mt598AgreementData, CAgreementStruct> AgreementDataPairs() {
  using B = Mt598AgreementData;
  using P = CAgreementStruct;
  // The macro expands to a comma-separated initialiser list of 63 pairs. payfro and delfro are
  // left out because they change representation and would not show the plain value; they have a
  // test of their own.
  return {AGREEMENT_DATA(PAIR)};
}

Pairs<Mt598Offer, CAgreementStruct> OfferPairs() {
  using B = Mt598Offer;
  using P = CAgreementStruct;
  // The nested agreement data comes first and takes values 1 to 63, so sparnm_c, the next entry,
  // gets 64 and must show as "Cm". Both parts share one payload, so each payload field may be
  // listed only once.
  return {AGREEMENT_DATA(IN_AGREEMENT),
          // text
          SAME(sparnm_c), SAME(sparnm_n), SAME(sclinm_c), SAME(sclinm_n), SAME(sclicd), SAME(sclist), SAME(sclagr),
          SAME(saccow_c), SAME(saccow_n), SAME(sbankn_c), SAME(sbankn_n), SAME(saccnb), SAME(sbinfo), SAME(sregnm_c),
          SAME(sregnm_n), SAME(srgacc), SAME(srgdoc), SAME(srgagr), SAME(srefer), SAME(gprop), SAME(spoint),
          SAME(sregnn), SAME(mbankacc), SAME(sfname), SAME(spost), SAME(sdoc),
          // names differ
          PAIR(sstatc, sstat_c), PAIR(sstatn, sstat_n), PAIR(mbankc, mbank_c), PAIR(mbankn, mbank_n),
          PAIR(mbanks, mbanks_c),
          // addresses, number, small number, date
          SAME(sladdr), SAME(saddrs), SAME(ssurad), SAME(ssurla), SAME(vernum), SAME(sracct), SAME(sgnter)};
}

Pairs<Mt598AgreementState, CAgreementStruct> AgreementStatePairs() {
  using B = Mt598AgreementState;
  using P = CAgreementStruct;
  // This record is flat, so its agreement fields are paired directly and not through an inner
  // record. The status, execution and surety fields are absent because they are derived, not
  // copied; AgreementStateRules covers them.
  return {// text
          SAME(agrnum), SAME(sparnm_c), SAME(sparnm_n), SAME(szulcd), SAME(sclinm_c), SAME(sclinm_n), SAME(sclagr),
          SAME(bparnm_c), SAME(bparnm_n), SAME(bzulcd), SAME(bclinm_c), SAME(bclinm_n), SAME(bclagr), SAME(issuec),
          SAME(trdcur), SAME(paycur), SAME(regist_c), SAME(regist_n), SAME(bclicd), SAME(bclist), SAME(sclicd),
          SAME(sclist), SAME(srgacc), SAME(sregnm_c), SAME(sregnm_n), SAME(srgdoc), SAME(srgagr), SAME(brgacc),
          SAME(bregnm_c), SAME(bregnm_n), SAME(brgdoc), SAME(brgagr), SAME(baccow_c), SAME(baccow_n), SAME(bbankn_c),
          SAME(bbankn_n), SAME(baccnb), SAME(bbinfo), SAME(saccow_c), SAME(saccow_n), SAME(sbankn_c), SAME(sbankn_n),
          SAME(saccnb), SAME(sbinfo), SAME(anotes), SAME(brefer), SAME(srefer), SAME(gadd), SAME(gmeasure), SAME(gprop),
          SAME(dpers), SAME(daddr), SAME(dpoint), SAME(spoint), SAME(bregnn), SAME(sregnn), SAME(mbankacc), SAME(dpayc),
          SAME(bfname), SAME(bpost), SAME(bdoc), SAME(sfname), SAME(spost), SAME(sdoc),
          // names differ
          PAIR(ccstate, cc_state), PAIR(ccstatus, cc_status), PAIR(dstatc, dstat_c), PAIR(dstatn, dstat_n),
          PAIR(sstatc, sstat_c), PAIR(sstatn, sstat_n), PAIR(bstatc, bstat_c), PAIR(bstatn, bstat_n),
          PAIR(mbankc, mbank_c), PAIR(mbankn, mbank_n), PAIR(mbanks, mbanks_c),
          // addresses
          SAME(bladdr), SAME(sladdr), SAME(baddrs), SAME(saddrs), SAME(ssurad), SAME(ssurla), SAME(bsurad),
          SAME(bsurla),
          // small numbers, numbers
          SAME(agrtype), SAME(regpar), SAME(sracct), SAME(bracct), SAME(settyp), SAME(gsettyp), SAME(deldat_t),
          SAME(paydat_t), SAME(tradenum), SAME(vernum), SAME(ttrans),
          // decimals
          SAME(unitsn), SAME(unitpr), SAME(dealpr), SAME(bondpr), SAME(accint), SAME(gnds), SAME(gndss),
          PAIR(ccdealpr, cc_dealpr),
          // dates
          SAME(deldat_d), SAME(paydat_d), SAME(sgnter), SAME(agrtime), PAIR(canceltime, cancel_time),
          PAIR(ccstatustime, cc_status_time)};
}

Pairs<Mt598Amendment, CAmendmentStruct> AmendmentPairs() {
  using B = Mt598Amendment;
  using P = CAmendmentStruct;
  // The initiator, status and preamble text do not belong in this list: the conversions set or
  // skip them by rule, and a plain pair would expect a copied value.
  return {// text
          SAME(agrnum), SAME(amdnum), SAME(sclicd), SAME(sclist), SAME(sclagr), SAME(bclicd), SAME(bclist),
          SAME(bclagr), SAME(trdcur), SAME(paycur), SAME(regist_c), SAME(regist_n), SAME(srgacc), SAME(sregnm_c),
          SAME(sregnm_n), SAME(srgdoc), SAME(srgagr), SAME(brgacc), SAME(bregnm_c), SAME(bregnm_n), SAME(brgdoc),
          SAME(brgagr), SAME(baccow_c), SAME(baccow_n), SAME(bbankn_c), SAME(bbankn_n), SAME(baccnb), SAME(bbinfo),
          SAME(saccow_c), SAME(saccow_n), SAME(sbankn_c), SAME(sbankn_n), SAME(saccnb), SAME(sbinfo), SAME(anotes),
          SAME(brefer), SAME(srefer), SAME(gadd), SAME(gmeasure), SAME(gprop), SAME(dpers), SAME(daddr), SAME(dpoint),
          SAME(spoint), SAME(bregnn), SAME(sregnn), SAME(mbankacc), SAME(dpayc), SAME(bfname), SAME(bpost), SAME(bdoc),
          SAME(sfname), SAME(spost), SAME(sdoc),
          // names differ
          PAIR(dstatc, dstat_c), PAIR(dstatn, dstat_n), PAIR(sstatc, sstat_c), PAIR(sstatn, sstat_n),
          PAIR(bstatc, bstat_c), PAIR(bstatn, bstat_n), PAIR(mbankc, mbank_c), PAIR(mbankn, mbank_n),
          PAIR(mbanks, mbanks_c),
          // addresses
          SAME(bladdr), SAME(sladdr), SAME(baddrs), SAME(saddrs),
          // small numbers, number
          SAME(agrtype), SAME(amdtag), SAME(regpar), SAME(sracct), SAME(bracct), SAME(settyp), SAME(gsettyp),
          SAME(deldat_t), SAME(paydat_t), SAME(ttrans),
          // decimals, dates
          SAME(unitsn), SAME(unitpr), SAME(dealpr), SAME(bondpr), SAME(accint), SAME(gnds), SAME(gndss), SAME(deldat_d),
          SAME(paydat_d)};
}

// Fills every listed field of the source with a value of its own (its place
// in the list), converts into a fresh destination, and checks that each
// listed field of the destination holds its counterpart's value and that
// nothing else was written (rules puts back what the conversion's own rules
// set besides the list).
template <class B, class P>
void CheckToBody(const Pairs<B, P>& pairs, const std::function<void(B&, const P&)>& convert,
                 const std::function<void(B&)>& rules = {}) {
  // make_unique value-initialises the payload, so whatever the list does not name is zero: here
  // that means no surety flag, no execution marks and no term bases, and the rules behind them add
  // nothing to the body.
  auto p = std::make_unique<P>();
  // Counting from 1 gives each numeric field a value other than zero, so a field that was never
  // converted cannot pass by still holding its initial zero.
  for (size_t i = 0; i < pairs.size(); ++i) pairs[i].putPayload(*p, int(i) + 1);
  const auto fresh = std::make_unique<B>();
  // The destination starts as a copy of fresh, which stays untouched as the reference for the
  // reset and the final comparison.
  auto b = std::make_unique<B>(*fresh);
  convert(*b, *p);
  for (size_t i = 0; i < pairs.size(); ++i) {
    EXPECT_EQ(pairs[i].body(*b), pairs[i].Expected(int(i) + 1)) << pairs[i].name;
  }
  // Puts the listed fields back to their initial bytes only after they have been checked. What
  // still differs from fresh was then written outside the list.
  for (const auto& f : pairs) f.keepBody(*b, *fresh);
  // Must run before the byte comparison: the callback checks and clears what the conversion sets
  // by rule, which would otherwise count as a stray write.
  if (rules) rules(*b);
  EXPECT_EQ(std::memcmp(b.get(), fresh.get(), sizeof(B)), 0) << "a field outside the list was written";
}

// The same check in the other direction. The body dates carry milliseconds, so this also proves
// that the payload gets dates cut to the second with a zero day of week.
template <class B, class P>
void CheckToPayload(const Pairs<B, P>& pairs, const std::function<void(P&, const B&)>& convert,
                    const std::function<void(P&)>& rules = {}) {
  auto b = std::make_unique<B>();
  for (size_t i = 0; i < pairs.size(); ++i) pairs[i].putBody(*b, int(i) + 1);
  const auto fresh = std::make_unique<P>();
  auto p = std::make_unique<P>(*fresh);
  convert(*p, *b);
  for (size_t i = 0; i < pairs.size(); ++i) {
    EXPECT_EQ(pairs[i].payload(*p), pairs[i].Expected(int(i) + 1)) << pairs[i].name;
  }
  for (const auto& f : pairs) f.keepPayload(*p, *fresh);
  if (rules) rules(*p);
  EXPECT_EQ(std::memcmp(p.get(), fresh.get(), sizeof(P)), 0) << "a field outside the list was written";
}

TEST(RecordMapping, AgreementDataBothWays) {
  // The template arguments are spelled out because a std::function parameter cannot be deduced
  // from a lambda.
  CheckToBody<Mt598AgreementData, CAgreementStruct>(AgreementDataPairs(),
                                                    [](auto& b, const auto& p) { AgreementToMt598_101(b, p); });
  CheckToPayload<Mt598AgreementData, CAgreementStruct>(AgreementDataPairs(),
                                                       [](auto& p, const auto& b) { Mt598_101ToAgreement(p, b); });
}

TEST(RecordMapping, OfferBothWays) {
  // A default configuration and a zero surety flag keep the preambles and surety texts empty, so
  // the final comparison sees the list alone. With preambles configured, agrtxt would differ from
  // the fresh body.
  CheckToBody<Mt598Offer, CAgreementStruct>(OfferPairs(),
                                            [](auto& b, const auto& p) { AgreementToMt598_102(b, p, CNetConfig{}); });
  CheckToPayload<Mt598Offer, CAgreementStruct>(OfferPairs(),
                                               [](auto& p, const auto& b) { Mt598_102ToAgreement(p, b); });
}

TEST(RecordMapping, AgreementStateToPayload) {
  // The body's scpart is not in the list and stays empty, which makes the derived status 0
  // although an own code is passed. The payload status therefore still equals the fresh one.
  CheckToPayload<Mt598AgreementState, CAgreementStruct>(
      AgreementStatePairs(), [](auto& p, const auto& b) { Mt598_107ToAgreement(p, b, "OWN"); });
}

TEST(RecordMapping, AmendmentBothWays) {
  // The initiator is always set by its own rule (below); the rest is the list.
  CheckToBody<Mt598Amendment, CAmendmentStruct>(
      AmendmentPairs(), [](auto& b, const auto& p) { AmendmentToMt598_108(b, p, CNetConfig{}); },
      [](Mt598Amendment& b) {
        // 83 is the character code of 'S', the result for any payload initiator other than 'B',
        // here the zero of a fresh record.
        EXPECT_EQ(b.initiator, 83);
        b.initiator = 0;
      });
  CheckToPayload<Mt598Amendment, CAmendmentStruct>(
      AmendmentPairs(), [](auto& p, const auto& b) { Mt598_108ToAmendment(p, b); },
      [](CAmendmentStruct& p) {
        EXPECT_EQ(+p.initiator, 'S');
        p.initiator = 0;
      });
}

TEST(RecordMapping, AmendmentInitiatorStatusAndPreamble) {
  auto p = std::make_unique<CAmendmentStruct>();
  p->initiator = 'B';
  // A status is set on the payload only to show that it does not reach the body; further down the
  // body gets one to show the same for the way back.
  p->status = 0x1010042;
  p->agrtype = 2;
  auto body = std::make_unique<Mt598Amendment>();
  CNetConfig config;
  config.amdPreamble = "amd";
  config.goodsAmdPreamble = "goods";
  AmendmentToMt598_108(*body, *p, config);
  EXPECT_EQ(body->initiator, 66);
  EXPECT_EQ(body->status, 0);
  EXPECT_EQ(S(body->agrtxt), "goods");  // agrtype is not 1
  body->status = 5;
  auto back = std::make_unique<CAmendmentStruct>();
  Mt598_108ToAmendment(*back, *body);
  EXPECT_EQ(+back->initiator, 'B');
  EXPECT_EQ(+back->status, 0);  // never taken from the message

  // back still holds 'B' from the previous conversion, so 'S' here proves that the field is
  // written anew for a body value of 0 and not merely left alone.
  body->initiator = 0;
  Mt598_108ToAmendment(*back, *body);
  EXPECT_EQ(+back->initiator, 'S');
  // An initiator that is neither 'B' nor 'S' also falls to 83. The body is reused, so "amd" must
  // replace the longer "goods", terminator included.
  p->initiator = 'x';
  p->agrtype = 1;
  AmendmentToMt598_108(*body, *p, config);
  EXPECT_EQ(body->initiator, 83);
  EXPECT_EQ(S(body->agrtxt), "amd");
}

TEST(RecordMapping, AgreementStateRules) {
  auto b = std::make_unique<Mt598AgreementState>();
  // Only the buyer's surety code is filled, which must give a sur_flag of 1; the offer test shows
  // 3 when both codes are present.
  Set(b->bsurcd, "SUR");
  KxBCDIIGetFromDouble(b->othint.get(), 77);
  // The two marks shift down by one on the way to the payload: 1 becomes 0 and 2 becomes 1.
  // AgreementToMt594 applies the reverse step.
  b->bexec = 1;  // PROC
  b->sexec = 2;  // EXEC
  b->status = 1;
  Set(b->scpart, "OWN");
  auto back = std::make_unique<CAgreementStruct>();
  Mt598_107ToAgreement(*back, *b, "OWN");
  EXPECT_EQ(+back->status, 0x2010041);
  EXPECT_EQ(+back->bexec, 0);
  EXPECT_EQ(+back->sexec, 1);
  EXPECT_EQ(+back->sur_flag, 1);
}

TEST(RecordMapping, States) {
  struct Case {
    int32_t state;
    const char* party;
    const char* own;
    // A zero is not limited to states out of range: state 19 gives 0 for an agreement and state 13
    // gives 0 for a document, though both lie within the accepted ranges.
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
    // Both mappings run on each row because they share the rule for the party: equal codes select
    // the own-side status, different ones the other side's, and an empty code gives 0. "OW"
    // against "OWN" counts as different.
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
  // 3 asks for both sureties, so the codes, texts and names of both sides must be filled. The
  // codes come from bzulcd and szulcd.
  p->sur_flag = 3;
  auto b = std::make_unique<Mt598Offer>();
  AgreementToMt598_102(*b, *p, config);
  EXPECT_EQ(S(b->agreement.bsurcd), "BUY");
  EXPECT_EQ(S(b->agreement.ssurcd), "SEL");
  EXPECT_EQ(S(b->agrtxt), "surety");
  EXPECT_EQ(S(b->bsurtx), "btx");
  // The configured text has 2000 characters and the body field keeps the first 1024.
  EXPECT_EQ(S(b->ssurtx), std::string(1024, 's'));
  // The two sureties mirror each other: in the buyer's, the seller's code and name go to the
  // bcrenm fields and the buyer's to bdebnm; in the seller's they change places. Joining the texts
  // checks all four fields at once.
  EXPECT_EQ(S(b->bcrenm_c) + S(b->bcrenm_n) + S(b->bdebnm_c) + S(b->bdebnm_n), "SPSellerBPBuyer");
  EXPECT_EQ(S(b->screnm_c) + S(b->screnm_n) + S(b->sdebnm_c) + S(b->sdebnm_n), "BPBuyerSPSeller");
  auto back = std::make_unique<CAgreementStruct>();
  Mt598_102ToAgreement(*back, *b);
  EXPECT_EQ(+back->sur_flag, 3);

  p->sur_flag = 0;
  // A new body is needed because the conversion leaves fields it does not fill as they were; the
  // old one would still hold the surety texts of the first pass.
  b = std::make_unique<Mt598Offer>();
  AgreementToMt598_102(*b, *p, config);
  // The joined text is empty only if each of the eight parts is, so one comparison covers them
  // all.
  EXPECT_EQ(S(b->agreement.bsurcd) + S(b->agreement.ssurcd) + S(b->bsurtx) + S(b->ssurtx) + S(b->bcrenm_c) +
                S(b->screnm_n) + S(b->bdebnm_n) + S(b->sdebnm_c),
            "");
  EXPECT_EQ(S(b->agrtxt), "agr");
  p->agrtype = 2;
  // With agrtype 2 the goods preamble wins even though a surety is asked for; the surety preamble
  // appeared above with agrtype 0.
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
  // Each row converts into a fresh body, so a basis that is not accepted shows as 0 and not as the
  // previous row's code. 'P' counts for delivery only (2), 'D' for payment only (3) and 'F' for
  // delivery only (5).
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
  // The same limits hold on the way back: 2 and 3 are valid codes, but each only for the other
  // field, so both give the zero character.
  b->payfro = 2;  // 'P' is no payment basis
  b->delfro = 3;  // 'D' is no delivery basis
  KxBCDIIGetFromDouble(b->othint.get(), 5);
  Mt598_101ToAgreement(*p, *b);
  EXPECT_EQ(+p->payfro, 0);
  EXPECT_EQ(+p->delfro, 0);
}

TEST(RecordMapping, LongReceivedTextsAreCutToThePayloadField) {
  auto b = std::make_unique<Mt598AgreementState>();
  // The body field holds more than its payload counterpart: 254 characters must arrive as the
  // first 240, and the seven of sclist as "123".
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
    // The own side stays 0 and the other party's payload mark goes out one higher: for "BUY" a
    // sexec of 0 gives 1 and of 1 gives 2. A code matching neither party, "buy" included since
    // case counts, reports nothing.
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
    // The reference date is the current time, so the test can only ask that it has been filled in.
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
  // The third number is the day of week, so this is 6 May 2021, 07:08:09 and 10 ms.
  p->agrtime = SYSTEMTIME{2021, 5, 2, 6, 7, 8, 9, 10};
  auto b = std::make_unique<Mt598Cancel>();
  // The reason has 300 characters, of which the body keeps 254; the preamble of 1100 is likewise
  // cut to 1024.
  AgreementToMt598_103(*b, *p, std::string(300, 'r'), config);
  EXPECT_EQ(S(b->agrtxt), std::string(1024, 'c'));
  EXPECT_EQ(S(b->agrnum), "AGR-2");
  EXPECT_EQ(S(b->bparnm_c), "1234567");
  EXPECT_EQ(S(b->bzulcd), "BZ");
  EXPECT_EQ(S(b->sclagr), std::string(254, 'g'));
  EXPECT_EQ(S(b->saddrs), std::string(240, 'd'));
  EXPECT_EQ(S(b->reason), std::string(254, 'r'));
  // Packs the date into one number: 2021 * 10000 + 5 * 100 + 6 = 20210506. The next line does so
  // for the time, where 07:08:09 gives 70809. Both come from the payload's agrtime.
  EXPECT_EQ(b->rgdate.year * 10000 + b->rgdate.month * 100 + b->rgdate.day, 20210506);
  EXPECT_EQ(b->rgdate.hour * 10000 + b->rgdate.minute * 100 + b->rgdate.second, 70809);
}

TEST(RecordMapping, FreeFormatDocuments) {
  // A payload block with 300000 attachment bytes after the fixed part.
  const uint32_t attach = 300000;
  // The attachment trails the fixed part, so the size is counted from the offset of that member
  // and not from sizeof the record. The record below is a view into this vector, which must not be
  // resized while the view is in use.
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
  // Neighbouring bytes differ by 7 modulo 256, so a copy shifted by one byte would end on a
  // different value.
  for (uint32_t i = 0; i < attach; ++i) block[offsetof(tavdata::CFreedocStruct, attachment) + i] = uint8_t(i * 7);

  auto b = std::make_unique<TAVSP::TavDocBody>();
  FreedocToTavDoc(*b, p, attach);
  EXPECT_EQ(
      S(b->DocNum) + S(b->PartInit) + S(b->PartConf) + S(b->Subject) + S(b->Letter) + S(b->ArchType) + S(b->AttachName),
      "FD-1INICNFsubjtextzipa.bin");
  EXPECT_EQ(b->TwoSign, 1);
  EXPECT_EQ(b->Type, 4);
  EXPECT_EQ(b->Status, 0);
  // The payload declares and holds 300000 bytes, but the body has room for 250000, and AttachSize
  // must tell the number really copied. The last of them is byte 249999, with the value 249999 * 7
  // modulo 256 = 233.
  EXPECT_EQ(b->AttachSize, 250000u);
  EXPECT_EQ(b->AttachData[249999], uint8_t(249999 * 7));
  EXPECT_EQ(b->DocTime.year * 10000 + b->DocTime.month * 100 + b->DocTime.day, 20220304);

  // A payload that holds fewer bytes than it declares sends what it holds.
  auto shorter = std::make_unique<TAVSP::TavDocBody>();
  // The record still declares 300000 bytes; the smaller count passed by the caller decides, so
  // nothing past the real end of a payload would be read.
  FreedocToTavDoc(*shorter, p, 10);
  EXPECT_EQ(shorter->AttachSize, 10u);

  auto cancel = std::make_unique<TAVSP::TavDocBody>();
  // A cancellation carries the document number and the reason but leaves the type and the
  // attachment fields at zero, although the same payload has them filled.
  FreedocToTavDocCancel(*cancel, p, "why");
  EXPECT_EQ(S(cancel->Reason), "why");
  EXPECT_EQ(S(cancel->DocNum), "FD-1");
  EXPECT_EQ(cancel->AttachSize, 0u);
  EXPECT_EQ(cancel->Type, 0);
  EXPECT_EQ(S(cancel->AttachName), "");
  EXPECT_EQ(S(cancel->ArchType), "");

  b->Status = 5;
  // Any value other than 0 and 1 would do here: the payload must receive 1, not the 7 itself.
  b->TwoSign = 7;
  Set(b->SCPart, "INI");
  Set(b->AttachName, std::string(255, 'n'));
  // ASSERT and not EXPECT, because this count sizes the buffer below, and the later checks make no
  // sense with a wrong one.
  ASSERT_EQ(TavDocAttachmentBytes(*b), 250000u);
  std::vector<uint8_t> in(offsetof(tavdata::CFreedocStruct, attachment) + TavDocAttachmentBytes(*b));
  auto& q = *reinterpret_cast<tavdata::CFreedocStruct*>(in.data());
  TavDocToFreedoc(q, TavDocAttachmentBytes(*b), *b, "INI");
  // The own code equals SCPart, so state 5 gives the own-side status; the call with "OTHER" at the
  // end gives the other side's for the same state.
  EXPECT_EQ(+q.status, 0x30810041);
  EXPECT_EQ(+q.twosign, 1);
  EXPECT_EQ(+q.type, 4);
  EXPECT_EQ(+q.attachment_size, 250000);
  // The buffer ends exactly with the attachment, so its last byte is attachment byte 249999 and
  // shows that the copy reached the end.
  EXPECT_EQ(in.back(), uint8_t(249999 * 7));
  EXPECT_EQ(S(q.attachment_name), std::string(254, 'n'));
  // Takes a copy first, since the members of a packed record should not be used through
  // references.
  SYSTEMTIME t = q.doctime;
  EXPECT_EQ(t.wYear * 10000 + t.wMonth * 100 + t.wDay, 20220304);
  EXPECT_EQ(t.wDayOfWeek + t.wMilliseconds, 0);
  // With room for only 5 bytes the copy stops there and attachment_size follows it, although the
  // body offers 250000. The record is reused, so its size and status must both be overwritten.
  TavDocToFreedoc(q, 5, *b, "OTHER");
  EXPECT_EQ(+q.attachment_size, 5);
  EXPECT_EQ(+q.status, 0x30802042);
}

}  // namespace
