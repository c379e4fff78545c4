// CDataVector<X>: a payload of many records of one type, back to back in
// one growable array, so that its bytes are count × sizeof(X) bytes in
// record order: a whole result set goes to the protocol writer, the bulk
// INSERT and the MERGE as one buffer. List objects keep their rows in one;
// the database layer fills it row by row.
//
// The records live in one block from malloc: appended rows grow it with
// realloc, so that a vector of hundreds of megabytes grows without a copy
// of what it holds (the system moves a large block's pages).
//
// Unlike CData<X> its writes append, Allocate and Resize count records, and
// it is not filled from JSON. Like every payload it is reference counted:
// created with one reference, every holder adds and releases its own, and
// the Release that brings the count to 0 destroys it, on any thread. Only
// AddRef and Release are synchronised; the records are filled by one thread
// before the vector is handed on.
#pragma once

#include <Poco/JSON/Array.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <limits>
#include <new>
#include <stdexcept>
#include <type_traits>

#include "common/errors/result_codes.h"
#include "common/payload/data.h"

template <class X>
class CDataVector : public CRefCountedData {
  static_assert(alignof(X) == 1, "records are byte-packed");
  static_assert(std::is_trivially_destructible_v<X>, "payload records need no destructor");

 public:
  // The most records a vector holds: its byte size must fit GetSize.
  static constexpr uint32_t kMaxCount = std::numeric_limits<uint32_t>::max() / sizeof(X);

  CDataVector() = default;
  ~CDataVector() override { std::free(records_); }
  CDataVector(const CDataVector&) = delete;
  CDataVector& operator=(const CDataVector&) = delete;

  uint32_t GetSize() const override { return static_cast<uint32_t>(count_ * sizeof(X)); }
  // The first record; null while no storage was ever reserved.
  void* GetData() const override { return capacity_ == 0 ? nullptr : records_; }

  // Room for n records, the count unchanged; kDefaultRecordSize or a count
  // within the capacity: nothing. More than kMaxCount: std::length_error.
  [[nodiscard]] ResultCode Allocate(uint32_t n) override {
    if (n == kDefaultRecordSize || n <= capacity_) return S_OK;
    CheckCount(n);
    Reserve(n);
    return S_OK;
  }

  // n records: the first n kept, or default records appended up to n.
  [[nodiscard]] ResultCode Resize(uint32_t n) override {
    CheckCount(n);
    if (n > capacity_) Reserve(std::max<uint64_t>(n, std::min<uint64_t>(2 * uint64_t(capacity_), kMaxCount)));
    for (size_t i = count_; i < n; ++i) new (records_ + i) X();
    count_ = n;
    return S_OK;
  }

  // No records; the storage is kept.
  [[nodiscard]] ResultCode Free() override {
    count_ = 0;
    return S_OK;
  }

  // Appends one copy of the record at source; the index and count are not used.
  void WriteAt(uint32_t /*index*/, const void* source, uint32_t /*count*/) override { Append(source, 1); }

  // Appends n records read one after another from source.
  [[nodiscard]] ResultCode Write(const void* source, uint32_t n) override {
    if (n == 0) return S_OK;
    if (source == nullptr) return E_POINTER;
    Append(source, n);
    return S_OK;
  }

  // Appends one copy of the record at source.
  [[nodiscard]] ResultCode WriteAll(const void* source) override {
    if (source == nullptr) return E_POINTER;
    Append(source, 1);
    return S_OK;
  }

  // A vector is not read from JSON.
  void FromJson(const Poco::Dynamic::Var&) override {}

  // A JSON array of the records' own JSON objects, in record order; an empty
  // value for a record type without a JSON form.
  Poco::Dynamic::Var ToJson() const override {
    if constexpr (tav::payload::JsonRecord<X>) {
      Poco::JSON::Array::Ptr array = new Poco::JSON::Array();
      for (size_t i = 0; i < count_; ++i) array->add(RecordToJson(records_[i]));
      return array;
    } else {
      return {};
    }
  }

  // The same array as text: "[", the records' objects separated by ",", "]".
  bool AppendJsonText(std::string& out) const override { return WriteJsonText(out, SIZE_MAX, nullptr); }
  // Spilled after a record.
  bool WriteJsonText(std::string& out, size_t piece, const JsonSpill& spill) const override {
    if constexpr (tav::payload::JsonRecord<X> && tavdata::Record<X>) {
      out += '[';
      for (size_t i = 0; i < count_; ++i) {
        if (i != 0) out += ',';
        AppendRecordJsonText(out, records_[i]);
        if (out.size() >= piece) {
          spill(out);
          out.clear();
        }
      }
      out += ']';
      return true;
    } else {
      return false;
    }
  }

  // Replaces the records by those of a raw image of count × sizeof(X)
  // bytes. E_INVALIDARG, the vector unchanged, for a length that is not a
  // whole number of records or holds more than kMaxCount of them.
  [[nodiscard]] ResultCode AssignBytes(const void* bytes, size_t length) {
    if (length % sizeof(X) != 0 || length / sizeof(X) > kMaxCount) return E_INVALIDARG;
    if (length != 0 && bytes == nullptr) return E_POINTER;
    const size_t n = length / sizeof(X);
    X* records = n == 0 ? nullptr : NewBlock(n);
    const auto* p = static_cast<const unsigned char*>(bytes);
    for (size_t i = 0; i < n; ++i) new (records + i) X(*reinterpret_cast<const X*>(p + i * sizeof(X)));
    std::free(records_);
    records_ = records;
    count_ = capacity_ = n;
    return S_OK;
  }

  // Appends n records read `stride` bytes apart (stride >= sizeof(X)),
  // copied as bytes, and grows the storage by moving bytes as well (which
  // the allocator does for a large block by moving its pages, not their
  // contents, so no append copies what came before). For records whose
  // texts hold zeroes after their terminator and whose tail holds only its
  // terminator (rows as the database layer cleans them) this gives exactly
  // what the records' own copies give, without walking their fields. More
  // than kMaxCount in all: std::length_error.
  ResultCode AppendRows(const void* source, uint32_t n, size_t stride) {
    if (n == 0) return S_OK;
    if (source == nullptr || stride < sizeof(X)) return E_POINTER;
    const uint64_t needed = uint64_t(count_) + n;
    CheckCount(needed);
    if (needed > capacity_) {
      const size_t capacity = std::max<uint64_t>(needed, std::min<uint64_t>(2 * uint64_t(capacity_), kMaxCount));
      // The records are byte-packed, hold no pointer into themselves and need
      // no destructor: their bytes moved elsewhere are the same records.
      void* grown = std::realloc(static_cast<void*>(records_), capacity * sizeof(X));
      if (grown == nullptr) throw std::bad_alloc();
      records_ = static_cast<X*>(grown);
      capacity_ = capacity;
    }
    const auto* p = static_cast<const unsigned char*>(source);
    for (uint32_t i = 0; i < n; ++i)
      std::memcpy(static_cast<void*>(records_ + count_ + i), p + size_t(i) * stride, sizeof(X));
    count_ = needed;
    return S_OK;
  }

  uint32_t Count() const { return static_cast<uint32_t>(count_); }
  const X& operator[](uint32_t i) const { return records_[i]; }
  X& operator[](uint32_t i) { return records_[i]; }

 private:
  static void CheckCount(uint64_t n) {
    if (n > kMaxCount) throw std::length_error("vector too long");
  }

  static X* NewBlock(size_t n) {
    void* block = std::malloc(n * sizeof(X));
    if (block == nullptr) throw std::bad_alloc();
    return static_cast<X*>(block);
  }

  // Room for n records (n above the capacity); the records move to it by
  // their own copies.
  void Reserve(size_t n) {
    X* records = NewBlock(n);
    for (size_t i = 0; i < count_; ++i) new (records + i) X(records_[i]);
    std::free(records_);
    records_ = records;
    capacity_ = n;
  }

  // Each record is copied by the record's own copy (texts up to their
  // terminator, never a tail's contents). On failure the earlier records stay.
  void Append(const void* source, uint32_t n) {
    if (source == nullptr) return;
    const uint64_t needed = uint64_t(count_) + n;
    CheckCount(needed);
    if (needed > capacity_) Reserve(std::max<uint64_t>(needed, std::min<uint64_t>(2 * uint64_t(capacity_), kMaxCount)));
    const auto* p = static_cast<const unsigned char*>(source);
    for (uint32_t i = 0; i < n; ++i) new (records_ + count_ + i) X(*reinterpret_cast<const X*>(p + size_t(i) * sizeof(X)));
    count_ = needed;
  }

  // The records: count_ of them in a block of capacity_ from malloc.
  X* records_ = nullptr;
  size_t count_ = 0;
  size_t capacity_ = 0;
};
