/*
 * Fills two lookup containers from the header's constant rows and answers name and transition
 * queries from them. Each container is a function-local static, built on the first call of its
 * accessor, so a static initialiser elsewhere that asks earlier still gets a complete one.
 */
#include "objects/documents/amendment_status.h"

namespace tav {

namespace {

// Built during static initialisation, before any thread starts.
const bool kAmendmentTablesBuilt = (InitAmendmentStatusTables(), true);

}  // namespace

void BuildAmendmentTransitions(StatusTransitionMap& pairs) { BuildStatusTransitions(pairs, kAmendmentTransitionRows); }

void BuildAmendmentStatusNames(StatusNameMap& names) { BuildStatusNames(names, kAmendmentStatusRows); }

const StatusNameMap& AmendmentStatusNames() {
  static const StatusNameMap names = [] {
    StatusNameMap m;
    BuildAmendmentStatusNames(m);
    return m;
  }();
  return names;
}

const StatusTransitionMap& AmendmentStatusTransitions() {
  static const StatusTransitionMap pairs = [] {
    StatusTransitionMap m;
    BuildAmendmentTransitions(m);
    return m;
  }();
  return pairs;
}

void InitAmendmentStatusTables() {
  AmendmentStatusTransitions();
  AmendmentStatusNames();
}

std::string AmendmentStatusNameOf(int32_t code) { return StatusNameIn(AmendmentStatusNames(), code); }

bool IsAmendmentTransitionAllowed(int32_t current, int32_t next) {
  return IsTransitionIn(AmendmentStatusTransitions(), current, next);
}

// Does not consult the transition table. The four changes made here are rows there too, such as
// OFFER_OK to OFFER_DELIVERED, so a new case needs its row as well.
int32_t AmendmentDeliveredStatusOf(int32_t current) {
  switch (current) {
    case amd_status::OFFER_SENT:
    case amd_status::OFFER_OK:
      return amd_status::OFFER_DELIVERED;
    case amd_status::OFFER_DENIAL_SENT:
    case amd_status::OFFER_DENIAL_OK:
      return amd_status::OFFER_DENIAL_DELIVERED;
    default:
      return current;
  }
}

}  // namespace tav
