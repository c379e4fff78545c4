// The message-part cache on real files in a fresh directory: part files and
// the index byte for byte, joins in part-number order, refusals, a restart
// between parts, keys that try to leave the cache directory.
#include "net/cache/message_part_cache.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/xml/dom_exception.h"

namespace {

// Runs each test in a fresh current directory, where "cache" is created.
class PartCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp replaces the X characters in place.
    char tmpl[] = "/tmp/tavcache_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    old_cwd_ = cwd;
    // The cache's paths are relative, so changing the directory is what gives each test its own
    // "cache".
    ASSERT_EQ(chdir(dir_.c_str()), 0);
  }
  // Destroy comes first, since it saves the index by a relative path and would otherwise write it
  // into the old directory. It also drops the process-wide cache, so that the next test does not
  // inherit its table.
  void TearDown() override {
    CMessagePartCache::Destroy();
    EXPECT_EQ(chdir(old_cwd_.c_str()), 0);
    const std::string cmd = "rm -rf '" + dir_ + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
  }

  // The fixed triple 598, 630, 16 gives each key the ending "_mt598_630_16". The msgId follows the
  // part number, "M2" for part 2, as parts arrive in separate mails.
  static CNetMessageContext Part(const char* related, uint32_t number, uint32_t count, uint32_t records) {
    CNetMessageContext c;
    std::strncpy(c.relatedId, related, sizeof c.relatedId - 1);
    std::strncpy(c.msgId, ("M" + std::to_string(number)).c_str(), sizeof c.msgId - 1);
    c.type = 598;
    c.subtype = 630;
    c.infoType = 16;
    c.partNumber = number;
    c.partCount = count;
    c.recordCount = records;
    return c;
  }
  // Binary mode keeps "\r\n" and the final zero byte for exact comparison. A file that cannot be
  // opened reads as an empty string.
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static bool Exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
  }
  // The temporary stream is closed at the end of the statement, so the bytes are in the file
  // before the next call looks at it.
  static void Write(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }

  std::string dir_;
  std::string old_cwd_;
};

// Four bytes a record, so the expected file and join lengths are four times the record counts.
struct Rec {
  char bytes[4];
};

TEST_F(PartCacheTest, KeyIsRelatedIdAndTypeTriple) {
  EXPECT_EQ(CMessagePartCache::MakeKey(Part("R1", 1, 3, 1)), "R1_mt598_630_16");
}

TEST_F(PartCacheTest, EmptyIndexIsDeclarationAndEmptyCache) {
  CMessagePartCache cache;
  ASSERT_TRUE(cache.SaveIndex());
  // The zero byte is added as a character because a string built from a literal would stop before
  // it.
  EXPECT_EQ(Read("cache/cache.cfg"),
            std::string("<?xml version=\"1.0\" encoding=\"windows-1251\" ?>\r\n<Cache/>\r\n") + '\0');
}

TEST_F(PartCacheTest, IndexListsEverySlotAndLoadsBack) {
  CMessagePartCache cache;
  cache.LoadIndex();
  const Rec r[2] = {{{'a', 'b', 'c', 'd'}}, {{'e', 'f', 'g', 'h'}}};
  // Two records of 4 bytes give the 8 bytes "abcdefgh"; part 3 below takes one record from the
  // same array, "abcd". The index then shows recnum 3, which is 2 + 1.
  EXPECT_EQ(cache.AddPart(Part("R1", 1, 3, 2), r, sizeof(Rec)), ePartStored);
  EXPECT_EQ(cache.AddPart(Part("R1", 3, 3, 1), r, sizeof(Rec)), ePartStored);
  EXPECT_EQ(Read("cache/R1_mt598_630_16#1.msg"), "abcdefgh");
  EXPECT_EQ(Read("cache/R1_mt598_630_16#3.msg"), "abcd");
  // Part 2 has not come, yet its slot is listed as num 1 with an empty file, which keeps part 3 in
  // the third place after loading.
  const std::string expected =
      "<?xml version=\"1.0\" encoding=\"windows-1251\" ?>\r\n"
      "<Cache>\r\n"
      "\t<Message\r\n\t\tmsgid=\"R1_mt598_630_16\"\r\n\t\ttotal=\"3\"\r\n\t\trecnum=\"3\">\r\n"
      "\t\t<Part\r\n\t\t\tnum=\"0\"\r\n\t\t\tfile=\"cache/R1_mt598_630_16#1.msg\"/>\r\n"
      "\t\t<Part\r\n\t\t\tnum=\"1\"\r\n\t\t\tfile=\"\"/>\r\n"
      "\t\t<Part\r\n\t\t\tnum=\"2\"\r\n\t\t\tfile=\"cache/R1_mt598_630_16#3.msg\"/>\r\n"
      "\t</Message>\r\n"
      "</Cache>\r\n";
  EXPECT_EQ(Read("cache/cache.cfg"), expected + '\0');

  CMessagePartCache again;
  ASSERT_TRUE(again.LoadIndex());
  const CachedMessage* m = again.Find("R1_mt598_630_16");
  ASSERT_NE(m, nullptr);
  // Not read from the index but counted from its two non-empty file names.
  EXPECT_EQ(m->received, 2);
  EXPECT_EQ(m->total, 3);
  EXPECT_EQ(m->recordCount, 3);
  EXPECT_EQ(m->partFiles, (std::vector<std::string>{"cache/R1_mt598_630_16#1.msg", "", "cache/R1_mt598_630_16#3.msg"}));
}

TEST_F(PartCacheTest, PartsJoinInPartNumberOrderAcrossARestart) {
  const Rec p1{{'1', '1', '1', '1'}}, p2{{'2', '2', '2', '2'}}, p3{{'3', '3', '3', '3'}};
  {
    // The reference lives in its own block because Destroy frees the object behind it.
    CMessagePartCache& cache = CMessagePartCache::Instance();
    EXPECT_EQ(cache.AddPart(Part("R9", 2, 3, 1), &p2, sizeof(Rec)), ePartStored);
    EXPECT_EQ(cache.AddPart(Part("R9", 3, 3, 1), &p3, sizeof(Rec)), ePartStored);
    EXPECT_FALSE(cache.IsComplete("R9_mt598_630_16"));
    // Stands for the restart: the index is saved and the object freed, so the next Instance call
    // knows parts 2 and 3 only from disk.
    CMessagePartCache::Destroy();
  }
  CMessagePartCache& cache = CMessagePartCache::Instance();
  EXPECT_EQ(cache.AddPart(Part("R9", 1, 3, 1), &p1, sizeof(Rec)), ePartStored);
  ASSERT_TRUE(cache.IsComplete("R9_mt598_630_16"));
  EXPECT_EQ(cache.GetRecordCount("R9_mt598_630_16"), 3);
  size_t length = 0;
  auto joined = cache.Join("R9_mt598_630_16", length);
  ASSERT_NE(joined, nullptr);
  // The parts were stored in the order 2, 3, 1; the join follows the slots instead and gives 3
  // times 4 bytes.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(joined.get()), length), "111122223333");
  cache.Remove("R9_mt598_630_16");
  EXPECT_EQ(cache.Size(), 0u);
  EXPECT_FALSE(Exists("cache/R9_mt598_630_16#1.msg"));
  EXPECT_FALSE(Exists("cache/R9_mt598_630_16#3.msg"));
}

TEST_F(PartCacheTest, RefusalsAndDuplicates) {
  CMessagePartCache cache;
  cache.LoadIndex();
  const Rec r{};
  struct Case {
    // The cases share one cache and depend on their order: part 2 of 3 must be stored before its
    // repetition can be a duplicate and before a count of 4 can contradict the total. 0x80000000
    // turns negative as int32_t, both as a count and as a number.
    uint32_t number, count;
    EPartResult result;
  } cases[] = {
      {1, 1, ePartSingle},          {0, 3, ePartWrong},           {4, 3, ePartWrong},  {1, 0, ePartWrong},
      {1, 0x80000000u, ePartWrong}, {0x80000000u, 3, ePartWrong}, {2, 3, ePartStored}, {2, 3, ePartDuplicate},
      {1, 4, ePartWrong},  // part count differs from the cached total
  };
  for (const Case& c : cases)
    EXPECT_EQ(int(cache.AddPart(Part("R2", c.number, c.count, 1), &r, sizeof(Rec))), int(c.result))
        << c.number << "/" << c.count;
  EXPECT_FALSE(Exists("cache/R2_mt598_630_16#1.msg"));  // a single part writes nothing
  // Only part 2 was counted; the refusals and the duplicate left the entry alone.
  EXPECT_EQ(cache.Find("R2_mt598_630_16")->received, 1);
}

// A part count no real list reaches is refused before a slot is made for
// each part; a long list of a thousand parts is kept.
TEST_F(PartCacheTest, ClaimedPartCountIsBounded) {
  CMessagePartCache cache;
  cache.LoadIndex();
  const Rec r{};
  // 0x7FFFFFFF stays positive as int32_t, so it is the upper limit kMaxParts that refuses it, not
  // the test for less than 1.
  EXPECT_EQ(cache.AddPart(Part("R5", 1, 0x7FFFFFFFu, 1), &r, sizeof(Rec)), ePartWrong);
  EXPECT_EQ(cache.AddPart(Part("R6", 1000, 1000, 1), &r, sizeof(Rec)), ePartStored);
  // Only R6 is there: the refused R5 made no entry.
  EXPECT_EQ(cache.Size(), 1u);
}

TEST_F(PartCacheTest, MessagesOfDifferentRequestsStayApart) {
  CMessagePartCache cache;
  cache.LoadIndex();
  const Rec r{};
  CNetMessageContext other = Part("R3", 1, 2, 1);
  // Differs from the first R3 message in infoType alone, which is enough for a key of its own.
  other.infoType = 13;
  EXPECT_EQ(cache.AddPart(Part("R3", 1, 2, 1), &r, sizeof(Rec)), ePartStored);
  EXPECT_EQ(cache.AddPart(Part("R4", 1, 2, 1), &r, sizeof(Rec)), ePartStored);
  EXPECT_EQ(cache.AddPart(other, &r, sizeof(Rec)), ePartStored);
  CNetMessageContext second = Part("R3", 2, 2, 1);
  // A different msgId does not keep part 2 from joining part 1, as the key is built without it.
  std::strcpy(second.msgId, "ANOTHER");
  EXPECT_EQ(cache.AddPart(second, &r, sizeof(Rec)), ePartStored);
  EXPECT_TRUE(cache.IsComplete("R3_mt598_630_16"));
  EXPECT_FALSE(cache.IsComplete("R4_mt598_630_16"));
  EXPECT_FALSE(cache.IsComplete("R3_mt598_630_13"));
}

TEST_F(PartCacheTest, KeysWithPathCharactersStayInsideTheCache) {
  CMessagePartCache cache;
  cache.LoadIndex();
  const Rec r{{'x', 'x', 'x', 'x'}};
  EXPECT_EQ(cache.AddPart(Part("../../escape", 1, 2, 1), &r, sizeof(Rec)), ePartStored);
  // This key contains the separator '#', the ending ".msg" and a bare '%'; each is escaped, so the
  // name still has a single '#' before the part number.
  EXPECT_EQ(cache.AddPart(Part("a/b#1.msg%", 1, 2, 1), &r, sizeof(Rec)), ePartStored);
  EXPECT_TRUE(Exists("cache/%2E%2E%2F%2E%2E%2Fescape_mt598_630_16#1.msg"));
  EXPECT_TRUE(Exists("cache/a%2Fb%231%2Emsg%25_mt598_630_16#1.msg"));
  EXPECT_FALSE(Exists("../escape_mt598_630_16#1.msg"));
  // Only the part files are in the directory, beside the index.
  EXPECT_EQ(std::system("test $(ls cache | wc -l) -eq 3"), 0);
  // Nothing lost: the second part completes the message, joined in order.
  const Rec second{{'y', 'y', 'y', 'y'}};
  EXPECT_EQ(cache.AddPart(Part("../../escape", 2, 2, 1), &second, sizeof(Rec)), ePartStored);
  // The table is searched by the plain key; the encoded form appears only in file names.
  ASSERT_TRUE(cache.IsComplete("../../escape_mt598_630_16"));
  size_t length = 0;
  const std::unique_ptr<uint8_t[]> joined = cache.Join("../../escape_mt598_630_16", length);
  ASSERT_TRUE(joined);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(joined.get()), length), "xxxxyyyy");
  cache.Clear();
  // Clear deletes the three part files but not the index, which is the one file left.
  EXPECT_EQ(std::system("test $(ls cache | wc -l) -eq 1"), 0);
}

TEST_F(PartCacheTest, IndexNamingForeignFilesNeverTouchesThem) {
  ASSERT_EQ(::mkdir("cache", 0700), 0);
  Write("victim", "keep");
  Write("cache/other.txt", "keep");
  // Each name fails a different check: "victim" lacks the prefix, "cache/other.txt" lacks the
  // ending, and the last has both but contains dots and a slash in the key part.
  Write("cache/cache.cfg",
        "<Cache><Message msgid=\"K\" total=\"3\" recnum=\"3\">"
        "<Part num=\"0\" file=\"victim\"/><Part num=\"1\" file=\"cache/other.txt\"/>"
        "<Part num=\"2\" file=\"cache/../victim#1.msg\"/></Message></Cache>");
  CMessagePartCache cache;
  ASSERT_TRUE(cache.LoadIndex());
  // The entry itself is kept, with a total of 3 and every slot empty, so Remove finds no file to
  // delete.
  EXPECT_EQ(cache.Find("K")->received, 0);
  cache.Remove("K");
  EXPECT_EQ(Read("victim"), "keep");
  EXPECT_EQ(Read("cache/other.txt"), "keep");
}

TEST_F(PartCacheTest, MissingPartFileGivesNoJoin) {
  CMessagePartCache cache;
  cache.LoadIndex();
  const Rec r{};
  EXPECT_EQ(cache.AddPart(Part("R5", 1, 2, 1), &r, sizeof(Rec)), ePartStored);
  EXPECT_EQ(cache.AddPart(Part("R5", 2, 2, 1), &r, sizeof(Rec)), ePartStored);
  // Deleted behind the cache's back: the entry still counts 2 of 2, and only the file check in
  // ReadAll notices the loss.
  ASSERT_EQ(std::remove("cache/R5_mt598_630_16#1.msg"), 0);
  // Starts at a value other than 0 to show that a failed join resets it.
  size_t length = 7;
  EXPECT_EQ(cache.Join("R5_mt598_630_16", length), nullptr);
  EXPECT_EQ(length, 0u);
}

TEST_F(PartCacheTest, IndexLoading) {
  ASSERT_EQ(::mkdir("cache", 0700), 0);
  {
    CMessagePartCache cache;
    EXPECT_FALSE(cache.LoadIndex());  // no index yet
    EXPECT_EQ(cache.Size(), 0u);
  }
  // With a total of 0 the messages need no Part elements. A and B are loaded, the second A ends
  // the loading, and C is not reached, hence the size of 2.
  Write("cache/cache.cfg",
        "<Cache><Message msgid=\"A\" total=\"0\" recnum=\"0\"/><Message msgid=\"B\" total=\"0\" recnum=\"0\"/>"
        "<Message msgid=\"A\" total=\"0\" recnum=\"0\"/><Message msgid=\"C\" total=\"0\" recnum=\"0\"/></Cache>");
  {
    CMessagePartCache cache;
    EXPECT_FALSE(cache.LoadIndex());  // the duplicated key stops loading
    EXPECT_EQ(cache.Size(), 2u);
  }
  Write("cache/cache.cfg", "<Cache><Message msgid=\"A\"</Cache>");
  // The start tag of Message is never closed. The exception leaves no process-wide cache behind,
  // so Destroy in TearDown has nothing to save.
  EXPECT_THROW(CMessagePartCache::Instance(), xml_dom::DOMException);
}

}  // namespace
