/*
 * Turns received frames into holder contents and lays out the frames and login block to be sent.
 * On receipt, Take sorts a frame by IsBlockKind: block kinds become a message handle, the others a
 * heap copy of header and data, so it sets at most one of message and raw. On sending, Block or
 * Prefixed measures the message and Fill serialises it later, so the message must stay alive and
 * unchanged in between. A system_type of 0 marks a holder with nothing to deliver.
 */
#include "kxsys/mq/llmsg.h"

#include <cstdlib>
#include <cstring>

#include "kxsys/kx_library.h"
#include "kxsys/mq/mq_codes.h"
#include "kxsys/mq/mq_log.h"

namespace kxsys::mq {

void LLMsgHolder::Empty() {
  if (message != nullptr) KxMsgFreeMessage(message);
  std::free(raw);
  system_type = 0;
  raw = nullptr;
  message = nullptr;
}

// Ownership passes with the pointers; the source is cleared so that its destructor frees nothing.
// The target must be a different holder, because emptying itself would lose the content.
void LLMsgHolder::MoveTo(LLMsgHolder* other) {
  other->Empty();
  other->system_type = system_type;
  other->raw = raw;
  other->message = message;
  system_type = 0;
  raw = nullptr;
  message = nullptr;
}

// The caller owns the returned handle, since Empty can no longer reach it.
KxMsgHandle LLMsgHolder::TakeMessage() {
  KxMsgHandle m = message;
  message = nullptr;
  system_type = 0;
  return m;
}

bool IsBlockKind(uint32_t t) {
  // LL_FAILED_REPLY stays raw because Id reads its id straight from the data bytes.
  return (t >= 0x4000 && t <= 0x400F && t != LL_FAILED_REPLY) || t == LL_TIME_SYNC || t == LL_ROUTER_STATUS;
}

// Needs the complete frame in memory, since data_length alone decides how many bytes are read.
void LLMsgHolder::Take(const uint8_t* frame) {
  Empty();
  LLMsgHeader h;
  std::memcpy(&h, frame, sizeof h);
  system_type = h.system_type;
  if (IsBlockKind(h.system_type)) {
    KxMsgHandle m = nullptr;
    uint32_t consumed = 0;
    KxError e = KxMsgCreateMessageFromBlock(frame + kLLHeaderSize, h.data_length, &m, &consumed);
    if (e != kOk) {
      KXMQ_LOG(KxLogErrorWithCodeEx, e, kCategory, "Skipped incorrect LLMsg; system_type %d", h.system_type);
      system_type = 0;
      return;
    }
    message = m;
    return;
  }
  // The header is kept in front of the data for RawHeader and RawData: 12 data bytes make a
  // 32-byte copy.
  void* copy = std::malloc(static_cast<size_t>(h.data_length) + kLLHeaderSize);
  if (copy == nullptr) {
    KXMQ_LOG(KxLogErrorWithCodeEx, kNoMemory, kCategory, "Skipped LLMsg; system_type %d", h.system_type);
    system_type = 0;
    return;
  }
  std::memcpy(copy, frame, static_cast<size_t>(h.data_length) + kLLHeaderSize);
  raw = copy;
}

uint64_t LLMsgHolder::Id() const {
  switch (system_type) {
    case LL_REPLY: {
      uint64_t id = 0;
      if (message != nullptr && KxMsgGetReplyId(message, &id) == kOk) return id;
      return 0;
    }
    case LL_FAILED_REPLY: {
      if (raw == nullptr || RawSize() <= 7) return 0;
      uint64_t id;
      // The data starts 20 bytes into the allocation, which is not 8-byte aligned, hence the copy
      // instead of a cast.
      std::memcpy(&id, RawData(), 8);
      return id;
    }
    case LL_RESULT:
    case LL_LOGIN_RESULT:
    case LL_RESULT_OTHER:
      if (raw == nullptr || RawSize() <= 3) return 0;
      return Le32(RawData());
    default:
      return 0;
  }
}

KxError CheckStreamHeader(const LLMsgHeader& h) {
  if (h.signature != kLLSignature || h.system_type == 0) return kMqLLBadSignature;
  // Added in 64 bits so that a huge length cannot wrap to a small sum; the largest data_length
  // accepted is 0xFFFFEC.
  if (static_cast<uint64_t>(h.data_length) + kLLHeaderSize > kLLMaxFrame) return kMqLLSizeTooBig;
  return kOk;
}

FrameSource FrameSource::Raw(uint32_t system_type, uint32_t param, const void* data, uint32_t size) {
  FrameSource f;
  f.header_ = MakeHeader(system_type, size, param);
  f.data_ = data;
  return f;
}

KxError FrameSource::Block(uint32_t system_type, uint32_t param, KxMsgHandle msg, FrameSource* out) {
  uint32_t size = 0;
  KxError e = KxMsgGetMessageBlockSize(msg, &size);
  if (e != kOk) {
    KXMQ_LOG(KxLogErrorEx, kCategory, "KxMsgSaveMessageToBlock failed. Error %R", e);
    return e;
  }
  out->header_ = MakeHeader(system_type, size, param);
  out->msg_ = msg;
  out->block_size_ = size;
  return kOk;
}

KxError FrameSource::Prefixed(uint32_t system_type, uint32_t prefix, KxMsgHandle msg, FrameSource* out) {
  KxError e = Block(system_type, 0, msg, out);
  if (e != kOk) return e;
  // Tested before the prefix is added, so the sum cannot wrap. A 100-byte block gives data_length
  // 104 and Total() 124, while block_size_ stays 100 for Fill.
  if (out->block_size_ > kLLMaxFrame) return kMqLLSizeTooBig;
  out->header_.data_length += 4;
  out->has_prefix_ = true;
  out->prefix_ = prefix;
  return kOk;
}

KxError FrameSource::Fill(uint8_t* out) const {
  std::memcpy(out, &header_, sizeof header_);
  uint8_t* p = out + kLLHeaderSize;
  if (has_prefix_) {
    std::memcpy(p, &prefix_, 4);
    p += 4;
  }
  if (msg_ != nullptr) {
    KxError e = KxMsgSaveMessageToBlock(msg_, p, block_size_);
    if (e != kOk) {
      // A block that could not be written is never sent.
      KXMQ_LOG(KxLogErrorEx, kCategory, "Can't serialize. KxMsgSaveMessageToBlock failed. Error %R", e);
      return e;
    }
  } else if (header_.data_length > 0) {
    std::memcpy(p, data_, header_.data_length);
  }
  return kOk;
}

std::vector<uint8_t> BuildLoginBlock(const std::string& app, const std::string& password) {
  const char* version = "";
  KxGetMajorVersion(&version);
  std::string text = "APPNAME=" + app + ";";
  if (!password.empty()) text += "PASSWORD=" + password + ";";
  text += "VERSION=";
  text += version;
  std::vector<uint8_t> block = {'L', 'o', 'c', 'a', 'l', 0};
  block.insert(block.end(), text.begin(), text.end());
  block.push_back(0);
  // The limit counts the terminating zero, so 511 bytes still pass. A longer block is replaced by
  // a single zero byte, which the caller still sends as its login.
  if (block.size() >= 512) {
    KXMQ_LOG(KxLogErrorEx, kCategory, "Internal buffer overflow for app '%s'. Application name isn't set.",
             app.c_str());
    return {0};
  }
  return block;
}

void LogSkipped(const LLMsgHolder& h, const char* reason) {
  KXMQ_LOG(KxLogWarningEx, kCategory, "LLMsg skipped; reason '%s'; system_type 0x%X; id 0x%I64x", reason, h.system_type,
           static_cast<unsigned long long>(h.Id()));
}

}  // namespace kxsys::mq
