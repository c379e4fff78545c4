#include "common/errors/retry.h"

#include <cerrno>

namespace tav::retry {
namespace {

// One bit per cause met.
thread_local uint32_t t_met = 0;

constexpr uint32_t Bit(Cause cause) { return 1u << static_cast<uint32_t>(cause); }

}  // namespace

Cause OfSqlState(std::string_view s) {
  if (s.size() != 5) return Cause::kNone;
  const std::string_view cls = s.substr(0, 2);
  if (cls == "08" || s == "57P01" || s == "57P02" || s == "57P03") return Cause::kConnection;
  if (cls == "53") return Cause::kResources;
  if (s == "55P03") return Cause::kLock;
  if (s == "40001" || s == "40P01") return Cause::kConflict;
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

CMetScope::CMetScope() : outer_(t_met) { t_met = 0; }

CMetScope::~CMetScope() { t_met |= outer_; }

CMetMark::CMetMark() : at_(t_met) {}

void CMetMark::Restore() const { t_met = at_; }

}  // namespace tav::retry
