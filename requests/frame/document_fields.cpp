#include "requests/frame/document_fields.h"

#include <cstring>
#include <span>

namespace tav {

namespace {

// The agreement's status is the operator's request and its times (time,
// modify_time) are stamped by every write, so neither is listed; its number
// is drawn by the insert and names the row of an update. A new agreement
// comes with its first version number; the centre's answers count on.
constexpr SServerField kAgreementFields[] = {{"vernum", true}, {"agrtime"},        {"incoming"},   {"cc_state"},
                                             {"bexec"},        {"sexec"},          {"a_status"},   {"a_id"},
                                             {"a_flag"},       {"a_count"},        {"request"},    {"msg_id"},
                                             {"create_time"},  {"cancel_time"},    {"offer_sign"}, {"accept_sign"},
                                             {"cc_status"},    {"cc_status_time"}, {"cc_dealpr"}};
// The amendment's number and its tag are drawn from its agreement's count;
// the update of the agreement that follows a status change goes to the
// stored agreement.
constexpr SServerField kAmendmentFields[] = {{"agrnum", true}, {"amdtag"},      {"incoming"},   {"request"},
                                             {"msg_id"},       {"create_time"}, {"offer_sign"}, {"accept_sign"}};
// doctime is the registration time the centre's notice brings; the
// signature texts are the sender's, filled when the freedoc is sent.
constexpr SServerField kFreedocFields[] = {{"doctime"}, {"cancel_time"}, {"request"}, {"offer_sign"}, {"accept_sign"}};

template <class Record>
constexpr bool AllNamed(std::span<const SServerField> fields) {
  for (const SServerField& f : fields) {
    bool found = false;
    for (const tavdata::FieldInfo& field : tavdata::InfoOf<Record>().Fields()) found = found || field.name == f.name;
    if (!found) return false;
  }
  return true;
}
static_assert(AllNamed<tavdata::CAgreementStruct>(kAgreementFields));
static_assert(AllNamed<tavdata::CAmendmentStruct>(kAmendmentFields));
static_assert(AllNamed<tavdata::CFreedocStruct>(kFreedocFields));

// Every name is one of the record's (checked above).
const tavdata::FieldInfo& FieldOf(const tavdata::RecordInfo& info, std::string_view name) { return *info.Find(name); }

// The table of a kind.
std::span<const SServerField> ServerFieldsOf(const tavdata::CAgreementStruct&) { return kAgreementFields; }
std::span<const SServerField> ServerFieldsOf(const tavdata::CAmendmentStruct&) { return kAmendmentFields; }
std::span<const SServerField> ServerFieldsOf(const tavdata::CFreedocStruct&) { return kFreedocFields; }

}  // namespace

template <class Record>
void ResetServerFields(Record& document) {
  const tavdata::RecordInfo& info = tavdata::InfoOf<Record>();
  for (const SServerField& field : ServerFieldsOf(document)) {
    if (field.named_at_creation) continue;
    const tavdata::FieldInfo& f = FieldOf(info, field.name);
    std::memset(tavdata::FieldBytes(&document, f), 0, f.width);
  }
}

template <class Record>
void KeepServerFields(Record& document, const Record& stored) {
  const tavdata::RecordInfo& info = tavdata::InfoOf<Record>();
  for (const SServerField& field : ServerFieldsOf(document)) {
    const tavdata::FieldInfo& f = FieldOf(info, field.name);
    std::memcpy(tavdata::FieldBytes(&document, f), tavdata::FieldBytes(&stored, f), f.width);
  }
}

template void ResetServerFields(tavdata::CAgreementStruct&);
template void ResetServerFields(tavdata::CAmendmentStruct&);
template void ResetServerFields(tavdata::CFreedocStruct&);
template void KeepServerFields(tavdata::CAgreementStruct&, const tavdata::CAgreementStruct&);
template void KeepServerFields(tavdata::CAmendmentStruct&, const tavdata::CAmendmentStruct&);
template void KeepServerFields(tavdata::CFreedocStruct&, const tavdata::CFreedocStruct&);

}  // namespace tav
