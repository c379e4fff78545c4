/*
 * Turns a run-time Handbook value into a call on the matching object class's static changed-flag
 * functions. Visit holds the one mapping and hands its callback a typed null pointer; Set, Clear
 * and IsSet use only the pointer's type, so no object is created or read.
 */
#include "requests/frame/handbook_flags.h"

#include <type_traits>

#include "common/errors/exceptions.h"
#include "objects/handbooks/handbook_records.h"

namespace {

// Calls fn with the handbook's object class as a null pointer of that type.
template <class Fn>
auto Visit(Handbook handbook, Fn fn) {
  // A value outside the enumerators, such as a cast 12, matches no case and reaches the throw
  // below.
  switch (handbook) {
    case Handbook::kParticipants:
      return fn(static_cast<tav::CParticipant*>(nullptr));
    case Handbook::kIssues:
      return fn(static_cast<tav::CIssue*>(nullptr));
    case Handbook::kBanks:
      return fn(static_cast<tav::CBank*>(nullptr));
    case Handbook::kStations:
      return fn(static_cast<tav::CStation*>(nullptr));
    case Handbook::kDepos:
      return fn(static_cast<tav::CDepo*>(nullptr));
    case Handbook::kClients:
      return fn(static_cast<tav::CClient*>(nullptr));
    case Handbook::kCurrencies:
      return fn(static_cast<tav::CCurrency*>(nullptr));
    case Handbook::kCountries:
      return fn(static_cast<tav::CCountry*>(nullptr));
    case Handbook::kClientAgrs:
      return fn(static_cast<tav::CClientAgr*>(nullptr));
    case Handbook::kBankAccounts:
      return fn(static_cast<tav::CBankAccount*>(nullptr));
    case Handbook::kDepoAccounts:
      return fn(static_cast<tav::CDepoAccount*>(nullptr));
    case Handbook::kSchemas:
      return fn(static_cast<tav::CSchema*>(nullptr));
  }
  throw eutil::CArgumentOutOfRangeException("handbook");
}

}  // namespace

void HandbookModifiedFlags::Set(Handbook handbook) {
  // For kBanks the pointer type is tav::CBank*, so this ends in tav::CBank::SetChanged(true).
  Visit(handbook, [](auto* object) { std::remove_pointer_t<decltype(object)>::SetChanged(true); });
}

void HandbookModifiedFlags::Clear(Handbook handbook) {
  Visit(handbook, [](auto* object) { std::remove_pointer_t<decltype(object)>::ClearChanged(); });
}

bool HandbookModifiedFlags::IsSet(Handbook handbook) {
  return Visit(handbook, [](auto* object) { return std::remove_pointer_t<decltype(object)>::IsChanged(); });
}

void HandbookModifiedFlags::ClearAll() {
  // Relies on the enumerators running without gaps from 0 to kSchemas (11) as the last; one added
  // after kSchemas would be left out.
  for (int i = 0; i <= static_cast<int>(Handbook::kSchemas); ++i) Clear(static_cast<Handbook>(i));
}
