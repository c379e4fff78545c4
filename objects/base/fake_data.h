// CFakeData: a payload that stands for an object which is not itself a
// reference-counted payload (a request or reply object), so that it can be
// handed on where a payload is expected. It owns the wrapped object and
// deletes it with itself; it keeps no reference count, so AddRef and
// Release do nothing. Size, bytes and JSON come from the wrapped object;
// the operations that would change the bytes answer E_NOTIMPL.
// Lives on the stack of the one thread that hands the object on.
#pragma once

#include <cstdint>

#include "common/payload/data.h"

namespace tav {

class CFakeData : public IData {
 public:
  explicit CFakeData(IData* wrapped) : wrapped_(wrapped) {}
  ~CFakeData() override { delete wrapped_; }
  CFakeData(const CFakeData&) = delete;
  CFakeData& operator=(const CFakeData&) = delete;

  uint32_t GetSize() const override { return wrapped_ ? wrapped_->GetSize() : static_cast<uint32_t>(size_); }
  void* GetData() const override { return wrapped_ ? wrapped_->GetData() : data_; }
  int32_t AddRef() override { return 0; }
  int32_t Release() override { return 0; }
  [[nodiscard]] ResultCode Allocate(uint32_t) override { return E_NOTIMPL; }
  [[nodiscard]] ResultCode Resize(uint32_t) override { return E_NOTIMPL; }
  [[nodiscard]] ResultCode Free() override { return E_NOTIMPL; }
  void WriteAt(uint32_t, const void*, uint32_t) override {}
  [[nodiscard]] ResultCode Write(const void*, uint32_t) override { return E_NOTIMPL; }
  [[nodiscard]] ResultCode WriteAll(const void*) override { return E_NOTIMPL; }
  void FromJson(const Poco::Dynamic::Var& value) override {
    if (wrapped_) wrapped_->FromJson(value);
  }
  Poco::Dynamic::Var ToJson() const override { return wrapped_ ? wrapped_->ToJson() : Poco::Dynamic::Var(); }

 private:
  int32_t size_ = 0;
  uint8_t* data_ = nullptr;
  IData* wrapped_;
};

}  // namespace tav
