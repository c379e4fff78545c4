// Low-level messages (LLMsgs): the 20-byte frame header, the holder of a
// received LLMsg, the frame a writer lays out (header, optional u32 prefix,
// raw data or a message block) and the login block sent once after a
// transport opens. Plain values; a holder and a frame belong to one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kxsys/core/error_codes.h"
#include "kxsys/kx_mq.h"

namespace kxsys::mq {

inline constexpr uint32_t kLLSignature = 0x29292D3B;
inline constexpr uint32_t kLLVersion = 1;
inline constexpr uint32_t kLLHeaderSize = 20;
inline constexpr uint32_t kLLMaxFrame = 0x1000000;  // header included

// A little-endian 32-bit field of a frame (its header words, a reply's code).
inline uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

#pragma pack(push, 1)
struct LLMsgHeader {
  uint32_t signature;
  uint32_t version;
  uint32_t data_length;
  uint32_t system_type;
  uint32_t param;
};
#pragma pack(pop)
static_assert(sizeof(LLMsgHeader) == 20);
static_assert(offsetof(LLMsgHeader, data_length) == 8);
static_assert(offsetof(LLMsgHeader, system_type) == 12);
static_assert(offsetof(LLMsgHeader, param) == 16);

inline LLMsgHeader MakeHeader(uint32_t system_type, uint32_t data_length, uint32_t param = 0) {
  return LLMsgHeader{kLLSignature, kLLVersion, data_length, system_type, param};
}

// The received LLMsg as a connection keeps it (the public holder layout).
class KX_INTERNAL LLMsgHolder : public KxLLMsgHolder {
 public:
  LLMsgHolder() : KxLLMsgHolder{0, nullptr, nullptr} {}
  ~LLMsgHolder() { Empty(); }
  LLMsgHolder(const LLMsgHolder&) = delete;
  LLMsgHolder& operator=(const LLMsgHolder&) = delete;

  void Empty();
  // Moves the content into another holder (which is emptied first).
  void MoveTo(LLMsgHolder* other);
  // Hands the message out; clears message and system_type.
  KxMsgHandle TakeMessage();
  // Takes a whole frame (header at frame, data behind it).
  void Take(const uint8_t* frame);
  // Header and data of a raw kind (null for block kinds).
  const LLMsgHeader* RawHeader() const { return static_cast<const LLMsgHeader*>(raw); }
  const uint8_t* RawData() const { return static_cast<const uint8_t*>(raw) + kLLHeaderSize; }
  uint32_t RawSize() const { return raw ? RawHeader()->data_length : 0; }
  // The id used for matching replies (reply id, send id or request id).
  uint64_t Id() const;
};

// Whether a system type travels as a message block (taken into a message).
bool IsBlockKind(uint32_t system_type);

// Checks a header read from a stream: 0, 0x6014 or 0x6013.
KX_INTERNAL KxError CheckStreamHeader(const LLMsgHeader& h);

// One frame to write: the header as given, then the optional prefix, then
// either the raw bytes or the message's block.
class KX_INTERNAL FrameSource {
 public:
  static FrameSource Raw(uint32_t system_type, uint32_t param, const void* data, uint32_t size);
  // Measures the block; on failure logs and returns the error (nothing to send).
  static KxError Block(uint32_t system_type, uint32_t param, KxMsgHandle msg, FrameSource* out);
  static KxError Prefixed(uint32_t system_type, uint32_t prefix, KxMsgHandle msg, FrameSource* out);

  uint32_t Total() const { return kLLHeaderSize + header_.data_length; }
  const LLMsgHeader& header() const { return header_; }
  // Writes exactly Total() bytes to out; an error means the frame must not
  // be sent (a block that failed to save).
  KxError Fill(uint8_t* out) const;

 private:
  LLMsgHeader header_{};
  bool has_prefix_ = false;
  uint32_t prefix_ = 0;
  const void* data_ = nullptr;
  KxMsgHandle msg_ = nullptr;
  uint32_t block_size_ = 0;
};

// The login block: "Local", 0, "APPNAME=..;" ["PASSWORD=..;"] "VERSION=229", 0.
KX_INTERNAL std::vector<uint8_t> BuildLoginBlock(const std::string& app, const std::string& password);

// "LLMsg skipped; reason '%s'; system_type 0x%X; id 0x%I64x".
void LogSkipped(const LLMsgHolder& h, const char* reason);

}  // namespace kxsys::mq
