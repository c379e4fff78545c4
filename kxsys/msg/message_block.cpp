// The message binary block: writing it from a message or a field array,
// reading it into a message, and reading or patching fields in place.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kxsys/msg/codes.h"
#include "kxsys/msg/message_impl.h"

namespace kxsys::msg {

namespace {

// Length word that means no value, as opposed to 0, which means present but empty.
constexpr uint32_t kAbsent = 0xFFFFFFFFu;
// Has the shape of a text item, so the reader takes it with BlockReader::Text. The length bytes
// read as 5 only on a little-endian host, and the other numbers are copied in host order too.
constexpr uint8_t kTag[9] = {5, 0, 0, 0, 'Z', 'O', 'R', 'K', 0};

// The standard part of a message as the writers see it.
struct Standard {
  uint32_t type = 0;
  uint64_t send_id = 0;
  uint64_t reply_id = 0;
  const char* from = nullptr;
  const char* to = nullptr;
  const uint8_t* body = nullptr;
  uint32_t body_size = 0;
  const char* category = nullptr;
};

// A named field as borrowed pointers. When a block is read, a null name stands for the end of the
// list and null data for a field without a value.
struct Named {
  const char* name;
  const void* data;
  uint32_t size;
};

// Both helpers count the 4-byte length word, which is written even for an absent value: "ab" takes
// 4 + 3 = 7 bytes, null takes 4.
uint64_t TextItemSize(const char* s) { return s ? 4 + std::strlen(s) + 1 : 4; }
uint64_t BytesItemSize(const void* d, uint32_t n) { return d ? 4ull + n : 4; }

// Must give exactly what WriteBlock writes, since KxMsgCopyMessage allocates this many bytes. The
// 33 is the fixed head, tag 9 + signature 4 + type 4 + two ids of 8, and the last 8 is the closing
// pair of length words. An empty message therefore takes 33 + 4 * 4 + 8 = 57 bytes.
uint64_t BlockSize(const Standard& s, const Named* named, size_t count) {
  uint64_t n = 33 + TextItemSize(s.from) + TextItemSize(s.to) + BytesItemSize(s.body, s.body_size) +
               TextItemSize(s.category) + 8;
  for (size_t i = 0; i < count; ++i) n += TextItemSize(named[i].name) + BytesItemSize(named[i].data, named[i].size);
  return n;
}

// A writer over a fixed buffer (check before each item) or a compose state.
class Writer {
 public:
  Writer(uint8_t* buf, uint32_t cap) : buf_(buf), cap_(cap) {}
  explicit Writer(KxMsgComposeState* st) : st_(st) {}

  // Appends n bytes in one of two modes, chosen by which constructor set the target. A refused
  // call writes nothing itself, but what earlier calls wrote stays in place.
  KxERR Raw(const void* p, uint64_t n) {
    if (st_ != nullptr) {
      if (static_cast<uint64_t>(st_->size) + n > 0xFFFFFFFFull) return KxERR_COMMON_NO_MEMORY;
      uint32_t need = static_cast<uint32_t>(n);
      if (st_->capacity - st_->size < need) {
        // Room is normally tripled. If twice the capacity is less than needed, need + 512 is
        // added: capacity 0 with need 9 gives 521. When the result passes 32 bits, it drops to the
        // exact amount required, which the first test has shown to fit.
        uint64_t inc = 2ull * st_->capacity;
        if (inc < need) inc = need + 512ull;
        uint64_t cap = st_->capacity + inc;
        if (cap > 0xFFFFFFFFull) cap = static_cast<uint64_t>(st_->size) + need;
        void* q = KxSysParserMemRealloc(st_->data, static_cast<uint32_t>(cap));
        if (q == nullptr) return KxERR_COMMON_NO_MEMORY;
        st_->data = static_cast<uint8_t*>(q);
        st_->capacity = static_cast<uint32_t>(cap);
      }
      if (n) std::memcpy(st_->data + st_->size, p, n);
      st_->size += need;
      return KxERR_OK;
    }
    if (static_cast<uint64_t>(pos_) + n > cap_) return KxERR_COMMON_BUFFER_TOO_SMALL;
    if (n) std::memcpy(buf_ + pos_, p, n);
    pos_ += static_cast<uint32_t>(n);
    return KxERR_OK;
  }
  // Null gives the kAbsent word alone, whatever n says; a non-null pointer with n 0 gives a zero
  // length and no bytes.
  KxERR Item(const void* p, uint32_t n) {
    uint32_t len = p ? n : kAbsent;
    KxERR e = Raw(&len, 4);
    if (e == KxERR_OK && p) e = Raw(p, n);
    return e;
  }
  KxERR Text(const char* s) { return Item(s, s ? static_cast<uint32_t>(std::strlen(s) + 1) : 0); }

 private:
  uint8_t* buf_ = nullptr;
  uint32_t cap_ = 0;
  uint32_t pos_ = 0;
  KxMsgComposeState* st_ = nullptr;
};

// Order and widths must match ReadStandard and ReadNamed. The first error stops all later writes,
// so a failed call can leave a partial block in the target.
KxERR WriteBlock(Writer& w, const Standard& s, const Named* named, size_t count) {
  const uint32_t signature = 1;
  KxERR e = w.Raw(kTag, sizeof kTag);
  if (e == KxERR_OK) e = w.Raw(&signature, 4);
  if (e == KxERR_OK) e = w.Raw(&s.type, 4);
  if (e == KxERR_OK) e = w.Raw(&s.send_id, 8);
  if (e == KxERR_OK) e = w.Raw(&s.reply_id, 8);
  if (e == KxERR_OK) e = w.Text(s.from);
  if (e == KxERR_OK) e = w.Text(s.to);
  if (e == KxERR_OK) e = w.Item(s.body, s.body_size);
  if (e == KxERR_OK) e = w.Text(s.category);
  for (size_t i = 0; e == KxERR_OK && i < count; ++i) {
    e = w.Text(named[i].name);
    if (e == KxERR_OK) e = w.Item(named[i].data, named[i].size);
  }
  // The closing mark is a full pair, name and data both absent, because ReadNamed reads both items
  // before it looks at the name.
  const uint32_t end[2] = {kAbsent, kAbsent};
  if (e == KxERR_OK) e = w.Raw(end, 8);
  return e;
}

// Copies pointers, not contents, so the result holds only while the message is unchanged; the same
// goes for NamedOf.
Standard StandardOf(const KxMessage* m) {
  Standard s;
  s.type = m->type;
  s.send_id = m->send_id;
  s.reply_id = m->reply_id;
  s.from = m->from;
  s.to = m->to;
  s.body = m->body;
  s.body_size = m->body_size;
  s.category = m->category;
  return s;
}

std::vector<Named> NamedOf(const KxMessage* m) {
  std::vector<Named> v;
  v.reserve(m->named_count);
  for (uint16_t i = 0; i < m->named_count; ++i) v.push_back({m->named[i].name, m->named[i].data, m->named[i].size});
  return v;
}

// Bounds-checked reader of the block's items.
struct BlockReader {
  const uint8_t* p;
  uint32_t size;
  uint32_t pos = 0;

  // pos never passes size, so this cannot wrap; each read moves pos only after checking its length
  // against what is left.
  uint32_t Left() const { return size - pos; }
  KxERR Fixed(void* out, uint32_t n) {
    if (Left() < n) return kBadBlock;
    std::memcpy(out, p + pos, n);
    pos += n;
    return KxERR_OK;
  }
  // A text item: L counts the terminator, which must be there.
  KxERR Text(const char** out) {
    uint32_t len;
    KxERR e = Fixed(&len, 4);
    if (e != KxERR_OK) return e;
    *out = nullptr;
    if (len == kAbsent) return KxERR_OK;
    // The order matters: a zero length would put the index before the item, and the terminator may
    // be looked at only once the item is known to fit. Callers can then use strlen on the result.
    if (len == 0 || len > Left() || p[pos + len - 1] != 0) return kBadBlock;
    *out = reinterpret_cast<const char*>(p + pos);
    pos += len;
    return KxERR_OK;
  }
  // Unlike for a text, a zero length is valid here and gives a non-null pointer with size 0. The
  // pointer leads into the block; nothing is copied.
  KxERR Bytes(const uint8_t** out, uint32_t* n) {
    uint32_t len;
    KxERR e = Fixed(&len, 4);
    if (e != KxERR_OK) return e;
    *out = nullptr;
    *n = 0;
    if (len == kAbsent) return KxERR_OK;
    if (len > Left()) return kBadBlock;
    *out = p + pos;
    *n = len;
    pos += len;
    return KxERR_OK;
  }
};

// Leaves r just behind the category, where the named pairs start. On error s may be partly filled,
// so callers use it only after success.
KxERR ReadStandard(BlockReader& r, Standard& s) {
  const char* tag;
  KxERR e = r.Text(&tag);
  if (e != KxERR_OK) return e;
  uint32_t signature;
  if ((e = r.Fixed(&signature, 4)) != KxERR_OK) return e;
  if (signature != 1) return kBadSignature;
  if ((e = r.Fixed(&s.type, 4)) != KxERR_OK) return e;
  if ((e = r.Fixed(&s.send_id, 8)) != KxERR_OK) return e;
  if ((e = r.Fixed(&s.reply_id, 8)) != KxERR_OK) return e;
  if ((e = r.Text(&s.from)) != KxERR_OK) return e;
  if ((e = r.Text(&s.to)) != KxERR_OK) return e;
  if ((e = r.Bytes(&s.body, &s.body_size)) != KxERR_OK) return e;
  return r.Text(&s.category);
}

// Reads one named pair; `end` turns true at the absent name.
KxERR ReadNamed(BlockReader& r, Named& n, bool& end) {
  const char* name;
  KxERR e = r.Text(&name);
  if (e != KxERR_OK) return e;
  const uint8_t* data;
  uint32_t size;
  if ((e = r.Bytes(&data, &size)) != KxERR_OK) return e;
  // Tested only after the data item was read, so the closing pair is consumed whole and pos ends
  // behind the block.
  end = name == nullptr;
  n = {name, data, size};
  return KxERR_OK;
}

// Copies the block into the message's own area and lets the fields point into that copy, so no
// value needs its own allocation. Bytes after the closing pair are allowed, and consumed tells how
// many were read.
KxERR FromBlock(const void* block, uint32_t size, KxMessage** out, uint32_t* consumed) {
  // Small blocks still get the default area, and what they leave free serves later setters: a
  // 100-byte block leaves DefaultArea() - 100.
  const uint32_t area = size > DefaultArea() ? size : DefaultArea();
  KxMessage* m = AllocateMessage(area, block, size);
  if (m == nullptr) return KxERR_COMMON_NO_MEMORY;
  BlockReader r{m->Area(), size};
  Standard s;
  KxERR e = ReadStandard(r, s);
  if (e == KxERR_OK) {
    m->type = s.type;
    m->send_id = s.send_id;
    m->reply_id = s.reply_id;
    m->from = s.from;
    m->to = s.to;
    m->body = s.body;
    m->body_size = s.body_size;
    m->category = s.category;
    for (;;) {
      Named n;
      bool end = false;
      if ((e = ReadNamed(r, n, end)) != KxERR_OK || end) break;
      // Same growth rule as in SetField. A name that occurs twice is kept twice, and lookups find
      // the first.
      if (m->named_count == m->named_capacity) {
        if (m->named_capacity > 0xFFFF - 8) {
          e = KxERR_COMMON_NO_MEMORY;
          break;
        }
        void* q = std::realloc(m->named, sizeof(KxMsgNamedField) * (m->named_capacity + 8u));
        if (q == nullptr) {
          e = KxERR_COMMON_NO_MEMORY;
          break;
        }
        m->named = static_cast<KxMsgNamedField*>(q);
        m->named_capacity = static_cast<uint16_t>(m->named_capacity + 8);
      }
      m->named[m->named_count++] = {n.name, static_cast<const uint8_t*>(n.data), n.size};
    }
  }
  if (e != KxERR_OK) {
    DestroyMessage(m);
    return e;
  }
  *out = m;
  *consumed = r.pos;
  return KxERR_OK;
}

// Looks a field up without building a message; the result points into the caller's block. The
// standard part is read in full first, so damage there fails every lookup, while named pairs are
// read only up to the match.
KxERR FindInBlock(const void* block, uint32_t size, const char* name, const void** data, uint32_t* n) {
  BlockReader r{static_cast<const uint8_t*>(block), size};
  Standard s;
  KxERR e = ReadStandard(r, s);
  if (e != KxERR_OK) return e;
  int index = StandardIndex(name);
  const void* d = nullptr;
  uint32_t len = 0;
  const uint8_t* base = static_cast<const uint8_t*>(block);
  switch (index) {
    case 0:
      d = base + 13;
      len = 4;
      break;
    case 1:
      d = base + 17;
      len = 8;
      break;
    case 2:
      d = base + 25;
      len = 8;
      break;
    case 3:
      d = s.from;
      break;
    case 4:
      d = s.to;
      break;
    case 5:
      d = s.body;
      len = s.body_size;
      break;
    case 6:
      d = s.category;
      break;
    default:
      for (;;) {
        Named f;
        bool end = false;
        if ((e = ReadNamed(r, f, end)) != KxERR_OK) return e;
        // Has to precede the strcmp, since the closing pair has a null name.
        if (end) return kFieldNotFound;
        if (std::strcmp(f.name, name) == 0) {
          d = f.data;
          len = f.size;
          break;
        }
      }
  }
  if (d == nullptr) return kFieldNotFound;
  // Standard keeps no length for the texts. strlen stays inside the block, as BlockReader::Text
  // accepted them only with a terminator.
  if (index >= 3 && index != 5) len = static_cast<uint32_t>(std::strlen(static_cast<const char*>(d)) + 1);
  *data = d;
  *n = len;
  return KxERR_OK;
}

// Same width rule as CopyFieldN: a longer value is refused, a shorter one fills only the first
// bytes of out.
KxERR CopyFromBlockN(const void* block, uint32_t size, const char* name, void* out, uint32_t width) {
  if (out == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
  if (block == nullptr || name == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
  if (size == kAbsent) return kBufferTooLarge;
  const void* d;
  uint32_t n;
  KxERR e = FindInBlock(block, size, name, &d, &n);
  if (e != KxERR_OK) return e;
  if (n > width) return KxERR_COMMON_BUFFER_TOO_SMALL;
  std::memcpy(out, d, n);
  return KxERR_OK;
}

// The standard part and named list of a field array; later standard entries win.
KxERR FromDescriptors(const KxMsgFieldDescriptor* f, uint32_t count, Standard& s, std::vector<Named>& named) {
  named.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    // A key up to 6 is the standard index itself; a larger one is the address of a name, which may
    // still be a standard name. Key 3 and a pointer to "Kx_From" thus mean the same field.
    int index = f[i].key <= 6 ? static_cast<int>(f[i].key) : StandardIndex(reinterpret_cast<const char*>(f[i].key));
    const void* d = f[i].data;
    switch (index) {
      // The numbers do not use the entry's size: data must have 4 bytes here and 8 for the ids,
      // and null data sets 0.
      case 0:
        s.type = 0;
        if (d) std::memcpy(&s.type, d, 4);
        break;
      case 1:
        s.send_id = 0;
        if (d) std::memcpy(&s.send_id, d, 8);
        break;
      case 2:
        s.reply_id = 0;
        if (d) std::memcpy(&s.reply_id, d, 8);
        break;
      case 3:
        s.from = static_cast<const char*>(d);
        break;
      case 4:
        s.to = static_cast<const char*>(d);
        break;
      case 5:
        s.body = static_cast<const uint8_t*>(d);
        s.body_size = f[i].size;
        break;
      case 6:
        s.category = static_cast<const char*>(d);
        break;
      default:
        // Named entries are all kept, duplicates included, so among these the first one wins on
        // reading.
        named.push_back({reinterpret_cast<const char*>(f[i].key), d, f[i].size});
    }
  }
  return KxERR_OK;
}

// Writes the sized texts of a field array exactly as given (size bytes).
class SizedStandard {
 public:
  // Goes through the array in the same order as FromDescriptors, so the size kept belongs to the
  // same last entry as the pointer.
  SizedStandard(const KxMsgFieldDescriptor* f, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
      int index = f[i].key <= 6 ? static_cast<int>(f[i].key) : StandardIndex(reinterpret_cast<const char*>(f[i].key));
      if (index >= 3 && index <= 6) size[index] = f[i].size;
    }
  }
  uint32_t size[7] = {};
};

// Differs from WriteBlock in the three texts, which go out with the caller's size. That size must
// include the terminator: "ab" needs 3, as with 2 BlockReader::Text refuses the block.
KxERR WriteDescriptors(Writer& w, const Standard& s, const SizedStandard& sz, const std::vector<Named>& named) {
  const uint32_t signature = 1;
  KxERR e = w.Raw(kTag, sizeof kTag);
  if (e == KxERR_OK) e = w.Raw(&signature, 4);
  if (e == KxERR_OK) e = w.Raw(&s.type, 4);
  if (e == KxERR_OK) e = w.Raw(&s.send_id, 8);
  if (e == KxERR_OK) e = w.Raw(&s.reply_id, 8);
  if (e == KxERR_OK) e = w.Item(s.from, sz.size[3]);
  if (e == KxERR_OK) e = w.Item(s.to, sz.size[4]);
  if (e == KxERR_OK) e = w.Item(s.body, s.body_size);
  if (e == KxERR_OK) e = w.Item(s.category, sz.size[6]);
  for (size_t i = 0; e == KxERR_OK && i < named.size(); ++i) {
    e = w.Text(named[i].name);
    if (e == KxERR_OK) e = w.Item(named[i].data, named[i].size);
  }
  const uint32_t end[2] = {kAbsent, kAbsent};
  if (e == KxERR_OK) e = w.Raw(end, 8);
  return e;
}

// Counterpart of BlockSize for WriteDescriptors; the two must change together.
uint64_t DescriptorBlockSize(const Standard& s, const SizedStandard& sz, const std::vector<Named>& named) {
  uint64_t n = 33 + BytesItemSize(s.from, sz.size[3]) + BytesItemSize(s.to, sz.size[4]) +
               BytesItemSize(s.body, s.body_size) + BytesItemSize(s.category, sz.size[6]) + 8;
  for (const Named& f : named) n += TextItemSize(f.name) + BytesItemSize(f.data, f.size);
  return n;
}

}  // namespace

}  // namespace kxsys::msg

using namespace kxsys::msg;

KxERR KxMsgGetMessageBlockSize(KxMsgHandle m, uint32_t* size) {
  if (m == nullptr || size == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
  std::vector<Named> named = NamedOf(m);
  uint64_t n = BlockSize(StandardOf(m), named.data(), named.size());
  // 0xFFFFFFFF itself is refused too, because KxMsgSaveMessageToBlock does not take it as a
  // capacity.
  if (n >= 0xFFFFFFFFull) return kBufferTooLarge;
  *size = static_cast<uint32_t>(n);
  return KxERR_OK;
}

KxERR KxMsgSaveMessageToBlock(KxMsgHandle m, void* buffer, uint32_t capacity) {
  if (m == nullptr || buffer == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
  if (capacity == kAbsent) return kBufferTooLarge;
  Writer w(static_cast<uint8_t*>(buffer), capacity);
  std::vector<Named> named = NamedOf(m);
  return WriteBlock(w, StandardOf(m), named.data(), named.size());
}

KxERR KxMsgSaveMessageToComposer(KxMsgComposeState* st, KxMsgHandle m) {
  if (st == nullptr || m == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
  Writer w(st);
  std::vector<Named> named = NamedOf(m);
  return WriteBlock(w, StandardOf(m), named.data(), named.size());
}

KxERR KxMsgSaveMessageToComposerWithLength(KxMsgComposeState* st, KxMsgHandle m) {
  if (st == nullptr || m == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
  const uint32_t before = st->size;
  Writer w(st);
  const uint32_t zero = 0;
  KxERR e = w.Raw(&zero, 4);
  if (e == KxERR_OK) {
    std::vector<Named> named = NamedOf(m);
    e = WriteBlock(w, StandardOf(m), named.data(), named.size());
  }
  if (e != KxERR_OK) {
    // Drops everything this call appended, so the caller's state ends where it did before; a grown
    // buffer stays.
    st->size = before;
    return e;
  }
  // With 10 bytes before and an empty message the size is 10 + 4 + 57 = 71 and the stored length
  // 57. st->data is read afresh, as the writes may have moved the buffer.
  const uint32_t length = st->size - before - 4;
  std::memcpy(st->data + before, &length, 4);
  return KxERR_OK;
}

KxERR KxMsgCreateMessageFromBlock(const void* block, uint32_t size, KxMsgHandle* out, uint32_t* consumed) {
  if (block == nullptr || out == nullptr || consumed == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
  if (size == kAbsent) return kBufferTooLarge;
  return FromBlock(block, size, out, consumed);
}

// Copies by writing the message to a block and loading it, so the copy shares nothing with source.
// The buffer can be freed at once because FromBlock keeps its own copy.
KxERR KxMsgCopyMessage(KxMsgHandle* out, KxMsgHandle source) {
  if (out == nullptr || source == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
  uint32_t size = 0;
  KxERR e = KxMsgGetMessageBlockSize(source, &size);
  if (e != KxERR_OK) return e;
  void* buf = std::malloc(size);
  if (buf == nullptr) return KxERR_COMMON_NO_MEMORY;
  e = KxMsgSaveMessageToBlock(source, buf, size);
  uint32_t consumed = 0;
  if (e == KxERR_OK) e = FromBlock(buf, size, out, &consumed);
  std::free(buf);
  return e;
}

// The block at the parser's position; its byte count is the rest of the
// parser's data, and the index moves past the block read.
KxERR KxMsgCreateMessageFromParser(KxMsgParseState* st, KxMsgHandle* inout) {
  if (st == nullptr || inout == nullptr || st->data == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
  // Also keeps the subtraction below from wrapping. On any failure *inout and the index stay
  // unchanged.
  if (st->index >= st->size) return kBadBlock;
  uint32_t consumed = 0;
  KxMessage* m = nullptr;
  KxERR e = FromBlock(st->data + st->index, st->size - st->index, &m, &consumed);
  if (e != KxERR_OK) return e;
  *inout = m;
  st->index += consumed;
  return KxERR_OK;
}

// The texts and body returned point into the caller's block. Outputs are optional and written only
// after the whole standard part was read; the body is given only when both its pointers are there.
KxERR KxMsgGetStandartFieldsFromBlock(const void* block, uint32_t size, uint32_t* type, uint64_t* send_id,
                                      uint64_t* reply_id, const char** from, const char** to, const char** category,
                                      const void** body, uint32_t* body_size) {
  if (block == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
  BlockReader r{static_cast<const uint8_t*>(block), size == kAbsent ? 0 : size};
  Standard s;
  KxERR e = ReadStandard(r, s);
  if (e != KxERR_OK) return e;
  if (type) *type = s.type;
  if (send_id) *send_id = s.send_id;
  if (reply_id) *reply_id = s.reply_id;
  if (from) *from = s.from;
  if (to) *to = s.to;
  if (category) *category = s.category;
  if (body && body_size) {
    *body = s.body;
    *body_size = s.body_size;
  }
  return KxERR_OK;
}

KxERR KxMsgCopyFieldFromBlock(const void* block, uint32_t size, const char* name, void* buffer, uint32_t* capacity) {
  if (block == nullptr || name == nullptr || capacity == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
  // A null buffer is allowed only with capacity 0, as a question for the size, answered by
  // KxERR_COMMON_REAL_SIZE_RETURNED.
  if (buffer == nullptr && *capacity != 0) return KxERR_COMMON_WRONG_ARGUMENTS;
  if (size == kAbsent) return kBufferTooLarge;
  const void* d;
  uint32_t n;
  KxERR e = FindInBlock(block, size, name, &d, &n);
  if (e != KxERR_OK) return e;
  const uint32_t cap = *capacity;
  *capacity = n;
  if (buffer == nullptr) return KxERR_COMMON_REAL_SIZE_RETURNED;
  if (cap < n) return KxERR_COMMON_BUFFER_TOO_SMALL;
  std::memcpy(buffer, d, n);
  return KxERR_OK;
}

#define KX_COPY_FROM_BLOCK_N(NAME, T) \
  KxERR NAME(const void* block, uint32_t size, const char* name, T* out) { \
    return CopyFromBlockN(block, size, name, out, sizeof(T)); \
  }
KX_COPY_FROM_BLOCK_N(KxMsgCopyFieldFromBlockINT8, int8_t)
KX_COPY_FROM_BLOCK_N(KxMsgCopyFieldFromBlockUINT8, uint8_t)
KX_COPY_FROM_BLOCK_N(KxMsgCopyFieldFromBlockINT16, int16_t)
KX_COPY_FROM_BLOCK_N(KxMsgCopyFieldFromBlockUINT16, uint16_t)
KX_COPY_FROM_BLOCK_N(KxMsgCopyFieldFromBlockINT32, int32_t)
KX_COPY_FROM_BLOCK_N(KxMsgCopyFieldFromBlockUINT32, uint32_t)
KX_COPY_FROM_BLOCK_N(KxMsgCopyFieldFromBlockINT64, int64_t)
KX_COPY_FROM_BLOCK_N(KxMsgCopyFieldFromBlockUINT64, uint64_t)

KxERR KxMsgSetStandartFieldToBlock(void* block, uint32_t size, const char* name, const void* value,
                                   uint32_t value_size) {
  if (block == nullptr || name == nullptr || value == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
  // Only the send id can be patched; its fixed width means nothing behind it has to move.
  if (std::strcmp(name, "Kx_SendId") != 0) return 16u;
  if (value_size != 8) return KxERR_COMMON_WRONG_ARGUMENTS;
  BlockReader r{static_cast<const uint8_t*>(block), size == kAbsent ? 0 : size};
  const char* tag;
  KxERR e = r.Text(&tag);
  if (e != KxERR_OK) return e;
  uint32_t signature;
  if ((e = r.Fixed(&signature, 4)) != KxERR_OK) return e;
  if (signature != 1) return kBadSignature;
  // Type (4) and send id (8) must both be there. After a 9-byte tag and the signature pos is 13,
  // so the value lands at 17.
  if (r.Left() < 12) return kBadBlock;
  std::memcpy(static_cast<uint8_t*>(block) + r.pos + 4, value, 8);
  return KxERR_OK;
}

KxERR KxMsgFieldGetMessageBlockSize(const KxMsgFieldDescriptor* fields, uint32_t count, uint32_t* size) {
  if (fields == nullptr || count == 0 || size == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
  Standard s;
  std::vector<Named> named;
  // The result needs no test, as FromDescriptors returns KxERR_OK on every path.
  FromDescriptors(fields, count, s, named);
  uint64_t n = DescriptorBlockSize(s, SizedStandard(fields, count), named);
  if (n >= 0xFFFFFFFFull) return kBufferTooLarge;
  *size = static_cast<uint32_t>(n);
  return KxERR_OK;
}

KxERR KxMsgFieldSaveMessageToBlock(const KxMsgFieldDescriptor* fields, uint32_t count, void* buffer,
                                   uint32_t capacity) {
  if (fields == nullptr || count == 0 || buffer == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
  Standard s;
  std::vector<Named> named;
  FromDescriptors(fields, count, s, named);
  Writer w(static_cast<uint8_t*>(buffer), capacity);
  return WriteDescriptors(w, s, SizedStandard(fields, count), named);
}
