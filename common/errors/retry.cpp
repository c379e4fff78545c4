#include "common/errors/retry.h"

#include <cerrno>

#include "common/text/cp1251.h"

namespace tav::retry {
namespace {

// One bit per cause met.
thread_local uint32_t t_met = 0;

constexpr uint32_t Bit(Cause cause) { return 1u << static_cast<uint32_t>(cause); }

// The SQLSTATEs a retry mends, each with the reason it passes; a code of
// five characters names one state, one of two its whole class. The first
// entry that matches decides, so a state listed before its class is an
// exception to it.
struct PassingState {
  std::string_view code;
  Cause cause;
};
constexpr PassingState kPassing[] = {
    // configuration_limit_exceeded: the same statement meets the same
    // configured limit at every try; no retry mends it.
    {"53400", Cause::kNone},
    // The connection lost or never made: a reopening mends it.
    {"08", Cause::kConnection},
    // admin_shutdown, crash_shutdown, cannot_connect_now: the server is
    // stopping, restarting or not yet accepting; it comes back.
    {"57P01", Cause::kConnection},
    {"57P02", Cause::kConnection},
    {"57P03", Cause::kConnection},
    // Insufficient resources (disk full, out of memory, too many
    // connections): they are freed again.
    {"53", Cause::kResources},
    // lock_not_available: the lock's holder ends its transaction.
    {"55P03", Cause::kLock},
    // serialization_failure, deadlock_detected: the other transaction is
    // gone at the next try.
    {"40001", Cause::kConflict},
    {"40P01", Cause::kConflict},
    // query_canceled: a statement time-out or an administrator's cancel,
    // not a fault of the statement; the next try runs it whole.
    {"57014", Cause::kCancelled},
    // read_only_sql_transaction: the database is read-only for a moment (a
    // standby taking over); it takes writes again.
    {"25006", Cause::kReadOnly},
};

}  // namespace

Cause OfSqlState(std::string_view s) {
  if (s.size() != 5) return Cause::kNone;
  for (const PassingState& p : kPassing) {
    if (s.substr(0, p.code.size()) == p.code) return p.cause;
  }
  return Cause::kNone;
}

Cause OfErrno(int error) {
  if (error == ENOSPC || error == EDQUOT) return Cause::kResources;
  return Cause::kNone;
}

Cause OfMailCall(bool answered) { return answered ? Cause::kNone : Cause::kMailService; }

void NoteMet(Cause cause) {
  if (cause != Cause::kNone) t_met |= Bit(cause);
}

void ForgetMet() { t_met = 0; }

bool Met() { return t_met != 0; }

bool MetLock() { return (t_met & Bit(Cause::kLock)) != 0; }

Cause MetCause() {
  for (uint32_t c = 1; c <= static_cast<uint32_t>(Cause::kReadOnly); ++c)
    if ((t_met & (1u << c)) != 0) return static_cast<Cause>(c);
  return Cause::kNone;
}

std::string_view CauseText(Cause cause) {
  using namespace tav::literals;
  switch (cause) {
    case Cause::kConnection:
      return "соединение с базой данных потеряно"_cp;
    case Cause::kResources:
      return "базе данных не хватило места или ресурсов"_cp;
    case Cause::kLock:
      return "запись заблокирована другим сеансом"_cp;
    case Cause::kConflict:
      return "конфликт транзакций в базе данных"_cp;
    case Cause::kMailService:
      return "почтовая служба недоступна"_cp;
    case Cause::kCancelled:
      return "запрос к базе данных отменён"_cp;
    case Cause::kReadOnly:
      return "база данных доступна только для чтения"_cp;
    case Cause::kNone:
      break;
  }
  return {};
}

CMetScope::CMetScope() : outer_(t_met) { t_met = 0; }

CMetScope::~CMetScope() { t_met |= outer_; }

CMetMark::CMetMark() : at_(t_met) {}

void CMetMark::Restore() const { t_met = at_; }

}  // namespace tav::retry
