// The mailer against the stand-in mail and crypto service (a real process
// on loopback): a signed message composed, posted, collected from the
// recipient's mailbox, read byte-exact, confirmed and refused; every
// service object given back; and the failures (service down, fault
// replies, a hung service, oversized counts) with their mail errors.
#include "mail/velmixer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include "common/text/cp1251.h"
#include "velmix/api/stand_in.h"
#include "tests/support/scratch_dir.h"

using namespace tav;
using namespace tav::literals;
using velmixtest::StandIn;

namespace {

// profile1 differs from profile0 on purpose: its ticker field, "A,B", is no plain ticker and its
// CN names another member, PEER09. A message signed with it shows whether the signer is found from
// the dn when the ticker field cannot serve. The two profiles are also what GetCryptoNum(0)
// counts.
const char kSelf[] =
    "[self]\nticker=SELF01\nservice=TAV\nemail=\n"
    "[recvParam]\nurl=imap://standin/self\nmailbox=SELF01\n"
    "[sendParam]\nurl=smtp://standin/send\n"
    "[profile0]\nkind=0\ndn=CN=SELF01,O=Member\nticker=SELF01\nkey=k0\n"
    "[profile1]\nkind=0\ndn=CN=PEER09,O=Other\nticker=A,B\nkey=k1\n";
const char kPeer[] =
    "[self]\nticker=PEER01\nservice=TAV\nemail=\n"
    "[recvParam]\nurl=imap://standin/peer\nmailbox=PEER01\n"
    "[sendParam]\nurl=smtp://standin/send\n"
    "[profile0]\nkind=0\ndn=CN=PEER01,O=Member\nticker=PEER01\nkey=p0\n";
// There is no [sendParam] section, so Init can open the receive server and then fails on the send
// server.
const char kNoSendUrl[] =
    "[self]\nticker=SELF01\nservice=TAV\n"
    "[recvParam]\nurl=imap://standin/self\nmailbox=SELF01\n";

// Copies by iterators, so zero bytes inside the string are kept, provided the string itself was
// built with an explicit length.
std::vector<char> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

// Reads the whole stream from its start, whatever position it was left at. The result is cut to
// the count Read returned, so a short read shows up as a size mismatch in the caller's comparison
// and not as trailing zeros.
std::vector<char> ReadStream(MailStream& s) {
  std::vector<char> out(s.Length());
  s.Seek(0, 0);
  out.resize(s.Read(out.data(), static_cast<uint32_t>(out.size())));
  return out;
}

// Methods of the requests the service has recorded, by count.
std::map<std::string, int> RecordedMethods(const StandIn& service) {
  std::map<std::string, int> out;
  // Request files are numbered from 1, so the count itself is the last valid index.
  for (int i = 1; i <= service.RequestCount(); ++i) {
    std::ifstream f(service.RequestFile(i), std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    const std::string text = ss.str();
    const size_t a = text.find("<methodName>");
    const size_t b = text.find("</methodName>");
    // The 12 is the length of the opening tag. For "<methodName>InitContext</methodName>", a is 0
    // and b is 23, so 23 - 0 - 12 = 11 characters are taken, the name alone. A request without
    // both tags is left out of the counts.
    if (a != std::string::npos && b != std::string::npos) ++out[text.substr(a + 12, b - a - 12)];
  }
  return out;
}

// A message with a signed body posted from SELF01 to PEER01.
std::string PostSigned(Velmixer& sender, const std::vector<char>& body, const std::vector<char>& sig,
                       const std::string& subject, std::string* tavId = nullptr) {
  std::unique_ptr<MailMessage> m = sender.CreateMessage("PEER01", "TAV", "", subject, false);
  if (!m) return "";
  // The apostrophe in the file name makes the name pass through the escaping of the file name
  // statement on a real call. Both streams stay owned by this function; AttachSignedStream gets
  // plain pointers, and the streams live until after Send.
  std::unique_ptr<MailStream> b = sender.CreateStream("body's.txt", body.data(), static_cast<uint32_t>(body.size()));
  std::unique_ptr<MailStream> s = sender.CreateStream("body.sig", sig.data(), static_cast<uint32_t>(sig.size()));
  if (!b || !s || !m->AttachSignedStream(b.get(), s.get())) return "";
  // Set before Send, since the recipient checks that the format travelled with the message. The
  // second message of the main test leaves it alone and arrives as MailFormatMt.
  m->SetMsgFormat(MailFormatXml);
  if (tavId) *tavId = m->GetTavMsgId();
  if (sender.Send(m.get(), false) != 0) return "";
  return m->GetTavMsgId();
}

// googletest builds a new fixture for each test, so tests do not share a service or its mailboxes.
// The service is a member and therefore outlives the mailers local to a test body, whose
// destructors still need it to give their objects back.
class VelmixerTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so the bodies need not check the
  // service again.
  void SetUp() override { ASSERT_TRUE(service.ok()) << "the stand-in service did not start"; }
  std::string Self() { return service.WriteSettings(kSelf, "self.ini"); }
  std::string Peer() { return service.WriteSettings(kPeer, "peer.ini"); }

  StandIn service;
};

TEST_F(VelmixerTest, SignedMessagePostedCollectedReadConfirmedAndRefused) {
  // The body mixes line breaks, CP1251 text and the bytes 0, 0xFF and 1, which would be lost or
  // changed if a step treated it as a C string or recoded it. The length 8 is needed: without it
  // the constructor would stop at the leading zero and append nothing.
  std::string bodyText = "{1:F01SELF01}\n:20:REF\n";
  bodyText += std::string("Договор №1"_cp);
  bodyText += std::string("\0\xff\x01 tail", 8);
  const std::vector<char> body = Bytes(bodyText);
  // 8 letters, a zero byte, 9 letters and 0x80 make the 19 bytes; the explicit length keeps what
  // follows the zero.
  const std::vector<char> sig = Bytes(std::string("detached\0signature\x80", 19));
  // Holds both characters that the statement text has to escape, the apostrophe and the backslash.
  const std::string subject = "It's a \\ test";
  {
    // The mailers sit in an inner block so that their destructors, and those of the messages and
    // streams made below, have run before the recorded requests are counted.
    Velmixer sender, peer;
    ASSERT_EQ(sender.Init(Self()), 0) << sender.GetLastErrorText();
    EXPECT_TRUE(sender.SetCryptoDefault(-1, 0));
    EXPECT_EQ(sender.GetCryptoNum(0), 2);
    EXPECT_EQ(sender.GetCryptoProperty(0, "ticker", 0), "SELF01");
    EXPECT_EQ(sender.GetCryptoProperty(0, "key", 0), "");  // the service refuses it
    // The settings hold profiles 0 and 1, so index 5 is out of range and is refused.
    EXPECT_FALSE(sender.PrepareCrypto(5, 0));

    std::string tavId;
    const std::string posted = PostSigned(sender, body, sig, subject, &tavId);
    ASSERT_FALSE(posted.empty()) << sender.GetLastErrorText();
    EXPECT_EQ(posted, sender.GetLastPostedId());
    EXPECT_EQ(tavId.size(), 32u);
    EXPECT_EQ(sender.GetMessageStatus(posted), 4);
    EXPECT_EQ(sender.GetMessageStatusName(posted), "Sent");
    EXPECT_EQ(sender.GetMessageStatus("<unknown@id>"), 0);
    EXPECT_EQ(sender.GetLastServiceError(), 2);

    // A second message, signed by the service with a profile whose ticker
    // is not a plain ticker: the signer is found by the certificate's name.
    ASSERT_TRUE(sender.SetCryptoDefault(1, 0));
    std::unique_ptr<MailMessage> m2 = sender.CreateMessageTo("EMAIL@PEER01.TAV", "", true);
    ASSERT_NE(m2, nullptr);
    // AttachBuffer reports success as 0, unlike AttachText and AttachStream, which return true.
    EXPECT_EQ(m2->AttachBuffer("plain.txt", body), 0);
    ASSERT_EQ(sender.Send(m2.get(), true), 0);

    // The recipient starts after both messages were posted; the service holds them until they are
    // collected, and they come out in posting order.
    ASSERT_EQ(peer.Init(Peer()), 0) << peer.GetLastErrorText();
    std::unique_ptr<MailMessage> in = peer.NextIncoming();
    ASSERT_NE(in, nullptr) << peer.GetLastErrorText();
    EXPECT_EQ(peer.GetLastErrorCode(), 0);
    EXPECT_EQ(in->GetMessageId(), posted);
    EXPECT_EQ(in->GetTavMsgId(), tavId);
    EXPECT_EQ(in->ReadBody(), body);
    EXPECT_EQ(in->GetAttachmentCount(), 1);
    EXPECT_EQ(in->GetBodySignatureCount(), 1);
    // An attachment index out of range gives -1, which keeps it apart from an attachment that has
    // no signatures.
    EXPECT_EQ(in->GetSignatureCount(3), -1);
    std::unique_ptr<MailStream> a = in->GetAttachment(0);
    std::unique_ptr<MailStream> s = in->GetAttachmentSignature(0);
    ASSERT_TRUE(a && s);
    EXPECT_EQ(ReadStream(*a), body);
    EXPECT_EQ(ReadStream(*s), sig);
    // With one attachment, index 0 is the only valid one. The two values just outside it, -1 and
    // the count itself, must give null and not reach another stream.
    EXPECT_EQ(in->GetAttachment(-1), nullptr);
    EXPECT_EQ(in->GetAttachment(1), nullptr);
    EXPECT_EQ(in->GetMsgFormat(), MailFormatXml);
    EXPECT_EQ(in->GetFlags(), 0x8001);
    EXPECT_EQ(in->GetSenderTicker(), "SELF01");
    EXPECT_EQ(in->GetSenderAddress(), "EMAIL@SELF01.TAV");
    EXPECT_EQ(in->MakeAddress(), "EMAIL@SELF01.TAV");
    // The test does not set the date of the message, so it can check no more than a lower bound.
    EXPECT_GE(in->GetDate().year, 2024);
    // The quoted subject arrived whole.
    EXPECT_EQ(static_cast<VelmixMessage*>(in.get())->Holder().GetProperty("subject"), subject);
    char buf[16];
    uint32_t size = sizeof buf;
    // size goes in as the capacity and comes back as the size used. Sixteen bytes are fewer than
    // the body alone has, yet the call succeeds and reports the full capacity.
    EXPECT_TRUE(in->SaveToBuffer(buf, &size));
    EXPECT_EQ(size, sizeof buf);

    std::unique_ptr<MailMessage> in2 = peer.NextIncoming();
    ASSERT_NE(in2, nullptr);
    EXPECT_EQ(in2->GetMsgFormat(), MailFormatMt);
    // The delivery report asked for at the send server, per message.
    EXPECT_EQ(static_cast<VelmixMessage*>(in.get())->Holder().GetProperty("dsn"), "no");
    EXPECT_EQ(static_cast<VelmixMessage*>(in2.get())->Holder().GetProperty("dsn"), "yes");
    EXPECT_EQ(in2->ReadBody(), body);
    // The ticker attribute is profile1's raw "A,B", while GetSignerTicker below gives PEER09, the
    // CN of the same profile's dn.
    EXPECT_EQ(in2->GetSignatureAttribute(0, 0, "ticker"), "A,B");
    EXPECT_EQ(in2->GetSignerTicker(0), "PEER09");
    // The owner text is built from the dn parts: CN, then the bracketed СНИЛС, then O. This dn has
    // no such number, so the bracket holds nothing after the dash.
    EXPECT_EQ(GetSignatureOwner(*in2, 0, 0), std::string("PEER09 [СНИЛС - "_cp) + "] Other");

    // A null result alone does not say whether the mailbox is empty. The error code does: it was 0
    // after the first message and is MailNoMoreMessages now.
    EXPECT_EQ(peer.NextIncoming(), nullptr);
    EXPECT_EQ(peer.GetLastErrorCode(), MailNoMoreMessages);

    // Confirmed and refused: the sender sees both states.
    EXPECT_EQ(peer.ConfirmMessage(in.get()), 0);
    EXPECT_EQ(peer.ConfirmMessageWithText(in2.get(), "bad body"), 0);
    EXPECT_EQ(sender.GetMessageStatus(posted), 10000);
    EXPECT_EQ(sender.GetMessageStatus(in2->GetMessageId()), 11000);
    // This message was confirmed a few lines above; the service refuses a second confirmation, and
    // the refusal comes back as MailServiceError.
    EXPECT_EQ(peer.Confirm(posted), MailServiceError);
    EXPECT_EQ(peer.ConfirmMessage(nullptr), MailInvalidPointer);

    // The mailer goes; the message it handed out keeps its context.
    peer.Release();
    EXPECT_EQ(peer.Confirm(posted), MailNotInited);
    EXPECT_EQ(in->ReadBody(), body);
  }
  // Every object the program made was given back; collected messages and
  // sender addresses belong to the service.
  std::map<std::string, int> calls = RecordedMethods(service);
  // A method that was not called reads as 0, because operator[] inserts a zero count. The two
  // contexts belong to the two mailers; the peer's was freed only after its messages were
  // destroyed, since they outlived its Release.
  EXPECT_EQ(calls["InitContext"], 2);
  EXPECT_EQ(calls["FreeContext"], 2);
  EXPECT_EQ(calls["VelmixURLCtor"], calls["VelmixURLDtor"]);
  // Two mailers with a receive and a send url each make four.
  EXPECT_EQ(calls["VelmixURLCtor"], 4);
  EXPECT_EQ(calls["VelmixAddressExCtor"], 1);
  EXPECT_EQ(calls["VelmixAddressCtor"] + calls["VelmixAddressExCtor"], calls["VelmixAddressDtor"]);
  EXPECT_EQ(calls["VelmixStreamBufferCtor"], calls["VelmixStreamDtor"]);
  // These are the two composed messages. The two collected ones add neither a constructor nor a
  // destructor call.
  EXPECT_EQ(calls["VelmixMessageCtor"], 2);
  EXPECT_EQ(calls["VelmixMessageDtor"], 2);
}

// Works on the text builders alone, so it needs neither the fixture nor a running service.
TEST(VelmixStatementTest, QuotedTextsAreEscapedAndRefusedRatherThanCut) {
  std::string out;
  ASSERT_TRUE(velmix::MessageParameterText("", false, out));
  // An empty subject leaves the key out altogether instead of sending an empty value.
  EXPECT_EQ(out, "new Object({'dsn':'0'})");
  ASSERT_TRUE(velmix::MessageParameterText("a'b\\c", true, out));
  EXPECT_EQ(out, "new Object({'dsn':'1', 'subject': 'a\\'b\\\\c'})");
  ASSERT_TRUE(velmix::FileNameStatement(7, "o'k", out));
  EXPECT_EQ(out, "VelmixStream[7].fileName = 'o\\'k';");
  // Room for n plain characters: one more, or a backslash at the edge, is refused.
  const size_t room = 511 - std::string("new Object({'dsn':'0', 'subject': ''})").size();
  // The fixed text is 38 characters, so room is 511 - 38 = 473. 473 plain characters fit and 474
  // do not. 472 plus a backslash grows to 474 once escaped and is refused, while 471 plus an
  // apostrophe grows to exactly 473 and fits. The limit thus applies to the escaped text.
  struct Case {
    std::string subject;
    bool fits;
  } cases[] = {{std::string(room, 'x'), true},
               {std::string(room + 1, 'x'), false},
               {std::string(room - 1, 'x') + "\\", false},
               {std::string(room - 2, 'x') + "'", true}};
  for (const Case& c : cases)
    EXPECT_EQ(velmix::MessageParameterText(c.subject, false, out), c.fits) << c.subject.size();
}

TEST_F(VelmixerTest, RefusedTextsAndMissingServers) {
  Velmixer mailer;
  EXPECT_EQ(mailer.Confirm("x"), MailNotInited);
  // The missing context is reported before the null message is looked at.
  EXPECT_EQ(mailer.Send(nullptr, false), MailNotInited);
  EXPECT_EQ(mailer.CreateStream("a", "b", 1), nullptr);
  EXPECT_EQ(mailer.GetLastErrorCode(), MailNotInited);
  // The result is a count, so a mailer without a context gives 0 here and not an error code.
  EXPECT_EQ(mailer.GetCryptoNum(0), 0);
  EXPECT_EQ(mailer.ReopenServers(), MailNotInited);

  // Only the send side is missing: its failure with the receive side open.
  EXPECT_EQ(mailer.Init(service.WriteSettings(kNoSendUrl, "nosend.ini")), MailServiceError);
  // The failed Init leaves the receive side usable, so collecting does not throw. Confirm goes
  // through the send server and reports MailNotInited, the same as on a mailer that was not
  // started at all.
  EXPECT_EQ(mailer.CollectInput(), 0);
  EXPECT_EQ(mailer.Confirm("x"), MailNotInited);

  // Init is called again without a Release in between and must replace the half-opened state.
  ASSERT_EQ(mailer.Init(service.WriteSettings(kSelf, "self.ini")), 0);
  // Taken after Init, so that the requests Init made do not count in the difference below.
  const int before = service.RequestCount();
  // 600 characters exceed the 473 that fit in the message parameters. The address is made first,
  // so it has to be given back on this path.
  EXPECT_EQ(mailer.CreateMessage("PEER01", "TAV", "", std::string(600, 's'), false), nullptr);
  EXPECT_EQ(mailer.GetLastErrorCode(), MailInvalidParameter);
  EXPECT_EQ(mailer.CreateStream(std::string(1100, 'n'), "b", 1), nullptr);
  EXPECT_EQ(mailer.GetLastErrorCode(), MailInvalidParameter);
  // The address was made and given back; no message or stream was asked for.
  std::map<std::string, int> calls = RecordedMethods(service);
  EXPECT_EQ(calls["VelmixMessageCtor"] + calls["VelmixStreamBufferCtor"], 0);
  // The two requests are the constructor and destructor of that address. The overlong stream name
  // was refused before anything was sent.
  EXPECT_EQ(service.RequestCount() - before, 2);

  // A name from outside lands as a plain file name.
  std::unique_ptr<MailStream> s = mailer.CreateStream("../../x'y.dat", "b", 1);
  ASSERT_NE(s, nullptr);
  // The directories are dropped and the apostrophe survives its escaping.
  EXPECT_EQ(s->GetProperty("fileName"), "x'y.dat");
}

// The starting thread loads certificates while the command thread sends,
// collects and the mailer is restarted: every call completes (the sanitizers
// watch the shared state).
TEST_F(VelmixerTest, TwoThreadsShareOneMailer) {
  Velmixer mailer;
  ASSERT_EQ(mailer.Init(Self()), 0);
  ASSERT_TRUE(mailer.SetCryptoDefault(-1, 0));
  // Each flag is written by one thread and read by the other, hence the atomics: the command
  // thread raises sent, and the starting thread sets restarted.
  std::atomic<int> sent{0};
  std::atomic<bool> restarted{false};
  std::thread command([&] {
    // Until the restart is over and a message went out.
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Both conditions are needed: calls made between Release and Init fail, and the loop must
    // still show that a message got through. The time bound turns a stuck mailer into a failed
    // check on sent instead of an endless loop.
    for (int i = 0; !(restarted && sent > 0) && std::chrono::steady_clock::now() < bound; ++i) {
      // Addressed to the mailer's own mailbox, so the same thread collects and confirms what it
      // sent. The result is null while the mailer has no context, so m is checked before use.
      std::unique_ptr<MailMessage> m = mailer.CreateMessage("SELF01", "TAV", "", "n" + std::to_string(i), false);
      if (m && m->AttachBuffer("a.txt", Bytes("x")) == 0 && mailer.Send(m.get(), false) == 0) ++sent;
      // NextIncoming throws when collection fails, which may happen during the restart. An
      // exception leaving the thread function would end the whole process, so it is caught here
      // and the loop tries again.
      try {
        while (std::unique_ptr<MailMessage> in = mailer.NextIncoming()) mailer.ConfirmMessage(in.get());
      } catch (const VelmixException&) {
      }
    }
  });
  for (int i = 0; i < 10; ++i) {
    mailer.GetCryptoNum(0);
    mailer.GetCryptoProperty(0, "dn", 0);
    // The restart falls in the sixth of ten rounds, so certificate calls run against both the
    // first context and the second.
    if (i == 5) {
      mailer.Release();
      EXPECT_EQ(mailer.Init(Self()), 0);
      // The default certificate is chosen again for the new context, as it was after the first
      // Init.
      mailer.SetCryptoDefault(-1, 0);
    }
  }
  restarted = true;
  command.join();
  // Read after join, so the count is final.
  EXPECT_GT(sent, 0);
}

struct FailureCase {
  const char* name;
  std::vector<std::string> serviceArgs;
  // What fails, with the mail error it gives.
  std::function<MailError(Velmixer& sender, Velmixer& peer, StandIn& service)> run;
  MailError expected;
};

// Turns the exception of a failed collection into its mail error, and gives 0 if nothing was
// thrown, so a case that should have failed does not match its expected code. The message must
// begin with the CollectInput text, also when the call was NextIncoming.
MailError Thrown(const std::function<void()>& f) {
  try {
    f();
  } catch (const VelmixException& e) {
    EXPECT_EQ(std::string(e.what()).find(std::string("Ошибка при вызове CollectInput[err: "_cp)), 0u) << e.what();
    return e.code().value();
  }
  return 0;
}

TEST(VelmixerFailureTest, EachFailureGivesItsMailError) {
  const std::vector<char> body = Bytes("body");
  const FailureCase cases[] = {
      {"service down at Init",
       {},
       [](Velmixer& s, Velmixer&, StandIn& svc) {
         svc.Stop();
         // A failed Init reports through its return value and leaves the last error as it was, so
         // a caller must not look for the reason in GetLastErrorCode.
         const MailError before = s.GetLastErrorCode();
         const MailError r = s.Init(svc.dir() + "/self.ini");
         EXPECT_EQ(s.GetLastErrorCode(), before);
         return r;
       },
       MailInitFailed},
      {"service down at collection",
       {},
       [](Velmixer&, Velmixer& p, StandIn& svc) {
         svc.Stop();
         return Thrown([&] { p.NextIncoming(); });
       },
       MailRpcFail},
      {"service down at sending",
       {},
       [&](Velmixer& s, Velmixer&, StandIn& svc) {
         // Message and attachment are made while the service is up, so that posting is the step
         // that fails. m is destroyed with the service down, which means that giving it back must
         // not throw.
         std::unique_ptr<MailMessage> m = s.CreateMessage("PEER01", "TAV", "", "x", false);
         m->AttachBuffer("a", body);
         svc.Stop();
         const MailError r = s.Send(m.get(), false);
         EXPECT_EQ(s.GetLastErrorCode(), r);
         EXPECT_EQ(s.Confirm("x"), MailRpcFail);
         EXPECT_EQ(s.CreateStream("a", "b", 1), nullptr);
         // CreateStream can only return null, so its reason is read from the last error.
         return s.GetLastErrorCode();
       },
       MailRpcFail},
      // A message the service could not make says why, whatever the last
      // call before it left behind.
      {"service down when a message is made",
       {},
       [](Velmixer& s, Velmixer&, StandIn& svc) {
         svc.Stop();
         EXPECT_EQ(s.CreateMessage("PEER01", "TAV", "", "x", false), nullptr);
         return s.GetLastErrorCode();
       },
       MailRpcFail},
      {"address refused when a message is made",
       {"--reply", "VelmixAddressCtor=[0, \"Unknown recipient\"]"},
       [](Velmixer& s, Velmixer&, StandIn&) {
         // The reply is well formed and carries a refusal, which maps to MailServiceError. A fault
         // reply or a lost connection gives MailRpcFail, as in the neighbouring cases.
         EXPECT_EQ(s.CreateMessage("PEER01", "TAV", "", "x", false), nullptr);
         return s.GetLastErrorCode();
       },
       MailServiceError},
      {"message refused when it is made",
       {"--reply", "VelmixMessageCtor=[0, \"Refused\"]"},
       [](Velmixer& s, Velmixer&, StandIn&) {
         EXPECT_EQ(s.CreateMessage("PEER01", "TAV", "", "x", false), nullptr);
         return s.GetLastErrorCode();
       },
       MailServiceError},
      {"fault reply to collection",
       {"--fault", "VelmixCollect"},
       [](Velmixer&, Velmixer& p, StandIn&) { return Thrown([&] { p.CollectInput(); }); },
       MailRpcFail},
      {"fault reply to posting",
       {"--fault", "PostMessageTo"},
       [&](Velmixer& s, Velmixer&, StandIn&) {
         std::unique_ptr<MailMessage> m = s.CreateMessage("PEER01", "TAV", "", "x", false);
         m->AttachBuffer("a", body);
         return s.Send(m.get(), false);
       },
       MailRpcFail},
      {"service error on posting",
       {},
       [](Velmixer& s, Velmixer&, StandIn&) {
         std::unique_ptr<MailMessage> m = s.CreateMessage("PEER01", "TAV", "", "x", false);
         const MailError r = s.Send(m.get(), false);  // nothing attached
         EXPECT_EQ(s.GetLastErrorText(), "Message has no attachments");
         return r;
       },
       MailServiceError},
      {"hung service",
       {"--hang", "VelmixCollect"},
       [](Velmixer&, Velmixer& p, StandIn&) { return Thrown([&] { p.NextIncoming(); }); },
       MailRpcFail},
      {"more messages than asked for",
       {"--reply", "VelmixCollect=[\"\", 2, 1, 2]"},
       [](Velmixer&, Velmixer& p, StandIn&) { return Thrown([&] { p.NextIncoming(); }); },
       MailBadReply},
      {"oversized attachment length",
       {"--reply", "VelmixStreamLength=[2147483647, \"\"]"},
       [&](Velmixer& s, Velmixer& p, StandIn&) {
         std::unique_ptr<MailMessage> m = s.CreateMessage("PEER01", "TAV", "", "x", false);
         m->AttachBuffer("a", body);
         EXPECT_EQ(s.Send(m.get(), false), 0);
         std::unique_ptr<MailMessage> in = p.NextIncoming();
         // Returning the peer's error makes the case fail with the reason, where going on would
         // dereference null.
         if (!in) return p.GetLastErrorCode();
         // An empty body can mean an absent one or one over the size limit; GetReadError tells
         // them apart. The claimed length of 2147483647 must be refused before a buffer of that
         // size is allocated.
         EXPECT_TRUE(in->ReadBody().empty());
         return static_cast<VelmixMessage*>(in.get())->GetReadError();
       },
       MailTooLargeMessage},
  };
  // The hung service does not answer, so its case ends by the reply timeout. The variable is set
  // before the first mailer is made, and the last argument replaces a value already present.
  setenv("XMLRPCREPLYTIMEOUT", "1", 1);
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own service process, since the arguments that make it fail apply from its
    // start. The mailers are declared after it and are destroyed first.
    StandIn service(c.serviceArgs);
    ASSERT_TRUE(service.ok());
    Velmixer sender, peer;
    ASSERT_EQ(sender.Init(service.WriteSettings(kSelf, "self.ini")), 0);
    ASSERT_TRUE(sender.SetCryptoDefault(-1, 0));
    ASSERT_EQ(peer.Init(service.WriteSettings(kPeer, "peer.ini")), 0);
    EXPECT_EQ(c.run(sender, peer, service), c.expected);
  }
  unsetenv("XMLRPCREPLYTIMEOUT");
}

// The stand-in service with a state file, stopped and started again twice:
// a mail posted before the first restart is collected after it, the
// confirmation given then is still there after the second, and each start
// numbers its contexts on from the last one given, so a context id of the
// service before is unknown to the service after (the fault a client
// meets when its session is gone) instead of naming another's.
TEST(VelmixerStateTest, MailAndConfirmationsSurviveRestartsAndContextsAreNeverReused) {
  // Declared before the services so that the directory with the state file outlasts all three of
  // them.
  const tavtest::ScratchDir scratch("velmix_state");
  const std::string dir = scratch.path().string();
  ASSERT_FALSE(dir.empty());
  const std::vector<std::string> state = {"--state", dir + "/state.db"};
  // Asks the service directly through a small Python client, because the mailer does not expose
  // its context id. InitContext replies with a list whose first element is the id. If the client
  // prints nothing, atoi gives 0, which the check on before catches.
  auto contextOf = [](const StandIn& service, const std::string& settings) {
    const std::string command = velmixtest::Python() +
                                " -c \"import xmlrpc.client; p = xmlrpc.client.ServerProxy('http://127.0.0.1:" +
                                std::to_string(service.port()) + "/RPC2'); print(p.InitContext('" + settings +
                                "')[0])\"";
    std::string out;
    if (FILE* f = popen(command.c_str(), "r")) {
      char buffer[64] = {};
      while (fgets(buffer, sizeof buffer, f)) out += buffer;
      pclose(f);
    }
    return std::atoi(out.c_str());
  };
  // Uses an old context id in a call and returns the text of the fault. If the call succeeds
  // nothing is printed, and the search for "Unknown context" fails. The line breaks inside the
  // command are needed, as Python does not accept try and except on one line.
  auto faultFor = [](const StandIn& service, int context) {
    const std::string command = velmixtest::Python() +
                                " -c \"import xmlrpc.client; p = xmlrpc.client.ServerProxy('http://127.0.0.1:" +
                                std::to_string(service.port()) + "/RPC2')\ntry:\n  p.GetCryptoNum(" +
                                std::to_string(context) + ", 0)\nexcept xmlrpc.client.Fault as e:\n  print(e.faultString)\"";
    std::string out;
    if (FILE* f = popen(command.c_str(), "r")) {
      char buffer[256] = {};
      while (fgets(buffer, sizeof buffer, f)) out += buffer;
      pclose(f);
    }
    return out;
  };
  std::string posted;
  int before = 0;
  {
    // The block's end destroys the mailer and then the service, so the next service starts on a
    // state file that is no longer in use.
    StandIn service(state);
    ASSERT_TRUE(service.ok());
    Velmixer sender;
    ASSERT_EQ(sender.Init(service.WriteSettings(kSelf, "self.ini")), 0) << sender.GetLastErrorText();
    posted = PostSigned(sender, Bytes("body"), {}, "kept");
    ASSERT_FALSE(posted.empty());
    // Taken after the mailer's own Init, so it is the later of the two ids given out by this
    // service.
    before = contextOf(service, service.dir() + "/self.ini");
    ASSERT_GT(before, 0);
  }
  {
    StandIn service(state);
    ASSERT_TRUE(service.ok());
    // The settings are written again for the new service; the state file is what the two have in
    // common.
    const int after = contextOf(service, service.WriteSettings(kSelf, "self.ini"));
    EXPECT_GT(after, before);
    EXPECT_NE(faultFor(service, before).find("Unknown context"), std::string::npos);
    Velmixer peer;
    ASSERT_EQ(peer.Init(service.WriteSettings(kPeer, "peer.ini")), 0) << peer.GetLastErrorText();
    std::unique_ptr<MailMessage> in = peer.NextIncoming();
    ASSERT_NE(in, nullptr) << "the mail posted before the restart";
    EXPECT_EQ(in->GetMessageId(), posted);
    EXPECT_EQ(in->ReadBody(), Bytes("body"));
    EXPECT_EQ(peer.ConfirmMessage(in.get()), 0);
  }
  {
    StandIn service(state);
    ASSERT_TRUE(service.ok());
    Velmixer peer;
    ASSERT_EQ(peer.Init(service.WriteSettings(kPeer, "peer.ini")), 0) << peer.GetLastErrorText();
    // A confirmed message is not handed out again, while its status can still be asked for by id.
    EXPECT_EQ(peer.NextIncoming(), nullptr) << "confirmed before the restart";
    EXPECT_EQ(peer.GetMessageStatus(posted), 10000);
    EXPECT_EQ(service.Confirmations()[posted], 1);
  }
}

}  // namespace
