// Tests only: the application's net object as the message composers see
// it, over the recording network module: the module's operation chosen by
// the document's status, the message then given an id and a body as the
// module would build them. Install it with IComposerNet::SetInstance and
// the recording module with SetRequestNet.
#pragma once

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/errors/exceptions.h"
#include "common/text/cp1251.h"
#include "net/compose/message_composer.h"
#include "net/testing/recording_net.h"
#include "objects/documents/agreement_status.h"
#include "objects/documents/amendment_status.h"
#include "objects/documents/freedoc_status.h"

namespace tav::test {

namespace composer_detail {
// Reads a fixed-size char field up to its first zero byte or its end, so a field filled to the
// last byte with no terminator still reads correctly: four bytes holding "ABCD" give those four
// characters.
template <size_t N>
inline std::string Field(const char (&field)[N]) {
  return std::string(field, ::strnlen(field, N));
}
// Clears the whole field first, then copies at most N - 1 characters, so the last byte stays zero.
// A longer text is cut silently: "ABCDE" put in a 4-byte field becomes "ABC".
template <size_t N>
inline void Put(char (&field)[N], const std::string& text) {
  std::memset(field, 0, N);
  std::strncpy(field, text.c_str(), N - 1);
}
}  // namespace composer_detail

// Each Compose method records the reason, picks one net call by status and passes its result code
// to Finish, which throws on failure or fills in the message. The Request, Send and Post methods
// only forward.
class CComposerNetStandIn : public IComposerNet {
 public:
  // Keeps a reference, so the recording net must outlive this object.
  explicit CComposerNetStandIn(CRecordingNet& net) : net_(net) {}

  void ComposeAgreementMessage(ComposeResultPtr& r, const tavdata::CAgreementStruct& a,
                               const std::string& reason) override {
    // Recorded before the status is looked at, so the reason is kept even when no message is sent
    // or the send fails.
    reasons.push_back(reason);
    const std::string n = composer_detail::Field(a.agrnum);
    switch (a.status) {
      case tav::agr_status::CONF_SIGNED:
        return Finish(net_.SendAgreementData(a, r), r);
      case tav::agr_status::OFFER_SIGNED:
        return Finish(net_.SendOffer(a, r), r);
      // Accepting sends only the number, while an offer sends the whole record.
      case tav::agr_status::ACCEPT_SIGNED:
        return Finish(net_.SendStoredOffer(n, r), r);
      case tav::agr_status::CONF_DENIAL_SIGNED:
        return Finish(net_.SendConfirmationRefusal(Answer(n, reason), r), r);
      case tav::agr_status::OFFER_DENIAL_SIGNED:
        return Finish(net_.SendOfferRefusal(Answer(n, reason), r), r);
      case tav::agr_status::CANCEL_SIGNED:
        return Finish(net_.SendCancel(a, reason, r), r);
      case tav::agr_status::CANCEL_CONF_SIGNED:
        return Finish(net_.SendStoredCancel(n, r), r);
      case tav::agr_status::CANCEL_DENIAL_SIGNED:
        return Finish(net_.SendCancelRefusal(Answer(n, reason), r), r);
      case tav::agr_status::UNICANCEL_SIGNED:
        return Finish(net_.SendCancelRequest1(Answer(n, reason), r), r);
      // Any other status sends nothing and leaves the result untouched, without an error; the
      // amendment and freedoc methods throw here instead.
      default:
        return;
    }
  }
  void ComposeAmendmentMessage(ComposeResultPtr& r, const tavdata::CAmendmentStruct& m,
                               const std::string& reason) override {
    reasons.push_back(reason);
    const std::string n = composer_detail::Field(m.amdnum);
    switch (m.status) {
      case tav::amd_status::OFFER_SENT:
        return Finish(net_.SendAmendmentOffer(m, r), r);
      case tav::amd_status::ACCEPT_SENT:
        return Finish(net_.SendStoredAmendment(n, r), r);
      case tav::amd_status::OFFER_DENIAL_SENT:
        return Finish(net_.SendAmendmentRefusal(Answer(n, reason), r), r);
      default:
        using namespace tav::literals;
        throw CTavException(E_FAIL, std::string("Фатальная ошибка. Unsupported Amendment Sent Status."_cp));
    }
  }
  void ComposeFreedocMessage(ComposeResultPtr& r, const tavdata::CFreedocStruct& f,
                             const std::string& reason) override {
    reasons.push_back(reason);
    const std::string n = composer_detail::Field(f.docnum);
    switch (f.status) {
      case tav::doc_status::OFFER_SENT:
        return Finish(net_.SendFreedoc(f, r), r);
      case tav::doc_status::ACCEPT_SENT:
        return Finish(net_.SendStoredFreedoc(n, r), r);
      case tav::doc_status::OFFER_DENIAL_SENT:
        return Finish(net_.SendFreedocRefusal(Answer(n, reason), r), r);
      case tav::doc_status::CANCEL_SENT:
        return Finish(net_.SendFreedocCancel(f, reason, r), r);
      case tav::doc_status::CANCEL_CONF_SENT:
        return Finish(net_.SendStoredFreedocCancel(n, r), r);
      case tav::doc_status::CANCEL_DENIAL_SENT:
        return Finish(net_.SendFreedocCancelRefusal(Answer(n, reason), r), r);
      default:
        using namespace tav::literals;
        throw CTavException(E_FAIL, std::string("Фатальная ошибка. Unsupported Freedoc Sent Status."_cp));
    }
  }
  // The forwarding methods return the net's code to the caller: a failure is not thrown here, and
  // no id or body is added.
  ResultCode RequestAgreement(const std::string& n, ComposeResultPtr& r) override {
    return net_.RequestAgreement(n, r);
  }
  ResultCode RequestFreedoc(const std::string& n, ComposeResultPtr& r) override { return net_.RequestFreedoc(n, r); }
  ResultCode SendExecutionMark(const tavdata::CAgreementStruct& a, ComposeResultPtr& r) override {
    return net_.SendExecutionMark(a, r);
  }
  ResultCode PostCommand(const ComposeResultPtr& r) override { return net_.PostCommand(r); }

  // The full reasons in call order, one list for all kinds of document; the copy in an answer may
  // be cut to its field.
  std::vector<std::string> reasons;

 private:
  // Private here, yet still reachable through the interface as a virtual call. The refusal status
  // alone picks the kind of document.
  void ComposeOfferRefusal(ComposeResultPtr& r, int32_t refusal, const std::string& number, const std::string&,
                           const std::string& reason) override {
    reasons.push_back(reason);
    if (refusal == tav::doc_status::OFFER_DENIAL_SENT)
      return Finish(net_.SendFreedocRefusal(Answer(number, reason), r), r);
    if (refusal == tav::agr_status::CONF_DENIAL_SIGNED)
      return Finish(net_.SendConfirmationRefusal(Answer(number, reason), r), r);
    // Every refusal status not matched above goes out as an agreement offer's refusal.
    Finish(net_.SendOfferRefusal(Answer(number, reason), r), r);
  }
  static CNetAnswerStruct Answer(const std::string& number, const std::string& reason) {
    CNetAnswerStruct answer;
    composer_detail::Put(answer.objnum, number);
    composer_detail::Put(answer.text, reason);
    return answer;
  }
  // Takes the result by reference and writes through it, so it must point to an object once the
  // code is a success.
  void Finish(ResultCode rc, ComposeResultPtr& r) {
    // Throws before the counter moves, so a failed send uses up no message number.
    ThrowIfFailed(rc);
    std::snprintf(r->msgId, sizeof r->msgId, "MSG%06d", ++count_);
    // The number comes from the result, not from the document passed in. For "A1" the text has 22
    // characters.
    const std::string body = "{1:F01}{4:\r\n:20:" + composer_detail::Field(r->objNum) + "\r\n-}";
    r->body.assign(body.begin(), body.end());
    // The closing zero lets the body be read as a C string and counts in its size: 23 for "A1".
    r->body.push_back('\0');
  }

  CRecordingNet& net_;
  // Counts finished messages over this object's life; the first gets "MSG000001".
  int count_ = 0;
};

}  // namespace tav::test
