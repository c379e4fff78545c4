/*
 * Turns the agreement's constant rows into two lookup views, names by code and allowed status
 * pairs, and answers queries from them. Each view is a function-local static filled on first use.
 */
#include "objects/documents/agreement_status.h"

namespace tav {

namespace {

// Built during static initialisation, before any thread starts.
const bool kAgreementTablesBuilt = (InitAgreementStatusTables(), true);

}  // namespace

void BuildAgreementTransitions(StatusTransitionMap& pairs) { BuildStatusTransitions(pairs, kAgreementTransitionRows); }

void BuildAgreementStatusNames(StatusNameMap& names) { BuildStatusNames(names, kAgreementStatusRows); }

const StatusNameMap& AgreementStatusNames() {
  // The lambda fills a local map once, so the shared view can be const and callers never see it
  // half built.
  static const StatusNameMap names = [] {
    StatusNameMap m;
    BuildAgreementStatusNames(m);
    return m;
  }();
  return names;
}

const StatusTransitionMap& AgreementStatusTransitions() {
  static const StatusTransitionMap pairs = [] {
    StatusTransitionMap m;
    BuildAgreementTransitions(m);
    return m;
  }();
  return pairs;
}

void InitAgreementStatusTables() {
  // The results are dropped: calling is what runs each static initialiser.
  AgreementStatusTransitions();
  AgreementStatusNames();
}

std::string AgreementStatusNameOf(int32_t code) { return StatusNameIn(AgreementStatusNames(), code); }

bool IsAgreementTransitionAllowed(int32_t current, int32_t next) {
  return IsTransitionIn(AgreementStatusTransitions(), current, next);
}

}  // namespace tav
