// The centre's dictionaries (MT598/630) and reports (MT598/830) as they
// arrive a part at a time: each part's records converted to the
// application's records and delivered to the sink. Members of XTAVNet;
// the command thread only.
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>

#include "common/text/cp1251.h"
#include "formats/mt/mt598_report_records.h"
#include "formats/mt/mt598_service_records.h"
#include "kxsys/kx_bcd.h"
#include "net/cache/message_part_cache.h"
#include "net/module/format_lock.h"
#include "net/module/xtav_net.h"
#include "net/net_fields.h"

using namespace tav::literals;

namespace {

using netfields::DoubleOf;
using netfields::KxTimeToSystemTime;
using netfields::Text;

// Handbook and report conversions, payload field := MT field.
// The dictionaries whose entries start with a code and a name.
template <class Payload, class Mt>
void ConvertCodeName(Payload& p, const Mt& m) {
  Text(p.code, m.code);
  Text(p.name, m.name);
}
// OnListPart picks among these Convert overloads by the types of the payload and the MT record.
// Each one writes only the fields it has a source for and relies on the caller having zeroed the
// payload first.
void Convert(tavdata::CParticipantStruct& p, const SMParser::Mt630Participant& m) {
  ConvertCodeName(p, m);
  Text(p.e_mail, m.e_mail);
  Text(p.reg_num, m.reg_num);
  p.reg_dat = KxTimeToSystemTime(m.reg_dat);
  Text(p.reg_auth, m.reg_auth);
  Text(p.prop_form, m.prop_form);
  Text(p.fio, m.fio);
  Text(p.position, m.position);
  Text(p.city, m.city);
  Text(p.address, m.address);
  Text(p.legal_address, m.legal_address);
  Text(p.phone, m.phone);
  Text(p.fax, m.fax);
  Text(p.inn, m.inn);
  Text(p.okonh, m.okonh);
  Text(p.okpo, m.okpo);
}
void Convert(tavdata::CCountryStruct& p, const SMParser::Mt630Country& m) { ConvertCodeName(p, m); }
void Convert(tavdata::CCurrencyStruct& p, const SMParser::Mt630Currency& m) { ConvertCodeName(p, m); }
void Convert(tavdata::CDepoStruct& p, const SMParser::Mt630Depository& m) { ConvertCodeName(p, m); }
void Convert(tavdata::CBankStruct& p, const SMParser::Mt630Bank& m) {
  ConvertCodeName(p, m);
  Text(p.ru_bic, m.ru_bic);
  Text(p.swift_bic, m.swift_bic);
  Text(p.cor_acc, m.cor_acc);
}
// This record has no code and name pair, so it copies its own four fields instead of going through
// ConvertCodeName.
void Convert(tavdata::CSecurityIssueStruct& p, const SMParser::Mt630SecurityIssue& m) {
  Text(p.icode, m.icode);
  Text(p.dcode, m.dcode);
  Text(p.issue, m.issue);
  Text(p.descr, m.descr);
}
void Convert(tavdata::CStationStruct& p, const SMParser::Mt630Station& m) { ConvertCodeName(p, m); }
// Shared by the three issue layouts, which need only have members of the same names. It never
// writes p.active, which therefore keeps the caller's zero unless the overload for Mt630Issue16
// sets it.
template <class Mt>
void ConvertIssue(tavdata::CIssueStruct& p, const Mt& m) {
  Text(p.zul_id, m.zul_id);
  Text(p.name, m.name);
  Text(p.isin, m.isin);
  Text(p.reg_number, m.reg_number);
  Text(p.nom_currency, m.nom_currency);
  p.nominal = DoubleOf(m.nominal);
  p.issue_type = m.issue_type;
  // Only the low byte is kept, so a type of 0x0102 arrives as 2.
  p.type = static_cast<uint8_t>(m.type & 0xFF);
  // The fraction is cut towards zero before the range is tested: 1234.9 gives 1234, and -0.5 gives
  // 0.
  const double volume = std::trunc(DoubleOf(m.volume));
  // Converting a double outside the range of int32_t is undefined in C++, so the ends are clamped
  // before the cast: 3000000000 becomes 2147483647.
  p.volume = volume >= 2147483647.0 ? 2147483647 : volume <= -2147483648.0 ? INT32_MIN : static_cast<int32_t>(volume);
  Text(p.properties, m.properties);
}
void Convert(tavdata::CIssueStruct& p, const SMParser::Mt630Issue& m) { ConvertIssue(p, m); }
void Convert(tavdata::CIssueStruct& p, const SMParser::Mt630Issue15& m) { ConvertIssue(p, m); }
void Convert(tavdata::CIssueStruct& p, const SMParser::Mt630Issue16& m) {
  ConvertIssue(p, m);
  // A state of zero gives 1 and any other state gives 2. With the 0 left for the two layouts that
  // carry no state here, a reader of the payload can tell "not given" from both.
  p.active = m.state != 0 ? 2 : 1;
}
// The fields common to the three trade layouts. nkd1 and pair are not touched here, so they stay
// zero for a plain Mt830Trade; the overloads below add what their layouts carry.
template <class Mt>
void ConvertTrade(tavdata::CTradeStruct& p, const Mt& m) {
  p.tr_num = m.tr_num;
  Text(p.type, m.type);
  // Status 2 is the one value turned into text. For any other the field is left as the caller
  // zeroed it.
  if (m.status == 2) Text(p.status, std::string("COM"), 3);
  Text(p.issue_name, m.issue_name);
  p.price = DoubleOf(m.price);
  p.size = DoubleOf(m.size);
  p.volume = DoubleOf(m.volume);
  p.trade_moment = KxTimeToSystemTime(m.trade_moment);
  p.affirm_moment = KxTimeToSystemTime(m.affirm_moment);
  Text(p.price_currency, m.price_currency);
  Text(p.payment_currency, m.payment_currency);
  p.clear = m.clear;
  Text(p.dcc, m.dcc);
  p.delivery_date = KxTimeToSystemTime(m.delivery_date);
  p.payment_date = KxTimeToSystemTime(m.payment_date);
  Text(p.init_name, m.init_name);
  Text(p.init_action, m.init_action);
  Text(p.conf_name, m.conf_name);
  Text(p.conf_action, m.conf_action);
  Text(p.memo, m.memo);
}
void Convert(tavdata::CTradeStruct& p, const SMParser::Mt830Trade& m) { ConvertTrade(p, m); }
void Convert(tavdata::CTradeStruct& p, const SMParser::Mt830Trade9& m) {
  ConvertTrade(p, m);
  p.nkd1 = DoubleOf(m.nkd1);
}
void Convert(tavdata::CTradeStruct& p, const SMParser::Mt830Trade18& m) {
  ConvertTrade(p, m);
  Text(p.pair, m.pair);
  p.nkd1 = DoubleOf(m.nkd1);
}

}  // namespace

// ------------------------------------------------------------------ notices and lists

// One part of a list of the centre's: its records, converted one by one,
// go to their sink delivery.
template <class Mt, class Payload>
struct ListPart {
  const char* name;  // the name in a parse error
  // The records go out without a count argument, and the pointer is into a vector local to
  // OnListPart, so it is good only until the delivery returns.
  void (ITAVNetSink::*deliver)(const CNetMessageContext&, const Payload*);
};

namespace {

using SMParser::Mt630Bank, SMParser::Mt630Country, SMParser::Mt630Currency, SMParser::Mt630Depository;
using SMParser::Mt630Issue, SMParser::Mt630Issue15, SMParser::Mt630Issue16;
using SMParser::Mt630Participant, SMParser::Mt630SecurityIssue, SMParser::Mt630Station;
using SMParser::Mt830Trade, SMParser::Mt830Trade18, SMParser::Mt830Trade9;
using tavdata::CBankStruct, tavdata::CCountryStruct, tavdata::CCurrencyStruct, tavdata::CDepoStruct;
using tavdata::CIssueStruct, tavdata::CParticipantStruct, tavdata::CSecurityIssueStruct, tavdata::CStationStruct;
using tavdata::CTradeStruct;

// clang-format off
constexpr ListPart<Mt630Participant, CParticipantStruct> kParticipants{"MT598_630_01", &ITAVNetSink::OnParticipantsPart};
// The two types of each row decide how OnListPart handles it: the first is what the parser fills,
// the second what the sink receives. A new pair needs a Convert overload of its own, or its
// handler will not compile.
constexpr ListPart<Mt630Country, CCountryStruct> kCountries{"MT598_630_04", &ITAVNetSink::OnCountriesPart};
constexpr ListPart<Mt630Currency, CCurrencyStruct> kCurrencies{"MT598_630_07", &ITAVNetSink::OnCurrenciesPart};
constexpr ListPart<Mt630Depository, CDepoStruct> kDepos{"MT598_630_08", &ITAVNetSink::OnDeposPart};
constexpr ListPart<Mt630Bank, CBankStruct> kBanks{"MT598_630_09", &ITAVNetSink::OnBanksPart};
constexpr ListPart<Mt630SecurityIssue, CSecurityIssueStruct> kSecurityIssues{"MT598_630_10", &ITAVNetSink::OnSecurityIssuesPart};
constexpr ListPart<Mt630Station, CStationStruct> kStations{"MT598_630_12", &ITAVNetSink::OnStationsPart};
// Three layouts of the issue list end in the same payload and the same delivery, so the sink
// method does not depend on which one arrived.
constexpr ListPart<Mt630Issue, CIssueStruct> kIssues{"MT598_630_13", &ITAVNetSink::OnIssuesPart};
constexpr ListPart<Mt630Issue15, CIssueStruct> kIssues15{"MT598_630_15", &ITAVNetSink::OnIssuesPart};
constexpr ListPart<Mt630Issue16, CIssueStruct> kIssues16{"MT598_630_16", &ITAVNetSink::OnIssuesPart};
constexpr ListPart<Mt830Trade, CTradeStruct> kTrades{"MT598_830_04", &ITAVNetSink::OnTradeListPart};
constexpr ListPart<Mt830Trade9, CTradeStruct> kTrades9{"MT598_830_09", &ITAVNetSink::OnTradeListPart};
constexpr ListPart<Mt830Trade18, CTradeStruct> kTrades18{"MT598_830_18", &ITAVNetSink::OnTradeListPart};
// clang-format on

}  // namespace

// A part is delivered whole or not at all: a failed signature check, an impossible record count or
// a parse error returns before the sink is called. header_, context_ and currentParser_ must
// already belong to the message being handled.
template <class Mt, class Payload>
void XTAVNet::OnListPart(const ListPart<Mt, Payload>& kind) {
  // Nothing is allocated for a list that the centre did not sign.
  if (!CheckCentreSigned(header_.GetObjectNumber())) return;
  // A proven part is about its handbook (the later lists of the same
  // handbook are applied after it) and the list it belongs to.
  std::vector<std::string> documents = {HandbookOf()};
  // A list that came as a single part is noted under its handbook alone; the second key is added
  // only when there are more parts.
  if (context_.partCount > 1) documents.push_back(CMessagePartCache::MakeKey(context_));
  NoteDocuments(documents);
  const uint32_t n = header_.GetRecordCount();
  // The count comes from outside: no more records than the body could
  // hold, each taking at least its "|REC|" and its line end.
  constexpr uint64_t kShortestRecordText = 6;
  // Tested before the vector is sized by n. A body of 605 bytes allows 605 / 6 = 100 records, so a
  // count of 101 is refused. Dividing the size, rather than multiplying the count, leaves nothing
  // to overflow.
  if (static_cast<uint64_t>(n) > context_.body.size() / kShortestRecordText) {
    // The parser has not run yet, so there is no line to name: 0 and "RECNUM" stand in its place.
    ReportTrash("ошибка при разборе сообщения %s, [line:%d,descr:%s]"_cp.data(), kind.name, 0, "RECNUM");
    return;
  }
  std::vector<Mt> records(n);
  // A part with no records skips the parser but is still delivered, with a null pointer, so the
  // sink learns that it came.
  if (n > 0) {
    const std::vector<char>& body = context_.body;  // read once, when the mail was taken
    int line = 0;
    std::string text;
    bool ok = false;
    {
      // The parse and the reading of its error share one lock, so no other holder of the mutex can
      // come between them. The line and text are copied out, and the report is made after the lock
      // is released.
      std::lock_guard<std::mutex> lock(FormatStateMutex());
      ok = currentParser_->ParseBody(header_, records.data(), body) == 0;
      if (!ok) {
        line = GetParseError();
        text = GetParseErrorText();
      }
    }
    if (!ok) {
      ReportTrash("ошибка при разборе сообщения %s, [line:%d,descr:%s]"_cp.data(), kind.name, line, text.c_str());
      return;
    }
  }
  std::vector<Payload> out(n);
  for (uint32_t i = 0; i < n; ++i) {
    // Must come before Convert, which leaves some fields unwritten, such as the status of a trade
    // whose status is not 2.
    std::memset(static_cast<void*>(&out[i]), 0, sizeof(Payload));
    Convert(out[i], records[i]);
  }
  (sink_->*kind.deliver)(context_, n > 0 ? out.data() : nullptr);
}

// ---- the centre's dictionaries and reports, a part at a time ----------------

void XTAVNet::OnMT598_630_01() { OnListPart(kParticipants); }
void XTAVNet::OnMT598_630_04() { OnListPart(kCountries); }
void XTAVNet::OnMT598_630_07() { OnListPart(kCurrencies); }
void XTAVNet::OnMT598_630_08() { OnListPart(kDepos); }
void XTAVNet::OnMT598_630_09() { OnListPart(kBanks); }
void XTAVNet::OnMT598_630_10() { OnListPart(kSecurityIssues); }
void XTAVNet::OnMT598_630_12() { OnListPart(kStations); }
void XTAVNet::OnMT598_630_13() { OnListPart(kIssues); }
void XTAVNet::OnMT598_630_15() { OnListPart(kIssues15); }
void XTAVNet::OnMT598_630_16() { OnListPart(kIssues16); }
// The trade reports take the same path as the dictionaries, signature check included; only the
// kind passed differs.
void XTAVNet::OnMT598_830_04() { OnListPart(kTrades); }
void XTAVNet::OnMT598_830_09() { OnListPart(kTrades9); }
void XTAVNet::OnMT598_830_18() { OnListPart(kTrades18); }
