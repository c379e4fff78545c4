// The received messages: the header parsed and logged, the message routed
// by its type to its handler, and the handlers of the documents and
// notices, each configured by a table of what differs per message, that
// turn them into deliveries to the sink. Members of XTAVNet; the command
// thread only.
#include <cstring>
#include <memory>
#include <mutex>

#include "common/errors/exceptions.h"
#include "common/text/cp1251.h"
#include "common/time/date_time.h"
#include "database/connection/database.h"
#include "formats/mt/mt598_records.h"
#include "formats/mt/mt598_service_records.h"
#include "formats/mt/mt_records.h"
#include "formats/tavdoc/tavdoc.h"
#include "net/cache/message_part_cache.h"
#include "net/mapping/record_mapping.h"
#include "net/module/format_lock.h"
#include "net/module/xtav_net.h"
#include "net/net_fields.h"

using namespace tav::literals;

namespace {

using netfields::DoubleOf;
using netfields::KxTimeToSystemTime;
using netfields::Text;
using netfields::TextOf;

int32_t MessageClassOf(uint32_t type, uint32_t subtype) { return GetMessageClass(type, subtype); }

tavdata::CObjnumStruct ObjnumOf(const std::string& number) {
  tavdata::CObjnumStruct o{};
  Text(o.objnum, number, 16);
  return o;
}

tavdata::CCancelStruct CancelOf(const std::string& number, const KxTIME& date, const std::string& reason) {
  tavdata::CCancelStruct c{};
  c.src_mt = 598;
  c.src_date = KxTimeToSystemTime(date);
  Text(c.agrnum, number, 16);
  Text(c.descr, reason, 254);
  return c;
}

}  // namespace

// ------------------------------------------------------------------ helpers

int XTAVNet::GetParseError() { return currentParser_ ? currentParser_->GetLastError() : 0; }

std::string XTAVNet::GetParseErrorText() { return currentParser_ ? currentParser_->GetLastErrorText() : std::string(); }

bool XTAVNet::ParseBody(void* records, const char* name, const std::string& number) {
  if (!records) {
    if (header_.GetRecordCount() == 0) return true;
    ReportTrash("ошибка при разборе сообщения %s, output buffer is nullptr"_cp.data(), name);
    return false;
  }
  // The body read once when the mail was taken: a second read at the
  // service could meet it gone and give nothing, which would read as a
  // malformed message and go to the trash.
  const std::vector<char>& body = context_.body;
  int line = 0;
  std::string text;
  {
    std::lock_guard<std::mutex> lock(FormatStateMutex());
    if (currentParser_->ParseBody(header_, records, body) == 0) return true;
    line = GetParseError();
    text = GetParseErrorText();
  }
  if (!number.empty()) {
    ReportTrash("ошибка при разборе сообщения %s, objnum=[%s], [line:%d,descr:%s]"_cp.data(), name, number.c_str(),
                line, text.c_str());
  } else {
    ReportTrash("ошибка при разборе сообщения %s, [line:%d,descr:%s]"_cp.data(), name, line, text.c_str());
  }
  return false;
}

void XTAVNet::ReportUnknownType() {
  ReportTrash("неизвестный тип сообщения MT%u_%u_%u"_cp.data(), header_.GetType(), header_.GetSubtype(),
              header_.GetInfoType());
}

void XTAVNet::ReportWrongSignatureCount(int count) {
  ReportTrash("неправильное кол-во подписей в сообщении num_sign=[%u], msg_id=[%s], agrnum=[%s]"_cp.data(),
              static_cast<unsigned>(count), currentTavMsgId_.c_str(), header_.GetObjectNumber().c_str());
}

// ------------------------------------------------------------------ dispatch

// What differs between the MT text and the XML messages as they arrive.
struct ReceivedFormat {
  // The log line of a message of no class, and of a document or an
  // informational one.
  const char* received;
  const char* receivedOfClass;
  // A bad MT header is logged as well, and its trash report carries what
  // the header gave so far; a bad XML header goes to the trash alone.
  bool mtHeader;
};

namespace {

constexpr ReceivedFormat kMtFormat{"Получено сообщение %ld_%ld [%s] [objnum: '%s'] %d подписей"_cp.data(),
                                   "Получено %s сообщение %ld_%ld [%s] [objnum: '%s'] %d подписей"_cp.data(), true};
constexpr ReceivedFormat kXmlFormat{"Получено XML сообщение %ld_%ld [%s] [objnum: '%s'] %d подписей"_cp.data(),
                                    "Получено %s XML сообщение %ld_%ld [%s] [objnum: '%s'] %d подписей"_cp.data(),
                                    false};

// Any subtype or info type.
constexpr uint32_t kAny = UINT32_MAX;

}  // namespace

bool XTAVNet::ReadHeader(const std::shared_ptr<tav::MessageParser>& parser, const ReceivedFormat& format,
                         const std::vector<char>& body) {
  currentParser_ = parser;
  int32_t rc = 0;
  int line = 0;
  std::string text;
  {
    std::lock_guard<std::mutex> lock(FormatStateMutex());
    rc = currentParser_->ParseHeader(header_, body);
    if (rc != 0) {
      line = GetParseError();
      text = GetParseErrorText();
    }
  }
  if (format.mtHeader || rc == 0) {
    FromMessageInfo(context_, header_);
    context_.mailMsgId = currentMailId_;
  }
  if (rc != 0) {
    const char* f = "ошибка при разборе заголовка сообщения [msg_id:%s, line:%d, descr:%s]"_cp.data();
    if (format.mtHeader) LogInfo(f, currentMailId_.c_str(), line, text.c_str());
    ReportTrash(f, currentMailId_.c_str(), line, text.c_str());
    return false;
  }
  if (ConfirmIfProcessed(header_.GetId(), true)) return false;
  // What it is about (what it waits behind) is noted by its handler once
  // its signatures are checked: anyone can name a document in a header.
  const uint32_t type = header_.GetType(), subtype = header_.GetSubtype();
  context_.msgClass = MessageClassOf(type, subtype);
  const int n = static_cast<int>(context_.signatures.size());
  if (context_.msgClass == 0) {
    LogInfo(format.received, static_cast<long>(type), static_cast<long>(subtype), header_.GetId().c_str(),
            header_.GetObjectNumber().c_str(), n);
  } else {
    LogInfo(format.receivedOfClass, context_.msgClass == 1 ? "документное"_cp.data() : "информ."_cp.data(),
            static_cast<long>(type), static_cast<long>(subtype), header_.GetId().c_str(),
            header_.GetObjectNumber().c_str(), n);
  }
  return true;
}

void XTAVNet::RefuseCurrentMail(const std::string& text) {
  const tav::MailError code = mailer_ ? mailer_->ConfirmWithText(currentMailId_, text) : tav::MailNotInited;
  // A refusal the service did not take is an outage: the mail comes again
  // and is refused then.
  if (code != 0 && code != tav::MailServiceError) {
    throw tav::VelmixException(std::string("в момент подтверждения, что сообщение обработано"_cp), code,
                               mailer_ ? mailer_->GetLastErrorText() : std::string());
  }
  // Refused at the service: any later confirmation of it is a second one
  // and is not sent.
  SetMailState(currentMailId_, MailState::kRefused);
}

void XTAVNet::Route(const DispatchRoute* routes, size_t count) {
  const uint32_t type = header_.GetType(), subtype = header_.GetSubtype(), info = header_.GetInfoType();
  for (size_t i = 0; i < count; ++i) {
    const DispatchRoute& r = routes[i];
    if (r.type == type && (r.subtype == kAny || r.subtype == subtype) && (r.info == kAny || r.info == info)) {
      return (this->*r.handler)();
    }
  }
  ReportUnknownType();
}

void XTAVNet::DispatchText(const std::vector<char>& body) {
  if (!ReadHeader(textParser_, kMtFormat, body)) return;
  if (header_.GetType() == 598 && header_.GetSubtype() == 108) {
    const std::string refusal = OnMT598_108();
    if (!refusal.empty()) RefuseCurrentMail(refusal);
    return;
  }
  static constexpr DispatchRoute kRoutes[] = {
      {598, 101, kAny, &XTAVNet::OnMT598_101},  {598, 102, kAny, &XTAVNet::OnMT598_102},
      {598, 103, kAny, &XTAVNet::OnMT598_103},  {598, 107, kAny, &XTAVNet::OnMT598_107},
      {598, 630, 1, &XTAVNet::OnMT598_630_01},  {598, 630, 4, &XTAVNet::OnMT598_630_04},
      {598, 630, 7, &XTAVNet::OnMT598_630_07},  {598, 630, 8, &XTAVNet::OnMT598_630_08},
      {598, 630, 9, &XTAVNet::OnMT598_630_09},  {598, 630, 10, &XTAVNet::OnMT598_630_10},
      {598, 630, 12, &XTAVNet::OnMT598_630_12}, {598, 630, 13, &XTAVNet::OnMT598_630_13},
      {598, 630, 15, &XTAVNet::OnMT598_630_15}, {598, 630, 16, &XTAVNet::OnMT598_630_16},
      {598, 830, 4, &XTAVNet::OnMT598_830_04},  {598, 830, 9, &XTAVNet::OnMT598_830_09},
      {598, 830, 18, &XTAVNet::OnMT598_830_18}, {592, kAny, kAny, &XTAVNet::OnMT592},
      {594, kAny, kAny, &XTAVNet::OnMT594},     {596, kAny, kAny, &XTAVNet::OnMT596},
  };
  Route(kRoutes, std::size(kRoutes));
}

void XTAVNet::DispatchXml(const std::vector<char>& body) {
  if (!ReadHeader(xmlParser_, kXmlFormat, body)) return;
  static constexpr DispatchRoute kRoutes[] = {
      {700, kAny, kAny, &XTAVNet::OnMT700},
      {701, kAny, kAny, &XTAVNet::OnMT701},
      {702, kAny, kAny, &XTAVNet::OnMT702},
  };
  Route(kRoutes, std::size(kRoutes));
}

// ------------------------------------------------------------------ documents

namespace {

// A free-format document with its attachment bytes after the fixed part.
struct FreedocBuffer {
  std::vector<uint8_t> bytes;
  tavdata::CFreedocStruct& Record() { return *reinterpret_cast<tavdata::CFreedocStruct*>(bytes.data()); }
};

template <void (ITAVNetSink::*Deliver)(const CNetMessageContext&, const tavdata::CFreedocStruct&)>
void DeliverFreedoc(ITAVNetSink& sink, const CNetMessageContext& context, const TAVSP::TavDocBody& body,
                    const std::string&, const std::string& companyCode) {
  const uint32_t room = TavDocAttachmentBytes(body);
  FreedocBuffer doc{std::vector<uint8_t>(sizeof(tavdata::CFreedocStruct) + room, 0)};
  TavDocToFreedoc(doc.Record(), room, body, companyCode);
  (sink.*Deliver)(context, doc.Record());
}

std::string AgreementNumber(const SMParser::Mt598AgreementData& b) { return TextOf(b.agrnum); }
std::string AgreementNumber(const SMParser::Mt598AgreementState& b) { return TextOf(b.agrnum); }
std::string FreedocNumber(const TAVSP::TavDocBody& b) { return TextOf(b.DocNum); }
std::string FreedocInitiator(const TAVSP::TavDocBody& b) { return TextOf(b.PartInit); }
std::string FreedocConfirmer(const TAVSP::TavDocBody& b) { return TextOf(b.PartConf); }

}  // namespace

// A document that comes from a party as an offer with two signatures (the
// party's and the centre's) and back as its acceptance with four (the
// other party's and the centre's again).
template <class Body>
struct TwoStepDocument {
  const char* offerName;  // the names in a parse error
  const char* acceptName;
  const char* offerLabel;  // the labels of the signer log lines
  const char* acceptLabel;
  uint8_t objType;  // the Offer row kind the signed offer is kept as
  // A cancellation: either party may start it, the other accepts it.
  bool eitherParty;
  std::string (*number)(const Body&);
  std::string (*initiator)(const Body&);
  std::string (*confirmer)(const Body&);
  void (*deliverOffer)(ITAVNetSink&, const CNetMessageContext&, const Body&, const std::string& number,
                       const std::string& companyCode);
  void (ITAVNetSink::*deliverAccept)(const CNetMessageContext&, const tavdata::CObjnumStruct&);
};

// A document only the centre sends, its signature the last one.
template <class Body>
struct CentreDocument {
  const char* name;   // the name in a parse error
  bool oneSignature;  // anything but exactly one signature is refused
  std::string (*number)(const Body&);
  void (*deliver)(ITAVNetSink&, const CNetMessageContext&, const Body&, const std::string& number,
                  const std::string& companyCode);
};

namespace {

constexpr TwoStepDocument<SMParser::Mt598Offer> kOffer{
    "MT598_102(offer)",
    "MT598_102(accept)",
    "offer",
    "accept",
    1,
    false,
    [](const SMParser::Mt598Offer& b) { return TextOf(b.agreement.agrnum); },
    [](const SMParser::Mt598Offer& b) { return TextOf(b.agreement.szulcd); },
    [](const SMParser::Mt598Offer& b) { return TextOf(b.agreement.bzulcd); },
    [](ITAVNetSink& sink, const CNetMessageContext& context, const SMParser::Mt598Offer& b, const std::string&,
       const std::string&) {
      auto agreement = std::make_unique<tavdata::CAgreementStruct>();
      Mt598_102ToAgreement(*agreement, b);
      sink.OnNetOffer(context, *agreement);
    },
    &ITAVNetSink::OnNetAccept};

constexpr TwoStepDocument<SMParser::Mt598Cancel> kCancel{
    "MT598_103(cancel_offer)",
    "MT598_103(cancel_accept)",
    "cancel",
    "cancel_accept",
    1,
    true,
    [](const SMParser::Mt598Cancel& b) { return TextOf(b.agrnum); },
    [](const SMParser::Mt598Cancel& b) { return TextOf(b.szulcd); },
    [](const SMParser::Mt598Cancel& b) { return TextOf(b.bzulcd); },
    [](ITAVNetSink& sink, const CNetMessageContext& context, const SMParser::Mt598Cancel& b, const std::string& number,
       const std::string&) { sink.OnNetCancel(context, CancelOf(number, b.rgdate, TextOf(b.reason))); },
    &ITAVNetSink::OnNetCancelConf};

constexpr TwoStepDocument<TAVSP::TavDocBody> kFreedocOffer{"MTFreeDoc(offer)",
                                                           "MTFreeDoc(accept)",
                                                           "freedoc_offer",
                                                           "freedoc_accept",
                                                           4,
                                                           false,
                                                           &FreedocNumber,
                                                           &FreedocInitiator,
                                                           &FreedocConfirmer,
                                                           &DeliverFreedoc<&ITAVNetSink::OnNetFreedocOffer>,
                                                           &ITAVNetSink::OnNetFreedocAccept};

constexpr TwoStepDocument<TAVSP::TavDocBody> kFreedocCancel{
    "MTFreeDoc(freedoc_cancel)",
    "MTFreeDoc(cancel_accept)",
    "freedoc_cancel",
    "freedoc_cancel_accept",
    4,
    false,
    &FreedocNumber,
    &FreedocInitiator,
    &FreedocConfirmer,
    [](ITAVNetSink& sink, const CNetMessageContext& context, const TAVSP::TavDocBody& b, const std::string& number,
       const std::string&) { sink.OnNetFreedocCancel(context, CancelOf(number, b.RGDate, TextOf(b.Reason))); },
    &ITAVNetSink::OnNetFreedocCancelConf};

constexpr CentreDocument<SMParser::Mt598AgreementData> kAgreementData{
    "MT598_101", false, &AgreementNumber,
    [](ITAVNetSink& sink, const CNetMessageContext& context, const SMParser::Mt598AgreementData& b, const std::string&,
       const std::string&) {
      auto agreement = std::make_unique<tavdata::CAgreementStruct>();
      Mt598_101ToAgreement(*agreement, b);
      sink.OnNetConf(context, *agreement);
    }};

constexpr CentreDocument<SMParser::Mt598AgreementState> kAgreementState{
    "MT598_107(agreement)", true, &AgreementNumber,
    [](ITAVNetSink& sink, const CNetMessageContext& context, const SMParser::Mt598AgreementState& b, const std::string&,
       const std::string& companyCode) {
      auto agreement = std::make_unique<tavdata::CAgreementStruct>();
      Mt598_107ToAgreement(*agreement, b, companyCode);
      sink.OnNetAgreement(context, *agreement);
    }};

constexpr CentreDocument<TAVSP::TavDocBody> kFreedoc{"MTFreeDoc(freedoc)", true, &FreedocNumber,
                                                     &DeliverFreedoc<&ITAVNetSink::OnNetFreedoc>};

constexpr CentreDocument<SMParser::Mt592Body> kCancelNotice{
    "MT592", false, [](const SMParser::Mt592Body& b) { return TextOf(b.num); },
    [](ITAVNetSink& sink, const CNetMessageContext& context, const SMParser::Mt592Body& b, const std::string&,
       const std::string&) {
      tavdata::CCancelStruct c{};
      c.src_mt = b.ref_type;
      c.src_date = KxTimeToSystemTime(b.ref_date);
      Text(c.agrnum, TextOf(b.num), 16);
      Text(c.descr, TextOf(b.reason), 254);
      if (b.type == 1) {
        sink.OnNetUniCancel(context, c);
      } else {
        sink.OnNetOldCancel(context, c);
      }
    }};

constexpr CentreDocument<SMParser::Mt594Body> kExecutionNotice{
    "MT594", false, [](const SMParser::Mt594Body& b) { return TextOf(b.num); },
    [](ITAVNetSink& sink, const CNetMessageContext& context, const SMParser::Mt594Body& b, const std::string&,
       const std::string&) {
      tavdata::CChangeExecStruct c{};
      Text(c.agrnum, TextOf(b.num), 16);
      auto exec = [](int32_t v) -> uint8_t { return v == 1 ? 2 : v == 2 ? 1 : 0; };
      c.bexec = exec(b.bexec);
      c.sexec = exec(b.sexec);
      sink.OnNetChangeAgrExec(context, c);
    }};

constexpr CentreDocument<SMParser::Mt596Body> kNotice{
    "MT596", false, [](const SMParser::Mt596Body& b) { return TextOf(b.num); },
    [](ITAVNetSink& sink, const CNetMessageContext& context, const SMParser::Mt596Body& b, const std::string&,
       const std::string&) {
      CNotifyInfo info;
      info.src_mt = static_cast<uint32_t>(b.ref_type);
      info.src_date = KxTimeToSystemTime(b.ref_date);
      info.info_type = static_cast<uint32_t>(b.type);
      std::memcpy(info.objnum, b.num, sizeof info.objnum);
      info.objnum[sizeof info.objnum - 1] = '\0';
      info.date = KxTimeToSystemTime(b.date);
      std::memcpy(info.descr, b.text, sizeof info.descr);
      info.descr[sizeof info.descr - 1] = '\0';
      sink.OnNetNotify(context, info);
    }};

}  // namespace

template <class Body>
void XTAVNet::OnTwoStepDocument(const TwoStepDocument<Body>& kind) {
  const int s = currentMail_->GetBodySignatureCount();
  auto body = std::make_unique<Body>();
  if (s == 2) {
    if (!ParseBody(body.get(), kind.offerName, header_.GetObjectNumber())) return;
    const std::string number = kind.number(*body);
    LogFirstSigner(kind.offerLabel, number);
    const bool signedOk = kind.eitherParty ? CheckCancelSigners(kind.initiator(*body), kind.confirmer(*body), number)
                                           : CheckOfferSigners(kind.initiator(*body), number);
    if (!signedOk) return;
    NoteDocuments({header_.GetObjectNumber(), number});
    const bool packet = signatureStream_ != nullptr;
    if (!SaveSignedDocument(number, kind.objType, header_)) {
      if (!packet) {
        // Counted signatures without their packet: the document cannot be
        // kept as it was signed, which waiting does not mend. It is kept
        // in the trash and confirmed, rather than left unconfirmed for good.
        ReportTrash("%s", "У сообщения отсутствуют подписи"_cp.data());
        return;
      }
      // The database refused its row for a cause no retry mends (logged
      // above): nothing is delivered and nothing is trashed, and the mail
      // is refused at the service, as an amendment's is, so no answer
      // stays owed for it and the mails behind it flow.
      RefuseCurrentMail(kUnsavedPacket);
      return;
    }
    kind.deliverOffer(*sink_, context_, *body, number, config_.companyCode);
  } else if (s == 4) {
    if (!ParseBody(body.get(), kind.acceptName, header_.GetObjectNumber())) return;
    const std::string number = kind.number(*body);
    LogSigners(kind.acceptLabel, number);
    const bool signedOk = kind.eitherParty
                              ? CheckCancelAcceptSigners(kind.initiator(*body), kind.confirmer(*body), number)
                              : CheckAcceptSigners(kind.initiator(*body), kind.confirmer(*body), number);
    if (!signedOk) return;
    NoteDocuments({header_.GetObjectNumber(), number});
    (sink_->*kind.deliverAccept)(context_, ObjnumOf(header_.GetObjectNumber()));
  } else {
    ReportWrongSignatureCount(s);
  }
}

template <class Body>
void XTAVNet::OnCentreDocument(const CentreDocument<Body>& kind) {
  if (kind.oneSignature) {
    const int s = currentMail_->GetBodySignatureCount();
    if (s != 1) return ReportWrongSignatureCount(s);
  }
  auto body = std::make_unique<Body>();
  if (!ParseBody(body.get(), kind.name, header_.GetObjectNumber())) return;
  const std::string number = kind.number(*body);
  if (!CheckCentreSigned(number)) return;
  NoteDocuments({header_.GetObjectNumber(), number});
  kind.deliver(*sink_, context_, *body, number, config_.companyCode);
}

void XTAVNet::OnMT598_101() { OnCentreDocument(kAgreementData); }
void XTAVNet::OnMT598_102() { OnTwoStepDocument(kOffer); }
void XTAVNet::OnMT598_103() { OnTwoStepDocument(kCancel); }
void XTAVNet::OnMT598_107() { OnCentreDocument(kAgreementState); }

std::string XTAVNet::OnMT598_108() {
  const int s = currentMail_->GetBodySignatureCount();
  auto body = std::make_unique<SMParser::Mt598Amendment>();
  if (s != 2 && s != 4) {
    ReportWrongSignatureCount(s);
    return "Wrong signs number";
  }
  if (!ParseBody(body.get(), s == 2 ? "MT598_108(offer)" : "MT598_108(accept)", header_.GetObjectNumber())) {
    return "Parse error";
  }
  if (body->initiator == 1) body->initiator = 'B';
  if (body->initiator == 2) body->initiator = 'S';
  const bool bySeller = body->initiator == 'S';
  const std::string agreementNumber = TextOf(body->agrnum);
  const std::string number = TextOf(body->amdnum);
  // The parties' signatures are checked against the agreement's row, which
  // an earlier mail about it may still be waiting to write: the centre's
  // signatures (which need no row) prove the mail first, and only a proven
  // one waits behind the agreement (an amendment is about its own number
  // as well as its agreement's). An unproven one takes its refusal at once.
  bool proven = true;
  for (int i = 1; i < s && proven; i += 2) {
    const std::string signer = currentMail_->GetSignerTicker(i);
    if (signer.empty()) ThrowIfMailReadFailed();
    proven = SignerIs(signer, config_.centreTicker);
  }
  if (proven) NoteDocuments({header_.GetObjectNumber(), agreementNumber, number});
  if (s == 2) {
    LogFirstSigner("amendment_offer", number);
  } else {
    LogSigners("amendment_accept", agreementNumber);
  }
  CAgr agr(database_);
  if (!agr.Load(agreementNumber)) return "Initial agreement is absent";
  const std::string seller = agr.GetSellerCode(), buyer = agr.GetBuyerCode();
  auto amendment = std::make_unique<tavdata::CAmendmentStruct>();
  if (s == 2) {
    if (!CheckOfferSigners(bySeller ? seller : buyer, number)) return "Wrong sign";
    if (!SaveSignedDocument(number, 3, header_)) return kUnsavedPacket;
    Mt598_108ToAmendment(*amendment, *body);
    sink_->OnNetAmdOffer(context_, *amendment);
  } else {
    const bool ok = bySeller ? CheckAcceptSigners(seller, buyer, number) : CheckAcceptSigners(buyer, seller, number);
    if (!ok) return "Wrong sign";
    Mt598_108ToAmendment(*amendment, *body);
    sink_->OnNetAmdAccept(context_, *amendment);
  }
  return {};
}

void XTAVNet::OnMT700() {
  LogInfo("on_mt_700");
  OnTwoStepDocument(kFreedocOffer);
}
void XTAVNet::OnMT701() { OnCentreDocument(kFreedoc); }
void XTAVNet::OnMT702() { OnTwoStepDocument(kFreedocCancel); }
void XTAVNet::OnMT592() { OnCentreDocument(kCancelNotice); }
void XTAVNet::OnMT594() { OnCentreDocument(kExecutionNotice); }
void XTAVNet::OnMT596() { OnCentreDocument(kNotice); }
