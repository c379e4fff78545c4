// The received messages: header parse and dispatch, the signer checks, the
// Offer rows of signed documents, and the handlers that turn documents,
// notices, handbook parts and reports into deliveries to the sink.
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>

#include "common/errors/exceptions.h"
#include "common/text/cp1251.h"
#include "common/time/date_time.h"
#include "database/connection/database.h"
#include "database/record/record.h"
#include "formats/mt/mt598_records.h"
#include "formats/mt/mt598_report_records.h"
#include "formats/mt/mt598_service_records.h"
#include "formats/mt/mt_records.h"
#include "formats/tavdoc/tavdoc.h"
#include "kxsys/kx_bcd.h"
#include "net/mapping/record_mapping.h"
#include "net/module/format_lock.h"
#include "net/module/xtav_net.h"
#include "net/net_fields.h"
#include "objects/messages/offer.h"

using namespace tav::literals;

namespace {

using netfields::DoubleOf;
using netfields::KxTimeToSystemTime;
using netfields::Text;
using netfields::TextOf;

int32_t MessageClassOf(uint32_t type, uint32_t subtype) { return GetMessageClass(type, subtype); }

// Handbook and report conversions, payload field := MT field.
void Convert(tavdata::CParticipantStruct& p, const SMParser::Mt630Participant& m) {
  Text(p.code, m.code);
  Text(p.name, m.name);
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
void Convert(tavdata::CCountryStruct& p, const SMParser::Mt630Country& m) {
  Text(p.code, m.code);
  Text(p.name, m.name);
}
void Convert(tavdata::CCurrencyStruct& p, const SMParser::Mt630Currency& m) {
  Text(p.code, m.code);
  Text(p.name, m.name);
}
void Convert(tavdata::CDepoStruct& p, const SMParser::Mt630Depository& m) {
  Text(p.code, m.code);
  Text(p.name, m.name);
}
void Convert(tavdata::CBankStruct& p, const SMParser::Mt630Bank& m) {
  Text(p.code, m.code);
  Text(p.name, m.name);
  Text(p.ru_bic, m.ru_bic);
  Text(p.swift_bic, m.swift_bic);
  Text(p.cor_acc, m.cor_acc);
}
void Convert(tavdata::CSecurityIssueStruct& p, const SMParser::Mt630SecurityIssue& m) {
  Text(p.icode, m.icode);
  Text(p.dcode, m.dcode);
  Text(p.issue, m.issue);
  Text(p.descr, m.descr);
}
void Convert(tavdata::CStationStruct& p, const SMParser::Mt630Station& m) {
  Text(p.code, m.code);
  Text(p.name, m.name);
}
template <class Mt>
void ConvertIssue(tavdata::CIssueStruct& p, const Mt& m) {
  Text(p.zul_id, m.zul_id);
  Text(p.name, m.name);
  Text(p.isin, m.isin);
  Text(p.reg_number, m.reg_number);
  Text(p.nom_currency, m.nom_currency);
  p.nominal = DoubleOf(m.nominal);
  p.issue_type = m.issue_type;
  p.type = static_cast<uint8_t>(m.type & 0xFF);
  const double volume = std::trunc(DoubleOf(m.volume));
  p.volume = volume >= 2147483647.0 ? 2147483647 : volume <= -2147483648.0 ? INT32_MIN : static_cast<int32_t>(volume);
  Text(p.properties, m.properties);
}
void Convert(tavdata::CIssueStruct& p, const SMParser::Mt630Issue& m) { ConvertIssue(p, m); }
void Convert(tavdata::CIssueStruct& p, const SMParser::Mt630Issue15& m) { ConvertIssue(p, m); }
void Convert(tavdata::CIssueStruct& p, const SMParser::Mt630Issue16& m) {
  ConvertIssue(p, m);
  p.active = m.state != 0 ? 2 : 1;
}
template <class Mt>
void ConvertTrade(tavdata::CTradeStruct& p, const Mt& m) {
  p.tr_num = m.tr_num;
  Text(p.type, m.type);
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
  const std::vector<char> body = currentMail_ ? currentMail_->ReadBody() : context_.body;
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

void XTAVNet::LogFirstSigner(const char* label, const std::string& number) {
  context_.owner1 = tav::GetSignatureOwner(*currentMail_, 0, 0);
  LogInfo("%s [%s] signed by [%s]", label, number.c_str(), currentMail_->GetSignatureAttribute(0, 0, "dn").c_str());
}

void XTAVNet::LogThirdSigner(const char* label, const std::string& number) {
  context_.owner3 = tav::GetSignatureOwner(*currentMail_, 0, 2);
  LogInfo("%s [%s] signed by [%s]", label, number.c_str(), currentMail_->GetSignatureAttribute(0, 2, "dn").c_str());
}

void XTAVNet::LogSigners(const char* label, const std::string& number) {
  LogFirstSigner(label, number);
  LogThirdSigner(label, number);
}

// A signer qualifies only with exactly the expected code; an empty code
// names nobody.
bool XTAVNet::SignerIs(const std::string& signer, const std::string& expected) const {
  return !expected.empty() && signer == expected;
}

// The ticker of signature index, logged; empty (and trashed) when the
// service cannot give it.
std::string XTAVNet::SignerOf(int index, const std::string& number) {
  const std::string signer = currentMail_->GetSignerTicker(index);
  if (signer.empty()) {
    const std::string err = mailer_->GetLastErrorText();
    const char* f =
        "Не удалось получить подпись под сообщением [msg_id: '%s', docnum: '%s', index: '%d', err_msg: '%s']"_cp.data();
    LogInfo(f, currentTavMsgId_.c_str(), number.c_str(), index, err.c_str());
    ReportTrash(f, currentTavMsgId_.c_str(), number.c_str(), index, err.c_str());
    return {};
  }
  LogInfo("Подпись '%d' под сообщением [objnum: %s] принадлежит участнику: '%s'"_cp.data(), index, number.c_str(),
          signer.c_str());
  return signer;
}

bool XTAVNet::CheckSigner(int index, const std::string& expected, const std::string& number) {
  const std::string signer = SignerOf(index, number);
  if (signer.empty()) return false;
  if (SignerIs(signer, expected)) return true;
  const char* f =
      "Не корректная подпись в сообщении [msg_id: '%s', docnum: '%s', index: '%d', expected ticker: '%s', actual "
      "ticker: '%s']"_cp.data();
  LogInfo(f, currentTavMsgId_.c_str(), number.c_str(), index, expected.c_str(), signer.c_str());
  ReportTrash(f, currentTavMsgId_.c_str(), number.c_str(), index, expected.c_str(), signer.c_str());
  return false;
}

bool XTAVNet::CheckSignerEither(int index, const std::string& a, const std::string& b, const std::string& number) {
  const std::string signer = SignerOf(index, number);
  if (signer.empty()) return false;
  if (SignerIs(signer, a) || SignerIs(signer, b)) return true;
  const char* f =
      "Не корректная подпись в сообщении (не сторона по договору) [msg_id: '%s', docnum: '%s', index: '%d', expected "
      "ticker: '%s' or '%s', actual ticker: '%s']"_cp.data();
  LogInfo(f, currentTavMsgId_.c_str(), number.c_str(), index, a.c_str(), b.c_str(), signer.c_str());
  ReportTrash(f, currentTavMsgId_.c_str(), number.c_str(), index, a.c_str(), b.c_str(), signer.c_str());
  return false;
}

bool XTAVNet::CheckOfferSigners(const std::string& party, const std::string& number) {
  return CheckSigner(0, party, number) && CheckSigner(1, config_.centreTicker, number);
}

bool XTAVNet::CheckAcceptSigners(const std::string& first, const std::string& second, const std::string& number) {
  return CheckSigner(0, first, number) && CheckSigner(1, config_.centreTicker, number) &&
         CheckSigner(2, second, number) && CheckSigner(3, config_.centreTicker, number);
}

bool XTAVNet::CheckCancelSigners(const std::string& a, const std::string& b, const std::string& number) {
  return CheckSignerEither(0, a, b, number) && CheckSigner(1, config_.centreTicker, number);
}

bool XTAVNet::CheckCancelAcceptSigners(const std::string& a, const std::string& b, const std::string& number) {
  return CheckSignerEither(0, a, b, number) && CheckSigner(1, config_.centreTicker, number) &&
         CheckSignerEither(2, b, a, number) && CheckSigner(3, config_.centreTicker, number);
}

// Messages that only the centre sends (agreement data and states, the
// one-signature free-format document, notices, handbooks and reports) must
// carry its signature as their last one; otherwise they are refused.
bool XTAVNet::CheckCentreSigned(const std::string& number) {
  const int count = currentMail_->GetBodySignatureCount();
  if (count <= 0) {
    ReportTrash("Сообщение центра без подписи центра [msg_id: '%s', docnum: '%s']"_cp.data(), currentTavMsgId_.c_str(),
                number.c_str());
    LogInfo("Сообщение центра без подписи центра [msg_id: '%s', docnum: '%s']"_cp.data(), currentTavMsgId_.c_str(),
            number.c_str());
    return false;
  }
  return CheckSigner(count - 1, config_.centreTicker, number);
}

// ------------------------------------------------------------------ Offer rows

ResultCode XTAVNet::InsertOfferRow(uint8_t objType, const std::string& number, const std::string& msgId,
                                   const std::vector<char>& signature) {
  try {
    tav::COffer offer(database_);
    offer.AllocBody(static_cast<uint32_t>(signature.size()));
    tavdata::COfferStruct* o = offer.GetRecord();
    Text(o->msg_id, msgId, 16);
    o->date = eutil::CSystemTime::Now().Get();
    o->obj_type = objType;
    Text(o->obj_num, number, 20);
    o->state = 0;
    if (!signature.empty()) std::memcpy(o->body, signature.data(), signature.size());
    offer.Insert();
    return S_OK;
  } catch (const CTavException& e) {
    // The database away: the mail waits for it rather than failing.
    if (e.GetCode() == E_DB_NO_CONNECTION) throw;
    return E_NET_ERROR;
  } catch (...) {
    return E_NET_ERROR;
  }
}

ResultCode XTAVNet::DeleteOfferRow(uint8_t objType, const std::string& number) {
  try {
    tav::COffer offer(database_);
    if (offer.LoadByObject(objType, number)) offer.DeleteByObject(objType, number);
    return S_OK;
  } catch (const CTavException& e) {
    if (e.GetCode() == E_DB_NO_CONNECTION) throw;
    return E_NET_ERROR;
  } catch (...) {
    return E_NET_ERROR;
  }
}

bool XTAVNet::SaveSignedDocument(const std::string& number, uint8_t objType, const tav::MessageInfo& header) {
  if (!signatureStream_) {
    LogInfo("%s", "У сообщения отсутствуют подписи"_cp.data());
    return false;
  }
  (void)DeleteOfferRow(objType, number);
  const uint32_t length = signatureStream_->Length();
  std::vector<char> buffer(std::min<uint32_t>(length, tav::kMailSizeLimit), '\0');
  signatureStream_->Seek(0, 0);
  buffer.resize(signatureStream_->Read(buffer.data(), static_cast<uint32_t>(buffer.size())));
  signatureStream_.reset();
  if (InsertOfferRow(objType, number, header.GetId(), buffer) != S_OK) {
    const std::string n = header.GetObjectNumber();
    switch (objType) {
      case 1:
        LogInfo("не удалось сохранить оферту, agrnum=[%s]"_cp.data(), n.c_str());
        break;
      case 2:
        LogInfo("не удалось сохранить заявку, ordnum=[%s]"_cp.data(), n.c_str());
        break;
      case 3:
        LogInfo("не удалось сохранить допсоглашение, amdnum=[%s]"_cp.data(), n.c_str());
        break;
      case 4:
        LogInfo("не удалось сохранить документ СФ, docnum=[%s]"_cp.data(), n.c_str());
        break;
      default:
        LogInfo("%s", "");
    }
    return false;
  }
  return true;
}

// ------------------------------------------------------------------ dispatch

void XTAVNet::DispatchText(const std::vector<char>& body) {
  currentParser_ = textParser_;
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
  FromMessageInfo(context_, header_);
  context_.mailMsgId = currentMailId_;
  if (rc != 0) {
    const char* f = "ошибка при разборе заголовка сообщения [msg_id:%s, line:%d, descr:%s]"_cp.data();
    LogInfo(f, currentMailId_.c_str(), line, text.c_str());
    ReportTrash(f, currentMailId_.c_str(), line, text.c_str());
    return;
  }
  if (ConfirmIfProcessed(header_.GetId())) return;
  const uint32_t type = header_.GetType(), subtype = header_.GetSubtype(), info = header_.GetInfoType();
  context_.msgClass = MessageClassOf(type, subtype);
  const int n = static_cast<int>(context_.signatures.size());
  if (context_.msgClass == 0) {
    LogInfo("Получено сообщение %ld_%ld [%s] [objnum: '%s'] %d подписей"_cp.data(), static_cast<long>(type),
            static_cast<long>(subtype), header_.GetId().c_str(), header_.GetObjectNumber().c_str(), n);
  } else {
    LogInfo("Получено %s сообщение %ld_%ld [%s] [objnum: '%s'] %d подписей"_cp.data(),
            context_.msgClass == 1 ? "документное"_cp.data() : "информ."_cp.data(), static_cast<long>(type),
            static_cast<long>(subtype), header_.GetId().c_str(), header_.GetObjectNumber().c_str(), n);
  }
  if (type == 598) {
    switch (subtype) {
      case 101:
        return OnMT598_101();
      case 102:
        return OnMT598_102();
      case 103:
        return OnMT598_103();
      case 107:
        return OnMT598_107();
      case 108: {
        const std::string refusal = OnMT598_108();
        if (!refusal.empty()) {
          (void)mailer_->ConfirmWithText(currentMailId_, refusal);
          // Refused at the service: any later confirmation of it is a
          // second one and is not sent.
          seenIds_.erase(currentMailId_);
        }
        return;
      }
      case 630:
        switch (info) {
          case 1:
            return OnMT598_630_01();
          case 4:
            return OnMT598_630_04();
          case 7:
            return OnMT598_630_07();
          case 8:
            return OnMT598_630_08();
          case 9:
            return OnMT598_630_09();
          case 10:
            return OnMT598_630_10();
          case 12:
            return OnMT598_630_12();
          case 13:
            return OnMT598_630_13();
          case 15:
            return OnMT598_630_15();
          case 16:
            return OnMT598_630_16();
          default:
            break;
        }
        break;
      case 830:
        switch (info) {
          case 4:
            return OnMT598_830_04();
          case 9:
            return OnMT598_830_09();
          case 18:
            return OnMT598_830_18();
          default:
            break;
        }
        break;
      default:
        break;
    }
  } else if (type == 592) {
    return OnMT592();
  } else if (type == 594) {
    return OnMT594();
  } else if (type == 596) {
    return OnMT596();
  }
  ReportUnknownType();
}

void XTAVNet::DispatchXml(const std::vector<char>& body) {
  currentParser_ = xmlParser_;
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
  if (rc != 0) {
    ReportTrash("ошибка при разборе заголовка сообщения [msg_id:%s, line:%d, descr:%s]"_cp.data(),
                currentMailId_.c_str(), line, text.c_str());
    return;
  }
  FromMessageInfo(context_, header_);
  context_.mailMsgId = currentMailId_;
  if (ConfirmIfProcessed(header_.GetId())) return;
  const uint32_t type = header_.GetType(), subtype = header_.GetSubtype();
  context_.msgClass = MessageClassOf(type, subtype);
  const int n = static_cast<int>(context_.signatures.size());
  if (context_.msgClass == 0) {
    LogInfo("Получено XML сообщение %ld_%ld [%s] [objnum: '%s'] %d подписей"_cp.data(), static_cast<long>(type),
            static_cast<long>(subtype), header_.GetId().c_str(), header_.GetObjectNumber().c_str(), n);
  } else {
    LogInfo("Получено %s XML сообщение %ld_%ld [%s] [objnum: '%s'] %d подписей"_cp.data(),
            context_.msgClass == 1 ? "документное"_cp.data() : "информ."_cp.data(), static_cast<long>(type),
            static_cast<long>(subtype), header_.GetId().c_str(), header_.GetObjectNumber().c_str(), n);
  }
  if (type == 700) return OnMT700();
  if (type == 701) return OnMT701();
  if (type == 702) return OnMT702();
  ReportUnknownType();
}

// ------------------------------------------------------------------ documents

void XTAVNet::OnMT598_101() {
  auto body = std::make_unique<SMParser::Mt598AgreementData>();
  if (!ParseBody(body.get(), "MT598_101", header_.GetObjectNumber())) return;
  const std::string number = TextOf(body->agrnum);
  if (!CheckCentreSigned(number)) return;
  auto agreement = std::make_unique<tavdata::CAgreementStruct>();
  Mt598_101ToAgreement(*agreement, *body);
  sink_->OnNetConf(context_, *agreement);
}

void XTAVNet::OnMT598_107() {
  const int s = currentMail_->GetBodySignatureCount();
  if (s != 1) return ReportWrongSignatureCount(s);
  auto body = std::make_unique<SMParser::Mt598AgreementState>();
  if (!ParseBody(body.get(), "MT598_107(agreement)", header_.GetObjectNumber())) return;
  if (!CheckCentreSigned(TextOf(body->agrnum))) return;
  auto agreement = std::make_unique<tavdata::CAgreementStruct>();
  Mt598_107ToAgreement(*agreement, *body, config_.companyCode);
  sink_->OnNetAgreement(context_, *agreement);
}

void XTAVNet::OnMT598_102() {
  const int s = currentMail_->GetBodySignatureCount();
  auto body = std::make_unique<SMParser::Mt598Offer>();
  if (s == 2) {
    if (!ParseBody(body.get(), "MT598_102(offer)", header_.GetObjectNumber())) return;
    const std::string number = TextOf(body->agreement.agrnum);
    LogFirstSigner("offer", number);
    if (!CheckOfferSigners(TextOf(body->agreement.szulcd), number)) return;
    if (!SaveSignedDocument(number, 1, header_)) return;
    auto agreement = std::make_unique<tavdata::CAgreementStruct>();
    Mt598_102ToAgreement(*agreement, *body);
    sink_->OnNetOffer(context_, *agreement);
  } else if (s == 4) {
    if (!ParseBody(body.get(), "MT598_102(accept)", header_.GetObjectNumber())) return;
    const std::string number = TextOf(body->agreement.agrnum);
    LogSigners("accept", number);
    if (!CheckAcceptSigners(TextOf(body->agreement.szulcd), TextOf(body->agreement.bzulcd), number)) return;
    sink_->OnNetAccept(context_, ObjnumOf(header_.GetObjectNumber()));
  } else {
    ReportWrongSignatureCount(s);
  }
}

void XTAVNet::OnMT598_103() {
  const int s = currentMail_->GetBodySignatureCount();
  auto body = std::make_unique<SMParser::Mt598Cancel>();
  if (s == 2) {
    if (!ParseBody(body.get(), "MT598_103(cancel_offer)", header_.GetObjectNumber())) return;
    const std::string number = TextOf(body->agrnum);
    LogFirstSigner("cancel", number);
    if (!CheckCancelSigners(TextOf(body->szulcd), TextOf(body->bzulcd), number)) return;
    if (!SaveSignedDocument(number, 1, header_)) return;
    sink_->OnNetCancel(context_, CancelOf(number, body->rgdate, TextOf(body->reason)));
  } else if (s == 4) {
    if (!ParseBody(body.get(), "MT598_103(cancel_accept)", header_.GetObjectNumber())) return;
    const std::string number = TextOf(body->agrnum);
    LogSigners("cancel_accept", number);
    if (!CheckCancelAcceptSigners(TextOf(body->szulcd), TextOf(body->bzulcd), number)) return;
    sink_->OnNetCancelConf(context_, ObjnumOf(header_.GetObjectNumber()));
  } else {
    ReportWrongSignatureCount(s);
  }
}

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
    if (!SaveSignedDocument(number, 3, header_)) return "Can'n save crypto packet";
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

namespace {

// A free-format document with its attachment bytes after the fixed part.
struct FreedocBuffer {
  std::vector<uint8_t> bytes;
  tavdata::CFreedocStruct& Record() { return *reinterpret_cast<tavdata::CFreedocStruct*>(bytes.data()); }
};

}  // namespace

void XTAVNet::OnMT700() {
  LogInfo("on_mt_700");
  const int s = currentMail_->GetBodySignatureCount();
  auto body = std::make_unique<TAVSP::TavDocBody>();
  if (s == 2) {
    if (!ParseBody(body.get(), "MTFreeDoc(offer)", header_.GetObjectNumber())) return;
    const std::string number = TextOf(body->DocNum);
    LogFirstSigner("freedoc_offer", number);
    if (!CheckOfferSigners(TextOf(body->PartInit), number)) return;
    if (!SaveSignedDocument(number, 4, header_)) return;
    const uint32_t room = TavDocAttachmentBytes(*body);
    FreedocBuffer doc{std::vector<uint8_t>(sizeof(tavdata::CFreedocStruct) + room, 0)};
    TavDocToFreedoc(doc.Record(), room, *body, config_.companyCode);
    sink_->OnNetFreedocOffer(context_, doc.Record());
  } else if (s == 4) {
    if (!ParseBody(body.get(), "MTFreeDoc(accept)", header_.GetObjectNumber())) return;
    const std::string number = TextOf(body->DocNum);
    LogSigners("freedoc_accept", number);
    if (!CheckAcceptSigners(TextOf(body->PartInit), TextOf(body->PartConf), number)) return;
    sink_->OnNetFreedocAccept(context_, ObjnumOf(header_.GetObjectNumber()));
  } else {
    ReportWrongSignatureCount(s);
  }
}

void XTAVNet::OnMT701() {
  const int s = currentMail_->GetBodySignatureCount();
  if (s != 1) return ReportWrongSignatureCount(s);
  auto body = std::make_unique<TAVSP::TavDocBody>();
  if (!ParseBody(body.get(), "MTFreeDoc(freedoc)", header_.GetObjectNumber())) return;
  if (!CheckCentreSigned(TextOf(body->DocNum))) return;
  const uint32_t room = TavDocAttachmentBytes(*body);
  FreedocBuffer doc{std::vector<uint8_t>(sizeof(tavdata::CFreedocStruct) + room, 0)};
  TavDocToFreedoc(doc.Record(), room, *body, config_.companyCode);
  sink_->OnNetFreedoc(context_, doc.Record());
}

void XTAVNet::OnMT702() {
  const int s = currentMail_->GetBodySignatureCount();
  auto body = std::make_unique<TAVSP::TavDocBody>();
  if (s == 2) {
    if (!ParseBody(body.get(), "MTFreeDoc(freedoc_cancel)", header_.GetObjectNumber())) return;
    const std::string number = TextOf(body->DocNum);
    LogFirstSigner("freedoc_cancel", number);
    if (!CheckOfferSigners(TextOf(body->PartInit), number)) return;
    if (!SaveSignedDocument(number, 4, header_)) return;
    sink_->OnNetFreedocCancel(context_, CancelOf(number, body->RGDate, TextOf(body->Reason)));
  } else if (s == 4) {
    if (!ParseBody(body.get(), "MTFreeDoc(cancel_accept)", header_.GetObjectNumber())) return;
    const std::string number = TextOf(body->DocNum);
    LogSigners("freedoc_cancel_accept", number);
    if (!CheckAcceptSigners(TextOf(body->PartInit), TextOf(body->PartConf), number)) return;
    sink_->OnNetFreedocCancelConf(context_, ObjnumOf(header_.GetObjectNumber()));
  } else {
    ReportWrongSignatureCount(s);
  }
}

// ------------------------------------------------------------------ notices and lists

template <class Mt, class Payload>
void XTAVNet::OnListPart(const char* name, void (*convert)(Payload&, const Mt&),
                         void (ITAVNetSink::*deliver)(const CNetMessageContext&, const Payload*)) {
  // Nothing is allocated for a list that the centre did not sign.
  if (!CheckCentreSigned(header_.GetObjectNumber())) return;
  const uint32_t n = header_.GetRecordCount();
  // The count comes from outside: no more records than the body could
  // hold, each taking at least its "|REC|" and its line end.
  constexpr uint64_t kShortestRecordText = 6;
  if (static_cast<uint64_t>(n) > context_.body.size() / kShortestRecordText) {
    ReportTrash("ошибка при разборе сообщения %s, [line:%d,descr:%s]"_cp.data(), name, 0, "RECNUM");
    return;
  }
  std::vector<Mt> records(n);
  if (n > 0) {
    const std::vector<char> body = currentMail_->ReadBody();
    int line = 0;
    std::string text;
    bool ok = false;
    {
      std::lock_guard<std::mutex> lock(FormatStateMutex());
      ok = currentParser_->ParseBody(header_, records.data(), body) == 0;
      if (!ok) {
        line = GetParseError();
        text = GetParseErrorText();
      }
    }
    if (!ok) {
      ReportTrash("ошибка при разборе сообщения %s, [line:%d,descr:%s]"_cp.data(), name, line, text.c_str());
      return;
    }
  }
  std::vector<Payload> out(n);
  for (uint32_t i = 0; i < n; ++i) {
    std::memset(static_cast<void*>(&out[i]), 0, sizeof(Payload));
    convert(out[i], records[i]);
  }
  (sink_->*deliver)(context_, n > 0 ? out.data() : nullptr);
}

// ---- the centre's dictionaries and reports, a part at a time ----------------

void XTAVNet::OnMT598_630_01() {
  OnListPart<SMParser::Mt630Participant, tavdata::CParticipantStruct>("MT598_630_01", &Convert,
                                                                      &ITAVNetSink::OnParticipantsPart);
}
void XTAVNet::OnMT598_630_04() {
  OnListPart<SMParser::Mt630Country, tavdata::CCountryStruct>("MT598_630_04", &Convert, &ITAVNetSink::OnCountriesPart);
}
void XTAVNet::OnMT598_630_07() {
  OnListPart<SMParser::Mt630Currency, tavdata::CCurrencyStruct>("MT598_630_07", &Convert,
                                                                &ITAVNetSink::OnCurrenciesPart);
}
void XTAVNet::OnMT598_630_08() {
  OnListPart<SMParser::Mt630Depository, tavdata::CDepoStruct>("MT598_630_08", &Convert, &ITAVNetSink::OnDeposPart);
}
void XTAVNet::OnMT598_630_09() {
  OnListPart<SMParser::Mt630Bank, tavdata::CBankStruct>("MT598_630_09", &Convert, &ITAVNetSink::OnBanksPart);
}
void XTAVNet::OnMT598_630_10() {
  OnListPart<SMParser::Mt630SecurityIssue, tavdata::CSecurityIssueStruct>("MT598_630_10", &Convert,
                                                                          &ITAVNetSink::OnSecurityIssuesPart);
}
void XTAVNet::OnMT598_630_12() {
  OnListPart<SMParser::Mt630Station, tavdata::CStationStruct>("MT598_630_12", &Convert, &ITAVNetSink::OnStationsPart);
}
void XTAVNet::OnMT598_630_13() {
  OnListPart<SMParser::Mt630Issue, tavdata::CIssueStruct>("MT598_630_13", &Convert, &ITAVNetSink::OnIssuesPart);
}
void XTAVNet::OnMT598_630_15() {
  OnListPart<SMParser::Mt630Issue15, tavdata::CIssueStruct>("MT598_630_15", &Convert, &ITAVNetSink::OnIssuesPart);
}
void XTAVNet::OnMT598_630_16() {
  OnListPart<SMParser::Mt630Issue16, tavdata::CIssueStruct>("MT598_630_16", &Convert, &ITAVNetSink::OnIssuesPart);
}
void XTAVNet::OnMT598_830_04() {
  OnListPart<SMParser::Mt830Trade, tavdata::CTradeStruct>("MT598_830_04", &Convert, &ITAVNetSink::OnTradeListPart);
}
void XTAVNet::OnMT598_830_09() {
  OnListPart<SMParser::Mt830Trade9, tavdata::CTradeStruct>("MT598_830_09", &Convert, &ITAVNetSink::OnTradeListPart);
}
void XTAVNet::OnMT598_830_18() {
  OnListPart<SMParser::Mt830Trade18, tavdata::CTradeStruct>("MT598_830_18", &Convert, &ITAVNetSink::OnTradeListPart);
}

void XTAVNet::OnMT592() {
  SMParser::Mt592Body body;
  if (!ParseBody(&body, "MT592", header_.GetObjectNumber())) return;
  if (!CheckCentreSigned(TextOf(body.num))) return;
  tavdata::CCancelStruct c{};
  c.src_mt = body.ref_type;
  c.src_date = KxTimeToSystemTime(body.ref_date);
  Text(c.agrnum, TextOf(body.num), 16);
  Text(c.descr, TextOf(body.reason), 254);
  if (body.type == 1) {
    sink_->OnNetUniCancel(context_, c);
  } else {
    sink_->OnNetOldCancel(context_, c);
  }
}

void XTAVNet::OnMT594() {
  SMParser::Mt594Body body;
  if (!ParseBody(&body, "MT594", header_.GetObjectNumber())) return;
  if (!CheckCentreSigned(TextOf(body.num))) return;
  tavdata::CChangeExecStruct c{};
  Text(c.agrnum, TextOf(body.num), 16);
  auto exec = [](int32_t v) -> uint8_t { return v == 1 ? 2 : v == 2 ? 1 : 0; };
  c.bexec = exec(body.bexec);
  c.sexec = exec(body.sexec);
  sink_->OnNetChangeAgrExec(context_, c);
}

void XTAVNet::OnMT596() {
  SMParser::Mt596Body body;
  if (!ParseBody(&body, "MT596", header_.GetObjectNumber())) return;
  if (!CheckCentreSigned(TextOf(body.num))) return;
  CNotifyInfo info;
  info.src_mt = static_cast<uint32_t>(body.ref_type);
  info.src_date = KxTimeToSystemTime(body.ref_date);
  info.info_type = static_cast<uint32_t>(body.type);
  std::memcpy(info.objnum, body.num, sizeof info.objnum);
  info.objnum[sizeof info.objnum - 1] = '\0';
  info.date = KxTimeToSystemTime(body.date);
  std::memcpy(info.descr, body.text, sizeof info.descr);
  info.descr[sizeof info.descr - 1] = '\0';
  sink_->OnNetNotify(context_, info);
}
