/*
 * Receives one session's numbered datagrams and hands their messages out in sequence order. Peek
 * calls Fill, which drains the reorder cache when its head is the next expected message and
 * otherwise reads the socket: Accept tells due datagrams from early, old and control ones, and
 * Deliver moves expected_ on. When a gap remains, Fill asks the server for the missing range and
 * repeats the request while it stays open. A session fails by an exception that leaves through
 * Peek.
 */
#include "kxsys/mq/subqueue_mcast.h"

#include <arpa/inet.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>

#include "kxsys/kx_log.h"
#include "kxsys/mq/transport_url.h"

namespace kxsys::transport {

namespace {

constexpr KxERR kProtocolError = 0xA004;
constexpr KxERR kDisconnectOnTimeout = 0xA006;
constexpr KxERR kServerShutdown = 0xA008;
constexpr KxERR kOverflow = 14;
constexpr const char* kCategory = "sub-multicast";
// Slots the ring may span: early messages further ahead are not kept (they
// are asked for again), so a far-off sequence number cannot make the ring
// grow without bound.
constexpr uint64_t kMaxSlots = uint64_t{1} << 22;

uint64_t Now() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

constexpr uint64_t Ms(uint64_t n) { return n * 1000000; }

// Reads the body length from bytes 12 to 15 of the message header, which does not count the 16
// header bytes. Messages lie back to back and may be unaligned, hence memcpy.
uint32_t MessageLength(const uint8_t* m) {
  uint32_t l;
  std::memcpy(&l, m + 12, 4);
  return l;
}

// True when exactly `count` messages fill the payload of `size` bytes.
bool WellFormed(const uint8_t* payload, uint32_t size, uint32_t count) {
  // 64 bits, so a huge length field cannot wrap the sum. Two messages with 4-byte bodies need
  // exactly 40 bytes: size 39 fails inside the loop, size 41 at the end.
  uint64_t offset = 0;
  for (uint32_t k = 0; k < count; ++k) {
    if (offset + kMessageHeader > size) return false;
    offset += kMessageHeader + uint64_t{MessageLength(payload + offset)};
    if (offset > size) return false;
  }
  return offset == size;
}

std::string Dotted(const sockaddr_in& a) {
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
  return text;
}

uint32_t MiB(int n) {
  if (n <= 0) return 0;
  uint64_t bytes = static_cast<uint64_t>(n) << 20;
  return bytes > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(bytes);
}

}  // namespace

// ---- reorder cache ----

reorder_cache::reorder_cache(uint32_t limit) : limit_(limit) {
  current_ = NewBlock();
  if (current_ == nullptr) throw std::bad_alloc();
  ring_.resize(1024);
}

reorder_cache::~reorder_cache() {
  while (count_ > 0) PopHead();
  std::free(current_);
}

reorder_cache::Block* reorder_cache::NewBlock() {
  auto* b = static_cast<Block*>(std::malloc(kBlockBytes));
  if (b != nullptr) b->live = b->used = 0;
  return b;
}

bool reorder_cache::Grow() {
  try {
    // Grows by half, 1024 slots to 1536, and copies in queue order, so the new head is index 0.
    // The old ring stays intact if the allocation throws.
    std::vector<Entry> bigger(ring_.size() + (ring_.size() + 1) / 2);
    for (uint32_t i = 0; i < count_; ++i) bigger[i] = At(i);
    ring_.swap(bigger);
    head_ = 0;
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool reorder_cache::PushBack() {
  if (count_ == ring_.size() && !Grow()) return false;
  At(count_) = Entry{};
  ++count_;
  return true;
}

bool reorder_cache::PushFront() {
  if (count_ == ring_.size() && !Grow()) return false;
  head_ = (head_ + ring_.size() - 1) % ring_.size();
  ring_[head_] = Entry{};
  ++count_;
  return true;
}

// Space is reclaimed by the block: when live reaches 0 an older block is freed, while current_ is
// rewound, as Insert goes on writing to it.
void reorder_cache::Release(Entry& e) {
  if (e.block == nullptr) return;
  cached_ -= e.length;
  e.block->live -= e.length;
  if (e.block->live == 0) {
    if (e.block == current_)
      e.block->used = 0;
    else
      std::free(e.block);
  }
  e = Entry{};
}

void reorder_cache::PopHead() {
  Release(At(0));
  head_ = (head_ + 1) % ring_.size();
  --count_;
  ++base_;
  if (count_ == 0) base_ = 0;
}

// Puts the first stored message at the head again, so that Base() marks where the gap ends.
void reorder_cache::DropLeadingEmpty() {
  while (count_ > 0 && At(0).block == nullptr) PopHead();
  if (count_ == 0) base_ = 0;
}

bool reorder_cache::Holds(uint64_t seq) const {
  return count_ > 0 && seq >= base_ && seq - base_ < count_ && At(seq - base_).block != nullptr;
}

void reorder_cache::Insert(uint64_t s, uint32_t n, const uint8_t* messages) {
  if (n == 0) return;
  if (count_ == 0) base_ = s;
  uint64_t end = s + n;
  // For a run that ends before base_ the unsigned difference wraps to a huge value; the second
  // test keeps such a run from being clamped.
  if (end - base_ > kMaxSlots && end > base_) end = base_ + kMaxSlots;
  while (base_ + count_ < end) {
    if (!PushBack()) return DropLeadingEmpty();
  }
  if (s < base_) {
    if (base_ - s > kMaxSlots) return;
    while (base_ > s) {
      if (!PushFront()) return DropLeadingEmpty();
      --base_;
    }
  }
  const uint8_t* m = messages;
  for (uint32_t k = 0; k < n; ++k) {
    const uint32_t size = kMessageHeader + MessageLength(m);
    const uint64_t seq = s + k;
    // The limit is tested before each copy, so the cache can pass it by up to one message.
    // Messages not copied remain a gap to be requested again.
    if (cached_ >= limit_ || seq >= base_ + count_) break;
    Entry& e = At(seq - base_);
    if (e.block == nullptr) {
      if (kStorage - current_->used < size) {
        Block* fresh = NewBlock();
        if (fresh == nullptr) return DropLeadingEmpty();
        if (current_->live == 0) std::free(current_);
        current_ = fresh;
      }
      std::memcpy(current_->data + current_->used, m, size);
      e = Entry{current_, current_->used, size};
      current_->live += size;
      current_->used += size;
      cached_ += size;
    }
    m += size;
  }
}

void reorder_cache::Drop(uint64_t n) {
  for (uint64_t i = 0; i < n && count_ > 0; ++i) PopHead();
  DropLeadingEmpty();
}

uint32_t reorder_cache::TakeHead(uint8_t* out, uint32_t capacity, uint32_t* entries) {
  uint32_t bytes = 0;
  *entries = 0;
  while (count_ > 0 && At(0).block != nullptr && bytes + At(0).length <= capacity) {
    const Entry& e = At(0);
    std::memcpy(out + bytes, e.block->data + e.offset, e.length);
    bytes += e.length;
    ++*entries;
    PopHead();
  }
  DropLeadingEmpty();
  return bytes;
}

// ---- the queue ----

subqueue_mcast::subqueue_mcast(const std::string& url_text, uint32_t session, uint64_t first_seq)
    : cache_(MiB(url(url_text).GetInt("subcache_buffer", 64))), session_(session), expected_(first_seq) {
  const url u(url_text);
  const uint16_t port = htons(u.Port());
  const in_addr_t group = u.MulticastGroup();
  socket_.OpenReceiver(static_cast<int>(MiB(u.GetInt("subsocket_buffer", 32)) & 0x7FFFFFFF), group, port);
  handle_ = socket_.Handle();
  server_.sin_family = AF_INET;
  const int timeout = u.GetInt("session_timeout", 10000);
  session_timeout_ = timeout < 0 ? 0 : static_cast<uint32_t>(timeout);
  session_timer_ = Now() + Ms(session_timeout_);
  // Sequence 0 has other meanings: a notice with seq 0 closes the session, and GapTarget reads 0
  // as unknown. The destructor does not run when the constructor throws, so the socket is closed
  // here.
  if (first_seq == 0) {
    socket_.Close();
    ThrowKxError(KxERR_COMMON_WRONG_ARGUMENTS, "subqueue_mcast: seqnum is 0");
  }
}

subqueue_mcast::~subqueue_mcast() { socket_.Close(); }

void subqueue_mcast::Peek(const void** data, uint32_t* size) {
  *data = payload_;
  // The same bytes are returned until Consume clears pending_. A size of 0 means that nothing is
  // ready yet.
  if (pending_ == 0) pending_ = Fill(payload_, kMaxPayload);
  *size = pending_;
}

uint32_t subqueue_mcast::Receive(datagram_header* header, uint8_t* payload, uint32_t capacity) {
  scatter_list list;
  list.count = 2;
  list.total = capacity + sizeof *header;
  list.items[0] = {sizeof *header, header};
  list.items[1] = {capacity, payload};
  sockaddr_in from{};
  const uint32_t n = socket_.ReceiveFrom(list, &from);
  if (n == 0) {
    // Silence is judged only when no datagram is waiting, so a late call still reads what has
    // already arrived.
    if (Now() > session_timer_) ThrowKxError(kDisconnectOnTimeout, "subqueue_mcast: session timeout");
    return 0;
  }
  session_timer_ = Now() + Ms(session_timeout_);
  // The first sender becomes the server, and requests go to its address and port. Later datagrams
  // are compared by address only.
  if (server_.sin_addr.s_addr == 0 && server_.sin_port == 0) {
    server_ = from;
  } else if (from.sin_addr.s_addr != server_.sin_addr.s_addr) {
    ThrowKxError(kProtocolError, "subqueue_mcast: server ip changed; " + Dotted(server_) + "-->" + Dotted(from));
  }
  return n;
}

bool subqueue_mcast::Accept(const datagram_header& h, uint32_t payload_size, uint32_t* bytes, uint32_t* messages) {
  *bytes = *messages = 0;
  if (h.session != session_)
    ThrowKxError(kServerShutdown, "subqueue_mcast: server session changed to " + std::to_string(h.session) +
                                      "; my session " + std::to_string(session_));
  // Tested before count is used as a number of messages. A notice for the expected number ends the
  // session, and one for another nonzero number is ignored.
  if (h.count == kNoticeCount) {
    if (h.seq == expected_)
      ThrowKxError(kOverflow, "subqueue_mcast: server couldn't retransmit for seq " + std::to_string(expected_));
    if (h.seq == 0) ThrowKxError(kServerShutdown, "subqueue_mcast: session closed by server");
    return false;
  }
  // Carries no messages, but can raise the end up to which GapTarget sees messages as missing.
  if (h.count == 0) {
    if (h.seq > announced_) announced_ = h.seq;
    return false;
  }
  // The payload must hold exactly its count of messages; anything else is
  // dropped unread and asked for again like a lost datagram.
  if (!WellFormed(payload_, payload_size, h.count)) {
    KxLogWarningEx(kCategory, "Malformed datagram dropped; seq %I64u count %u size %u", h.seq, h.count, payload_size);
    return false;
  }
  if (h.seq > expected_) {
    cache_.Insert(h.seq, h.count, payload_);
    return false;
  }
  if (h.seq + h.count <= expected_) return false;
  uint32_t offset = 0;
  // Skips what was already delivered: with expected_ 10, seq 8 and count 5, messages 8 and 9 are
  // cut off and 3 remain.
  for (uint64_t k = h.seq; k < expected_; ++k) offset += kMessageHeader + MessageLength(payload_ + offset);
  std::memmove(payload_, payload_ + offset, payload_size - offset);
  *bytes = payload_size - offset;
  *messages = static_cast<uint32_t>(h.count - (expected_ - h.seq));
  return *bytes != 0;
}

uint32_t subqueue_mcast::Deliver(uint32_t bytes, uint32_t messages) {
  const uint64_t next = expected_ + messages;
  // While a requested range is still coming in, each delivery sets the repeat timer to 1 ms from
  // now.
  if (requested_end_ > next) retransmit_timer_ = Now() + Ms(1);
  if (!cache_.Empty() && cache_.Base() < next) cache_.Drop(next - cache_.Base());
  expected_ = next;
  return bytes;
}

// Gives the exclusive end of the missing range, the nearer of the first cached message and the
// announced end. With expected_ 10 and a result of 15, messages 10 to 14 are requested.
uint64_t subqueue_mcast::GapTarget() const {
  const uint64_t base = cache_.Empty() ? 0 : cache_.Base();
  if (base == 0) return announced_;
  if (announced_ == 0) return base;
  return base < announced_ ? base : announced_;
}

void subqueue_mcast::SendRequest(uint64_t seq, uint32_t count) {
  datagram_header request{session_, seq, static_cast<uint16_t>(count)};
  scatter_list list;
  list.count = 1;
  list.total = sizeof request;
  list.items[0] = {sizeof request, &request};
  socket_.SendTo(list, server_);
}

void subqueue_mcast::RequestRetransmit(uint64_t end) {
  const uint64_t count = end - expected_;
  // This limit also keeps count within the header's 16-bit field, here and in repeats, whose range
  // only shrinks.
  if (count > kMaxRetransmit)
    ThrowKxError(kOverflow, "subqueue_mcast: Request for retransmit is too large; retransmit seq " +
                                std::to_string(end) + ";seq " + std::to_string(expected_) + ";cached " +
                                std::to_string(cache_.Base()) + ";heartbeat " + std::to_string(announced_));
  SendRequest(expected_, static_cast<uint32_t>(count));
  requested_end_ = end;
  retransmit_timer_ = Now() + Ms(1);
  KxLogInfoEx(kCategory, "retransmit request %I64u count %d", expected_, static_cast<int>(count));
}

// The out buffer has to be payload_, because Accept checks and shifts payload_ itself.
uint32_t subqueue_mcast::Fill(uint8_t* out, uint32_t capacity) {
  if (!cache_.Empty() && cache_.Base() == expected_) {
    uint32_t entries = 0;
    const uint32_t bytes = cache_.TakeHead(out, capacity, &entries);
    expected_ += entries;
    return bytes;
  }
  datagram_header h{};
  uint32_t bytes = 0, messages = 0;
  uint32_t n = Receive(&h, out, capacity);
  if (n >= sizeof h && Accept(h, n - sizeof h, &bytes, &messages)) return Deliver(bytes, messages);

  const uint64_t now = Now();
  // One range is outstanding at a time: a new gap is not requested until expected_ reaches
  // requested_end_. After a repeat the timer is set to 50 ms.
  if (requested_end_ > expected_) {
    if (retransmit_timer_ == 0 || now > retransmit_timer_) {
      const int count = static_cast<uint16_t>(requested_end_ - expected_);
      SendRequest(expected_, static_cast<uint32_t>(count));
      retransmit_timer_ = now + Ms(50);
      KxLogInfoEx(kCategory, "Repeat retransmit request %I64u count %d", expected_, count);
    }
    return 0;
  }
  if (GapTarget() > expected_) {
    // The missing messages may only be out of order, so waiting datagrams are read before asking.
    // The loop ends once the socket is empty, which makes 50 ms a ceiling and not a wait.
    const uint64_t until = now + Ms(50);
    while (Now() <= until) {
      n = Receive(&h, out, capacity);
      if (n == 0) break;
      if (n >= sizeof h && Accept(h, n - sizeof h, &bytes, &messages)) return Deliver(bytes, messages);
    }
    const uint64_t target = GapTarget();
    if (target > expected_) RequestRetransmit(target);
  }
  return 0;
}

}  // namespace kxsys::transport
