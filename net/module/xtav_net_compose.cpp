// The outgoing messages of the module: each request or document operation
// builds its header and body record and has the message text written into
// the caller's CComposeResult; nothing is sent here.
#include <cstring>
#include <mutex>

#include "common/text/cp1251.h"
#include "common/time/mw_time.h"
#include "formats/mt/mt598_records.h"
#include "formats/mt/mt598_service_records.h"
#include "formats/mt/mt_records.h"
#include "formats/tavdoc/tavdoc.h"
#include "net/mapping/record_mapping.h"
#include "net/module/format_lock.h"
#include "net/module/xtav_net.h"
#include "net/net_fields.h"

using namespace tav::literals;

namespace {

using netfields::Text;
using netfields::TextOf;

SMParser::MtTime NowKx() {
  CKxTime now = CKxTime::Now();
  now.millisecond = 0;
  SMParser::MtTime t;
  static_cast<KxTIME&>(t) = now;
  return t;
}

}  // namespace

ResultCode XTAVNet::ComposeBody(tav::MessageParser& parser, const tav::MessageInfoPtr& header, const void* body,
                                ComposeResultPtr& result) {
  std::vector<char> buffer(parser.GetBufferSize(), '\0');
  tav::MessageTextResult r;
  {
    std::lock_guard<std::mutex> lock(FormatStateMutex());
    r = tav::ComposeMessageText(header, body, buffer);
  }
  if (r.code != 0) {
    LogError("can't compose message [MT%d_%d]: %s, info: %s", static_cast<int>(header->GetType()),
             static_cast<int>(header->GetSubtype()), tav::GetParserResultName(static_cast<int32_t>(r.code)),
             r.text.c_str());
    return E_NET_ERROR;
  }
  const size_t text = strnlen(buffer.data(), buffer.size());
  const size_t n = std::min(buffer.size(), text + 1 + static_cast<size_t>(std::max(result->attachLength, 0)));
  result->body.assign(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
  return S_OK;
}

ResultCode XTAVNet::SendVersionInfo(int32_t major, int32_t minor, ComposeResultPtr& result) {
  const tav::MessageInfoPtr header = tav::MakeMessageInfo(598, 910, 0);
  FillComposeResult(*result, false, tav::MailFormatMt, *header);
  SMParser::Mt598VersionInfo body;
  Text(body.ucode, config_.companyCode.substr(0, 8), 8);
  body.clmajor = major;
  body.clminor = minor;
  return ComposeBody(*textParser_, header, &body, result);
}

ResultCode XTAVNet::BuildRequest596(int32_t requestType, const std::string& number, ComposeResultPtr& result) {
  Guard(eNSStarted);
  const tav::MessageInfoPtr header = tav::MakeMessageInfo(596, 0, 0, "nothing", number);
  FillComposeResult(*result, false, tav::MailFormatMt, *header);
  SMParser::Mt596Body body;
  body.ref_type = 0;
  body.ref_date = NowKx();
  body.type = requestType;
  Text(body.num, number, 16);
  body.date = NowKx();
  return ComposeBody(*textParser_, header, &body, result);
}

ResultCode XTAVNet::RequestAgreement(const std::string& number, ComposeResultPtr& result) {
  return BuildRequest596(26, number, result);
}

ResultCode XTAVNet::RequestFreedoc(const std::string& number, ComposeResultPtr& result) {
  return BuildRequest596(50, number, result);
}

ResultCode XTAVNet::BuildPeriodRequest598(uint32_t subtype, uint32_t infoType, const tavdata::CRollQueryStruct& period,
                                          ComposeResultPtr& result) {
  Guard(eNSStarted);
  const CKxTime from(period.from);
  const CKxTime to(period.to);
  const tav::MessageInfoPtr header = tav::MakeMessageInfo(598, subtype, infoType, "", from, to);
  FillComposeResult(*result, false, tav::MailFormatMt, *header);
  return ComposeBody(*textParser_, header, nullptr, result);
}

#define TAV_PERIOD_REQUEST(Name, Sub, Info) \
  ResultCode XTAVNet::Name(const tavdata::CRollQueryStruct& period, ComposeResultPtr& result) { \
    return BuildPeriodRequest598(Sub, Info, period, result); \
  }
TAV_PERIOD_REQUEST(RequestIssues, 620, 13)
TAV_PERIOD_REQUEST(RequestSecurityIssues, 620, 10)
TAV_PERIOD_REQUEST(RequestDictionary11, 620, 11)
TAV_PERIOD_REQUEST(RequestParticipants, 620, 1)
TAV_PERIOD_REQUEST(RequestCountries, 620, 4)
TAV_PERIOD_REQUEST(RequestDictionary5, 620, 5)
TAV_PERIOD_REQUEST(RequestCurrencies, 620, 7)
TAV_PERIOD_REQUEST(RequestDepos, 620, 8)
TAV_PERIOD_REQUEST(RequestBanks, 620, 9)
TAV_PERIOD_REQUEST(RequestTrades, 820, 18)
TAV_PERIOD_REQUEST(RequestStations, 620, 12)
#undef TAV_PERIOD_REQUEST

namespace {

// What differs between the answers to a message of the centre's: a
// refusal (MT596) carries the date and the text, a cancellation request
// (MT592) the reason.
void AnswerTail(SMParser::Mt596Body& body, const CNetAnswerStruct& answer) {
  body.date = NowKx();
  Text(body.text, TextOf(answer.text), 254);
}
void AnswerTail(SMParser::Mt592Body& body, const CNetAnswerStruct& answer) {
  Text(body.reason, TextOf(answer.text), 254);
}

}  // namespace

template <class Body>
ResultCode XTAVNet::BuildAnswer(uint32_t type, int32_t answerType, const CNetAnswerStruct& answer,
                                ComposeResultPtr& result) {
  Guard(eNSStarted);
  const tav::MessageInfoPtr header = tav::MakeMessageInfo(type, 0, 0, TextOf(answer.msg_id), TextOf(answer.objnum));
  FillComposeResult(*result, false, tav::MailFormatMt, *header);
  Body body;
  body.ref_type = 598;
  body.ref_date = NowKx();
  body.type = answerType;
  Text(body.num, TextOf(answer.objnum), 16);
  AnswerTail(body, answer);
  return ComposeBody(*textParser_, header, &body, result);
}

ResultCode XTAVNet::BuildDocument598(uint32_t subtype, const std::string& number, const void* record,
                                     ComposeResultPtr& result) {
  Guard(eNSStarted);
  const tav::MessageInfoPtr header = tav::MakeMessageInfo(598, subtype, 0, "", number);
  FillComposeResult(*result, false, tav::MailFormatMt, *header);
  return ComposeBody(*textParser_, header, record, result);
}

ResultCode XTAVNet::SendAgreementData(const tavdata::CAgreementStruct& agreement, ComposeResultPtr& result) {
  auto body = std::make_unique<SMParser::Mt598AgreementData>();
  AgreementToMt598_101(*body, agreement);
  return BuildDocument598(101, TextOf(agreement.agrnum), body.get(), result);
}

ResultCode XTAVNet::SendOffer(const tavdata::CAgreementStruct& agreement, ComposeResultPtr& result) {
  auto body = std::make_unique<SMParser::Mt598Offer>();
  AgreementToMt598_102(*body, agreement, config_);
  return BuildDocument598(102, TextOf(agreement.agrnum), body.get(), result);
}

ResultCode XTAVNet::SendCancel(const tavdata::CAgreementStruct& agreement, const std::string& text,
                               ComposeResultPtr& result) {
  auto body = std::make_unique<SMParser::Mt598Cancel>();
  AgreementToMt598_103(*body, agreement, text, config_);
  return BuildDocument598(103, TextOf(agreement.agrnum), body.get(), result);
}

ResultCode XTAVNet::SendAmendmentOffer(const tavdata::CAmendmentStruct& amendment, ComposeResultPtr& result) {
  auto body = std::make_unique<SMParser::Mt598Amendment>();
  AmendmentToMt598_108(*body, amendment, config_);
  return BuildDocument598(108, TextOf(amendment.amdnum), body.get(), result);
}

ResultCode XTAVNet::SendExecutionMark(const tavdata::CAgreementStruct& agreement, ComposeResultPtr& result) {
  const tav::MessageInfoPtr header = tav::MakeMessageInfo(594, 0, 0, "", TextOf(agreement.agrnum));
  FillComposeResult(*result, false, tav::MailFormatMt, *header);
  SMParser::Mt594Body body;
  AgreementToMt594(body, agreement, config_);
  return ComposeBody(*textParser_, header, &body, result);
}

#define TAV_ANSWER(Name, Body, Type, AnswerType) \
  ResultCode XTAVNet::Name(const CNetAnswerStruct& answer, ComposeResultPtr& result) { \
    return BuildAnswer<SMParser::Body>(Type, AnswerType, answer, result); \
  }
TAV_ANSWER(SendCancelRequest1, Mt592Body, 592, 1)
TAV_ANSWER(SendCancelRequest2, Mt592Body, 592, 2)
TAV_ANSWER(SendConfirmationRefusal, Mt596Body, 596, 4)
TAV_ANSWER(SendOfferRefusal, Mt596Body, 596, 5)
TAV_ANSWER(SendCancelRefusal, Mt596Body, 596, 8)
TAV_ANSWER(SendAmendmentRefusal, Mt596Body, 596, 37)
TAV_ANSWER(SendFreedocRefusal, Mt596Body, 596, 44)
TAV_ANSWER(SendFreedocCancelRefusal, Mt596Body, 596, 47)
#undef TAV_ANSWER

ResultCode XTAVNet::SendFreedoc(const tavdata::CFreedocStruct& freedoc, ComposeResultPtr& result) {
  const tav::MessageInfoPtr header = tav::MakeMessageInfo(700, 0, 0, "", TextOf(freedoc.docnum));
  FillComposeResult(*result, false, tav::MailFormatXml, *header);
  auto body = std::make_unique<TAVSP::TavDocBody>();
  const uint32_t room = freedoc.attachment_size > 0 ? static_cast<uint32_t>(freedoc.attachment_size) : 0u;
  FreedocToTavDoc(*body, freedoc, room);
  result->attachLength = static_cast<int32_t>(TavDocAttachmentBytes(*body));
  return ComposeBody(*xmlParser_, header, body.get(), result);
}

ResultCode XTAVNet::SendFreedocCancel(const tavdata::CFreedocStruct& freedoc, const std::string& reason,
                                      ComposeResultPtr& result) {
  const tav::MessageInfoPtr header = tav::MakeMessageInfo(702, 0, 0, "", TextOf(freedoc.docnum));
  FillComposeResult(*result, false, tav::MailFormatXml, *header);
  auto body = std::make_unique<TAVSP::TavDocBody>();
  FreedocToTavDocCancel(*body, freedoc, reason);
  return ComposeBody(*xmlParser_, header, body.get(), result);
}

ResultCode XTAVNet::BuildStored(uint32_t type, uint32_t subtype, uint32_t objType, const std::string& number,
                                const char* failureText, ComposeResultPtr& result) {
  if (number.empty()) return E_NET_ERROR;
  const tav::MessageInfoPtr header = tav::MakeMessageInfo(type, subtype, 0, "", number);
  FillComposeResult(*result, true, type == 598 ? tav::MailFormatMt : tav::MailFormatXml, *header);
  const ResultCode rc = LoadStoredOffer(objType, number, result->body, result->signature);
  if (rc != S_OK) {
    LogInfo(failureText, static_cast<unsigned>(rc), subtype == 108 ? number.c_str() : TextOf(result->objNum).c_str());
  }
  return rc;
}

#define TAV_STORED(Name, Type, Subtype, ObjType, FailureText) \
  ResultCode XTAVNet::Name(const std::string& number, ComposeResultPtr& result) { \
    return BuildStored(Type, Subtype, ObjType, number, FailureText, result); \
  }
// clang-format off
TAV_STORED(SendStoredOffer, 598, 102, 1, "ошибка [err: %u] при извлечении оферты из базы данных (objnum: [%s]) "_cp.data())
TAV_STORED(SendStoredCancel, 598, 103, 1, "ошибка [err: %u] при извлечении расторжения из базы данных (objnum: [%s]) "_cp.data())
TAV_STORED(SendStoredAmendment, 598, 108, 3, "ошибка [err: %u] при извлечении допсоглашения из базы данных (objnum: [%s]) "_cp.data())
TAV_STORED(SendStoredFreedoc, 700, 0, 4, "ошибка [err: %u] при извлечении документа СФ из базы данных (objnum: [%s]) "_cp.data())
TAV_STORED(SendStoredFreedocCancel, 702, 0, 4, "ошибка [err: %u] при извлечении расторжения из базы данных (objnum: [%s]) "_cp.data())
// clang-format on
#undef TAV_STORED
