// How payload records take part in JSON, as far as the payload wrappers
// need it. A record type X converts through two functions found by
// argument-dependent lookup in X's namespace:
//   void RecordFromJson(X& record, const Poco::Dynamic::Var& value, uint32_t tail_capacity);
//   Poco::Dynamic::Var RecordToJson(const X& record[, uint32_t tail_capacity]);
// tail_capacity is the number of payload bytes behind the fixed record, so
// that a tail is never read or written past the payload's end. A type
// without them (raw bytes) converts to nothing. CDataJson<X> says how the
// plain wrapper CData<X> converts; a record whose plain form differs (the
// single message code) specialises it.
//
// The records of the tavdata namespace get the two functions here, as
// templates that call the record mapping of the JSON layer through
// RecordJsonMapping: the JSON layer installs it at start-up (it sits above
// this one and cannot be called directly). Until it is installed a
// conversion throws Poco::IllegalStateException.
//
// Also here: the exception a tail reader throws when the tail does not fit,
// and the text tail setter. Everything is stateless and safe on any thread;
// install the mapping before other threads convert.
#pragma once

#include <Poco/Dynamic/Var.h>

#include <concepts>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/records/record_fields.h"

namespace tav::payload {

// The record mapping: the functions work on a record of the given layout
// at record; tail_capacity as above. appendText appends the compact JSON
// text of toJson's value, written directly.
struct RecordJsonMapping {
  Poco::Dynamic::Var (*toJson)(const tavdata::RecordInfo& info, const void* record, uint32_t tail_capacity);
  void (*fromJson)(const tavdata::RecordInfo& info, void* record, const Poco::Dynamic::Var& value,
                   uint32_t tail_capacity);
  void (*appendText)(std::string& out, const tavdata::RecordInfo& info, const void* record, uint32_t tail_capacity);
};

// nullptr removes the mapping. Not owned; it must outlive its use.
void InstallRecordJsonMapping(const RecordJsonMapping* mapping);
// The installed mapping; throws Poco::IllegalStateException without one.
const RecordJsonMapping& InstalledRecordJsonMapping();

// RecordToJson(record, tail_capacity) where the record's functions take the
// capacity, RecordToJson(record) otherwise.
template <class X>
Poco::Dynamic::Var CallRecordToJson(const X& record, uint32_t tail_capacity) {
  if constexpr (requires { RecordToJson(record, tail_capacity); }) {
    return RecordToJson(record, tail_capacity);
  } else {
    return RecordToJson(record);
  }
}

template <class X>
concept JsonRecord = requires(X& r, const X& cr, const Poco::Dynamic::Var& v, uint32_t capacity) {
  RecordFromJson(r, v, capacity);
  { RecordToJson(cr) } -> std::convertible_to<Poco::Dynamic::Var>;
};

// The conversion of CData<X>. kReadsJson false keeps the interface's
// FromJson (which does nothing).
template <class X>
struct CDataJson {
  static constexpr bool kReadsJson = JsonRecord<X>;
  static Poco::Dynamic::Var ToJson(const X& record, uint32_t tail_capacity = 0) {
    if constexpr (JsonRecord<X>) {
      return CallRecordToJson(record, tail_capacity);
    } else {
      return {};
    }
  }
};

// {"m_long": name} for a message code that has a name, else an empty value.
Poco::Dynamic::Var MessageCodeJson(uint32_t code);

}  // namespace tav::payload

namespace tavdata {

template <Record X>
Poco::Dynamic::Var RecordToJson(const X& record, uint32_t tail_capacity = 0) {
  return tav::payload::InstalledRecordJsonMapping().toJson(InfoOf<X>(), &record, tail_capacity);
}

template <Record X>
void AppendRecordJsonText(std::string& out, const X& record, uint32_t tail_capacity = 0) {
  tav::payload::InstalledRecordJsonMapping().appendText(out, InfoOf<X>(), &record, tail_capacity);
}

template <Record X>
void RecordFromJson(X& record, const Poco::Dynamic::Var& value, uint32_t tail_capacity) {
  tav::payload::InstalledRecordJsonMapping().fromJson(InfoOf<X>(), &record, value, tail_capacity);
}

}  // namespace tavdata

// The tail of a record is too short for the data a reader wants to put in
// it; missing() bytes more would do (0 when the count is unknown).
class dynamic_object_size_too_small : public std::length_error {
 public:
  dynamic_object_size_too_small();
  explicit dynamic_object_size_too_small(size_t missing);
  size_t missing() const { return missing_; }

 private:
  size_t missing_;
};

// Writes a UTF-8 text, converted to cp1251, into a record's text tail of the
// given capacity (block size minus record size): the bytes and a terminator
// from the tail start. A text longer than the capacity throws
// dynamic_object_size_too_small with the missing count.
class CTailStrSetter {
 public:
  CTailStrSetter(char* tail_start, uint32_t capacity) : tail_(tail_start), capacity_(capacity) {}
  void operator()(std::string_view utf8) const;

 private:
  char* tail_;
  uint32_t capacity_;
};
