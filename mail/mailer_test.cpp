// The mail layer's own texts and codes, and the placeholder mailer.
#include "mail/mailer.h"

#include <gtest/gtest.h>

#include <set>

#include "common/text/cp1251.h"
#include "mail/null_mailer.h"
#include "mail/velmixer.h"

using namespace tav;
using namespace tav::literals;

namespace {

TEST(MailNamesTest, ErrorAndStatusNamesAndLibraryResults) {
  const std::pair<int, const char*> errors[] = {{0, "MailerOk"},     {16384, "InvalidDbVer"}, {16388, "NoMoreMessages"},
                                                {16418, "BadReply"}, {16422, "NoMemory"},     {16423, "<Unknown>"},
                                                {-1, "<Unknown>"},   {16383, "<Unknown>"}};
  for (auto [code, name] : errors) EXPECT_EQ(GetVelmixErrorName(code), name) << code;
  const std::pair<int, const char*> states[] = {
      {0, "Undefined"},       {3, "NotAckFromOtherSide"}, {9, "Reply"},     {5000, "DeliveredToMailbox"},
      {12000, "ImapForeign"}, {13000, "ImapForeign"},     {6, "<UNKNOWN>"}, {7, "<UNKNOWN>"},
      {14000, "<UNKNOWN>"},   {-1, "<UNKNOWN>"}};
  for (auto [state, name] : states) EXPECT_EQ(GetVelmixStatusName(state), name) << state;
  const std::pair<int, int> results[] = {{0, 0},      {1, 16419}, {2, 16420}, {3, 16421},
                                         {-1, 16421}, {4, 16422}, {5, 16391}, {-2, 16391}};
  for (auto [result, code] : results) EXPECT_EQ(MapVelmixResult(result), code) << result;
}

TEST(MailNamesTest, ExceptionTextsAndCategory) {
  const Velmix_error_category& cat = Velmix_error_category::Instance();
  EXPECT_STREQ(cat.name(), "Velmix_error_category");
  EXPECT_EQ(cat.message(16421), "16421");

  const std::string op = "вызове CollectInput"_cp.data();
  struct Case {
    VelmixException e;
    std::string text;
    std::string what;
  } cases[] = {
      {VelmixException(16402), "", "16402"},
      {VelmixException(16402, "init"), "", "init: 16402"},
      {VelmixException(16402, ""), "", "16402"},
      {VelmixException(op, 16421, ""),
       std::string("Ошибка при "_cp) + op + "[err: 16421]:  " + std::string("(неудачный вызов RPC)"_cp), ""},
      {VelmixException(op, 16420, "No such id"),
       std::string("Ошибка при "_cp) + op + "[err: 16420]:  " + std::string("(ошибка сервиса ЭДО)"_cp) + "No such id",
       ""},
      {VelmixException(op, 16388, "x"), std::string("Ошибка при "_cp) + op + "[err: 16388]: x", ""},
      {VelmixException(op, 0, "x"), std::string("Ошибка при "_cp) + op + "x", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.e.Text(), c.text);
    EXPECT_EQ(c.e.what(), c.what.empty() ? c.text + ": " + std::to_string(c.e.code().value()) : c.what);
    EXPECT_EQ(&c.e.code().category(), &cat);
  }
}

TEST(MailTextTest, AddressesNamesAndOwners) {
  struct Address {
    const char* text;
    bool ok;
    const char* ticker;
    const char* service;
  } addresses[] = {
      {"EMAIL@ABC.DEF.GHI", true, "ABC", "DEF.GHI"},
      {"EMAIL@ABC", true, "ABC", "EMAIL@ABC"},
      {"email@ABC.DEF", false, "-", "-"},
      {"centre@example.org", false, "-", "-"},
  };
  for (const Address& a : addresses) {
    std::string ticker = "-", service = "-";
    EXPECT_EQ(ParseVelmixAddress(a.text, ticker, service), a.ok) << a.text;
    EXPECT_EQ(ticker, a.ticker) << a.text;
    EXPECT_EQ(service, a.service) << a.text;
  }
  EXPECT_EQ(MakeVelmixAddress("ABC", "TAV"), "EMAIL@ABC.TAV");

  const std::string dn = "CN=Ivanov, O=Firm, C=RU";
  EXPECT_EQ(GetDNAttribute(dn, "CN="), "Ivanov");
  EXPECT_EQ(GetDNAttribute(dn, "O="), "Firm");
  EXPECT_EQ(GetDNAttribute(dn, "C="), "RU");  // the last attribute runs to the end
  EXPECT_EQ(GetDNAttribute(dn, "OU="), "");
  EXPECT_EQ(GetSnilsFromDN("cn=P, snils=123, o=F"), "123");
  EXPECT_EQ(FormatCertificateOwner("cn=Petrov, o=Bank,"), std::string("Petrov [СНИЛС - "_cp) + "] Bank");
  EXPECT_EQ(FormatCertificateOwner("CN=" + std::string(120, 'x') + ",SNILS=1,"), std::string(96, 'x'));

  const std::pair<const char*, const char*> names[] = {{"body's.txt", "body's.txt"},
                                                       {"../../etc/passwd", "passwd"},
                                                       {"C:\\dir\\a.xml", "a.xml"},
                                                       {"a\r\nb:c.dat", "abc.dat"},
                                                       {"..", "attachment.dat"},
                                                       {"dir/", "attachment.dat"},
                                                       {"", ""}};
  for (auto [in, out] : names) EXPECT_EQ(SafeAttachmentName(in), out) << in;

  std::set<std::string> ids;
  for (int i = 0; i < 3; ++i) {
    const std::string id = MakeUuidId();
    EXPECT_EQ(id.size(), 32u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    ids.insert(id);
  }
  EXPECT_EQ(ids.size(), 3u);
  const std::string stamp = MakeTimestampId();
  EXPECT_EQ(stamp.size(), 16u);
  EXPECT_EQ(stamp.find_first_not_of("0123456789"), std::string::npos);
  EXPECT_EQ(stamp.substr(0, 4), std::to_string(CKxTime::Now().year));
}

TEST(NullMailerTest, AnswersAtOnceAndNeverFails) {
  EXPECT_NE(dynamic_cast<Velmixer*>(CreateMailer("velmix").get()), nullptr);
  for (const char* type : {"Velmix", "velmix2", "velmi", "", "null"})
    EXPECT_NE(dynamic_cast<NullMailer*>(CreateMailer(type).get()), nullptr) << type;

  NullMailer mailer;
  EXPECT_EQ(mailer.Init("/nowhere"), 0);
  EXPECT_EQ(mailer.GetCryptoNum(0), 0);
  EXPECT_FALSE(mailer.SetCryptoDefault(-1, 0));
  EXPECT_FALSE(mailer.PrepareCrypto(0, 0));
  EXPECT_EQ(mailer.GetCryptoProperty(0, "dn", 0), "");
  EXPECT_EQ(mailer.CreateStream("a", "x", 1), nullptr);
  EXPECT_EQ(mailer.CollectInput(), 0);
  EXPECT_EQ(mailer.NextIncoming(), nullptr);
  EXPECT_EQ(mailer.GetLastErrorCode(), 0);
  EXPECT_EQ(mailer.GetMessageStatus("id"), 0);
  EXPECT_EQ(mailer.GetMessageStatusName("id"), "");
  EXPECT_EQ(mailer.Send(nullptr, true), 0);
  EXPECT_EQ(mailer.Confirm("id") + mailer.ConfirmMessage(nullptr) + mailer.ConfirmWithText("id", "t") +
                mailer.ConfirmMessageWithText(nullptr, "t") + mailer.GetLastServiceError() + mailer.Reserved10(),
            0);
  EXPECT_EQ(mailer.GetLastErrorText() + mailer.GetLastPostedId(), "");
  EXPECT_EQ(mailer.NewMessageId().size(), 32u);
  EXPECT_EQ(mailer.Release(), 0);

  std::unique_ptr<MailMessage> m = mailer.CreateMessageTo("EMAIL@ABC.TAV", "s", true);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->GetFlags(), 0x8001);
  EXPECT_EQ(m->GetMsgFormat(), MailFormatMt);
  m->SetFlags(7);
  m->SetMsgFormat(MailFormatXml);
  EXPECT_EQ(m->GetFlags(), 7);
  EXPECT_EQ(m->GetMsgFormat(), MailFormatXml);
  EXPECT_TRUE(m->SetRecipient("EMAIL@ABC.TAV", "s", false));
  EXPECT_EQ(m->GetSenderEmail(), "EMAIL@ABC.TAV");
  EXPECT_EQ(m->MakeAddress(), "EMAIL@ABC.TAV");
  EXPECT_TRUE(m->Create("T", "S", "e@x", "s", false));
  EXPECT_EQ(m->GetSenderTicker() + "|" + m->GetSenderService() + "|" + m->GetSenderEmail(), "T|S|e@x");
  EXPECT_EQ(m->GetSenderAddress(), "null@address");
  EXPECT_EQ(m->GetTavMsgId(), "null_id");
  EXPECT_EQ(m->GetMessageId(), "null_id");
  EXPECT_EQ(m->GetAttachmentCount(), 1);
  EXPECT_EQ(m->GetSignatureCount(0) + m->GetBodySignatureCount() + m->AttachBuffer("a", {'x'}), 0);
  char buf[4] = {'k', 'k', 'k', 'k'};
  uint32_t size = sizeof buf;
  EXPECT_TRUE(m->SaveToBuffer(buf, &size));
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(buf[0], 'k');
  EXPECT_TRUE(m->IsValid(nullptr) && m->LoadFromStream(nullptr) && m->AttachSignedStream(nullptr, nullptr) &&
              m->AttachText("a", "b") && m->AttachStream(nullptr) && m->CopySignedAttachment(nullptr));
  EXPECT_FALSE(m->Reserved19());
  EXPECT_EQ(m->Reserved16(), nullptr);
  EXPECT_TRUE(m->ReadBody().empty());
  EXPECT_EQ(m->GetSignatureAttribute(0, 0, "dn") + m->GetSignerTicker(0) + m->Reserved18(), "");
  EXPECT_FALSE(m->GetDate().IsNull());
  std::unique_ptr<MailStream> s = m->GetAttachment(0);
  ASSERT_NE(s, nullptr);
  EXPECT_NE(m->SaveToStream(), nullptr);
  EXPECT_NE(m->GetAttachmentSignature(0), nullptr);
  EXPECT_EQ(s->GetProperty("fileName"), "");
  EXPECT_EQ(s->Write("ab", 2) + s->Read(buf, 2) + s->Tell() + s->Length() + s->Seek(1, 0) + s->WriteToStream(s.get()),
            0u);
}

}  // namespace
