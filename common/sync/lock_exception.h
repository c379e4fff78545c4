// The exceptions that report an edit-lock conflict to an operator. All
// carry E_LOCK; what() is the Russian (cp1251) lock text that becomes the
// error text of the reply. Plain values, used by the thread that caught them.
#pragma once

#include <string>

#include "common/errors/exceptions.h"
#include "common/sync/connection_sink.h"

class CLockException : public CTavException {
 public:
  // "Объект/справочник заблокирован."
  CLockException();
  // "... заблокирован пользователем - '<user>'."; without a holder as above.
  explicit CLockException(const trs::ConnectionSink* holder);
  CLockException(const CLockException&) = default;
  ~CLockException() override = default;

  const char* what() const noexcept override { return lock_text_.c_str(); }
  const std::string& GetUserName() const { return user_name_; }

 protected:
  CLockException(std::string lock_text, std::string user_name);
  static std::string UserOf(const trs::ConnectionSink* holder);

 private:
  std::string lock_text_;
  std::string user_name_;
};

class CAgreementLockException : public CLockException {
 public:
  // Locked by the holder (an empty name without one).
  CAgreementLockException(const std::string& number, const trs::ConnectionSink* holder);
  // Not locked, so it cannot be changed.
  explicit CAgreementLockException(const std::string& number);
  const std::string& GetNumber() const { return number_; }

 private:
  std::string number_;
};

class CFreedocLockException : public CLockException {
 public:
  CFreedocLockException(const std::string& number, const trs::ConnectionSink* holder);
  explicit CFreedocLockException(const std::string& number);
  const std::string& GetNumber() const { return number_; }

 private:
  std::string number_;
};

class CHandbookLockException : public CLockException {
 public:
  CHandbookLockException(const std::string& title, const trs::ConnectionSink* holder);
  explicit CHandbookLockException(const std::string& title);
  const std::string& GetTitle() const { return title_; }

 private:
  std::string title_;
};
