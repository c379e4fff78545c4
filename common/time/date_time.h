// Calendar date-time values of the server's own records. CDateTime is an
// abstract calendar value (format, parse, compare, add, subtract) over part
// getters and setters; CSystemTime is the concrete value over a 16-byte
// SYSTEMTIME, either its own or one attached in place inside a payload
// record; CDateTimeSpan is a signed difference in hundredths of a second;
// CDateTimeRange a from/to pair. The finest unit is the centisecond
// (milliseconds / 10); the all-zero value means "no date". Bad input throws
// the eutil argument exceptions and never leaves a half-checked value.
// Values carry no lock: an object, and an attached SYSTEMTIME, is used by
// one thread at a time.
#pragma once

#include <cstdint>
#include <string>

#include "platform/system_time.h"

namespace eutil {

class IFormatable {
 public:
  virtual std::string Format(const std::string& format) const = 0;
  virtual std::string ToString() const = 0;

 protected:
  ~IFormatable() = default;
};

// A signed count of centiseconds.
class CDateTimeSpan : public IFormatable {
 public:
  static constexpr int64_t kPerSecond = 100;
  static constexpr int64_t kPerMinute = 6000;
  static constexpr int64_t kPerHour = 360000;

  CDateTimeSpan() = default;
  explicit CDateTimeSpan(int64_t centiseconds) : count_(centiseconds) {}
  virtual ~CDateTimeSpan() = default;

  // %D whole days, %H hours of the day, %M minutes of the hour, %S seconds
  // of the minute (decimal, no leading zeros), %% a percent sign.
  std::string Format(const std::string& format) const override;
  // "%D дней, %H часов, %M минут и %S секунд"
  std::string ToString() const override;

  int64_t GetTotalCentiseconds() const { return count_; }
  int64_t GetTotalSeconds() const { return count_ / kPerSecond; }
  int64_t GetTotalMinutes() const { return count_ / kPerMinute; }
  int64_t GetTotalHours() const { return count_ / kPerHour; }
  int64_t GetDays() const { return GetTotalHours() / 24; }

  bool operator==(const CDateTimeSpan& other) const { return count_ == other.count_; }

 private:
  int64_t count_ = 0;
};

class CDateTime : public IFormatable {
 public:
  enum Part { kDays = 0, kHours = 1, kMinutes = 2, kSeconds = 3, kCentiseconds = 4 };
  // Compare precisions: 0 date, 1 hour, 2 minute, 3 second, 4 centisecond.
  enum Precision { kByDay = 0, kByHour = 1, kByMinute = 2, kBySecond = 3, kByCentisecond = 4 };

  // Specifiers: %% %Y %y %m %d %H %I %M %S %x %X %c; "%#" drops leading
  // zeros and selects the long date for %x and %c.
  std::string Format(const std::string& format) const override;
  // Format("%c").
  std::string ToString() const override;
  virtual ~CDateTime() = default;

  virtual void Set(int year, int month, int day, int hour, int minute, int second, int centisecond);
  // Only the sign (and zero) is meaningful.
  virtual int Compare(const CDateTime& other, int precision) const;
  virtual void Add(const CDateTimeSpan& span);
  virtual void AddPart(int part, int64_t amount);
  virtual void Subtract(const CDateTimeSpan& span);
  virtual void Clear();
  virtual void Assign(const CDateTime& other);

  virtual uint16_t GetYear() const = 0;
  virtual uint8_t GetMonth() const = 0;
  virtual uint8_t GetDay() const = 0;
  virtual uint8_t GetHour() const = 0;
  virtual uint8_t GetMinute() const = 0;
  virtual uint8_t GetSecond() const = 0;
  virtual uint8_t GetCentisecond() const = 0;

  virtual void SetYear(int year) = 0;
  virtual void SetMonth(int month) = 0;
  virtual void SetDay(int day) = 0;
  virtual void SetHour(int hour) = 0;
  virtual void SetMinute(int minute) = 0;
  virtual void SetSecond(int second) = 0;
  virtual void SetCentisecond(int centisecond) = 0;

  virtual void Reset();

  bool IsEmpty() const;
  bool IsAfter(const CDateTime& other) const { return Compare(other, kByCentisecond) > 0; }

  // Reads the value from text by format (%Y %y %m %d %H %M %S, literal
  // characters, "%%" ends the reading). Throws CArgumentException on a
  // mismatch, an unknown specifier or a part out of range.
  void Parse(const std::string& format, const std::string& text);

  // this minus other.
  CDateTimeSpan operator-(const CDateTime& other) const;

  // The locale texts of the value; empty when the value is not a valid date.
  virtual std::string ShortDateText() const = 0;
  virtual std::string LongDateText() const = 0;
  virtual std::string TimeText() const = 0;
  // Short date + " " + time, empty for the empty value.
  std::string DateTimeText() const;

 protected:
  CDateTime() = default;
  CDateTime(const CDateTime&) = default;
  CDateTime& operator=(const CDateTime&) = default;
};

class CSystemTime : public CDateTime {
 public:
  CSystemTime();
  explicit CSystemTime(const SYSTEMTIME& value);
  CSystemTime(const CSystemTime& other);
  explicit CSystemTime(const CDateTime& other);
  // Attaches to *value (null throws CArgumentNullException).
  explicit CSystemTime(SYSTEMTIME* value);
  CSystemTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0, int centisecond = 0);
  ~CSystemTime() override;

  CSystemTime& operator=(const CSystemTime& other);
  CSystemTime& operator=(const CDateTime& other);

  // Reads and writes *value in place from now on. An all-zero value is
  // accepted; otherwise every part is checked first and a bad one throws
  // CArgumentException (name), the object keeping its previous storage.
  void Attach(SYSTEMTIME* value);
  // Back to the own storage (reset); returns the attached pointer or null.
  SYSTEMTIME* Detach();

  static CSystemTime Now();
  static CSystemTime Today();

  const SYSTEMTIME& Get() const { return *time_; }

  uint16_t GetYear() const override { return time_->wYear; }
  uint8_t GetMonth() const override { return static_cast<uint8_t>(time_->wMonth); }
  uint8_t GetDay() const override { return static_cast<uint8_t>(time_->wDay); }
  uint8_t GetHour() const override { return static_cast<uint8_t>(time_->wHour); }
  uint8_t GetMinute() const override { return static_cast<uint8_t>(time_->wMinute); }
  uint8_t GetSecond() const override { return static_cast<uint8_t>(time_->wSecond); }
  uint8_t GetCentisecond() const override { return static_cast<uint8_t>(time_->wMilliseconds / 10); }

  void SetYear(int year) override;
  void SetMonth(int month) override;
  void SetDay(int day) override;
  void SetHour(int hour) override;
  void SetMinute(int minute) override;
  void SetSecond(int second) override;
  void SetCentisecond(int centisecond) override;

  void Clear() override;
  void Assign(const CDateTime& other) override;
  void Reset() override;

  std::string ShortDateText() const override;
  std::string LongDateText() const override;
  std::string TimeText() const override;

 private:
  SYSTEMTIME* time_;
  SYSTEMTIME own_{};
};

// From <= To at centisecond precision.
class CDateTimeRange {
 public:
  CDateTimeRange() = default;
  CDateTimeRange(const CDateTimeRange&) = default;
  CDateTimeRange(const CDateTime& from, const CDateTime& to);
  CDateTimeRange(SYSTEMTIME* from, SYSTEMTIME* to);
  CDateTimeRange& operator=(const CDateTimeRange&) = default;

  void Set(const CDateTime& from, const CDateTime& to);
  // From <= value < To.
  bool Contains(const CDateTime& value) const;

  const CSystemTime& From() const { return from_; }
  const CSystemTime& To() const { return to_; }

 private:
  CSystemTime from_;
  CSystemTime to_;
};

bool IsLeapYear(int year);

std::string IntToString(int32_t value);
std::string LongToString(int32_t value);
std::string ULongToString(uint32_t value);
std::string Int64ToString(int64_t value);

}  // namespace eutil
