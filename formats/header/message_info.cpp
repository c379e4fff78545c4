/*
 * Builds message headers and keeps their text fields terminated. A MakeMessageInfo call creates a
 * MessageInfoImp, whose constructor clears the record, draws an id and sets the time stamps and
 * counts; the overload then applies its arguments through the setters. The text setters and NewId
 * go through CopyTextField, so a value is cut to its field instead of running into the next one.
 * The last id given is the one state that all headers share, and it is held under a mutex.
 */
#include "formats/header/message_info.h"

#include <Poco/Format.h>

#include <cstdio>
#include <cstring>
#include <mutex>

namespace tav {

// The size must be at least 1, because size - 1 is unsigned and the terminator needs a byte. In a
// 17-byte field, 20 characters are cut to 16 and the zero goes to field[16]; bytes behind the zero
// keep their old content.
void CopyTextField(char* field, size_t size, const std::string& text) {
  const size_t n = text.size() < size - 1 ? text.size() : size - 1;
  std::memcpy(field, text.data(), n);
  field[n] = '\0';
}

MessageInfoImp::MessageInfoImp() {
  // Clearing comes first: it zeroes the whole record, and run later it would wipe the id and the
  // times.
  std::memset(&r_, 0, sizeof r_);
  NewId();
  KxTimeGetCurrent(&r_.time1);
  KxTimeGetCurrent(&r_.time2);
  r_.part_count = 1;
  r_.part_number = 1;
  r_.record_count = 1;
}

namespace {
std::mutex g_id_mutex;
uint64_t g_last_id = 0;
}  // namespace

// The id is the local time to the hundredth of a second as 16 digits. Two
// ids asked for within one hundredth (or after the clock went back) would
// be equal: such an id is counted on from the last one given, so every id
// of the process is new.
void MessageInfoImp::NewId() {
  KxTIME now{};
  KxTimeGetCurrent(&now);
  uint64_t id = 0;
  // Each step shifts by two digits: 2021-03-05 09:07:03.12 starts as 202103 and ends as
  // 2021030509070312.
  for (const uint64_t part : {uint64_t(now.year) * 100 + now.month, uint64_t(now.day), uint64_t(now.hour),
                              uint64_t(now.minute), uint64_t(now.second), uint64_t(now.millisecond / 10)})
    id = id * 100 + part;
  {
    // Comparing and storing share one lock, or two threads could count on from the same last id.
    // Counting is plain arithmetic, so an id ending in 5999 is followed by one ending in 6000, and
    // an id need not read as a clock time.
    std::lock_guard<std::mutex> lock(g_id_mutex);
    if (id <= g_last_id) id = g_last_id + 1;
    g_last_id = id;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%016llu", static_cast<unsigned long long>(id));
  CopyTextField(r_.id, sizeof r_.id, text);
}

void MessageInfoImp::SetRelatedId(const std::string& v) { CopyTextField(r_.related_id, sizeof r_.related_id, v); }
void MessageInfoImp::SetObjectNumber(const std::string& v) {
  CopyTextField(r_.object_number, sizeof r_.object_number, v);
}
void MessageInfoImp::SetText(const std::string& v) { CopyTextField(r_.text, sizeof r_.text, v); }
void MessageInfoImp::SetShortCode(const std::string& v) { CopyTextField(r_.short_code, sizeof r_.short_code, v); }

std::string MessageInfoImp::Describe() const {
  // Poco's format matches each argument's type to its specifier, hence the casts to std::string
  // and unsigned.
  return Poco::format("ID: '%s' - MT%u_%u_%u [%u of %u, %u recs]", std::string(r_.id), unsigned(r_.type),
                      unsigned(r_.subtype), unsigned(r_.info_type), unsigned(r_.part_number), unsigned(r_.part_count),
                      unsigned(r_.record_count));
}

bool MessageInfoImp::IsDocumentMessage() const {
  // The subtype counts for 598 alone: 107 is not a document message here, while 700, 701 and 702
  // are, whatever their subtype.
  if (r_.type == 598) return r_.subtype == 101 || r_.subtype == 102 || r_.subtype == 103 || r_.subtype == 108;
  return r_.type == 700 || r_.type == 701 || r_.type == 702;
}

bool MessageInfoImp::IsNoticeMessage() const {
  if (r_.type != 598) return false;
  return r_.subtype == 630 || r_.subtype == 772 || (r_.subtype == 830 && r_.info_type != 13);
}

// The overloads below chain: each calls a shorter one and adds its last arguments, so the defaults
// are set in one place, the constructor.
MessageInfoPtr MakeMessageInfo() { return std::make_shared<MessageInfoImp>(); }
MessageInfoPtr MakeMessageInfo(uint32_t type) {
  auto m = MakeMessageInfo();
  m->SetType(type);
  return m;
}
MessageInfoPtr MakeMessageInfo(uint32_t type, const std::string& related_id) {
  auto m = MakeMessageInfo(type);
  m->SetRelatedId(related_id);
  return m;
}
MessageInfoPtr MakeMessageInfo(uint32_t type, uint32_t subtype) {
  auto m = MakeMessageInfo(type);
  m->SetSubtype(subtype);
  return m;
}
MessageInfoPtr MakeMessageInfo(uint32_t type, uint32_t subtype, const std::string& related_id) {
  auto m = MakeMessageInfo(type, subtype);
  m->SetRelatedId(related_id);
  return m;
}
MessageInfoPtr MakeMessageInfo(uint32_t type, uint32_t subtype, uint32_t info_type) {
  auto m = MakeMessageInfo(type, subtype);
  m->SetInfoType(info_type);
  return m;
}
MessageInfoPtr MakeMessageInfo(uint32_t type, uint32_t subtype, uint32_t info_type, const std::string& related_id) {
  auto m = MakeMessageInfo(type, subtype, info_type);
  m->SetRelatedId(related_id);
  return m;
}
MessageInfoPtr MakeMessageInfo(uint32_t type, uint32_t subtype, uint32_t info_type, const std::string& related_id,
                               const std::string& object_number) {
  auto m = MakeMessageInfo(type, subtype, info_type, related_id);
  m->SetObjectNumber(object_number);
  return m;
}
MessageInfoPtr MakeMessageInfo(uint32_t type, uint32_t subtype, uint32_t info_type, const std::string& related_id,
                               const KxTIME& time1, const KxTIME& time2) {
  auto m = MakeMessageInfo(type, subtype, info_type, related_id);
  m->SetTime1(time1);
  m->SetTime2(time2);
  return m;
}
MessageInfoPtr MakeMessageInfo(uint32_t type, uint32_t subtype, uint32_t info_type, const std::string& related_id,
                               const KxTIME& time1, const KxTIME& time2, uint32_t part_count) {
  auto m = MakeMessageInfo(type, subtype, info_type, related_id, time1, time2);
  m->SetPartCount(part_count);
  return m;
}

}  // namespace tav
