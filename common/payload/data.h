// Payloads: every piece of data that moves inside the server is an IData,
// a reference-counted owner of one byte block. CData<X> holds one record of
// type X (or k records back to back, or a raw block of any length);
// RData<X> holds a record whose last byte begins a variable tail, so its
// block may be longer than the record. The block's bytes are exactly what
// the binary operator protocol carries.
//
// Ownership and threads: a payload is created with one reference; every
// holder that keeps it calls AddRef and later Release, and the Release that
// brings the count to 0 destroys it, on whatever thread. AddRef and Release
// are atomic; everything else is not: a payload is filled by one thread
// before it is handed on and only read afterwards.
//
// Sizes are capped at kMaxPayloadSize: a larger Allocate, Resize or growing
// write is refused with E_OUTOFMEMORY and leaves the payload unchanged.
#pragma once

#include <Poco/Dynamic/Var.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <type_traits>

#include "common/errors/result_codes.h"
#include "common/payload/record_json.h"

// The largest block a payload may hold (64 MiB): far above any record with
// its tail, small enough that a size read from outside cannot exhaust memory.
inline constexpr uint32_t kMaxPayloadSize = 64u * 1024u * 1024u;
// Allocate(kDefaultRecordSize): one default record of the payload's type.
inline constexpr uint32_t kDefaultRecordSize = 0xFFFFFFFFu;

class IData {
 public:
  virtual ~IData() = default;
  virtual uint32_t GetSize() const = 0;
  // The block, null when there is none.
  virtual void* GetData() const = 0;
  virtual int32_t AddRef() = 0;
  virtual int32_t Release() = 0;
  [[nodiscard]] virtual ResultCode Allocate(uint32_t n) = 0;
  [[nodiscard]] virtual ResultCode Resize(uint32_t n) = 0;
  [[nodiscard]] virtual ResultCode Free() = 0;
  virtual void WriteAt(uint32_t index, const void* source, uint32_t count) = 0;
  [[nodiscard]] virtual ResultCode Write(const void* source, uint32_t n) = 0;
  [[nodiscard]] virtual ResultCode WriteAll(const void* source) = 0;
  virtual void FromJson(const Poco::Dynamic::Var& value);
  virtual Poco::Dynamic::Var ToJson() const;
  // Appends the compact JSON text of ToJson's value, written directly, and
  // says true; false (nothing appended) for a payload that has no such
  // writer, whose ToJson is then the way.
  virtual bool AppendJsonText(std::string& out) const;
  // The same text in pieces, for a writer that sends it as it is made: it
  // is appended to out, and each time out holds at least piece bytes
  // between two of the payload's parts, spill is given out's text and out
  // is emptied. The texts spilled, in order, and what out holds at the end
  // make AppendJsonText's. False (nothing appended) where AppendJsonText is
  // false; by default the whole text at once, never spilled.
  using JsonSpill = std::function<void(const std::string& text)>;
  virtual bool WriteJsonText(std::string& out, size_t piece, const JsonSpill& spill) const;
};

// The reference count every payload shares: created with one reference, the
// Release that brings it to 0 deletes the payload.
class CRefCountedData : public IData {
 public:
  int32_t AddRef() override { return refcount_.fetch_add(1, std::memory_order_relaxed) + 1; }
  int32_t Release() override {
    const int32_t n = refcount_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (n == 0) delete this;
    return n;
  }

 private:
  std::atomic<int32_t> refcount_{1};
};

template <class X>
class CData : public CRefCountedData {
  static_assert(std::is_trivially_destructible_v<X>, "payload records need no destructor");

 public:
  CData() = default;
  ~CData() override { FreeBlock(); }
  CData(const CData&) = delete;
  CData& operator=(const CData&) = delete;

  uint32_t GetSize() const override { return size_; }
  void* GetData() const override { return data_; }

  // kDefaultRecordSize or sizeof(X): a default record; any other n: n zero bytes.
  [[nodiscard]] ResultCode Allocate(uint32_t n) override {
    if (n == kDefaultRecordSize || n == sizeof(X)) {
      Replace(NewRecordBlock(sizeof(X)), sizeof(X));
      return S_OK;
    }
    if (n > kMaxPayloadSize) return E_OUTOFMEMORY;
    Replace(NewBlock(n), n);
    return S_OK;
  }

  // n bytes, the leading min(n, size) kept, the rest zero.
  [[nodiscard]] ResultCode Resize(uint32_t n) override {
    if (n > kMaxPayloadSize) return E_OUTOFMEMORY;
    X* block = NewBlock(n);
    if (data_ && n && size_) std::memcpy(static_cast<void*>(block), data_, std::min(n, size_));
    Replace(block, n);
    return S_OK;
  }

  [[nodiscard]] ResultCode Free() override {
    FreeBlock();
    return S_OK;
  }

  // Copies count bytes to record number index. A write that would leave the
  // block copies nothing.
  void WriteAt(uint32_t index, const void* source, uint32_t count) override {
    const uint64_t offset = uint64_t(index) * sizeof(X);
    if (!data_ || !source || offset + count > size_) return;
    std::memcpy(reinterpret_cast<char*>(data_) + offset, source, count);
  }

  // n = 0: the whole size. More than the size: E_FAIL, nothing copied.
  [[nodiscard]] ResultCode Write(const void* source, uint32_t n) override {
    if (n == 0) n = size_;
    if (n > size_) return E_FAIL;
    if (n == 0) return S_OK;
    if (!source || !data_) return E_FAIL;
    std::memcpy(static_cast<void*>(data_), source, n);
    return S_OK;
  }

  [[nodiscard]] ResultCode WriteAll(const void* source) override { return Write(source, 0); }

  void FromJson(const Poco::Dynamic::Var& value) override {
    if constexpr (tav::payload::CDataJson<X>::kReadsJson) {
      (void)Free();
      (void)Allocate(kDefaultRecordSize);  // without a block nothing is read
      if (data_) RecordFromJson(*data_, value, 0);
    } else {
      IData::FromJson(value);
    }
  }

  // The record's JSON object; empty without a whole record in the block.
  // A tail is read no further than the block's end.
  Poco::Dynamic::Var ToJson() const override {
    if (!data_ || size_ < sizeof(X)) return {};
    const uint32_t tail_capacity = size_ - uint32_t(sizeof(X));
    if constexpr (requires { tav::payload::CDataJson<X>::ToJson(*data_, tail_capacity); }) {
      return tav::payload::CDataJson<X>::ToJson(*data_, tail_capacity);
    } else {
      return tav::payload::CDataJson<X>::ToJson(*data_);
    }
  }

 protected:
  static X* NewBlock(uint32_t n) {
    // A zero-length block is still a block (non-null, size 0).
    void* p = ::operator new(n ? n : 1);
    std::memset(p, 0, n ? n : 1);
    return static_cast<X*>(p);
  }
  // A zero-filled block of n >= sizeof(X) bytes holding a default record.
  static X* NewRecordBlock(uint32_t n) {
    void* p = NewBlock(n);
    return ::new (p) X();
  }
  void Replace(X* block, uint32_t n) {
    X* old = data_;
    data_ = block;
    size_ = n;
    if (old) ::operator delete(static_cast<void*>(old));
  }
  void FreeBlock() {
    if (data_) ::operator delete(static_cast<void*>(data_));
    data_ = nullptr;
    size_ = 0;
  }

  X* data_ = nullptr;
  uint32_t size_ = 0;
};

template <class X>
class RData : public CData<X> {
  using Base = CData<X>;

 public:
  // Offset of the tail start: the record's last byte.
  static constexpr uint32_t kTailStart = sizeof(X) - 1;

  RData() { Base::Replace(Base::NewRecordBlock(sizeof(X)), sizeof(X)); }

  // Grows to n bytes (0 or kDefaultRecordSize: the record size), never
  // shrinks; the declared members are kept by the record's copy assignment
  // and the tail comes back empty.
  [[nodiscard]] ResultCode Allocate(uint32_t n) override {
    const uint32_t wanted = (n == 0 || n == kDefaultRecordSize) ? uint32_t(sizeof(X)) : n;
    if (this->data_ && this->size_ >= wanted) return S_OK;
    if (wanted > kMaxPayloadSize) return E_OUTOFMEMORY;
    const uint32_t length = std::max<uint32_t>(wanted, sizeof(X));
    X* block = Base::NewRecordBlock(length);
    if (this->data_) *block = *this->data_;
    Base::Replace(block, length);
    return S_OK;
  }

  [[nodiscard]] ResultCode Resize(uint32_t n) override { return Allocate(n); }

  // Copies count bytes from source + offset to the tail start, growing the
  // block first when it is too short.
  void WriteAt(uint32_t offset, const void* source, uint32_t count) override {
    if (!source) return;
    if (!this->data_ || this->size_ < uint64_t(kTailStart) + count) {
      if (uint64_t(kTailStart) + count > kMaxPayloadSize) return;
      if (Failed(Allocate(kTailStart + count))) return;
    }
    std::memcpy(reinterpret_cast<char*>(this->data_) + kTailStart, static_cast<const char*>(source) + offset, count);
  }

  // Copies the first n bytes of a full record image (declared members and
  // tail), growing the block to n first when n exceeds the size. n = 0:
  // the whole size.
  [[nodiscard]] ResultCode Write(const void* source, uint32_t n) override {
    if (!source) return E_FAIL;
    if (n == 0) n = this->size_;
    if (n > this->size_ || !this->data_) {
      const ResultCode rc = Allocate(n);
      if (Failed(rc)) return rc;
    }
    std::memcpy(static_cast<void*>(this->data_), source, n);
    return S_OK;
  }

  [[nodiscard]] ResultCode WriteAll(const void* source) override { return Write(source, this->size_); }

  // Fills the record in place; the tail may take size - sizeof(X) bytes.
  void FromJson(const Poco::Dynamic::Var& value) override {
    if constexpr (tav::payload::JsonRecord<X>) {
      if (this->data_) RecordFromJson(*this->data_, value, this->size_ - uint32_t(sizeof(X)));
    }
  }

  Poco::Dynamic::Var ToJson() const override {
    if constexpr (tav::payload::JsonRecord<X>) {
      if (this->data_ && this->size_ >= sizeof(X))
        return tav::payload::CallRecordToJson(*this->data_, this->size_ - uint32_t(sizeof(X)));
    }
    return {};
  }
};
