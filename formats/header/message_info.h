// The header of one EDI message: its id and the id it refers to, its kind
// (MT number, MT598 subtype, info type), the document number it concerns,
// record count and part numbering, two time stamps and the values of the
// report messages. MessageInfoImp holds one plain MessageHeaderRecord by
// value, so it copies as a whole; headers are shared through shared
// pointers made by MakeMessageInfo. A header has no lock: one thread fills
// it, then every holder reads it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "formats/mt/mt_values.h"

namespace tav {

// Plain data with a fixed 416-byte layout, which the assertions below pin. The last byte of a text
// array is kept for the terminating zero, so id, related_id and object_number hold 16 characters,
// text 300 and short_code 9. Whoever writes here directly, through Record(), must keep that zero,
// because the getters build their strings by reading up to it.
struct MessageHeaderRecord {
  uint32_t type;
  uint32_t subtype;
  char id[17];
  char related_id[17];
  uint32_t info_type;
  uint32_t record_count;
  // Each stamp takes 10 bytes, so time1 runs from 52 to 62 and time2 follows without a gap up to
  // 72.
  SMParser::MtTime time1;
  SMParser::MtTime time2;
  char object_number[17];
  uint32_t part_number;
  uint32_t part_count;
  uint32_t extra;
  char text[301];
  char short_code[10];
};
// A change that moves one of these fields breaks the build here. The numbers include padding:
// related_id ends at 42 but info_type starts at 44, object_number ends at 89 but part_number
// starts at 92, and the end of short_code at 415 is rounded up to 416.
static_assert(offsetof(MessageHeaderRecord, id) == 8);
static_assert(offsetof(MessageHeaderRecord, info_type) == 44);
static_assert(offsetof(MessageHeaderRecord, time1) == 52 && offsetof(MessageHeaderRecord, time2) == 62);
static_assert(offsetof(MessageHeaderRecord, object_number) == 72 && offsetof(MessageHeaderRecord, part_number) == 92);
static_assert(offsetof(MessageHeaderRecord, text) == 104 && offsetof(MessageHeaderRecord, short_code) == 405);
static_assert(sizeof(MessageHeaderRecord) == 416);

// The interface that MessageInfoPtr points to. Every field has a setter but the id, which changes
// through NewId or through a direct write to the record.
class MessageInfo {
 public:
  virtual ~MessageInfo() = default;
  // Replaces the id and leaves the other fields alone. A new header already has an id, as the
  // constructor calls this.
  virtual void NewId() = 0;
  virtual void SetType(uint32_t v) = 0;
  virtual void SetSubtype(uint32_t v) = 0;
  virtual void SetRelatedId(const std::string& v) = 0;
  virtual void SetInfoType(uint32_t v) = 0;
  virtual void SetRecordCount(uint32_t v) = 0;
  virtual void SetTime1(const KxTIME& v) = 0;
  virtual void SetTime2(const KxTIME& v) = 0;
  virtual void SetObjectNumber(const std::string& v) = 0;
  virtual void SetPartNumber(uint32_t v) = 0;
  virtual void SetPartCount(uint32_t v) = 0;
  virtual void SetExtra(uint32_t v) = 0;
  virtual void SetText(const std::string& v) = 0;
  virtual void SetShortCode(const std::string& v) = 0;
  virtual std::string GetId() const = 0;
  virtual uint32_t GetType() const = 0;
  virtual uint32_t GetSubtype() const = 0;
  virtual std::string GetRelatedId() const = 0;
  virtual uint32_t GetInfoType() const = 0;
  virtual uint32_t GetRecordCount() const = 0;
  virtual KxTIME GetTime1() const = 0;
  virtual KxTIME GetTime2() const = 0;
  virtual std::string GetObjectNumber() const = 0;
  virtual uint32_t GetPartNumber() const = 0;
  virtual uint32_t GetPartCount() const = 0;
  virtual uint32_t GetExtra() const = 0;
  virtual std::string GetText() const = 0;
  virtual std::string GetShortCode() const = 0;
  virtual std::string Describe() const = 0;
  virtual bool IsDocumentMessage() const = 0;
  virtual bool IsNoticeMessage() const = 0;
  // The record the parsers and writers fill and read in place.
  virtual MessageHeaderRecord* Record() = 0;
  virtual const MessageHeaderRecord* Record() const = 0;
};

// Keeps everything in r_ and caches nothing, so what is written through Record() is what the
// getters return next. A copy of the object has the same id as its source until NewId() is called
// on it.
class MessageInfoImp : public MessageInfo {
 public:
  // Leaves a header with a fresh id, both times set to now, one record and part 1 of 1; the type,
  // subtype and other fields are zero or empty.
  MessageInfoImp();
  void NewId() override;
  void SetType(uint32_t v) override { r_.type = v; }
  void SetSubtype(uint32_t v) override { r_.subtype = v; }
  void SetRelatedId(const std::string& v) override;
  void SetInfoType(uint32_t v) override { r_.info_type = v; }
  void SetRecordCount(uint32_t v) override { r_.record_count = v; }
  // Assigns the KxTIME part of the field, since the argument is a KxTIME and not an MtTime.
  void SetTime1(const KxTIME& v) override { static_cast<KxTIME&>(r_.time1) = v; }
  void SetTime2(const KxTIME& v) override { static_cast<KxTIME&>(r_.time2) = v; }
  void SetObjectNumber(const std::string& v) override;
  void SetPartNumber(uint32_t v) override { r_.part_number = v; }
  void SetPartCount(uint32_t v) override { r_.part_count = v; }
  void SetExtra(uint32_t v) override { r_.extra = v; }
  void SetText(const std::string& v) override;
  void SetShortCode(const std::string& v) override;
  // Returns a copy of the bytes up to the first zero, so the string stays as it is when the record
  // changes later.
  std::string GetId() const override { return r_.id; }
  uint32_t GetType() const override { return r_.type; }
  uint32_t GetSubtype() const override { return r_.subtype; }
  std::string GetRelatedId() const override { return r_.related_id; }
  uint32_t GetInfoType() const override { return r_.info_type; }
  uint32_t GetRecordCount() const override { return r_.record_count; }
  KxTIME GetTime1() const override { return r_.time1; }
  KxTIME GetTime2() const override { return r_.time2; }
  std::string GetObjectNumber() const override { return r_.object_number; }
  uint32_t GetPartNumber() const override { return r_.part_number; }
  uint32_t GetPartCount() const override { return r_.part_count; }
  uint32_t GetExtra() const override { return r_.extra; }
  std::string GetText() const override { return r_.text; }
  std::string GetShortCode() const override { return r_.short_code; }
  std::string Describe() const override;
  bool IsDocumentMessage() const override;
  bool IsNoticeMessage() const override;
  // The pointer leads into this object: it is valid only while the header lives, and text written
  // through it is not cut as it is in the setters.
  MessageHeaderRecord* Record() override { return &r_; }
  const MessageHeaderRecord* Record() const override { return &r_; }

 private:
  MessageHeaderRecord r_;
};

using MessageInfoPtr = std::shared_ptr<MessageInfo>;

// Fields without an argument keep the constructor's values. No overload takes both an object
// number and times; the one left out is set on the returned header.
MessageInfoPtr MakeMessageInfo();
MessageInfoPtr MakeMessageInfo(uint32_t type);
MessageInfoPtr MakeMessageInfo(uint32_t type, const std::string& related_id);
MessageInfoPtr MakeMessageInfo(uint32_t type, uint32_t subtype);
MessageInfoPtr MakeMessageInfo(uint32_t type, uint32_t subtype, const std::string& related_id);
MessageInfoPtr MakeMessageInfo(uint32_t type, uint32_t subtype, uint32_t info_type);
MessageInfoPtr MakeMessageInfo(uint32_t type, uint32_t subtype, uint32_t info_type, const std::string& related_id);
MessageInfoPtr MakeMessageInfo(uint32_t type, uint32_t subtype, uint32_t info_type, const std::string& related_id,
                               const std::string& object_number);
MessageInfoPtr MakeMessageInfo(uint32_t type, uint32_t subtype, uint32_t info_type, const std::string& related_id,
                               const KxTIME& time1, const KxTIME& time2);
// Sets the total only: the part number stays 1, so the second part of three needs SetPartNumber(2)
// as well.
MessageInfoPtr MakeMessageInfo(uint32_t type, uint32_t subtype, uint32_t info_type, const std::string& related_id,
                               const KxTIME& time1, const KxTIME& time2, uint32_t part_count);

// Copies text into a field of `size` bytes; a longer text is cut at size - 1 bytes.
void CopyTextField(char* field, size_t size, const std::string& text);

}  // namespace tav
