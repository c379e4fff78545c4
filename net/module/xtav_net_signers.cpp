// The signatures of a received message: who signed it, as the mail
// service reports it, checked against the parties of the document and the
// centre, each refusal logged and sent to the trash. Members of XTAVNet;
// the command thread only.
#include "common/text/cp1251.h"
#include "net/module/xtav_net.h"
#include "objects/signatures/signature_attributes.h"

using namespace tav::literals;

// ------------------------------------------------------------------ signers

void XTAVNet::LogFirstSigner(const char* label, const std::string& number) {
  context_.owner1 = tav::GetSignatureOwner(*currentMail_, 0, 0);
  ThrowIfMailReadFailed();
  LogInfo("%s [%s] signed by [%s]", label, number.c_str(), currentMail_->GetSignatureAttribute(0, 0, "dn").c_str());
}

void XTAVNet::LogThirdSigner(const char* label, const std::string& number) {
  context_.owner3 = tav::GetSignatureOwner(*currentMail_, 0, 2);
  ThrowIfMailReadFailed();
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
// service has none to give. A read that did not reach the service is no
// answer about the signer: thrown as a mail failure.
std::string XTAVNet::SignerOf(int index, const std::string& number) {
  const std::string signer = currentMail_->GetSignerTicker(index);
  if (signer.empty()) {
    ThrowIfMailReadFailed();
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
