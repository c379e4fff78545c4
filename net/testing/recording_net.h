// Tests only: a network module that records every call as one line
// ("RequestIssues", "PostCommand 0A-1", "PostConfirm 12:m1") and answers
// with the result its test sets, so requests can be checked for what they
// asked of the module without a mail service. Composing operations fill
// the caller's result with the message type they stand for and the object
// number. One thread.
#pragma once

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "net/tav_net.h"

namespace tav::test {

// Stands in for the module by turning calls into lines of text and canned answers. Composing
// operations go through Compose, which logs the call, applies compose_result and fills the
// caller's result; the handbook and trade requests then add an id and a body through Identify. The
// posting operations log their argument and answer post_result, while start-up, shutdown and
// certificate loading go through Record and succeed. Tests set the public answer fields before a
// call and read calls, posted and last_period after it.
class CRecordingNet : public ITAVNet {
 public:
  // One line per logged call, in call order. The plain queries, such as GetState and
  // GetCertificateCount, add no line, so they do not disturb a comparison of the whole list.
  std::vector<std::string> calls;
  // The messages handed to PostCommand, in order.
  std::vector<ComposeResultPtr> posted;
  // What every composing operation answers.
  ResultCode compose_result = S_OK;
  // What PostCommand and PostConfirm answer.
  ResultCode post_result = S_OK;
  // What GetState answers; no operation here changes it, so Start and Stop leave it as the test
  // set it.
  int32_t state = 0;
  // The period of the last handbook or trade request.
  tavdata::CRollQueryStruct last_period;

  ResultCode Destroy() override { return Record("Destroy"); }
  ResultCode Init(db::IDatabase*, ILogger*, ITAVNetSink*, const CNetConfig&) override { return Record("Init"); }
  void StartThreads() override { calls.push_back("StartThreads"); }
  ResultCode Start(int32_t) override { return Record("Start"); }
  ResultCode Stop() override { return Record("Stop"); }
  ResultCode Release() override { return Record("Release"); }
  ResultCode LoadCertificates(int32_t engine) override { return Record("LoadCertificates " + std::to_string(engine)); }
  ResultCode LoadUserCertificate(int32_t engine) override {
    return Record("LoadUserCertificate " + std::to_string(engine));
  }
  int32_t GetState() override { return state; }
  ResultCode SendVersionInfo(int32_t major, int32_t minor, ComposeResultPtr& r) override {
    return Compose("SendVersionInfo " + std::to_string(major) + "." + std::to_string(minor), 598, 910, "", r);
  }
  // The number goes both into the line and into the result's objNum. Type 596 is shared with the
  // refusals below, so the line, not the type, tells these operations apart.
  ResultCode RequestAgreement(const std::string& n, ComposeResultPtr& r) override {
    return Compose("RequestAgreement " + n, 596, 0, n, r);
  }
  ResultCode RequestFreedoc(const std::string& n, ComposeResultPtr& r) override {
    return Compose("RequestFreedoc " + n, 596, 0, n, r);
  }
  // A handbook or trade request has its own id and a text, as the module
  // gives them.
#define TAV_RECORDING_PERIOD(Name, Sub) \
  ResultCode Name(const tavdata::CRollQueryStruct& p, ComposeResultPtr& r) override { \
    last_period = p; \
    const ResultCode rc = Compose(#Name, 598, Sub, "", r); \
    if (Succeeded(rc)) Identify(*r, "{4:" #Name "}"); \
    return rc; \
  }
  // Each use defines one override whose line is the bare method name. RequestIssues logs
  // "RequestIssues" and yields type 598, subtype 620 and the body "{4:RequestIssues}". The period
  // is stored before composing, so it is kept even when compose_result is a failure; Identify runs
  // only on success, because a failed Compose may leave the pointer null.
  TAV_RECORDING_PERIOD(RequestIssues, 620)
  TAV_RECORDING_PERIOD(RequestSecurityIssues, 620)
  TAV_RECORDING_PERIOD(RequestDictionary11, 620)
  TAV_RECORDING_PERIOD(RequestParticipants, 620)
  TAV_RECORDING_PERIOD(RequestCountries, 620)
  TAV_RECORDING_PERIOD(RequestDictionary5, 620)
  TAV_RECORDING_PERIOD(RequestCurrencies, 620)
  TAV_RECORDING_PERIOD(RequestDepos, 620)
  TAV_RECORDING_PERIOD(RequestBanks, 620)
  TAV_RECORDING_PERIOD(RequestTrades, 820)
  TAV_RECORDING_PERIOD(RequestStations, 620)
#undef TAV_RECORDING_PERIOD
  ResultCode SendAgreementData(const tavdata::CAgreementStruct& a, ComposeResultPtr& r) override {
    // Only the object number is taken from the record, and it goes into the result and not into
    // the line. A test that cares about the number reads objNum or the later PostCommand line.
    return Compose("SendAgreementData", 598, 101, Text(a.agrnum), r);
  }
  ResultCode SendOffer(const tavdata::CAgreementStruct& a, ComposeResultPtr& r) override {
    return Compose("SendOffer", 598, 102, Text(a.agrnum), r);
  }
  ResultCode SendStoredOffer(const std::string& n, ComposeResultPtr& r) override {
    return Compose("SendStoredOffer", 598, 102, n, r);
  }
  ResultCode SendCancelRequest1(const CNetAnswerStruct& a, ComposeResultPtr& r) override {
    return Compose("SendCancelRequest1", 592, 0, Text(a.objnum), r);
  }
  ResultCode SendCancelRequest2(const CNetAnswerStruct& a, ComposeResultPtr& r) override {
    return Compose("SendCancelRequest2", 592, 0, Text(a.objnum), r);
  }
  // The cancellation text is neither logged nor put into the result.
  ResultCode SendCancel(const tavdata::CAgreementStruct& a, const std::string&, ComposeResultPtr& r) override {
    return Compose("SendCancel", 598, 103, Text(a.agrnum), r);
  }
  ResultCode SendStoredCancel(const std::string& n, ComposeResultPtr& r) override {
    return Compose("SendStoredCancel", 598, 103, n, r);
  }
  ResultCode SendConfirmationRefusal(const CNetAnswerStruct& a, ComposeResultPtr& r) override {
    return Compose("SendConfirmationRefusal", 596, 0, Text(a.objnum), r);
  }
  ResultCode SendOfferRefusal(const CNetAnswerStruct& a, ComposeResultPtr& r) override {
    return Compose("SendOfferRefusal", 596, 0, Text(a.objnum), r);
  }
  ResultCode SendCancelRefusal(const CNetAnswerStruct& a, ComposeResultPtr& r) override {
    return Compose("SendCancelRefusal", 596, 0, Text(a.objnum), r);
  }
  ResultCode SendExecutionMark(const tavdata::CAgreementStruct& a, ComposeResultPtr& r) override {
    return Compose("SendExecutionMark", 594, 0, Text(a.agrnum), r);
  }
  ResultCode SendAmendmentOffer(const tavdata::CAmendmentStruct& a, ComposeResultPtr& r) override {
    return Compose("SendAmendmentOffer", 598, 108, Text(a.amdnum), r);
  }
  ResultCode SendStoredAmendment(const std::string& n, ComposeResultPtr& r) override {
    return Compose("SendStoredAmendment", 598, 108, n, r);
  }
  ResultCode SendAmendmentRefusal(const CNetAnswerStruct& a, ComposeResultPtr& r) override {
    return Compose("SendAmendmentRefusal", 596, 0, Text(a.objnum), r);
  }
  ResultCode SendFreedoc(const tavdata::CFreedocStruct& f, ComposeResultPtr& r) override {
    return Compose("SendFreedoc", 700, 0, Text(f.docnum), r);
  }
  ResultCode SendStoredFreedoc(const std::string& n, ComposeResultPtr& r) override {
    return Compose("SendStoredFreedoc", 700, 0, n, r);
  }
  ResultCode SendFreedocRefusal(const CNetAnswerStruct& a, ComposeResultPtr& r) override {
    return Compose("SendFreedocRefusal", 596, 0, Text(a.objnum), r);
  }
  ResultCode SendFreedocCancel(const tavdata::CFreedocStruct& f, const std::string&, ComposeResultPtr& r) override {
    return Compose("SendFreedocCancel", 702, 0, Text(f.docnum), r);
  }
  ResultCode SendStoredFreedocCancel(const std::string& n, ComposeResultPtr& r) override {
    return Compose("SendStoredFreedocCancel", 702, 0, n, r);
  }
  ResultCode SendFreedocCancelRefusal(const CNetAnswerStruct& a, ComposeResultPtr& r) override {
    return Compose("SendFreedocCancelRefusal", 596, 0, Text(a.objnum), r);
  }
  // The line is written before the answer is decided, so refused posts appear in calls as well. A
  // null result is logged as "(none)" and never kept. What is kept is the shared pointer, so a
  // later change the caller makes to the message shows in posted too.
  ResultCode PostCommand(const ComposeResultPtr& r) override {
    calls.push_back(std::string("PostCommand ") + (r ? r->objNum : "(none)"));
    if (r && Succeeded(post_result)) posted.push_back(r);
    return post_result;
  }
  ResultCode PostConfirm(const std::string& text) override {
    calls.push_back("PostConfirm " + text);
    return post_result;
  }
  int32_t GetCertificateCount() override { return 0; }
  std::vector<std::string> GetCertificate(int32_t) override { return {}; }
  std::string GetCertificateProperty(int32_t, const std::string&) override { return {}; }
  // Answers post_result like PostCommand and PostConfirm, so a test cannot make one of them fail
  // without the others unless it changes the field between calls.
  ResultCode PostAgain(const std::string& text) override {
    calls.push_back("PostAgain " + text);
    return post_result;
  }
  ResultCode PostAgainInOrder(const std::string& text) override {
    calls.push_back("PostAgainInOrder " + text);
    return post_result;
  }
  // These three answers describe a delivery that waits behind nothing and is no repeated try; the
  // hold is left untouched.
  bool IsBehindGivenBack(const std::string&) override { return false; }
  bool TakeRetryLines(const std::string&, CLineHold&) override { return false; }
  bool GivenBackAsBefore(const std::string&) override { return false; }

 private:
  // Taking the array by reference lets N be its real size, which bounds the search for the
  // terminator. A field filled to its last byte is therefore read whole: 17 letters without a zero
  // give a string of 17.
  template <size_t N>
  static std::string Text(const char (&field)[N]) {
    return std::string(field, strnlen(field, N));
  }
  void Identify(CComposeResult& r, const std::string& text) {
    // "RN" and 14 digits make 16 characters, which with the terminator exactly fill the 17 bytes
    // of msgId. The first request gets RN00000000000001.
    std::snprintf(r.msgId, sizeof r.msgId, "RN%014d", ++requests_);
    r.body.assign(text.begin(), text.end());
    // The terminator is part of the body, so body.size() is one more than the text length.
    r.body.push_back('\0');
  }
  ResultCode Record(const std::string& line) {
    calls.push_back(line);
    return S_OK;
  }
  // Logs first, so a call that is made to fail is still seen. On failure the caller's pointer is
  // left as it was; on success an existing result is reused and a null one is created.
  ResultCode Compose(const std::string& line, uint32_t type, uint32_t subtype, const std::string& number,
                     ComposeResultPtr& r) {
    calls.push_back(line);
    if (Failed(compose_result)) return compose_result;
    if (!r) r = std::make_shared<CComposeResult>();
    r->type = type;
    r->subtype = subtype;
    // copy writes no terminator. It takes at most 20 characters, and the string ends properly
    // because objNum starts zeroed; a reused result with a longer number would keep that number's
    // tail, so callers pass a fresh one.
    number.copy(r->objNum, sizeof(r->objNum) - 1);
    return S_OK;
  }

  // Counted per object, so the ids begin again at 1 in each new recording module.
  int requests_ = 0;
};

}  // namespace tav::test
