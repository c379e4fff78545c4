/*
 * Turns the freedoc's constant status rows into two ordered maps and answers names and transitions
 * from them. Each map is a function-local static filled once by its builder. The file-scope
 * constant forces that filling during static initialisation, and a lookup made even earlier from
 * another file still finds a complete map. The delivery rule is a plain switch and does not use
 * the maps.
 */
#include "objects/documents/freedoc_status.h"

namespace tav {

namespace {

// Built during static initialisation, before any thread starts.
const bool kFreedocTablesBuilt = (InitFreedocStatusTables(), true);

}  // namespace

void BuildFreedocTransitions(StatusTransitionMap& pairs) { BuildStatusTransitions(pairs, kFreedocTransitionRows); }

void BuildFreedocStatusNames(StatusNameMap& names) { BuildStatusNames(names, kFreedocStatusRows); }

const StatusNameMap& FreedocStatusNames() {
  static const StatusNameMap names = [] {
    StatusNameMap m;
    BuildFreedocStatusNames(m);
    return m;
  }();
  return names;
}

const StatusTransitionMap& FreedocStatusTransitions() {
  static const StatusTransitionMap pairs = [] {
    StatusTransitionMap m;
    BuildFreedocTransitions(m);
    return m;
  }();
  return pairs;
}

void InitFreedocStatusTables() {
  FreedocStatusTransitions();
  FreedocStatusNames();
}

std::string FreedocStatusNameOf(int32_t code) { return StatusNameIn(FreedocStatusNames(), code); }

bool IsFreedocTransitionAllowed(int32_t current, int32_t next) {
  return IsTransitionIn(FreedocStatusTransitions(), current, next);
}

// Each changed result is also a listed transition, so edit the switch and the rows together.
int32_t FreedocDeliveredStatusOf(int32_t current) {
  switch (current) {
    case doc_status::OFFER_SENT:
    case doc_status::OFFER_OK:
      return doc_status::OFFER_DELIVERED;
    case doc_status::OFFER_DENIAL_SENT:
    case doc_status::OFFER_DENIAL_OK:
      return doc_status::OFFER_DENIAL_DELIVERED;
    default:
      return current;
  }
}

}  // namespace tav
