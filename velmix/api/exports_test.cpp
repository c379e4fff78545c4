// Every exported function against the stand-in service: its result, what it
// hands back, and the request it put on the wire (checked afterwards by
// Python's xmlrpc.client). Local checks make no call; faults and a service
// that went away give their codes and texts.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include "velmix/api/exports_test_support.h"
#include "velmix/api/stand_in.h"
#include "velmix/velmix.h"

using namespace velmixtest;

namespace {

// An allocate function that never gives memory. A context opened with it still makes its calls,
// but handing a non-empty result to the caller ends in result 4.
void* FailingAlloc(unsigned int) { return nullptr; }

// Takes over a text an export handed out: copies it, frees it and sets the caller's pointer back
// to null. The reset matters because one pointer serves many steps, and an export with an empty
// value leaves it as it was. A null pointer reads as an empty string. Because free() is used, the
// context's allocate function has to hand out malloc memory.
std::string Take(char*& text) {
  std::string out = text ? text : "";
  free(text);
  text = nullptr;
  return out;
}

// readlink writes no terminating zero, so the string is built from the returned length. A failed
// read gives an empty string, which would then fail the comparison with the module report.
std::string ExePath() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// googletest builds a new fixture object for each test, so each test has its own service process
// state, request numbering and list of expected requests. Nothing one test leaves on the service
// reaches the next.
class ExportsTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps googletest from running the test body, so no test goes on without a
  // service.
  void SetUp() override { ASSERT_TRUE(service.ok()) << "the stand-in service did not start"; }

  // Runs one export and expects exactly one request with this method and
  // these parameters, or none when no method is given.
  void Step(const char* what, const std::function<void()>& call, const std::string& method = "",
            const std::string& params = "[]", bool prefix = false) {
    // The checks inside the lambda do not know which step they belong to. The trace adds the
    // step's name to their failure messages.
    SCOPED_TRACE(what);
    // Request files are numbered from 1 in the order the requests came, so the count after the
    // call is also the number of the request it made. With 3 requests before, one call gives 4 and
    // its request is in file 4.
    const int before = service.RequestCount();
    call();
    const int after = service.RequestCount();
    // A wrong number of requests is reported but does not end the test, so the remaining steps
    // still run, and each takes its own count before its call.
    EXPECT_EQ(after - before, method.empty() ? 0 : 1) << what;
    // Without the test for a new request, a call that sent nothing would be compared with the
    // request of the step before it. The expectation is only noted here; the comparison is made
    // when the checker runs at the end of the test.
    if (!method.empty() && after > before) wire.Expect(service.RequestFile(after), method, params, prefix);
  }

  // Opens a further context on this fixture's service. The checks are EXPECT and not ASSERT
  // because ASSERT returns without a value, which a function with a result cannot do. The caller
  // therefore has to test the pointer, and has to free the context.
  VelmixDLLContext* Open(VelmixAllocateFunction allocate = &CountingAlloc) {
    // A start value other than 0 shows that InitContext really wrote the success code.
    int err = -100;
    VelmixDLLContext* ctx = InitContext(service.WriteSettings(kSettings).c_str(), allocate, &err);
    EXPECT_NE(ctx, nullptr) << GetLastVelmixError(nullptr);
    EXPECT_EQ(err, 0);
    return ctx;
  }

  StandIn service;
  WireCheck wire;
};

// One long scenario whose steps build on each other: records filled by one step give the handles
// for the requests of later ones, and changes on the service persist. A step cannot be moved or
// dropped without looking at what the later ones expect.
TEST_F(ExportsTest, EveryExportAgainstTheServiceWithItsRequestOnTheWire) {
  const std::string settings = service.WriteSettings(kSettings);
  int err = -100;
  VelmixDLLContext* ctx = InitContext(settings.c_str(), &CountingAlloc, &err);
  ASSERT_NE(ctx, nullptr) << GetLastVelmixError(nullptr);
  EXPECT_EQ(err, 0);
  // Opening a context takes three requests: the version query, the creation of the context and the
  // module report. They are made inside InitContext and not through Step, so their file numbers
  // are given by hand.
  ASSERT_EQ(service.RequestCount(), 3);
  wire.Expect(service.RequestFile(1), "system.version", List());
  wire.Expect(service.RequestFile(2), "InitContext", List(settings));
  // The 1 is the context id the service gave out, and it heads the parameters of nearly every
  // request below. The final true asks for a prefix match, so only the leading parameters are
  // fixed here and the rest of the report is left open.
  wire.Expect(service.RequestFile(3), "ReportModules", List(1, ExePath(), "0.0.0.0"), true);
  EXPECT_STREQ(GetLastVelmixError(ctx), "");

  // Shared by all steps that receive a text. Each has to empty it through Take, or the next one
  // would start with an old pointer.
  char* text = nullptr;
  // Service, crypto and parameters.
  Step(
      "GetServiceVersion",
      [&] {
        int v[4] = {};
        EXPECT_EQ(GetServiceVersion(ctx, &v[0], &v[1], &v[2], &v[3]), 0);
        // Folds the four parts into one number so that a single check covers them: 26, 0, 3 and 21
        // give 26000000 + 0 + 300 + 21 = 26000321.
        EXPECT_EQ(v[0] * 1000000 + v[1] * 10000 + v[2] * 100 + v[3], 26000321);
      },
      "system.version", List());
  Step(
      "GetLocaleCharset",
      [&] {
        EXPECT_EQ(GetLocaleCharset(ctx, &text), 0);
        EXPECT_EQ(Take(text), "windows-1251");
      },
      "GetLocaleCharset", List());
  Step(
      "GetCryptoNum", [&] { EXPECT_EQ(GetCryptoNum(ctx, 0), 2); }, "GetCryptoNum", List(1, 0));
  // Makes profile 1 of kind 0 the default. The refused choice of profile 7 in the next step must
  // not change that, since a later step reads the signer's ticker of the default profile.
  Step(
      "SetCryptoDefault", [&] { EXPECT_EQ(SetCryptoDefault(ctx, 0, 1), 0); }, "SetCryptoDefault", List(1, 0, 1));
  Step(
      "SetCryptoDefault out of range",
      [&] {
        // The service did answer, with an error text, so the result is 2 and the text is the
        // service's own. Result 3 is kept for calls that failed as a whole.
        EXPECT_EQ(SetCryptoDefault(ctx, 0, 7), 2);
        EXPECT_STREQ(GetLastVelmixError(ctx), "No crypto profile 7 of kind 0");
      },
      "SetCryptoDefault", List(1, 0, 7));
  Step(
      "PrepareCrypto", [&] { EXPECT_EQ(PrepareCrypto(ctx, 0, 0), 0); }, "PrepareCrypto", List(1, 0, 0));
  Step(
      "GetCryptoProperty",
      [&] {
        EXPECT_EQ(GetCryptoProperty(ctx, 0, 1, "signTreasury", &text), 0);
        EXPECT_EQ(Take(text), "ST");
      },
      "GetCryptoProperty", List(1, 0, 1, "signTreasury"));
  Step(
      "GetCryptoProperty of an empty value",
      [&] {
        // An empty value is a success without a text: the allocate function is not called and the
        // output pointer is not written. It is still null here because the step before emptied it
        // through Take.
        EXPECT_EQ(GetCryptoProperty(ctx, 0, 0, "signTreasury", &text), 0);
        EXPECT_EQ(text, nullptr);
      },
      "GetCryptoProperty", List(1, 0, 0, "signTreasury"));
  Step(
      "Execute",
      [&] {
        EXPECT_EQ(Execute(ctx, "iniFile.recvParam.url", &text), 0);
        EXPECT_EQ(Take(text), "imap://standin/recv");
      },
      "Execute", List(1, "iniFile.recvParam.url"));
  Step(
      "Execute without an output",
      [&] {
        // The output pointer may be null when the caller does not want the value. The call is made
        // all the same, and an error of the expression is still reported.
        EXPECT_EQ(Execute(ctx, "nothing.here", nullptr), 2);
        EXPECT_STREQ(GetLastVelmixError(ctx), "Unknown expression nothing.here");
      },
      "Execute", List(1, "nothing.here"));
  // The value holds the characters that have a meaning in XML. It has to be escaped on the wire
  // and read back by the checker exactly as it was passed.
  Step(
      "AddMixin", [&] { EXPECT_EQ(AddMixin(ctx, "m1", "a<b & 'c' \"d\">"), 0); }, "AddMixin",
      List(1, "m1", "a<b & 'c' \"d\">"));
  Step(
      "RemoveMixin", [&] { EXPECT_EQ(RemoveMixin(ctx, "m1"), 0); }, "RemoveMixin", List(1, "m1"));
  // The same request as before now fails, which shows that the first removal took effect on the
  // service.
  Step(
      "RemoveMixin again",
      [&] {
        EXPECT_EQ(RemoveMixin(ctx, "m1"), 2);
        EXPECT_STREQ(GetLastVelmixError(ctx), "No mixin m1");
      },
      "RemoveMixin", List(1, "m1"));
  Step(
      "SaveVelmixParameter", [&] { EXPECT_EQ(SaveVelmixParameter(ctx, "big", "6442450944"), 0); }, "SaveVelmixParam",
      List(1, "big", "6442450944"));
  // 6442450944 is 2^32 + 2^31, so its high half is 1 and its low half is 0x80000000. If the low
  // half were widened as a signed number, joining the halves by addition would give 4294967296 -
  // 2147483648 = 2147483648 instead.
  Step(
      "ReadVelmixParameter above 2^32 with the low half's top bit set",
      [&] {
        int64_t number = -1;
        EXPECT_EQ(ReadVelmixParameter(ctx, "big", &text, &number), 0);
        EXPECT_EQ(Take(text), "6442450944");
        EXPECT_EQ(number, INT64_C(6442450944));
      },
      "ReadVelmixParam", List(1, "big"));
  Step(
      "SetVelmixDetachedSignaturePattern", [&] { EXPECT_EQ(SetVelmixDetachedSignaturePattern(ctx, "%s.sig"), 0); },
      "SetVelmixDetachedSignaturePattern", List(1, "%s.sig"));
  Step(
      "SetVelmixFolderMessageFilePattern", [&] { EXPECT_EQ(SetVelmixFolderMessageFilePattern(ctx, "%s.msg"), 0); },
      "SetVelmixFolderMessageFilePattern", List(1, "%s.msg"));

  // Addresses and folders.
  VelmixAddress_s peer{}, byDn{}, alias{}, sender{}, self{}, me{};
  // A null text is sent as an empty string, so the service always receives the full number of
  // parameters. The handle is the service's choice, so the test only asks that it is positive and
  // takes it from the record afterwards.
  Step(
      "InitVelmixAddress with absent texts",
      [&] {
        EXPECT_EQ(InitVelmixAddress(&peer, ctx, "PEER01", "TAV", nullptr, nullptr, nullptr), 0);
        EXPECT_GT(peer.handle, 0);
        EXPECT_EQ(peer.context, ctx);
      },
      "VelmixAddressCtor", List(1, "PEER01", "TAV", "", "", ""));
  Step(
      "InitVelmixAddressEx",
      [&] { EXPECT_EQ(InitVelmixAddressEx(&byDn, ctx, "", "TAV", "", "CN=PEER02,O=x", nullptr), 0); },
      "VelmixAddressExCtor", List(1, "", "TAV", "", "CN=PEER02,O=x", ""));
  // The expected parameters are built before Step runs the call. A handle named in them must
  // therefore come from an earlier step; a record filled by this very call would still show its
  // old handle.
  Step(
      "GetVelmixAddressProperty",
      [&] {
        EXPECT_EQ(GetVelmixAddressProperty(&byDn, "ticker", &text), 0);
        EXPECT_EQ(Take(text), "PEER02");
      },
      "VelmixAddressGet", List(1, byDn.handle, "ticker"));
  // With no method given, Step demands that no request is made. The alias only carries the number
  // of an object the service already has, so both records mean the same object. The handle of a
  // null record reads as 0.
  Step("InitVelmixAddressByHandle and GetVelmixAddressHandle", [&] {
    EXPECT_EQ(InitVelmixAddressByHandle(&alias, ctx, peer.handle), 0);
    EXPECT_EQ(GetVelmixAddressHandle(&alias), peer.handle);
    EXPECT_EQ(GetVelmixAddressHandle(nullptr), 0);
  });
  Step(
      "GetVelmixSenderAddress",
      [&] {
        EXPECT_EQ(GetVelmixSenderAddress(ctx, &sender), 0);
        EXPECT_GT(sender.handle, 0);
      },
      "GetVelmixSenderAddress", List(1));
  Step(
      "GetVelmixSelfAddress", [&] { EXPECT_EQ(GetVelmixSelfAddress(ctx, "SELF01", &self), 0); }, "GetVelmixSelfAddress",
      List(1, "SELF01"));
  Step(
      "GetVelmixSelfAddress unknown leaves the record",
      [&] {
        // The 77 is there to show a write. When the service answers with an error this export
        // leaves the record alone, unlike the Construct pattern, which fills the record whenever
        // the call itself went through.
        VelmixAddress_s untouched{77, nullptr};
        EXPECT_EQ(GetVelmixSelfAddress(ctx, "OTHER", &untouched), 2);
        EXPECT_EQ(untouched.handle, 77);
      },
      "GetVelmixSelfAddress", List(1, "OTHER"));
  // Only the object on the service goes away. The record keeps its handle and context, which the
  // second attempt to free it near the end of this test depends on.
  Step(
      "FreeVelmixAddress", [&] { EXPECT_EQ(FreeVelmixAddress(&byDn), 0); }, "VelmixAddressDtor", List(1, byDn.handle));
  EDIFolder_s folder{}, folderAlias{};
  Step(
      "InitEDIFolder", [&] { EXPECT_EQ(InitEDIFolder(&folder, ctx, "inbox", "/var/mail", nullptr, "x", nullptr), 0); },
      "EDIFolderCtor", List(1, "inbox", "/var/mail", "", "x", ""));
  Step(
      "GetEDIFolderProperty",
      [&] {
        EXPECT_EQ(GetEDIFolderProperty(&folder, "path", &text), 0);
        EXPECT_EQ(Take(text), "/var/mail");
      },
      "EDIFolderGet", List(1, folder.handle, "path"));
  Step("InitEDIFolderByHandle and GetEDIFolderHandle", [&] {
    EXPECT_EQ(InitEDIFolderByHandle(&folderAlias, ctx, folder.handle), 0);
    EXPECT_EQ(GetEDIFolderHandle(&folderAlias), folder.handle);
  });

  // Streams and filters.
  VelmixStream_s s1{}, sub{}, file{}, alias1{}, body{}, noSig{}, out{}, sigOut{}, packed{};
  Step(
      "InitVelmixStreamFromBuffer", [&] { EXPECT_EQ(InitVelmixStreamFromBuffer(&s1, ctx, "hello", 5, nullptr), 0); },
      "VelmixStreamBufferCtor", List(1, B64{"aGVsbG8="}, 5, ""));
  // Moves to the end, position 5, so that the next write is appended. Its 6 bytes then bring both
  // the position and the length to 11.
  Step(
      "StreamSeek to the end", [&] { EXPECT_EQ(StreamSeek(&s1, 0, 2), 5u); }, "VelmixStreamSeek",
      List(1, s1.handle, 0, 2));
  Step(
      "StreamWrite", [&] { EXPECT_EQ(StreamWrite(&s1, " world", 6), 6u); }, "VelmixStreamWrite",
      List(1, s1.handle, B64{"IHdvcmxk"}, 6));
  Step(
      "StreamTell", [&] { EXPECT_EQ(StreamTell(&s1), 11u); }, "VelmixStreamTell", List(1, s1.handle));
  Step(
      "StreamLength", [&] { EXPECT_EQ(StreamLength(&s1), 11u); }, "VelmixStreamLength", List(1, s1.handle));
  // The write left the position at the end; without going back the following read would not return
  // the text from its start.
  Step(
      "StreamSeek to the start", [&] { EXPECT_EQ(StreamSeek(&s1, 0, 0), 0u); }, "VelmixStreamSeek",
      List(1, s1.handle, 0, 0));
  Step(
      "StreamRead into a larger buffer",
      [&] {
        char buf[64];
        // The marks show how far the read writes. 11 bytes arrive in a buffer of 64, and the
        // twelfth must still be '#': the export adds no terminating zero and leaves the rest of
        // the buffer untouched.
        memset(buf, '#', sizeof buf);
        EXPECT_EQ(StreamRead(&s1, buf, 64), 11u);
        EXPECT_EQ(std::string(buf, 12), "hello world#");
      },
      "VelmixStreamRead", List(1, s1.handle, 64));
  Step(
      "SetStreamLength", [&] { EXPECT_EQ(SetStreamLength(&s1, 5), 0); }, "VelmixSetStreamLength",
      List(1, s1.handle, 5));
  Step(
      "GetVelmixStreamProperty",
      [&] {
        EXPECT_EQ(GetVelmixStreamProperty(&s1, "length", &text), 0);
        EXPECT_EQ(Take(text), "5");
      },
      "VelmixStreamGet", List(1, s1.handle, "length"));
  // A substream is an object of its own, with a handle newer than that of the stream it was taken
  // from and with the same context.
  Step(
      "GetVelmixSubstream",
      [&] {
        EXPECT_EQ(GetVelmixSubstream(&s1, &sub, 1, 3), 0);
        EXPECT_GT(sub.handle, s1.handle);
        EXPECT_EQ(sub.context, ctx);
      },
      "GetVelmixSubstream", List(1, s1.handle, 1, 3));
  {
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before the service is asked to open it.
    std::ofstream(service.dir() + "/file.txt") << "file data";
    // The working directory belongs to the whole process, so it is noted here and put back once
    // the relative name has been tried.
    char cwd[4096];
    ASSERT_TRUE(getcwd(cwd, sizeof cwd));
    ASSERT_EQ(chdir(service.dir().c_str()), 0);
    char here[4096];
    // The directory is read back instead of using service.dir(), because getcwd gives the path
    // with symbolic links resolved. An expectation built from another spelling of the same
    // directory could differ from what the library sends.
    ASSERT_TRUE(getcwd(here, sizeof here));
    // The path is cleaned up by its text alone: "./sub/../file.txt" becomes "/file.txt" below the
    // working directory, although no directory "sub" was made here. The service gets the absolute
    // form, as its own working directory may be another one.
    Step(
        "InitVelmixStreamFromFile with a relative name",
        [&] { EXPECT_EQ(InitVelmixStreamFromFile(&file, ctx, "./sub/../file.txt", "a", nullptr), 0); },
        "VelmixStreamFileCtor", List(1, std::string(here) + "/file.txt", "a", ""));
    ASSERT_EQ(chdir(cwd), 0);
  }
  // The result is the number of bytes copied, here the 9 of "file data".
  Step(
      "StreamWriteToStream", [&] { EXPECT_EQ(StreamWriteToStream(&file, &sub), 9u); }, "VelmixStream2Stream",
      List(1, file.handle, sub.handle));
  Step("InitVelmixStreamByHandle and GetVelmixStreamHandle", [&] {
    EXPECT_EQ(InitVelmixStreamByHandle(&alias1, ctx, file.handle), 0);
    EXPECT_EQ(GetVelmixStreamHandle(&alias1), file.handle);
  });
  VelmixFilter_s charset{}, crlf{}, gzip{}, filterAlias{};
  Step(
      "InitVelmixCharsetFilter",
      [&] { EXPECT_EQ(InitVelmixCharsetFilter(&charset, ctx, "cp1251", "utf-8", nullptr), 0); },
      "VelmixCharsetFilterCtor", List(1, "cp1251", "utf-8", ""));
  Step(
      "InitVelmixCRLFFilter", [&] { EXPECT_EQ(InitVelmixCRLFFilter(&crlf, ctx, 1, "x"), 0); }, "VelmixCRLFFilterCtor",
      List(1, 1, "x"));
  Step(
      "InitVelmixGZipFilter", [&] { EXPECT_EQ(InitVelmixGZipFilter(&gzip, ctx, 0, 9, nullptr), 0); },
      "VelmixGZipFilterCtor", List(1, 0, 9, ""));
  // The result is the filter's place in the stream, counted from 0, so 0 is a success here and a
  // failure is -1. The second filter gets place 1.
  Step(
      "AddStreamFilter numbered from 0", [&] { EXPECT_EQ(AddStreamFilter(&s1, &charset), 0); }, "AddStreamFilter",
      List(1, s1.handle, charset.handle));
  Step(
      "AddStreamFilter", [&] { EXPECT_EQ(AddStreamFilter(&s1, &crlf), 1); }, "AddStreamFilter",
      List(1, s1.handle, crlf.handle));
  // Takes the place of the filter and not its handle, so 0 means the charset filter that was added
  // first.
  Step(
      "RemoveStreamFilter", [&] { EXPECT_EQ(RemoveStreamFilter(&s1, 0), 0); }, "RemoveStreamFilter",
      List(1, s1.handle, 0));
  Step("InitVelmixFilterByHandle", [&] { EXPECT_EQ(InitVelmixFilterByHandle(&filterAlias, ctx, gzip.handle), 0); });
  // Frees the gzip filter through the alias. The request carries the handle both records share, so
  // the object behind the first record is gone as well.
  Step(
      "FreeVelmixFilter", [&] { EXPECT_EQ(FreeVelmixFilter(&filterAlias), 0); }, "VelmixFilterDtor",
      List(1, gzip.handle));

  // URLs.
  VelmixURL send{}, recv{}, copier{}, urlAlias{};
  // Messages posted to this URL are collected later through the receiving one, so the two must
  // lead to the same service.
  Step(
      "InitVelmixURL for sending",
      [&] { EXPECT_EQ(InitVelmixURL(&send, ctx, "smtp://standin/send", "iniFile.sendParam"), 0); }, "VelmixURLCtor",
      List(1, "smtp://standin/send", "iniFile.sendParam"));
  Step(
      "InitVelmixURL for receiving",
      [&] { EXPECT_EQ(InitVelmixURL(&recv, ctx, "imap://standin/recv", "iniFile.recvParam"), 0); }, "VelmixURLCtor",
      List(1, "imap://standin/recv", "iniFile.recvParam"));
  // The mailbox behind the receiving URL is SELF01. The message made below is addressed to that
  // same name, which is why it can be collected here again.
  Step(
      "GetVelmixURLProperty",
      [&] {
        EXPECT_EQ(GetVelmixURLProperty(&recv, "mailbox", &text), 0);
        EXPECT_EQ(Take(text), "SELF01");
      },
      "VelmixURLGet", List(1, recv.handle, "mailbox"));
  Step("InitVelmixURLByHandle and GetVelmixURLHandle", [&] {
    EXPECT_EQ(InitVelmixURLByHandle(&urlAlias, ctx, recv.handle), 0);
    EXPECT_EQ(GetVelmixURLHandle(&urlAlias), recv.handle);
  });
  Step(
      "InitVelmixURL to copy", [&] { EXPECT_EQ(InitVelmixURL(&copier, ctx, "file://copy", nullptr), 0); },
      "VelmixURLCtor", List(1, "file://copy", ""));
  // A transfer needs both ends set before it is performed: the stream to read from, then the
  // stream to write to.
  Step(
      "VelmixURLSetReadStream", [&] { EXPECT_EQ(VelmixURLSetReadStream(&copier, &file), 0); }, "VelmixURLSetReadStream",
      List(1, copier.handle, file.handle));
  Step(
      "VelmixURLSetWriteStream", [&] { EXPECT_EQ(VelmixURLSetWriteStream(&copier, &s1), 0); },
      "VelmixURLSetWriteStream", List(1, copier.handle, s1.handle));
  Step(
      "VelmixURLPerform", [&] { EXPECT_EQ(VelmixURLPerform(&copier), 0); }, "VelmixURLPerform", List(1, copier.handle));

  // Messages: made, given headers and signed attachments, posted to ourselves.
  VelmixMessage_s msg{}, fromStream{}, toFolder{}, msgAlias{};
  Step(
      "InitVelmixAddress of ourselves", [&] { EXPECT_EQ(InitVelmixAddress(&me, ctx, "SELF01", "TAV", "", "", ""), 0); },
      "VelmixAddressCtor", List(1, "SELF01", "TAV", "", "", ""));
  const char* init = "new Object({'dsn':'1', 'subject': 'Hi'})";
  Step(
      "InitVelmixMessage", [&] { EXPECT_EQ(InitVelmixMessage(&msg, ctx, &me, init), 0); }, "VelmixMessageCtor",
      List(1, me.handle, init));
  Step(
      "SetVelmixMessageCustomHeader", [&] { EXPECT_EQ(SetVelmixMessageCustomHeader(&msg, "TavMsgID", "X1"), 0); },
      "SetVelmixMessageCustomHeader", List(1, msg.handle, "TavMsgID", "X1"));
  Step(
      "GetVelmixMessageCustomHeader",
      [&] {
        EXPECT_EQ(GetVelmixMessageCustomHeader(&msg, "TavMsgID", &text), 0);
        EXPECT_EQ(Take(text), "X1");
      },
      "GetVelmixMessageCustomHeader", List(1, msg.handle, "TavMsgID"));
  // cp1251 texts travel as their bytes; the service reads them as cp1251.
  const char* greeting = "\xCF\xF0\xE8\xE2\xE5\xF2 <&>";
  Step(
      "SetVelmixMessageCustomHeader with a cp1251 value",
      [&] { EXPECT_EQ(SetVelmixMessageCustomHeader(&msg, "Subj", greeting), 0); }, "SetVelmixMessageCustomHeader",
      "[1, " + J(msg.handle) + ", \"Subj\", \"\\u041f\\u0440\\u0438\\u0432\\u0435\\u0442 <&>\"]");
  // The way back has to restore the single-byte text. A reply handed over in UTF-8 would give two
  // bytes for each of these letters.
  Step(
      "GetVelmixMessageCustomHeader gives the same bytes back",
      [&] {
        EXPECT_EQ(GetVelmixMessageCustomHeader(&msg, "Subj", &text), 0);
        EXPECT_EQ(Take(text), greeting);
      },
      "GetVelmixMessageCustomHeader", List(1, msg.handle, "Subj"));
  // This header is set only so that the next two steps can remove it once with success and once in
  // vain.
  Step(
      "SetVelmixMessageCustomHeader to remove", [&] { EXPECT_EQ(SetVelmixMessageCustomHeader(&msg, "Tmp", "t"), 0); },
      "SetVelmixMessageCustomHeader", List(1, msg.handle, "Tmp", "t"));
  Step(
      "RemoveVelmixMessageCustomHeader", [&] { EXPECT_EQ(RemoveVelmixMessageCustomHeader(&msg, "Tmp"), 0); },
      "RemoveVelmixMessageCustomHeader", List(1, msg.handle, "Tmp"));
  Step(
      "RemoveVelmixMessageCustomHeader of a missing header",
      [&] {
        EXPECT_EQ(RemoveVelmixMessageCustomHeader(&msg, "Tmp"), 2);
        EXPECT_STREQ(GetLastVelmixError(ctx), "Non existent header");
      },
      "RemoveVelmixMessageCustomHeader", List(1, msg.handle, "Tmp"));
  // The 10 bytes of this body come back twice further down, as the size of the attachment and as
  // the number of bytes saved from it.
  Step(
      "InitVelmixStreamFromBuffer for the body",
      [&] { EXPECT_EQ(InitVelmixStreamFromBuffer(&body, ctx, "MT598 body", 10, nullptr), 0); },
      "VelmixStreamBufferCtor", List(1, B64{"TVQ1OTggYm9keQ=="}, 10, ""));
  // The file name is set through an expression that finds the stream by its handle. That handle is
  // known only at run time, so the text is put together here. The name must be set before the
  // stream is attached and posted, as it is read back from the collected message.
  const std::string naming = "VelmixStream[" + std::to_string(body.handle) + "].fileName = 'body.txt';";
  Step(
      "Execute naming the body", [&] { EXPECT_EQ(Execute(ctx, naming.c_str(), nullptr), 0); }, "Execute",
      List(1, naming));
  // A null buffer is accepted when the length is 0 and is sent as empty binary data. With a length
  // above 0 it is refused without a call, as the table of local checks shows.
  Step(
      "InitVelmixStreamFromBuffer empty",
      [&] { EXPECT_EQ(InitVelmixStreamFromBuffer(&noSig, ctx, nullptr, 0, nullptr), 0); }, "VelmixStreamBufferCtor",
      List(1, B64{""}, 0, ""));
  // The signature stream passed in is empty, yet the collected message is expected to hold one
  // valid signature for this attachment.
  Step(
      "VelmixAttachSignedStreamToMessage",
      [&] { EXPECT_EQ(VelmixAttachSignedStreamToMessage(&msg, &body, &noSig, 2), 0); },
      "VelmixAttachSignedStreamToMessage", List(1, msg.handle, body.handle, noSig.handle, 2));
  Step(
      "VelmixAttachStreamToMessage", [&] { EXPECT_EQ(VelmixAttachStreamToMessage(&msg, &s1, 0), 0); },
      "VelmixAttachStreamToMessage", List(1, msg.handle, s1.handle, 0));
  Step(
      "GetVelmixMessageProperty",
      [&] {
        EXPECT_EQ(GetVelmixMessageProperty(&msg, "subject", &text), 0);
        EXPECT_EQ(Take(text), "Hi");
      },
      "VelmixMessageGet", List(1, msg.handle, "subject"));
  Step(
      "InitVelmixStreamFromBuffer for the packed message",
      [&] { EXPECT_EQ(InitVelmixStreamFromBuffer(&packed, ctx, "", 0, nullptr), 0); }, "VelmixStreamBufferCtor",
      List(1, B64{""}, 0, ""));
  Step(
      "VelmixMessageToStream", [&] { EXPECT_GT(VelmixMessageToStream(&msg, &packed), 0u); }, "VelmixMessageToStream",
      List(1, msg.handle, packed.handle));
  // Writing the message left the stream at its end. It has to be put back to the start before a
  // message can be read from it.
  Step(
      "StreamSeek back", [&] { EXPECT_EQ(StreamSeek(&packed, 0, 0), 0u); }, "VelmixStreamSeek",
      List(1, packed.handle, 0, 0));
  Step(
      "InitVelmixMessageFromStream",
      [&] { EXPECT_EQ(InitVelmixMessageFromStream(&fromStream, ctx, &packed, nullptr), 0); },
      "VelmixMessageFromStreamCtor", List(1, packed.handle, ""));
  // Both attachments, the signed body and the plain stream, have to survive the way into the
  // stream and back.
  Step(
      "GetNumOfVelmixMessageAttachments of the copy",
      [&] {
        int n = -1;
        EXPECT_EQ(GetNumOfVelmixMessageAttachments(&fromStream, &n), 0);
        EXPECT_EQ(n, 2);
      },
      "GetNumOfVelmixMessageAttachments", List(1, fromStream.handle));
  Step(
      "InitVelmixMessage2Folder", [&] { EXPECT_EQ(InitVelmixMessage2Folder(&toFolder, ctx, &folder, "x"), 0); },
      "VelmixMessage2FolderCtor", List(1, folder.handle, "x"));
  Step("InitVelmixMessageByHandle and GetVelmixMessageHandle", [&] {
    EXPECT_EQ(InitVelmixMessageByHandle(&msgAlias, ctx, toFolder.handle), 0);
    EXPECT_EQ(GetVelmixMessageHandle(&msgAlias), toFolder.handle);
  });
  // Filled by the post and needed by the steps after it: the status queries, the comparison with
  // the collected message and the second confirmation.
  std::string id;
  Step(
      "PostMessageTo",
      [&] {
        EXPECT_EQ(PostMessageTo(&msg, &send, &text), 0);
        id = Take(text);
        // The id is made anew by the service for each message, so only its fixed ending is
        // compared.
        EXPECT_NE(id.find("@standin.tav>"), std::string::npos) << id;
      },
      "PostMessageTo", List(1, msg.handle, send.handle));
  // The status is 6000 while the message lies in the mailbox; the same query after the
  // confirmation expects 10000.
  Step(
      "GetMessageStatus",
      [&] {
        int status = -1;
        EXPECT_EQ(GetMessageStatus(ctx, id.c_str(), &status), 0);
        EXPECT_EQ(status, 6000);
      },
      "GetMessageStatus", List(1, id));
  Step(
      "GetExactMessageStatus",
      [&] {
        int status = -1;
        EXPECT_EQ(GetExactMessageStatus(ctx, id.c_str(), &me, &status, &text), 0);
        EXPECT_EQ(status, 6000);
        EXPECT_EQ(Take(text), "Delivered to mailbox");
      },
      "GetExactMessageStatus", List(1, id, me.handle));

  // Collected back, read and confirmed.
  unsigned int count = 5;
  VelmixMessage_s* collected = nullptr;
  // The whole array has to come from a single call of the caller's allocate function, so that a
  // single free releases it. The difference is taken because earlier steps have already raised the
  // counter.
  const int allocationsBefore = g_allocations;
  Step(
      "VelmixCollect",
      [&] {
        // The count works in both directions: it goes in as the limit, 5, which is also what the
        // request carries, and comes out as the number of messages collected, 1.
        EXPECT_EQ(VelmixCollect(&recv, nullptr, &count, &collected), 0);
        ASSERT_EQ(count, 1u);
        ASSERT_NE(collected, nullptr);
        EXPECT_EQ(collected[0].context, ctx);
        EXPECT_EQ(g_allocations, allocationsBefore + 1);
      },
      "VelmixCollect", List(1, recv.handle, 5, ""));
  // Checked again because a failed ASSERT inside the lambda leaves only the lambda. Without this
  // line the test would go on and read through a null pointer.
  ASSERT_NE(collected, nullptr);
  // The record is copied out before the array is freed. It is only a handle and a context pointer,
  // so the message on the service is not touched by the free.
  VelmixMessage_s in = collected[0];
  free(collected);
  Step(
      "GetVelmixMessageDate",
      [&] {
        int64_t seconds = 0;
        EXPECT_EQ(GetVelmixMessageDate(&in, &seconds), 0);
        // The message was posted moments ago, so its date must be close to now. Two minutes leave
        // room for a slow run.
        EXPECT_LT(std::llabs(seconds - static_cast<int64_t>(time(nullptr))), 120);
      },
      "GetVelmixMessageDate", List(1, in.handle));
  VelmixAddress_s from{};
  Step(
      "GetVelmixMessageSender",
      [&] {
        EXPECT_EQ(GetVelmixMessageSender(&in, &from), 0);
        EXPECT_EQ(from.context, ctx);
      },
      "GetVelmixMessageSender", List(1, in.handle));
  Step(
      "GetVelmixAddressProperty of the sender",
      [&] {
        EXPECT_EQ(GetVelmixAddressProperty(&from, "ticker", &text), 0);
        EXPECT_EQ(Take(text), "SELF01");
      },
      "VelmixAddressGet", List(1, from.handle, "ticker"));
  Step(
      "GetVelmixMessageProperty messageId",
      [&] {
        EXPECT_EQ(GetVelmixMessageProperty(&in, "messageId", &text), 0);
        // Matching the id that the post returned proves that this is the same message and not just
        // some message in the mailbox.
        EXPECT_EQ(Take(text), id);
      },
      "VelmixMessageGet", List(1, in.handle, "messageId"));
  Step(
      "GetVelmixMessageAttachmentFilename",
      [&] {
        // The body was attached first and is read as attachment 1. Its only signature is read as
        // number 0 in the steps below.
        EXPECT_EQ(GetVelmixMessageAttachmentFilename(&in, 1, &text), 0);
        EXPECT_EQ(Take(text), "body.txt");
      },
      "GetVelmixMessageAttachmentFilename", List(1, in.handle, 1));
  Step(
      "GetVelmixMessageAttachmentSize",
      [&] {
        unsigned int size = 0;
        EXPECT_EQ(GetVelmixMessageAttachmentSize(&in, 1, &size), 0);
        EXPECT_EQ(size, 10u);
      },
      "GetVelmixMessageAttachmentSize", List(1, in.handle, 1));
  Step(
      "InitVelmixStreamFromBuffer for the attachment",
      [&] { EXPECT_EQ(InitVelmixStreamFromBuffer(&out, ctx, "", 0, nullptr), 0); }, "VelmixStreamBufferCtor",
      List(1, B64{""}, 0, ""));
  Step(
      "SaveVelmixMessageAttachment", [&] { EXPECT_EQ(SaveVelmixMessageAttachment(&in, 1, &out), 10u); },
      "SaveVelmixMessageAttachment", List(1, in.handle, 1, out.handle));
  Step(
      "GetNumOfVelmixMessageAttachmentSignatures",
      [&] {
        int n = -1;
        EXPECT_EQ(GetNumOfVelmixMessageAttachmentSignatures(&in, 1, &n), 0);
        EXPECT_EQ(n, 1);
      },
      "GetNumOfVelmixMessageAttachmentSignatures", List(1, in.handle, 1));
  Step(
      "GetVelmixMessageAttachmentSignatureAttr ticker of the default profile",
      [&] {
        EXPECT_EQ(GetVelmixMessageAttachmentSignatureAttr(&in, 1, 0, "ticker", &text), 0);
        EXPECT_EQ(Take(text), "TEST02");
      },
      "GetVelmixMessageAttachmentSignatureAttr", List(1, in.handle, 1, 0, "ticker"));
  Step(
      "GetVelmixMessageAttachmentSignatureAttr verification",
      [&] {
        EXPECT_EQ(GetVelmixMessageAttachmentSignatureAttr(&in, 1, 0, "verification", &text), 0);
        EXPECT_EQ(Take(text), "valid");
      },
      "GetVelmixMessageAttachmentSignatureAttr", List(1, in.handle, 1, 0, "verification"));
  Step(
      "InitVelmixStreamFromBuffer for the signature",
      [&] { EXPECT_EQ(InitVelmixStreamFromBuffer(&sigOut, ctx, "", 0, nullptr), 0); }, "VelmixStreamBufferCtor",
      List(1, B64{""}, 0, ""));
  Step(
      "SaveVelmixMessageAttachmentSignature",
      [&] { EXPECT_GT(SaveVelmixMessageAttachmentSignature(&in, 1, &sigOut), 0u); },
      "SaveVelmixMessageAttachmentSignature", List(1, in.handle, 1, sigOut.handle));
  Step(
      "Confirm", [&] { EXPECT_EQ(Confirm(&recv, &in, 0, nullptr, &send), 0); }, "Confirm",
      List(1, recv.handle, in.handle, 0, "", send.handle));
  // This works only after the step before it: the message has been confirmed, and a second
  // confirmation by its id no longer finds it. That is an answer with an error text, so the result
  // is 2.
  Step(
      "ConfirmMessage of a confirmed message",
      [&] {
        EXPECT_EQ(ConfirmMessage(&recv, id.c_str(), 0, "", &send), 2);
        EXPECT_STREQ(GetLastVelmixError(ctx), "Can't find message id in database");
      },
      "ConfirmMessage", List(1, recv.handle, id, 0, "", send.handle));
  Step(
      "GetMessageStatus after confirmation",
      [&] {
        int status = -1;
        EXPECT_EQ(GetMessageStatus(ctx, id.c_str(), &status), 0);
        EXPECT_EQ(status, 10000);
      },
      "GetMessageStatus", List(1, id));

  // Freed.
  Step(
      "FreeVelmixMessage", [&] { EXPECT_EQ(FreeVelmixMessage(&msg), 0); }, "VelmixMessageDtor", List(1, msg.handle));
  Step(
      "FreeVelmixStream", [&] { EXPECT_EQ(FreeVelmixStream(&body), 0); }, "VelmixStreamDtor", List(1, body.handle));
  Step(
      "FreeVelmixURL", [&] { EXPECT_EQ(FreeVelmixURL(&copier), 0); }, "VelmixURLDtor", List(1, copier.handle));
  Step(
      "FreeEDIFolder", [&] { EXPECT_EQ(FreeEDIFolder(&folder), 0); }, "EDIFolderDtor", List(1, folder.handle));
  // The service answers the second attempt with a fault instead of an error text. A fault counts
  // as a failed call, so the result is 3 and the text is the library's own message.
  Step(
      "FreeVelmixAddress twice: the service's fault is a failed call",
      [&] {
        EXPECT_EQ(FreeVelmixAddress(&byDn), 3);
        EXPECT_STREQ(GetLastVelmixError(ctx), "RPC call VelmixAddressDtor failed");
      },
      "VelmixAddressDtor", List(1, byDn.handle));
  // Has to be the last request. The records above still point to the context, so none of them may
  // be used after this step.
  Step(
      "FreeContext", [&] { FreeContext(ctx); }, "FreeContext", List(1));

  // The 3 requests of InitContext and the 99 steps that name a method. The steps without one add
  // nothing, and a step that sent no request would leave the number short. Adding a step with a
  // request means raising this number.
  EXPECT_EQ(wire.count(), 102);
  // Compares all noted requests in one run, while the service's directory with the request files
  // still exists.
  EXPECT_TRUE(wire.Run(service.dir())) << "the checker's findings are above";
}

}  // namespace

namespace {

// One refused call. The lambda receives the context but may ignore it, for exports that take a
// record or are tested without a context.
struct LocalCase {
  const char* name;
  std::function<long long(VelmixDLLContext*)> call;
  // Wide enough for every result type in the table, so that -3 from a signed export and 0 from an
  // unsigned one compare without conversion trouble.
  long long result;
  const char* message;
  // Decides what a query without a context must show. Several exports keep the text for the thread
  // even though the record passed does hold a context, because one check covers the record and the
  // other pointer together.
  bool withContext;  // stored with the context, else for the calling thread
};

TEST_F(ExportsTest, LocalChecksMakeNoCallAndKeepTheirTexts) {
  VelmixDLLContext* ctx = Open();
  ASSERT_NE(ctx, nullptr);
  // These records are filled by hand and their handles mean nothing to the service. That is enough
  // here, because each call has to be refused before a request is made.
  VelmixAddress_s a{1, ctx};
  // The orphan has a handle but no context, so it cannot reach a service and must be refused just
  // like a null record.
  VelmixStream_s s{1, ctx}, orphan{5, nullptr};
  VelmixURL u{1, ctx};
  VelmixMessage_s m{1, ctx};
  VelmixMessage_s* array = nullptr;
  char* text = nullptr;
  int64_t number = 0;
  int status = 0;
  unsigned int count = 0;
  // 2147483648, one more than INT32_MAX and so the smallest value that no longer fits an XML-RPC
  // integer.
  unsigned int tooMany = 0x80000000u;
  char buf[4];
  const char* range = "Value out of range for the service";
  // Where several arguments are bad, the expected text also fixes the order of the checks. The
  // case with null data passes a null stream too and still expects the message about the buffer.
  const LocalCase cases[] = {
      {"GetServiceVersion", [&](auto c) { return GetServiceVersion(c, nullptr, &status, &status, &status); }, 1,
       "Invalid version number pointers", true},
      {"GetLocaleCharset", [&](auto c) { return GetLocaleCharset(c, nullptr); }, 1, "Invalid return value pointer",
       true},
      {"GetCryptoProperty", [&](auto c) { return GetCryptoProperty(c, 0, 0, "dn", nullptr); }, 1,
       "Invalid return value pointer", true},
      {"GetCryptoNum without a context", [&](auto) { return GetCryptoNum(nullptr, 0); }, -3, "Invalid context pointer",
       false},
      {"ReadVelmixParameter empty name", [&](auto c) { return ReadVelmixParameter(c, "", &text, &number); }, 1,
       "Invalid parameter name", true},
      {"ReadVelmixParameter no output", [&](auto c) { return ReadVelmixParameter(c, "x", nullptr, &number); }, 1,
       "Invalid context or return value pointer", true},
      {"SaveVelmixParameter null value", [&](auto c) { return SaveVelmixParameter(c, "x", nullptr); }, 1,
       "Invalid string pointer", true},
      {"SaveVelmixParameter null name", [&](auto c) { return SaveVelmixParameter(c, nullptr, "v"); }, 1,
       "Invalid string pointer", true},
      {"SetVelmixDetachedSignaturePattern", [&](auto) { return SetVelmixDetachedSignaturePattern(nullptr, "p"); }, 1,
       "Invalid context pointer", false},
      {"SetVelmixFolderMessageFilePattern", [&](auto c) { return SetVelmixFolderMessageFilePattern(c, nullptr); }, 1,
       "Invalid string pointer", true},
      {"InitVelmixAddress", [&](auto c) { return InitVelmixAddress(nullptr, c, "", "", "", "", ""); }, 1,
       "Invalid VelmixAddress pointer", true},
      {"FreeVelmixAddress", [&](auto) { return FreeVelmixAddress(nullptr); }, 1, "Invalid VelmixAddress pointer",
       false},
      {"GetVelmixAddressProperty", [&](auto) { return GetVelmixAddressProperty(&a, "x", nullptr); }, 1,
       "Invalid VelmixAddress or return value pointer", false},
      {"GetVelmixAddressHandle", [&](auto) { return GetVelmixAddressHandle(nullptr); }, 0,
       "Invalid VelmixAddress pointer", false},
      {"GetVelmixSenderAddress", [&](auto c) { return GetVelmixSenderAddress(c, nullptr); }, 1,
       "Invalid VelmixAddress pointer", true},
      {"InitEDIFolder", [&](auto c) { return InitEDIFolder(nullptr, c, "", "", "", "", ""); }, 1,
       "Invalid EDIFolder pointer", true},
      {"GetEDIFolderProperty", [&](auto) { return GetEDIFolderProperty(nullptr, "x", &text); }, 1,
       "Invalid EDIFolder or return value pointer", false},
      {"InitVelmixStreamFromBuffer null data",
       [&](auto c) { return InitVelmixStreamFromBuffer(nullptr, c, nullptr, 5, ""); }, 1, "Invalid buffer pointer",
       true},
      {"InitVelmixStreamFromBuffer above 2^31",
       [&](auto c) { return InitVelmixStreamFromBuffer(&s, c, "x", tooMany, ""); }, 1, range, true},
      {"InitVelmixStreamFromFile", [&](auto c) { return InitVelmixStreamFromFile(nullptr, c, "f", "", ""); }, 1,
       "Invalid VelmixStream pointer", true},
      {"StreamWrite", [&](auto) { return StreamWrite(nullptr, "x", 1); }, 0, "Invalid VelmixStream pointer", false},
      {"StreamRead above 2^31", [&](auto) { return StreamRead(&s, buf, tooMany); }, 0, range, true},
      {"StreamSeek above 2^31", [&](auto) { return StreamSeek(&s, 0xFFFFFFFFu, 0); }, 0, range, true},
      {"StreamTell of a record without context", [&](auto) { return StreamTell(&orphan); }, 0,
       "Invalid VelmixStream pointer", false},
      {"StreamWriteToStream", [&](auto) { return StreamWriteToStream(&s, nullptr); }, 0,
       "Invalid VelmixStream pointers", false},
      {"AddStreamFilter", [&](auto) { return AddStreamFilter(&s, nullptr); }, -1,
       "Invalid VelmixStream and/or VelmixFilter pointers", false},
      {"SetStreamLength", [&](auto) { return SetStreamLength(nullptr, 1); }, 1, "Invalid VelmixStream pointer", false},
      {"SetStreamLength above 2^31", [&](auto) { return SetStreamLength(&s, tooMany); }, 1, range, true},
      {"GetVelmixSubstream", [&](auto) { return GetVelmixSubstream(&s, nullptr, 0, 0); }, 1,
       "Invalid VelmixStream pointers", false},
      {"InitVelmixCRLFFilter", [&](auto c) { return InitVelmixCRLFFilter(nullptr, c, 0, ""); }, 1,
       "Invalid VelmixFilter pointer", true},
      {"FreeVelmixFilter", [&](auto) { return FreeVelmixFilter(nullptr); }, 1, "Invalid FreeVelmixFilter pointer",
       false},
      {"VelmixURLSetWriteStream", [&](auto) { return VelmixURLSetWriteStream(&u, nullptr); }, 1,
       "Invalid VelmixURL or VelmixStream pointer", false},
      {"VelmixURLPerform", [&](auto) { return VelmixURLPerform(nullptr); }, 1, "Invalid VelmixURL pointer", false},
      {"VelmixCollect", [&](auto) { return VelmixCollect(&u, nullptr, nullptr, &array); }, 1, "Invalid input pointers",
       false},
      {"VelmixCollect limit above 2^31", [&](auto) { return VelmixCollect(&u, nullptr, &tooMany, &array); }, 1, range,
       true},
      {"Confirm without sending URL", [&](auto) { return Confirm(&u, &m, 0, "", nullptr); }, 1,
       "Invalid VelmixMessage or VelmixURL pointers", false},
      {"ConfirmMessage", [&](auto) { return ConfirmMessage(&u, nullptr, 0, "", &u); }, 1,
       "Invalid MessageId or VelmixURL pointers", false},
      {"InitVelmixMessage", [&](auto c) { return InitVelmixMessage(&m, c, nullptr, ""); }, 1,
       "Invalid VelmixMessage or VelmixAddress pointers", true},
      {"SetVelmixMessageCustomHeader null value", [&](auto) { return SetVelmixMessageCustomHeader(&m, "h", nullptr); },
       1, "Invalid VelmixMessage or header or value pointers", false},
      {"RemoveVelmixMessageCustomHeader", [&](auto) { return RemoveVelmixMessageCustomHeader(&m, nullptr); }, 1,
       "Invalid VelmixMessage or header pointer", false},
      {"GetVelmixMessageDate", [&](auto) { return GetVelmixMessageDate(&m, nullptr); }, 1,
       "Invalid VelmixMessage or time pointer", false},
      {"VelmixMessageToStream", [&](auto) { return VelmixMessageToStream(&m, nullptr); }, 0,
       "Invalid VelmixMessage or VelmixStream pointers", false},
      {"GetNumOfVelmixMessageAttachments", [&](auto) { return GetNumOfVelmixMessageAttachments(&m, nullptr); }, 1,
       "Invalid VelmixMessage or int pointers", false},
      {"GetVelmixMessageAttachmentSize", [&](auto) { return GetVelmixMessageAttachmentSize(&m, 1, nullptr); }, 1,
       "Invalid VelmixMessage or return value pointer", false},
      {"PostMessageTo", [&](auto) { return PostMessageTo(&m, nullptr, &text); }, 1,
       "Invalid VelmixMessage or VelmixURL pointers", false},
      {"GetMessageStatus", [&](auto c) { return GetMessageStatus(c, nullptr, &status); }, 1,
       "Invalid MessageId or status pointer", true},
      {"GetExactMessageStatus", [&](auto c) { return GetExactMessageStatus(c, "id", &a, &status, nullptr); }, 1,
       "Invalid MessageId or status or value pointers", true},
  };
  // Taken after the context was opened, so the requests of InitContext do not count.
  const int requests = service.RequestCount();
  for (const LocalCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.call(ctx), c.result);
    // A text kept for the thread is seen through the context as well, as the newer of the two
    // records is the one returned.
    EXPECT_STREQ(GetLastVelmixError(ctx), c.message);
    // Storing a text with the context drops the thread's own entry. After such a case the query
    // without a context must be empty, even if the case before it left a text for the thread.
    EXPECT_STREQ(GetLastVelmixError(nullptr), c.withContext ? "" : c.message);
  }
  EXPECT_EQ(service.RequestCount(), requests);
  // None of the refused calls may have written to its outputs.
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(array, nullptr);
  (void)count;
  FreeContext(ctx);
}

TEST_F(ExportsTest, FailedCallsAllocationAndConcurrentCallers) {
  VelmixDLLContext* ctx = Open();
  // A second context on the same service. The errors are kept apart by context, so what fails on
  // this one is read from this one.
  VelmixDLLContext* noMemory = Open(&FailingAlloc);
  ASSERT_TRUE(ctx && noMemory);
  char* text = nullptr;
  // The call on the service succeeds and only the handing over fails, which gives result 4 instead
  // of 2 or 3.
  EXPECT_EQ(GetCryptoProperty(noMemory, 0, 0, "dn", &text), 4);
  EXPECT_STREQ(GetLastVelmixError(noMemory), "Can't allocate memory");
  EXPECT_EQ(text, nullptr);
  VelmixURL recv{};
  // Needs no memory from the context, because the record belongs to the caller. That is why it
  // works even with this allocate function.
  ASSERT_EQ(InitVelmixURL(&recv, noMemory, "imap://x", nullptr), 0);
  unsigned int count = 3;
  VelmixMessage_s* array = nullptr;
  EXPECT_EQ(VelmixCollect(&recv, nullptr, &count, &array), 4);
  // The count went in as 3 and must come back as 0, so that a caller who loops over it does not
  // touch an array that was never made.
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(array, nullptr);

  // Two threads on one context: every call completes, one at a time.
  std::atomic<int> good{0};
  // A call counts only if it returns the right number, so a reply given to the wrong thread or a
  // lost call is noticed. Two threads with 40 calls each make 80.
  auto worker = [&] {
    for (int i = 0; i < 40; ++i)
      if (GetCryptoNum(ctx, 0) == 2) ++good;
  };
  std::thread t1(worker), t2(worker);
  t1.join();
  t2.join();
  EXPECT_EQ(good, 80);

  // A failure on the context, then one for this thread alone: the newer wins,
  // until the context fails again.
  EXPECT_EQ(SetCryptoDefault(ctx, 5, 5), 2);
  // Without a record there is no context to store with, so this text goes to the thread. It is
  // newer than the failure stored just before, so it is the one the context's query returns.
  EXPECT_EQ(FreeVelmixStream(nullptr), 1);
  EXPECT_STREQ(GetLastVelmixError(ctx), "Invalid VelmixStream pointer");
  EXPECT_EQ(PrepareCrypto(ctx, 0, 9), 2);
  EXPECT_STREQ(GetLastVelmixError(ctx), "No crypto profile 9 of kind 0");
  // The failure of PrepareCrypto was stored with the context and removed the thread's entry along
  // with it.
  EXPECT_STREQ(GetLastVelmixError(nullptr), "");

  // The service goes away: every kind of export reports its failed call.
  service.Stop();
  // Handles that were never given out are good enough here, as no request can reach the service
  // any more.
  VelmixStream_s s{1, ctx};
  VelmixMessage_s m{1, ctx};
  char buf[8];
  // The result is normally a number of profiles, so a failure has to be negative to be told apart
  // from it.
  EXPECT_EQ(GetCryptoNum(ctx, 0), -3);
  EXPECT_STREQ(GetLastVelmixError(ctx), "RPC call GetCryptoNum failed");
  // A read that returns 0 bytes does not by itself tell a failure from an empty read; the error
  // text does.
  EXPECT_EQ(StreamRead(&s, buf, sizeof buf), 0u);
  EXPECT_STREQ(GetLastVelmixError(ctx), "RPC call VelmixStreamRead failed");
  EXPECT_EQ(PostMessageTo(&m, &recv, &text), 3);
  EXPECT_STREQ(GetLastVelmixError(ctx), "RPC call PostMessageTo failed");
  // Any usable record serves as the filter, since the call fails before a filter could matter. The
  // result is -1 because 0 would be a valid place.
  EXPECT_EQ(AddStreamFilter(&s, reinterpret_cast<VelmixFilter_s*>(&m)), -1);
  // Freeing has to return even though the service can no longer be told about it.
  FreeContext(ctx);
  FreeContext(noMemory);
}

}  // namespace
