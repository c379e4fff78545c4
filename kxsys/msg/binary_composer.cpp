// Binary composer and parser objects and the exports that drive any
// composer or parser object.
#include <new>

#include "kxsys/core/rc.h"
#include "kxsys/kx_msg.h"
#include "kxsys/msg/type_item.h"

namespace kxsys::msg {

namespace {

// Ties a compose state to the life of a reference-counted object: the constructor starts it empty
// and the destructor frees its buffer.
class BinComposer final : public RcImpl<IKxSysComposer> {
 public:
  BinComposer() { KxMsgInitCompose(&state_); }
  ~BinComposer() override { KxMsgFreeCompose(&state_); }
  KxERR Reserved(uint32_t) override { return KxERR_OK; }
  KxERR Compose(const char* type, va_list args) override { return KxMsgVCompose(&state_, type, args); }
  // Overwrites bytes already composed by moving the size back to index and composing from there.
  // With 20 bytes held, "u4" at index 4 leaves the size at 8, which is then put back to 20. If the
  // new items run past the former end, the larger size stays. An index equal to the size is
  // refused, so this call cannot append.
  KxERR ComposeAtIndex(uint32_t index, const char* type, va_list args) override {
    if (index >= state_.size) return KxERR_COMMON_WRONG_ARGUMENTS;
    const uint32_t former = state_.size;
    state_.size = index;
    KxERR e = KxMsgVCompose(&state_, type, args);
    if (e == KxERR_OK && state_.size < former) state_.size = former;
    return e;
  }
  // The pointer is into the live buffer. A later Compose may move the buffer while growing it, so
  // fetch the pointer again after composing.
  KxERR GetBuffer(const void** buffer) override {
    if (buffer == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
    *buffer = state_.data;
    return KxERR_OK;
  }
  KxERR GetSize(uint32_t* size) override {
    if (size == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
    *size = state_.size;
    return KxERR_OK;
  }
  KxERR Reset() override { return KxMsgResetCompose(&state_); }

 private:
  KxMsgComposeState state_;
};

// Parses in direct mode, where arguments are the destinations themselves. An absent string or
// block cannot be expressed that way and gives KxERR_COMMON_WRONG_ARGUMENTS.
class BinParser final : public RcImpl<IKxSysParser> {
 public:
  KxERR Reserved(uint32_t) override { return KxERR_OK; }
  // Keeps only the pointer, so the caller's data must outlive the parsing.
  KxERR Init(const void* data, uint32_t size) override { return KxMsgInitParse(&state_, data, size); }
  KxERR Reset() override { return KxMsgResetParse(&state_); }
  KxERR Parse(const char* type, va_list args) override {
    return KxMsgVParse(&state_, KX_PARSE_DIRECT, nullptr, type, args);
  }
  KxERR GetIndex(uint32_t* index) override { return KxMsgParseGetCurrentIndex(&state_, index); }

 private:
  // Null data makes Parse refuse with KxERR_COMMON_WRONG_ARGUMENTS until Init has supplied some.
  KxMsgParseState state_{nullptr, 0, 0};
};

}  // namespace

}  // namespace kxsys::msg

using namespace kxsys::msg;

// The caller owns one reference and gives it back with KxSysFreeComposer.
KxERR KxSysCreateBinaryComposer(IKxSysComposer** out) {
  if (out == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
  *out = new (std::nothrow) BinComposer;
  return KxERR_OK;
}

KxERR KxSysCreateBinaryParser(IKxSysParser** out) {
  if (out == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
  *out = new (std::nothrow) BinParser;
  return KxERR_OK;
}

// Wraps the variable arguments in a va_list, because the interface method takes one.
KxERR KxSysCompose(IKxSysComposer* c, const char* type, ...) {
  if (c == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
  va_list args;
  va_start(args, type);
  KxERR e = c->Compose(type, args);
  va_end(args);
  return e;
}

KxERR KxSysComposeAtIndex(IKxSysComposer* c, uint32_t index, const char* type, ...) {
  if (c == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
  va_list args;
  va_start(args, type);
  KxERR e = c->ComposeAtIndex(index, type, args);
  va_end(args);
  return e;
}

KxERR KxSysComposeGetBuffer(IKxSysComposer* c, const void** buffer) {
  return c == nullptr ? KxERR_COMMON_WRONG_ARGUMENTS : c->GetBuffer(buffer);
}
KxERR KxSysComposeGetSize(IKxSysComposer* c, uint32_t* size) {
  return c == nullptr ? KxERR_COMMON_WRONG_ARGUMENTS : c->GetSize(size);
}
KxERR KxSysResetComposer(IKxSysComposer* c) {
  if (c == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
  c->Reset();
  return KxERR_OK;
}
// Drops one reference only; a holder that called AddRef keeps the object and its buffer.
KxERR KxSysFreeComposer(IKxSysComposer* c) {
  if (c == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
  c->Release();
  return KxERR_OK;
}
KxERR KxSysInitParser(IKxSysParser* p, const void* data, uint32_t size) {
  return p == nullptr ? KxERR_COMMON_WRONG_ARGUMENTS : p->Init(data, size);
}
KxERR KxSysParse(IKxSysParser* p, const char* type, ...) {
  if (p == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
  va_list args;
  va_start(args, type);
  KxERR e = p->Parse(type, args);
  va_end(args);
  return e;
}
KxERR KxSysGetIndex(IKxSysParser* p, uint32_t* index) {
  return p == nullptr ? KxERR_COMMON_WRONG_ARGUMENTS : p->GetIndex(index);
}
KxERR KxSysFreeParser(IKxSysParser* p) {
  if (p == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
  p->Release();
  return KxERR_OK;
}
