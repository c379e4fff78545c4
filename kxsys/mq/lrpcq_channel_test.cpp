/*
 * Exercises the channel through its exported functions and looks into the shared ring header to
 * check exact offsets. Most tests join a client and a server end within this process through the
 * fixture's Connect; the last two run the reader as a separate program started with popen. Many
 * calls use a time-out of 0, so the result shows the state of the ring at that moment and does not
 * depend on timing. The offset tests use small rings whose data area is the section size less the
 * 20-byte header.
 */
#include "kxsys/mq/lrpcq_channel.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

class Lrpcq : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/lrpcq_test_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    setenv("KXSYS_LRPCQ_DIR", (dir_ + "/run").c_str(), 1);
    name_ = "srv" + std::to_string(getpid());
    ASSERT_EQ(KxLRPCQCreateServer(name_.c_str(), &server_), 0u);
  }
  // The pointers may be null after a failed SetUp or where a test has freed an end itself. The
  // directory goes last, once the channels and the server are released.
  void TearDown() override {
    if (client_) KxLRPCQFree(client_);
    if (peer_) KxLRPCQFree(peer_);
    if (server_) KxLRPCQFreeServer(server_);
    std::system(("rm -rf " + dir_).c_str());
  }
  // Connects a client with the given flags to a server side in this process.
  void Connect(uint32_t size, uint32_t flags = KxLRPCQ_WRITE | KxLRPCQ_READ) {
    // Connecting waits for the server's answer, so Listen has to run on a second thread. peer_ is
    // read only after the join.
    std::thread listener([this] { EXPECT_EQ(KxLRPCQListen(server_, &peer_, 5000), 0u); });
    ASSERT_EQ(KxLRPCQCreate(&client_), 0u);
    EXPECT_EQ(KxLRPCQConnect(client_, name_.c_str(), size, flags, 5000), 0u);
    listener.join();
    ASSERT_NE(peer_, nullptr);
  }
  // Writes one packet of n bytes (value fill) and reads it back on the peer.
  void RoundTrip(uint32_t n) {
    // Expects an empty ring, since the read takes the oldest packet. Afterwards both offsets stand
    // just behind the packet, which the tests use to move the ring to a chosen position.
    std::vector<uint8_t> data(n, 0x5A);
    ASSERT_EQ(KxLRPCQWrite(client_, data.data(), n, 0), 0u);
    const void* p = nullptr;
    uint32_t size = 0;
    ASSERT_EQ(KxLRPCQRead(peer_, &p, &size, 0), 0u);
    EXPECT_EQ(size, n);
    EXPECT_EQ(KxLRPCQFinishReading(peer_), 0u);
  }
  // Out and In are two Ring objects over the same section. Header fields agree through either, but
  // payload addresses are compared with In().start because the reader's pointers come from the
  // reader's own mapping.
  kxsys::lrpcq::Ring& Out() { return *client_->write_ring; }
  kxsys::lrpcq::Ring& In() { return *peer_->read_ring; }

  std::string dir_, name_;
  LrpcqServer* server_ = nullptr;
  LrpcqChannel* client_ = nullptr;
  LrpcqChannel* peer_ = nullptr;
};

TEST_F(Lrpcq, PacketsFitContiguouslyOrNotAtAll) {
  Connect(1024);
  ASSERT_EQ(Out().DataSize(), 1004u);
  // With both offsets at 0 a packet needs n + 16 bytes before the end: 989 + 16 = 1005 is one more
  // than the area holds, hence the overflow code and not a time-out.
  std::vector<uint8_t> big(989, 1);
  EXPECT_EQ(KxLRPCQWrite(client_, big.data(), 989, 0), 14u);
  // R = W = 500: 496 fits with its terminator at the data start, 600 does not.
  RoundTrip(492);
  ASSERT_EQ(Out().header->read, 500u);
  EXPECT_EQ(KxLRPCQWrite(client_, big.data(), 600, 0), 14u);
  std::vector<uint8_t> data(496, 7);
  ASSERT_EQ(KxLRPCQWrite(client_, data.data(), 496, 0), 0u);
  EXPECT_EQ(Out().header->write, 0u);
  const void* p = nullptr;
  uint32_t n = 0;
  ASSERT_EQ(KxLRPCQRead(peer_, &p, &n, 0), 0u);
  // The header occupies 500 to 507 and the payload 508 to 1003. It ends exactly at the end of the
  // area, so the release moves the read offset to 0.
  EXPECT_EQ(p, In().start + 508);
  EXPECT_EQ(KxLRPCQFinishReading(peer_), 0u);
  EXPECT_EQ(KxLRPCQFinishReading(peer_), 0u);  // a second release does nothing
  EXPECT_EQ(In().header->read, 0u);
  // R = W = 0: 988 + 16 = 1004 fills the whole data area.
  RoundTrip(988);
  // Header 0 to 7, payload 8 to 995; the last 8 bytes hold the empty header on which the next
  // packet will start.
  EXPECT_EQ(Out().header->write, 996u);
}

TEST_F(Lrpcq, APayloadThatDoesNotFitBeforeTheEndStartsAtTheDataStart) {
  Connect(1024);
  RoundTrip(892);  // R = W = 900
  std::vector<uint8_t> data(200);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
  // The header goes to 900, which leaves 96 bytes behind it. 200 do not fit there, so the whole
  // payload moves to offset 0 and the next header to 200.
  ASSERT_EQ(KxLRPCQWrite(client_, data.data(), 200, 0), 0u);
  const void* p = nullptr;
  uint32_t n = 0;
  ASSERT_EQ(KxLRPCQRead(peer_, &p, &n, 0), 0u);
  EXPECT_EQ(p, In().start);
  EXPECT_EQ(n, 200u);
  EXPECT_EQ(std::memcmp(p, data.data(), 200), 0);
  EXPECT_EQ(KxLRPCQFinishReading(peer_), 0u);
  EXPECT_EQ(In().header->read, 200u);
  // A payload ending fewer than 8 bytes before the end: the next header is at the start.
  RoundTrip(4);  // R = W = 212
  // A payload of 780 bytes from offset 220 ends at 1000. The 4 bytes left cannot hold a header, so
  // the write offset becomes 0.
  RoundTrip(1004 - 212 - 8 - 4);
  EXPECT_EQ(Out().header->write, 0u);
}

TEST_F(Lrpcq, OneStartedWriteIsPublishedAtOnce) {
  Connect(4096);
  EXPECT_EQ(KxLRPCQWrite(client_, "x", 0, 0), 0u);
  EXPECT_EQ(KxLRPCQAllocate(client_, nullptr, 0, 0), 0u);
  void* a = nullptr;
  EXPECT_EQ(KxLRPCQAllocate(client_, &a, 4, 0), KxERR_LRPCQ_WRITE_NOT_STARTED);
  ASSERT_EQ(KxLRPCQStartWriting(client_), 0u);
  EXPECT_EQ(KxLRPCQStartWriting(client_), KxERR_LRPCQ_WRITE_ALREADY);
  ASSERT_EQ(KxLRPCQAllocate(client_, &a, 4, 0), 0u);
  std::memcpy(a, "abcd", 4);
  // A write is already open, so this call appends its packet without publishing; the read below
  // still finds nothing.
  ASSERT_EQ(KxLRPCQWrite(client_, "efgh", 4, 0), 0u);
  const void* p = nullptr;
  uint32_t n = 0;
  EXPECT_EQ(KxLRPCQRead(peer_, &p, &n, 0), KxERR_LRPCQ_TIMEOUT);
  ASSERT_EQ(KxLRPCQFinishWriting(client_), 0u);
  EXPECT_TRUE(In().data.TryConsume());   // one signal for the write
  EXPECT_FALSE(In().data.TryConsume());  // and no second one
  char buffer[8];
  uint32_t length = sizeof buffer;
  ASSERT_EQ(KxLRPCQReadBuffer(peer_, buffer, &length, 0), 0u);
  EXPECT_EQ(std::string(buffer, length), "abcd");
  // Two bytes are too few for the packet. The call reports the real size, 4, and keeps the packet,
  // which the next read then gets in full.
  length = 2;
  EXPECT_EQ(KxLRPCQReadBuffer(peer_, buffer, &length, 0), KxERR_COMMON_REAL_SIZE_RETURNED);
  EXPECT_EQ(length, 4u);
  length = 4;
  ASSERT_EQ(KxLRPCQReadBuffer(peer_, buffer, &length, 0), 0u);
  EXPECT_EQ(std::string(buffer, length), "efgh");
  // A started write without allocation publishes nothing and signals nothing.
  ASSERT_EQ(KxLRPCQStartWriting(client_), 0u);
  ASSERT_EQ(KxLRPCQFinishWriting(client_), 0u);
  EXPECT_FALSE(In().data.TryConsume());
  // A cancelled write leaves nothing behind.
  ASSERT_EQ(KxLRPCQStartWriting(client_), 0u);
  ASSERT_EQ(KxLRPCQAllocate(client_, &a, 4, 0), 0u);
  ASSERT_EQ(KxLRPCQCancelWriting(client_), 0u);
  EXPECT_EQ(KxLRPCQRead(peer_, &p, &n, 0), KxERR_LRPCQ_TIMEOUT);
  RoundTrip(10);
}

TEST_F(Lrpcq, AFullRingWaitsForTheReader) {
  Connect(1024);
  std::vector<uint8_t> data(400, 3);
  ASSERT_EQ(KxLRPCQWrite(client_, data.data(), 400, 0), 0u);
  ASSERT_EQ(KxLRPCQWrite(client_, data.data(), 400, 0), 0u);
  // Two packets of 408 bytes bring the write offset to 816. The third payload has to go to the
  // data start, which needs a read offset of at least 408, but it is still 0. Draining would make
  // room, so this is a time-out and not an overflow.
  EXPECT_EQ(KxLRPCQWrite(client_, data.data(), 400, 0), KxERR_LRPCQ_TIMEOUT);
  std::thread reader([this] {
    const void* p = nullptr;
    uint32_t n = 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(KxLRPCQRead(peer_, &p, &n, 1000), 0u);
    EXPECT_EQ(KxLRPCQFinishReading(peer_), 0u);
  });
  // Releasing one packet moves the read offset to 408, just enough for 400 bytes and the next
  // header, so the waiting write succeeds.
  EXPECT_EQ(KxLRPCQWrite(client_, data.data(), 400, 5000), 0u);
  reader.join();
  EXPECT_EQ(Out().header->writer_waiting, 0u);
}

TEST_F(Lrpcq, ASilentReaderIsReportedWhileDataWaits) {
  Connect(4096);
  ASSERT_EQ(KxLRPCQSetPeerAliveTimeout(client_, 500), 0u);
  // The tick is set back by hand, past the limit of 500 ms, to avoid really waiting that long.
  Out().header->reader_tick = platform::MonotonicTickMs() - 600;
  RoundTrip(10);  // an empty ring: no check; the release moves the tick
  Out().header->reader_tick = platform::MonotonicTickMs() - 600;
  ASSERT_EQ(KxLRPCQWrite(client_, "abc", 3, 0), 0u);
  // There is plenty of room; the first packet lying unread together with the old tick is what
  // makes the write fail.
  EXPECT_EQ(KxLRPCQWrite(client_, "abc", 3, 0), KxERR_LRPCQ_PEER_NOT_ALIVE);
}

TEST_F(Lrpcq, TheReaderDrainsWhatWasPublishedBeforeTheClose) {
  Connect(4096);
  ASSERT_EQ(KxLRPCQWrite(client_, "one", 3, 0), 0u);
  ASSERT_EQ(KxLRPCQWrite(client_, "two", 3, 0), 0u);
  // The data is published before the close, so the reader gets both packets first and
  // KxERR_LRPCQ_CLOSED only on the empty ring.
  ASSERT_EQ(KxLRPCQDisconnect(client_), 0u);
  char buffer[8];
  uint32_t length = sizeof buffer;
  EXPECT_EQ(KxLRPCQReadBuffer(peer_, buffer, &length, 1000), 0u);
  length = sizeof buffer;
  EXPECT_EQ(KxLRPCQReadBuffer(peer_, buffer, &length, 1000), 0u);
  EXPECT_EQ(std::string(buffer, length), "two");
  length = sizeof buffer;
  EXPECT_EQ(KxLRPCQReadBuffer(peer_, buffer, &length, 1000), KxERR_LRPCQ_CLOSED);
  EXPECT_EQ(KxLRPCQWrite(peer_, "x", 1, 0), KxERR_LRPCQ_CLOSED);
  EXPECT_EQ(KxLRPCQWrite(client_, "x", 1, 0), KxERR_LRPCQ_CLOSED);
}

TEST_F(Lrpcq, DamagedRingsAreReportedNotRead) {
  Connect(4096);
  ASSERT_EQ(KxLRPCQWrite(client_, "abc", 3, 0), 0u);
  uint32_t size = 0xFFFFFF00;
  // The size field is the second word of the packet header at offset 0. A payload of that size
  // fits neither behind its header nor before it.
  std::memcpy(Out().start + 4, &size, 4);  // a length far beyond the ring
  const void* p = nullptr;
  uint32_t n = 0;
  EXPECT_EQ(KxLRPCQRead(peer_, &p, &n, 0), KxERR_LRPCQ_CORRUPTED);
  Out().start[0] = 0;  // the magic
  EXPECT_EQ(KxLRPCQRead(peer_, &p, &n, 0), KxERR_LRPCQ_CORRUPTED);
  // The data area has 4076 bytes, so 4068 is the highest offset at which a header fits. Starting a
  // write already refuses 5000.
  Out().header->write = 5000;  // an offset outside the ring
  EXPECT_EQ(KxLRPCQWrite(client_, "abc", 3, 0), KxERR_LRPCQ_CORRUPTED);
}

// The write offset is read again when a started write is published: damaged
// in between, it is reported and nothing is read through it.
TEST_F(Lrpcq, AWriteOffsetDamagedBeforeThePublishIsReported) {
  Connect(4096);
  // 4089 lies inside the section size but past the last valid offset, 4068; the other value is far
  // outside.
  for (const uint32_t offset : {4089u, 0xFFFFFF00u}) {
    SCOPED_TRACE(offset);
    // The previous pass leaves its damaged offset behind, so both offsets are put back before a
    // new write starts.
    Out().header->write = 0;
    Out().header->read = 0;
    ASSERT_EQ(KxLRPCQStartWriting(client_), 0u);
    void* a = nullptr;
    ASSERT_EQ(KxLRPCQAllocate(client_, &a, 4, 0), 0u);
    Out().header->write = offset;
    EXPECT_EQ(KxLRPCQFinishWriting(client_), KxERR_LRPCQ_CORRUPTED);
    // The refused publish must not replace the damaged offset with its own.
    EXPECT_EQ(Out().header->write, offset);
  }
}

TEST_F(Lrpcq, ConnectAndListenRules) {
  ASSERT_EQ(KxLRPCQCreate(&client_), 0u);
  // Each of these calls breaks one rule: a time-out below 100, a size below 1024, no flags, and a
  // server name with path characters.
  EXPECT_EQ(KxLRPCQConnect(client_, name_.c_str(), 1024, 3, 99), 2u);
  EXPECT_EQ(KxLRPCQConnect(client_, name_.c_str(), 1023, 3, 100), 2u);
  EXPECT_EQ(KxLRPCQConnect(client_, name_.c_str(), 1024, 0, 100), 2u);
  EXPECT_EQ(KxLRPCQConnect(client_, "../etc", 1024, 3, 100), 2u);
  // A missing server is reported as such and not as a time-out.
  EXPECT_EQ(KxLRPCQConnect(client_, "nobody-listens", 1024, 3, 5000), KxERR_LRPCQ_NO_SERVER);
  // A server that does not answer in time.
  EXPECT_EQ(KxLRPCQConnect(client_, name_.c_str(), 1024, 3, 100), KxERR_LRPCQ_TIMEOUT);
  LrpcqChannel* stale = nullptr;
  EXPECT_EQ(KxLRPCQListen(server_, &stale, 100), 0u);  // the late request finds its client gone
  if (stale) KxLRPCQFree(stale);
  // The stale request has been used up by the Listen before, so a zero time-out finds nothing
  // waiting.
  EXPECT_EQ(KxLRPCQListen(server_, &stale, 0), KxERR_LRPCQ_TIMEOUT);
  // Malformed requests: no channel, and the next good one is taken.
  uint8_t bad[52];
  std::memset(bad, 'A', sizeof bad);
  size_t sent = 0;
  ASSERT_EQ(platform::LocalSendRequest(name_, bad, sizeof bad, {}, &sent), 0);
  LrpcqChannel* none = nullptr;
  // A malformed request is consumed with result 0 and no channel, so callers of Listen have to
  // check the channel as well as the result.
  EXPECT_EQ(KxLRPCQListen(server_, &none, 1000), 0u);
  EXPECT_EQ(none, nullptr);
  std::memset(bad, 0, sizeof bad);
  bad[40] = 2;  // version 2
  ASSERT_EQ(platform::LocalSendRequest(name_, bad, sizeof bad, {}, &sent), 0);
  EXPECT_EQ(KxLRPCQListen(server_, &none, 1000), 0u);
  EXPECT_EQ(none, nullptr);
  KxLRPCQFree(client_);
  client_ = nullptr;
  Connect(1024, KxLRPCQ_WRITE);
  EXPECT_EQ(KxLRPCQConnect(client_, name_.c_str(), 1024, 3, 100), KxERR_LRPCQ_ALREADY_CONNECTED);
  // The flags are mirrored on the server side: a client that only writes gets a peer that only
  // reads.
  EXPECT_EQ(KxLRPCQWrite(peer_, "x", 1, 0), KxERR_LRPCQ_NOWRITEABLE);
  const void* p = nullptr;
  uint32_t n = 0;
  EXPECT_EQ(KxLRPCQRead(client_, &p, &n, 0), KxERR_LRPCQ_NOREADABLE);
  char name[64];
  // The buffer size must count the terminating zero; one byte less gives 7.
  EXPECT_EQ(KxLRPCQGetServerName(server_, name, static_cast<uint32_t>(name_.size() + 1)), 0u);
  EXPECT_EQ(name, name_);
  EXPECT_EQ(KxLRPCQGetServerName(server_, name, static_cast<uint32_t>(name_.size())), 7u);
  // After a disconnection the channel connects again under a new base name.
  const std::string first = client_->base_name;
  ASSERT_EQ(KxLRPCQDisconnect(client_), 0u);
  KxLRPCQFree(peer_);
  // Cleared so that the listener stores a new channel and TearDown does not free the old one
  // twice.
  peer_ = nullptr;
  std::thread listener([this] { EXPECT_EQ(KxLRPCQListen(server_, &peer_, 5000), 0u); });
  EXPECT_EQ(KxLRPCQConnect(client_, name_.c_str(), 1024, 3, 5000), 0u);
  listener.join();
  EXPECT_NE(client_->base_name, first);
}

// ---- two processes ----

struct Peer {
  FILE* out = nullptr;
  int pid = 0;
};

// Waits for the line "ready <pid>" so that the test connects only once the other program has
// reported itself. If the program does not start or prints something else, pid stays 0, which the
// tests assert against.
Peer StartPeer(const std::string& name) {
  Peer p;
  const std::string cmd = std::string(TAV_BINARY_DIR) + "/tools/lrpcq-peer/lrpcq_peer " + name;
  p.out = popen(cmd.c_str(), "r");
  char line[128] = {};
  if (p.out && std::fgets(line, sizeof line, p.out)) std::sscanf(line, "ready %d", &p.pid);
  return p;
}

// Blocks until the peer prints its report, so the tests disconnect first. pclose also reaps the
// process, and p.out must not be used afterwards.
std::string Finish(Peer& p) {
  char line[256] = {};
  if (!std::fgets(line, sizeof line, p.out)) line[0] = 0;
  pclose(p.out);
  return line;
}

// Builds a message that can be checked from its number alone: 8 to 127 bytes, beginning with seq.
// For seq = 121 the size is 9 and the last byte is 129.
void Message(uint64_t seq, std::vector<uint8_t>* m) {
  m->resize(8 + seq % 120);
  std::memcpy(m->data(), &seq, 8);
  for (size_t i = 8; i < m->size(); ++i) (*m)[i] = static_cast<uint8_t>(seq + i);
}

TEST_F(Lrpcq, AMillionMessagesReachTheOtherProcessInOrder) {
  const std::string name = name_ + "m";
  Peer peer = StartPeer(name);
  ASSERT_GT(peer.pid, 0);
  ASSERT_EQ(KxLRPCQCreate(&client_), 0u);
  ASSERT_EQ(KxLRPCQConnect(client_, name.c_str(), 1 << 20, KxLRPCQ_WRITE, 5000), 0u);
  std::vector<uint8_t> m;
  // About 75 MB pass through a ring of 1 MiB, so it wraps many times with packets of changing size
  // at its end.
  for (uint64_t seq = 0; seq < 1000000; ++seq) {
    Message(seq, &m);
    ASSERT_EQ(KxLRPCQWrite(client_, m.data(), static_cast<uint32_t>(m.size()), 10000), 0u) << seq;
  }
  ASSERT_EQ(KxLRPCQDisconnect(client_), 0u);
  EXPECT_EQ(Finish(peer), "received 1000000 first 0 last 999999 bad 0\n");
}

TEST_F(Lrpcq, TheWriterRecoversFromAKilledReader) {
  const std::string name = name_ + "k";
  Peer first = StartPeer(name);
  ASSERT_GT(first.pid, 0);
  ASSERT_EQ(KxLRPCQCreate(&client_), 0u);
  ASSERT_EQ(KxLRPCQConnect(client_, name.c_str(), 65536, KxLRPCQ_WRITE, 5000), 0u);
  std::vector<uint8_t> m;
  uint64_t seq = 0;
  for (; seq < 200000; ++seq) {
    Message(seq, &m);
    ASSERT_EQ(KxLRPCQWrite(client_, m.data(), static_cast<uint32_t>(m.size()), 10000), 0u) << seq;
  }
  // From here a reader that releases nothing for 300 ms counts as dead.
  ASSERT_EQ(KxLRPCQSetPeerAliveTimeout(client_, 300), 0u);
  kill(first.pid, SIGKILL);
  pclose(first.out);
  // The writer goes on until it sees that nobody reads any more.
  KxERR e = 0;
  // The increment also runs after the refused write, so the loop leaves seq one past the refused
  // message.
  for (; e == 0; ++seq) {
    Message(seq, &m);
    e = KxLRPCQWrite(client_, m.data(), static_cast<uint32_t>(m.size()), 1000);
  }
  // Which code comes depends on timing. If the ring fills before 300 ms have passed, the writer
  // sleeps and gets the time-out; if an attempt is made later than that, the old tick is noticed.
  EXPECT_TRUE(e == KxERR_LRPCQ_PEER_NOT_ALIVE || e == KxERR_LRPCQ_TIMEOUT) << std::hex << e;
  const uint64_t resume = seq - 1;  // the message that was refused
  ASSERT_EQ(KxLRPCQDisconnect(client_), 0u);
  Peer second = StartPeer(name);  // takes over the dead server's name
  ASSERT_GT(second.pid, 0);
  ASSERT_EQ(KxLRPCQConnect(client_, name.c_str(), 65536, KxLRPCQ_WRITE, 5000), 0u);
  for (seq = resume; seq < resume + 100000; ++seq) {
    Message(seq, &m);
    ASSERT_EQ(KxLRPCQWrite(client_, m.data(), static_cast<uint32_t>(m.size()), 10000), 0u) << seq;
  }
  ASSERT_EQ(KxLRPCQDisconnect(client_), 0u);
  // The second reader must begin exactly with the refused message. What lay unread in the first
  // ring is not carried over.
  EXPECT_EQ(Finish(second),
            "received 100000 first " + std::to_string(resume) + " last " + std::to_string(resume + 99999) + " bad 0\n");
}

}  // namespace
