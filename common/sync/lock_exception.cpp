/*
 * Builds the finished cp1251 texts of the lock errors. A subclass constructor joins its number or
 * title and the holder's name into one string and passes it, with that name, to the protected
 * CLockException constructor, which sets E_LOCK and stores both. In the subclasses the
 * two-argument form says that someone else holds the lock, while the one-argument form says that
 * no lock was taken, so the change is refused.
 */
#include "common/sync/lock_exception.h"

#include "common/text/cp1251.h"

using namespace tav::literals;

namespace {

template <class... Parts>
std::string Concat(const Parts&... parts) {
  // Appends the parts from left to right as raw bytes, so a number, title or user name must
  // already be cp1251.
  std::string s;
  (s.append(parts), ...);
  return s;
}

}  // namespace

std::string CLockException::UserOf(const trs::ConnectionSink* holder) {
  return holder ? holder->GetUserName() : std::string();
}

CLockException::CLockException(std::string lock_text, std::string user_name)
    : CTavException(E_LOCK), lock_text_(std::move(lock_text)), user_name_(std::move(user_name)) {}

CLockException::CLockException() : CLockException(std::string("Объект/справочник заблокирован."_cp), {}) {}

// A null holder drops the whole user clause here, while the subclasses keep the clause with empty
// quotes.
CLockException::CLockException(const trs::ConnectionSink* holder)
    : CLockException(holder ? Concat("Объект/справочник заблокирован пользователем - '"_cp, UserOf(holder), "'."_cp)
                            : std::string("Объект/справочник заблокирован."_cp),
                     UserOf(holder)) {}

CAgreementLockException::CAgreementLockException(const std::string& number, const trs::ConnectionSink* holder)
    : CLockException(Concat("Договор ["_cp, number, "] заблокирован пользователем '"_cp, UserOf(holder), "'."_cp),
                     UserOf(holder)),
      number_(number) {}

// Nobody holds the lock in this case, so the user name stays empty.
CAgreementLockException::CAgreementLockException(const std::string& number)
    : CLockException(Concat("Договор ["_cp, number, "] не заблокирован и не может быть изменен."_cp), {}),
      number_(number) {}

CFreedocLockException::CFreedocLockException(const std::string& number, const trs::ConnectionSink* holder)
    : CLockException(Concat("Договор свободного формата ["_cp, number, "] заблокирован пользователем '"_cp,
                            UserOf(holder), "'."_cp),
                     UserOf(holder)),
      number_(number) {}

CFreedocLockException::CFreedocLockException(const std::string& number)
    : CLockException(Concat("Договор свободного формата ["_cp, number, "] не заблокирован и не может быть изменен."_cp),
                     {}),
      number_(number) {}

// The title has to fit after the word "Справочник": "Банков" gives "Справочник Банков заблокирован
// пользователем 'petrov'."
CHandbookLockException::CHandbookLockException(const std::string& title, const trs::ConnectionSink* holder)
    : CLockException(Concat("Справочник "_cp, title, " заблокирован пользователем '"_cp, UserOf(holder), "'."_cp),
                     UserOf(holder)),
      title_(title) {}

CHandbookLockException::CHandbookLockException(const std::string& title)
    : CLockException(Concat("Справочник "_cp, title, " не заблокирован и не может быть изменен."_cp), {}),
      title_(title) {}
