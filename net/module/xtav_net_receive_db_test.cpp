// The centre's documents and notices delivered by the network module, one
// table of cases: each body (an MT text of the test data or a TAVDoc
// written out by hand) posted with its signers, checked, delivered or
// refused and trashed, and confirmed only after the application took it.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/text/cp1251.h"
#include "net/module/net_module_db_fixture.h"

using namespace net_module_test;

namespace {

struct ReceiveCase {
  const char* name;
  const char* file;  // the body's file, or null for `text`
  std::vector<std::string NetModuleDbTest::*> signers;
  const char* delivery;  // what reaches the sink; "OnNetTrash" for a refusal
  const char* detail;    // the start of its detail; "{mail}" stands for the mail's id at the service
  std::vector<std::pair<std::string, std::string>> edits = {};  // replacements in the body's text
  std::vector<char> text = {};
};

// A free-format document as the centre passes it on: the TAVDoc written
// out by hand in windows-1251 with CR LF line ends (the root on line 2, the
// fields from line 5, one a line, then the attachment element), its NUL,
// then the attached file's bytes. The message id ends in the type's last
// two digits.
struct TavDocField {
  const char* name;
  const char* type;
  const char* value;
};
std::vector<char> TavDocMail(const char* type, const std::vector<TavDocField>& fields,
                             const std::string& attachmentElement = {}, const std::string& attachment = {}) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\r\n<TAVDoc msg_id=\"20210305090707" +
                    std::string(type).substr(1) + "\" msg_related_id=\"\" type=\"" + type +
                    "\" subtype=\"0\">\r\n\t<Version Major=\"1\" Minor=\"0\"/>\r\n\t<fields>\r\n";
  for (const TavDocField& f : fields)
    xml += std::string("\t\t<field name=\"") + f.name + "\" type=\"" + f.type + "\">" + f.value + "</field>\r\n";
  xml += "\t</fields>\r\n" + attachmentElement + "</TAVDoc>\r\n";
  std::string s = tav::text::Utf8ToCp1251(xml);
  s.push_back('\0');
  s += attachment;
  return std::vector<char>(s.begin(), s.end());
}

// The seller's document offered to the participant, its attachment on
// line 17, whose bytes hold a NUL, CR LF and the document's own closing tag.
const std::vector<char>& FreedocOffer() {
  static const std::vector<char> body =
      TavDocMail("700",
                 {{"DocNum", "string", "FD2021000007"},
                  {"PartInit", "string", "SELL01"},
                  {"PartConf", "string", "BUY01"},
                  {"Subject", "string", "Акт сверки &amp; расчётов"},
                  {"Letter", "string", "Направляем акт сверки за март"},
                  {"RefDocNum", "string", "FD2021000001"},
                  {"TwoSign", "boolean", "True"},
                  {"Status", "string", "Offer Sent"},
                  {"Type", "string", "3"},
                  {"DocTime", "datetime", "2021/3/5 9:7:3"},
                  {"SCPart", "string", "SELL01"}},
                 "\t<Attachment filename=\"акт сверки.zip\" size=\"17\" archtype=\"zip\"/>\r\n",
                 std::string("PK\x03\x04\0\xff\r\n</TAVDoc>", 17));
  return body;
}

// The centre's own free-format document: no attachment, no reference, no
// second signature asked for.
const std::vector<char>& FreedocOfCentre() {
  static const std::vector<char> body = TavDocMail("701", {{"DocNum", "string", "FD2021000008"},
                                                           {"PartInit", "string", "SELL01"},
                                                           {"PartConf", "string", "BUY01"},
                                                           {"Subject", "string", "Уведомление"},
                                                           {"Letter", "string", "Документ зарегистрирован"},
                                                           {"Status", "string", "Free doc Registered"},
                                                           {"Type", "string", "1"},
                                                           {"DocTime", "datetime", "2021/12/31 23:59:58"},
                                                           {"SCPart", "string", "CENTR1"}});
  return body;
}

// The seller's cancellation of its document.
const std::vector<char>& FreedocCancel() {
  static const std::vector<char> body = TavDocMail("702", {{"DocNum", "string", "FD2021000007"},
                                                           {"PartInit", "string", "SELL01"},
                                                           {"PartConf", "string", "BUY01"},
                                                           {"Subject", "string", "Акт сверки"},
                                                           {"Letter", "string", "Отзываем акт"},
                                                           {"Type", "string", "0"},
                                                           {"Reason", "string", "Ошибка в реквизитах"},
                                                           {"RGDate", "datetime", "2021/3/9 10:0:0"}});
  return body;
}

class NetReceiveDbTest : public NetModuleDbTest, public ::testing::WithParamInterface<int> {};

// The offer's parties: the seller SELL01, the buyer the participant itself.
const std::vector<std::pair<std::string, std::string>> kOfferParties = {
    {"|BZULCD|BUY02\n", "|BZULCD|BUY01\n|SZULCD|SELL01\n"}};

const std::vector<ReceiveCase>& ReceiveCases() {
  static const std::vector<ReceiveCase> cases = {
      {"state from the centre", "mt598_107.mt", {&NetModuleDbTest::centre_}, "OnNetAgreement", "AGR2021000001"},
      {"state signed by a stranger",
       "mt598_107.mt",
       {&NetModuleDbTest::stranger_},
       "OnNetTrash",
       "Не корректная подпись в сообщении"},
      {"state signed by a ticker that begins with the centre's",
       "mt598_107.mt",
       {&NetModuleDbTest::lookalike_},
       "OnNetTrash",
       "Не корректная подпись в сообщении"},
      {"cancellation offered by the seller",
       "mt598_103.mt",
       {&NetModuleDbTest::seller_, &NetModuleDbTest::centre_},
       "OnNetCancel",
       "AGR2021000001|"},
      {"cancellation countersigned by a stranger",
       "mt598_103.mt",
       {&NetModuleDbTest::seller_, &NetModuleDbTest::stranger_},
       "OnNetTrash",
       "Не корректная подпись в сообщении"},
      {"cancellation without the centre's signature",
       "mt598_103.mt",
       {&NetModuleDbTest::seller_},
       "OnNetTrash",
       "неправильное кол-во подписей в сообщении num_sign=[1]"},
      {"notice from the centre", "mt596.mt", {&NetModuleDbTest::centre_}, "OnNetNotify", "6|AGR2021000001|"},
      {"notice signed by the seller",
       "mt596.mt",
       {&NetModuleDbTest::seller_},
       "OnNetTrash",
       "Не корректная подпись в сообщении"},
      {"agreement data", "mt598_101.mt", {&NetModuleDbTest::centre_}, "OnNetConf", "AGR2021000001"},
      {"offer signed by the seller and the centre",
       "mt598_102.mt",
       {&NetModuleDbTest::seller_, &NetModuleDbTest::centre_},
       "OnNetOffer",
       "GDS2021000002",
       kOfferParties},
      {"offer accepted: seller, centre, buyer, centre",
       "mt598_102.mt",
       {&NetModuleDbTest::seller_, &NetModuleDbTest::centre_, &NetModuleDbTest::self_, &NetModuleDbTest::centre_},
       "OnNetAccept",
       "GDS2021000002",
       kOfferParties},
      {"offer with three signatures",
       "mt598_102.mt",
       {&NetModuleDbTest::seller_, &NetModuleDbTest::centre_, &NetModuleDbTest::self_},
       "OnNetTrash",
       "неправильное кол-во подписей в сообщении num_sign=[3]",
       kOfferParties},
      {"offer signed by the buyer instead of the seller",
       "mt598_102.mt",
       {&NetModuleDbTest::self_, &NetModuleDbTest::centre_},
       "OnNetTrash",
       "Не корректная подпись в сообщении",
       kOfferParties},
      {"accept whose second signature is not the centre's",
       "mt598_102.mt",
       {&NetModuleDbTest::seller_, &NetModuleDbTest::stranger_, &NetModuleDbTest::self_, &NetModuleDbTest::centre_},
       "OnNetTrash",
       "Не корректная подпись в сообщении",
       kOfferParties},
      {"cancellation by the centre, negotiated",
       "mt592.mt",
       {&NetModuleDbTest::centre_},
       "OnNetOldCancel",
       "AGR2021000001"},
      {"cancellation by the centre, unilateral",
       "mt592.mt",
       {&NetModuleDbTest::centre_},
       "OnNetUniCancel",
       "AGR2021000001",
       {{"|TYPE|NEG", "|TYPE|UNI"}}},
      // PROC (1) delivers 2, EXEC (2) delivers 1, nothing 0.
      {"execution marks", "mt594.mt", {&NetModuleDbTest::centre_}, "OnNetChangeAgrExec", "AGR2021000001|0|1"},
      {"execution marks, the buyer's in progress",
       "mt594.mt",
       {&NetModuleDbTest::centre_},
       "OnNetChangeAgrExec",
       "AGR2021000001|2|1",
       {{"|BEXEC|\n", "|BEXEC|PROC\n"}}},
      // Issues of type 13 leave active 0; type 16 sets 2 for a state, else 1.
      {"issues", "mt598_630_13.mt", {&NetModuleDbTest::centre_}, "OnIssuesPart", "500000/0;0/0;"},
      {"issues with their state",
       "mt598_630_13.mt",
       {&NetModuleDbTest::centre_},
       "OnIssuesPart",
       "2147483647/2;0/1;",
       {{"|DICTID|13", "|DICTID|16"},
        {"|500000,|SHS|", "|2147483647,|SHS|"},
        {"\n|REC|GOODS", "|5\n|REC|GOODS"},
        {"||\n-", "|||0\n-"}}},
      // A trade of status 2 is "COM", any other has no status text.
      {"trades", "mt598_830_18.mt", {&NetModuleDbTest::centre_}, "OnTradeListPart", "1003/COM;"},
      {"trades not complete",
       "mt598_830_18.mt",
       {&NetModuleDbTest::centre_},
       "OnTradeListPart",
       "1003/;",
       {{"|1003|S|2|", "|1003|S|3|"}}},
      // Free-format documents. The offer's state "Offer Sent" of the other
      // party is OFFER_RECEIVED of a freedoc; the centre's "Free doc
      // Registered" is FREEDOC_REGISTERED.
      {"free-format document offered by the seller",
       nullptr,
       {&NetModuleDbTest::seller_, &NetModuleDbTest::centre_},
       "OnNetFreedocOffer",
       "FD2021000007|SELL01|BUY01|1|FD2021000001|Акт сверки & расчётов|Направляем акт сверки за март|"
       "2021-03-05 09:07:03|3|31002022|zip|акт сверки.zip|17|504b030400ff0d0a3c2f544156446f633e",
       {},
       FreedocOffer()},
      {"free-format document accepted: seller, centre, buyer, centre",
       nullptr,
       {&NetModuleDbTest::seller_, &NetModuleDbTest::centre_, &NetModuleDbTest::self_, &NetModuleDbTest::centre_},
       "OnNetFreedocAccept",
       "FD2021000007",
       {},
       FreedocOffer()},
      {"free-format document of the centre",
       nullptr,
       {&NetModuleDbTest::centre_},
       "OnNetFreedoc",
       "FD2021000008|SELL01|BUY01|0||Уведомление|Документ зарегистрирован|2021-12-31 23:59:58|1|37E00083|||0|",
       {},
       FreedocOfCentre()},
      {"free-format document cancelled by the seller",
       nullptr,
       {&NetModuleDbTest::seller_, &NetModuleDbTest::centre_},
       "OnNetFreedocCancel",
       "FD2021000007|598|2021-03-09 10:00:00|Ошибка в реквизитах",
       {},
       FreedocCancel()},
      {"free-format document under another root",
       nullptr,
       {&NetModuleDbTest::seller_, &NetModuleDbTest::centre_},
       "OnNetTrash",
       "ошибка при разборе заголовка сообщения [msg_id:{mail}, line:2, descr:Общая ошибка сервера]",
       {{"<TAVDoc ", "<FreeDoc "}, {"</TAVDoc>\r\n", "</FreeDoc>\r\n"}},
       FreedocOffer()},
      {"free-format document whose attachment has no file name",
       nullptr,
       {&NetModuleDbTest::seller_, &NetModuleDbTest::centre_},
       "OnNetTrash",
       "ошибка при разборе сообщения MTFreeDoc(offer), objnum=[FD2021000007], [line:17,descr:Ошибка в имени файла]",
       {{" filename=\"", " name=\""}},
       FreedocOffer()},
      {"free-format document whose attachment is longer than the mail",
       nullptr,
       {&NetModuleDbTest::seller_, &NetModuleDbTest::centre_},
       "OnNetTrash",
       "ошибка при разборе сообщения MTFreeDoc(offer), objnum=[FD2021000007], [line:",
       {{" size=\"17\"", " size=\"250000\""}},
       FreedocOffer()},
  };
  return cases;
}

TEST_P(NetReceiveDbTest, CheckedDeliveredAndConfirmedAfterTheApplication) {
  const ReceiveCase& c = ReceiveCases()[static_cast<size_t>(GetParam())];
  SCOPED_TRACE(c.name);
  std::vector<std::string> signers;
  for (auto member : c.signers) signers.push_back(this->*member);
  std::vector<char> body = c.file ? ReadFile(c.file) : c.text;
  for (const auto& [from, to] : c.edits) {
    std::string text(body.begin(), body.end());
    const size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
    body.assign(text.begin(), text.end());
  }
  const std::string posted = PostFromCentre(body, signers);
  ASSERT_FALSE(posted.empty());
  XTAVNet* net = StartModule();
  ASSERT_TRUE(WaitUntil([&] { return !sink_.Deliveries().empty(); }));
  // Nothing more arrives for it while it is not confirmed.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const std::vector<CapturingSink::Delivery> got = sink_.Deliveries();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].what, c.delivery);
  std::string detail = tav::text::Utf8ToCp1251(c.detail);
  if (const size_t at = detail.find("{mail}"); at != std::string::npos) detail.replace(at, 6, posted);
  EXPECT_EQ(got[0].detail.rfind(detail, 0), 0u) << got[0].detail;
  EXPECT_EQ(got[0].ctx.body, body);
  EXPECT_EQ(got[0].ctx.signatures.size(), signers.size());
  EXPECT_EQ(got[0].ctx.mailMsgId, posted);
  // Not confirmed until the application took it.
  EXPECT_EQ(StatusAtService(posted), 4);  // delivered to the mailbox
  EXPECT_EQ(net->PostConfirm(ConfirmationText(got[0].ctx)), S_OK);
  EXPECT_TRUE(WaitUntil([&] { return StatusAtService(posted) == 10000; }));
  // A second confirmation of the same mail is not sent again.
  EXPECT_EQ(net->PostConfirm(ConfirmationText(got[0].ctx)), S_OK);
  EXPECT_TRUE(WaitUntil([&] { return net->QueuedCommands() == 0; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(StatusAtService(posted), 10000);
  // Offers and cancellations keep their signatures in an Offer row, of
  // object type 1 for an agreement and 4 for a free-format document.
  const std::string delivery = c.delivery;
  const std::string number = got[0].detail.substr(0, got[0].detail.find('|'));
  std::string offer;
  if (delivery == "OnNetCancel" || delivery == "OnNetOffer") offer = "1:" + number;
  if (delivery == "OnNetFreedocCancel" || delivery == "OnNetFreedocOffer") offer = "4:" + number;
  EXPECT_EQ(Sql("SELECT count(*) FROM offer"), offer.empty() ? "0" : "1");
  EXPECT_EQ(Sql("SELECT coalesce(string_agg(obj_type || ':' || obj_num, ','), '') FROM offer"), offer);
}

INSTANTIATE_TEST_SUITE_P(Cases, NetReceiveDbTest, ::testing::Range(0, static_cast<int>(ReceiveCases().size())));

}  // namespace
