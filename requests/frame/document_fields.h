// Which fields of an agreement, an amendment or a freedoc an operator may
// set: one table per kind of the fields that the server or the centre set
// (numbers the server draws, its stamps and flags, the centre's marks and
// states, the signature texts of sent documents). The operator may set
// every other field. An operator's new document starts these fields at
// their initial values (zero, empty, unset), whatever its payload holds;
// the insert then draws its number and stamps its times. An operator's
// update keeps their stored values. A field the operator names only when
// the document is made (the agreement an amendment belongs to) is taken
// from the payload of a new document and kept from the stored row on an
// update.
//
// Plain functions over the request's own record; any thread.
#pragma once

#include <string_view>

#include "common/records/agreement_record.h"
#include "common/records/amendment_record.h"
#include "common/records/freedoc_records.h"

namespace tav {

struct SServerField {
  std::string_view name;
  // Named by the operator when the document is made, fixed after that.
  bool named_at_creation = false;
};

// Both for tavdata::CAgreementStruct, CAmendmentStruct and CFreedocStruct.

// A new document from an operator: the server's fields zeroed.
template <class Record>
void ResetServerFields(Record& document);

// An operator's edit of a stored document: the server's fields and those
// named at creation copied from the stored record.
template <class Record>
void KeepServerFields(Record& document, const Record& stored);

}  // namespace tav
