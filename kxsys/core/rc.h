// The library's own implementations of the IRc counting slots and a scoped
// reference holder. RcImpl's AddRef and Release are safe on any thread; an
// RcRef belongs to one owner.
#pragma once

#include <atomic>
#include <cstdint>

#include "kxsys/kx_rc.h"

namespace kxsys {

// The usual implementation of the two counting slots.
template <class Base>
class RcImpl : public Base {
 public:
  int32_t AddRef() override { return count_.fetch_add(1, std::memory_order_relaxed) + 1; }
  int32_t Release() override {
    int32_t n = count_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (n == 0) delete this;
    return n;
  }

 private:
  std::atomic<int32_t> count_{1};
};

// Holds one reference and releases it at the end of its scope.
template <class T>
class RcRef {
 public:
  RcRef() = default;
  explicit RcRef(T* p) : p_(p) {}  // adopts a reference
  ~RcRef() { Reset(); }
  RcRef(const RcRef&) = delete;
  RcRef& operator=(const RcRef&) = delete;
  RcRef(RcRef&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  void Reset() {
    if (p_ != nullptr) p_->Release();
    p_ = nullptr;
  }

 private:
  T* p_ = nullptr;
};

}  // namespace kxsys
