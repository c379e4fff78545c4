// Handbook parts through the handler on real files: what reaches the main
// queue for single parts, parts out of order, parts without records,
// duplicates, a damaged cache and a full disk, with the log lines of the
// refusals.
#include "net/handbook/handbook_part_handler.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/text/cp1251.h"

using namespace tav::literals;

namespace {

struct Entry {
  uint32_t type = 0;
  int32_t source = 0;
  std::unique_ptr<CNetMessageContext> context;
  std::string payload;  // the payload's bytes; "<none>" without a payload
  std::string text;
};

class HandbookPartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tavhbpart_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    old_cwd_ = cwd;
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    ASSERT_EQ(CLogger::Instance()->Open(dir_.c_str(), "tav"), S_OK);
    CMessagePartCache::Instance();
  }
  void TearDown() override {
    CMessagePartCache::Destroy();
    CLogger::Instance()->Close();
    queue_.Clear();
    EXPECT_EQ(chdir(old_cwd_.c_str()), 0);
    EXPECT_EQ(std::system(("rm -rf '" + dir_ + "'").c_str()), 0);
  }

  static CNetMessageContext Part(const char* msg, uint32_t number, uint32_t count, uint32_t records) {
    CNetMessageContext c;
    std::strcpy(c.msgId, msg);
    std::strcpy(c.relatedId, "REQ1");
    c.mailMsgId = std::string("mail-") + msg;
    c.type = 598;
    c.subtype = 630;
    c.infoType = 4;
    c.partNumber = number;
    c.partCount = count;
    c.recordCount = records;
    return c;
  }
  static std::vector<tavdata::CBankStruct> Banks(std::initializer_list<const char*> codes) {
    std::vector<tavdata::CBankStruct> out;
    for (const char* code : codes) {
      tavdata::CBankStruct b{};
      std::strcpy(b.code, code);
      out.push_back(b);
    }
    return out;
  }
  static std::string CodesOf(const std::string& payload) {
    std::string out;
    for (size_t at = 0; at + sizeof(tavdata::CBankStruct) <= payload.size(); at += sizeof(tavdata::CBankStruct)) {
      tavdata::CBankStruct b;
      std::memcpy(static_cast<void*>(&b), payload.data() + at, sizeof b);
      out += std::string(b.code) + ";";
    }
    return out;
  }

  // False when the cache refused the part.
  bool Deliver(const CNetMessageContext& c, const std::vector<tavdata::CBankStruct>* records) {
    CHandbookPartHandler<tavdata::CBankStruct, netcode::eNetBanksQuery> handler(queue_);
    return handler.Handle(c, records ? records->data() : nullptr);
  }
  // Every queued entry, oldest first (the queue is known to hold them).
  std::vector<Entry> Drain(size_t n) {
    std::vector<Entry> out;
    for (size_t i = 0; i < n; ++i) {
      Entry e;
      CMainQueueSource source;
      uint32_t cookie = 0;
      IData* payload = nullptr;
      EXPECT_EQ(queue_.Pop(e.type, source, cookie, payload, e.text), S_OK);
      e.source = source.dwSource;
      e.context = CNetContextRegistry::Take(cookie);
      e.payload = payload ? std::string(static_cast<char*>(payload->GetData()), payload->GetSize()) : "<none>";
      if (payload) payload->Release();
      out.push_back(std::move(e));
    }
    std::ostringstream rest;
    queue_.Dump(rest, "");
    EXPECT_EQ(rest.str(), "") << "more entries than expected";
    return out;
  }
  std::string Log() {
    CLogger::Instance()->Flush();
    std::ifstream in(CLogger::Instance()->GetFilePath(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  CMainQueue queue_;
  std::string dir_;
  std::string old_cwd_;
};

TEST_F(HandbookPartTest, SinglePartPostsAtOnceAndWritesNothing) {
  const auto banks = Banks({"B1", "B2"});
  Deliver(Part("M1", 1, 1, 2), &banks);
  auto entries = Drain(2);
  EXPECT_EQ(entries[0].type, 0x040B0001u);
  EXPECT_EQ(entries[0].source, -1);
  EXPECT_EQ(CodesOf(entries[0].payload), "B1;B2;");
  EXPECT_EQ(entries[0].text, "M1:mail-M1");
  ASSERT_NE(entries[0].context, nullptr);
  EXPECT_STREQ(entries[0].context->msgId, "M1");
  EXPECT_EQ(entries[1].type, 0x04000007u);
  EXPECT_EQ(entries[1].payload, "<none>");
  // The handbook entry answers the mail (confirmed once merged, given back
  // when its merge met a cause that passes): the notification after it
  // answers nothing.
  EXPECT_EQ(entries[1].text, "");
  ASSERT_NE(entries[1].context, nullptr);
  EXPECT_EQ(std::system("test $(ls cache | wc -l) -eq 0"), 0);
}

TEST_F(HandbookPartTest, PartsOutOfOrderJoinInPartNumberOrder) {
  const auto p1 = Banks({"A1", "A2"}), p2 = Banks({"B1"}), p3 = Banks({"C1", "C2"});
  Deliver(Part("M2", 2, 3, 1), &p2);
  Deliver(Part("M3", 3, 3, 2), &p3);
  auto first = Drain(2);
  EXPECT_EQ(first[0].type, 0x04000007u);
  EXPECT_EQ(first[0].text, "M2:mail-M2");
  EXPECT_EQ(first[1].type, 0x04000007u);
  Deliver(Part("M4", 1, 3, 2), &p1);
  auto last = Drain(2);
  EXPECT_EQ(last[0].type, 0x040B0001u);
  EXPECT_EQ(CodesOf(last[0].payload), "A1;A2;B1;C1;C2;");
  EXPECT_EQ(last[0].text, "M4:mail-M4");
  EXPECT_EQ(last[1].type, 0x04000007u);
  EXPECT_EQ(last[1].text, "");
  // The joined list stays cached until the mail that completed it is
  // answered: that mail, coming again (its merge met a cause that passes,
  // or the server stopped first), brings the whole list again.
  EXPECT_EQ(CMessagePartCache::Instance().Size(), 1u);
  EXPECT_EQ(std::system("test $(ls cache | wc -l) -eq 4"), 0);  // the index and the three parts
  Deliver(Part("M4", 1, 3, 2), &p1);
  auto again = Drain(2);
  EXPECT_EQ(again[0].type, 0x040B0001u);
  EXPECT_EQ(CodesOf(again[0].payload), "A1;A2;B1;C1;C2;");
  EXPECT_EQ(again[0].text, "M4:mail-M4");
  EXPECT_EQ(Log().find("[cache] The message part is in the cache already."), std::string::npos);
  // Answered: forgotten with its files.
  CMessagePartCache::Instance().ForgetJoined("REQ1_mt598_630_4");
  EXPECT_EQ(CMessagePartCache::Instance().Size(), 0u);
  EXPECT_EQ(std::system("test $(ls cache | wc -l) -eq 1"), 0);  // the index alone
}

TEST_F(HandbookPartTest, PartWithoutRecordsOnlyNotifies) {
  const auto p1 = Banks({"A1"});
  Deliver(Part("M5", 1, 2, 1), &p1);
  Deliver(Part("M6", 2, 2, 0), nullptr);
  auto entries = Drain(2);
  EXPECT_EQ(entries[0].type, 0x04000007u);
  EXPECT_EQ(entries[1].type, 0x04000007u);
  EXPECT_FALSE(CMessagePartCache::Instance().IsComplete("REQ1_mt598_630_4"));
}

TEST_F(HandbookPartTest, DuplicateAndWrongPartsAreLogged) {
  const auto p1 = Banks({"A1"});
  Deliver(Part("M7", 1, 2, 1), &p1);
  Deliver(Part("M8", 1, 2, 1), &p1);
  EXPECT_NE(Log().find("[cache] The message part is in the cache already."), std::string::npos);
  EXPECT_EQ(CMessagePartCache::Instance().Find("REQ1_mt598_630_4")->received, 1);
  // Part count differs: the whole message goes, and the refused part is
  // left to its caller (the trash), not confirmed here.
  EXPECT_FALSE(Deliver(Part("M9", 2, 5, 1), &p1));
  EXPECT_NE(Log().find("[cache] Wrong message. Can not add it to the cache. Message will be discarded."),
            std::string::npos);
  EXPECT_EQ(CMessagePartCache::Instance().Size(), 0u);
  auto entries = Drain(2);
  for (const Entry& e : entries) EXPECT_EQ(e.type, 0x04000007u);
}

TEST_F(HandbookPartTest, MissingPartFileReportsDamagedCacheAndClearsIt) {
  const auto p1 = Banks({"A1"});
  CNetMessageContext other = Part("X1", 1, 2, 1);
  std::strcpy(other.relatedId, "REQ2");
  Deliver(other, &p1);
  Deliver(Part("M10", 1, 2, 1), &p1);
  ASSERT_EQ(std::remove("cache/REQ1_mt598_630_4#1.msg"), 0);
  Deliver(Part("M11", 2, 2, 1), &p1);
  EXPECT_NE(Log().find("Поврежден кэш частей доставленных сообщений сервера ТАВ для типа сообщений "
                       "struct tavdata::CBankStruct. Необходимо повторить запрос этих данных с сервера ТАВ"_cp),
            std::string::npos);
  EXPECT_EQ(CMessagePartCache::Instance().Size(), 0u);
  EXPECT_EQ(std::system("test $(ls cache | grep -c msg) -eq 0"), 0);
  auto entries = Drain(2);  // the notifications of the first two deliveries only
  EXPECT_EQ(entries[1].text, "M10:mail-M10");
}

// A part the disk has no room for is a failed processing: nothing reaches
// the main queue (so the mail is not confirmed and comes again), no part
// file stays behind and the failure is logged; once there is room the part
// that comes again is stored. The cache lies on a small file system of its
// own, filled up.
TEST_F(HandbookPartTest, APartTheDiskHasNoRoomForLeavesTheMailUnconfirmed) {
  if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mount("tmpfs", "cache", "tmpfs", 0, "size=16k") != 0)
    GTEST_SKIP() << "no mount namespace of our own (needs root)";
  {
    std::ofstream filler("cache/filler", std::ios::binary);
    const std::string block(4096, 'x');
    for (int i = 0; i < 64 && filler; ++i) filler.write(block.data(), block.size()), filler.flush();
  }
  const auto p1 = Banks({"A1", "A2"});
  EXPECT_TRUE(Deliver(Part("M12", 1, 2, 2), &p1)) << "no refusal: nothing for the trash, which would confirm it";
  Drain(0);
  EXPECT_EQ(CMessagePartCache::Instance().Find("REQ1_mt598_630_4"), nullptr);
  EXPECT_EQ(std::system("test $(ls cache | grep -c msg) -eq 0"), 0) << "no partial part file";
  EXPECT_NE(Log().find("[cache] Can not write part 1 of message REQ1_mt598_630_4 to the cache (No space left on "
                       "device). The message stays unconfirmed."),
            std::string::npos);
  ASSERT_EQ(std::remove("cache/filler"), 0);
  Deliver(Part("M12", 1, 2, 2), &p1);
  auto entries = Drain(1);
  EXPECT_EQ(entries[0].text, "M12:mail-M12");
  EXPECT_EQ(CMessagePartCache::Instance().Find("REQ1_mt598_630_4")->received, 1);
  CMessagePartCache::Destroy();
  EXPECT_EQ(::umount2("cache", MNT_DETACH), 0);
}

// A part larger than the whole file system of the cache never fits,
// however much is freed: it is refused like the cache's other refusals
// (the caller keeps it in the trash, which confirms it) and its message
// dropped, not held for tries that never succeed.
TEST_F(HandbookPartTest, APartLargerThanTheCachesFileSystemIsRefused) {
  if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mount("tmpfs", "cache", "tmpfs", 0, "size=16k") != 0)
    GTEST_SKIP() << "no mount namespace of our own (needs root)";
  std::vector<tavdata::CBankStruct> large(50);  // 19,400 bytes
  for (unsigned i = 0; i < large.size(); ++i) std::snprintf(large[i].code, sizeof large[i].code, "B%02u", i % 100);
  EXPECT_FALSE(Deliver(Part("M15", 1, 2, static_cast<uint32_t>(large.size())), &large)) << "refused, not held";
  EXPECT_EQ(CMessagePartCache::Instance().Find("REQ1_mt598_630_4"), nullptr);
  EXPECT_NE(Log().find("bytes is larger than the cache's file system of 16384 bytes)."), std::string::npos) << Log();
  EXPECT_EQ(Log().find("The message stays unconfirmed."), std::string::npos) << Log();
  EXPECT_EQ(std::system("test $(ls cache | grep -c msg) -eq 0"), 0) << "no partial part file";
  CMessagePartCache::Destroy();
  EXPECT_EQ(::umount2("cache", MNT_DETACH), 0);
}

// A list whose parts are each smaller than the cache's file system but
// together larger never fits either: the room its first parts take is
// freed only when the last has come. The part that finds no room is
// refused as a part larger than the file system is (the caller keeps it in
// the trash, which confirms it), and the list is dropped with its stored
// parts, instead of that part waiting for room for good.
TEST_F(HandbookPartTest, AListLargerThanTheCachesFileSystemIsRefused) {
  if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mount("tmpfs", "cache", "tmpfs", 0, "size=16k") != 0)
    GTEST_SKIP() << "no mount namespace of our own (needs root)";
  std::vector<tavdata::CBankStruct> part(25);  // 9,700 bytes: one fits, two do not
  for (unsigned i = 0; i < part.size(); ++i) std::snprintf(part[i].code, sizeof part[i].code, "B%02u", i);
  EXPECT_TRUE(Deliver(Part("M21", 1, 3, static_cast<uint32_t>(part.size())), &part));
  ASSERT_NE(CMessagePartCache::Instance().Find("REQ1_mt598_630_4"), nullptr) << Log();
  EXPECT_FALSE(Deliver(Part("M22", 2, 3, static_cast<uint32_t>(part.size())), &part)) << "refused, not held";
  EXPECT_EQ(CMessagePartCache::Instance().Find("REQ1_mt598_630_4"), nullptr);
  EXPECT_NE(Log().find("are larger than the cache's file system of 16384 bytes)."), std::string::npos) << Log();
  EXPECT_NE(Log().find("[cache] Wrong message. Can not add it to the cache. Message will be discarded."),
            std::string::npos)
      << Log();
  EXPECT_EQ(Log().find("The message stays unconfirmed."), std::string::npos) << Log();
  EXPECT_EQ(std::system("test $(ls cache | grep -c msg) -eq 0"), 0) << "no part file of the list stays";
  CMessagePartCache::Destroy();
  EXPECT_EQ(::umount2("cache", MNT_DETACH), 0);
}

// A part the cache can never write (its folder is a file, so every part
// file's path has a component that is no folder: ENOTDIR, which holds for
// root too, where permission bits would not stop a write) is no cause a
// retry mends: it is refused like the cache's other refusals (the caller
// keeps it in the trash, which confirms it), its cached message dropped,
// and the mails behind it go on: a handbook of one part is posted.
TEST_F(HandbookPartTest, APartTheCacheCanNeverWriteIsRefusedAndTheMailsBehindItGoOn) {
  CMessagePartCache::Destroy();
  ASSERT_EQ(std::system("rm -rf cache && echo not-a-folder > cache"), 0);
  CMessagePartCache::Instance();
  const auto p1 = Banks({"A1", "A2"});
  EXPECT_FALSE(Deliver(Part("M13", 1, 2, 2), &p1)) << "refused, not held for a retry that never succeeds";
  EXPECT_EQ(CMessagePartCache::Instance().Find("REQ1_mt598_630_4"), nullptr);
  EXPECT_NE(Log().find("[cache] Can not write part 1 of message REQ1_mt598_630_4 to the cache (Not a directory)."),
            std::string::npos)
      << Log();
  EXPECT_EQ(Log().find("The message stays unconfirmed."), std::string::npos) << Log();
  const auto single = Banks({"B1"});
  EXPECT_TRUE(Deliver(Part("M14", 1, 1, 1), &single));
  auto entries = Drain(2);
  EXPECT_EQ(entries[0].type, netcode::eNetBanksQuery);
  EXPECT_EQ(CodesOf(entries[0].payload), "B1;");
  EXPECT_EQ(entries[0].text, "M14:mail-M14");
}

}  // namespace
