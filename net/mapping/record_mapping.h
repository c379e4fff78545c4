// The conversions between the application's document records (agreement,
// amendment, free-format document) and the body records of the messages
// that carry them: payload to body when a document is sent, body to
// payload when a received one is handed to the application, and the
// statuses of received documents derived from the centre's state and the
// participant's own code.
//
// Every conversion copies field by field into a destination the caller has
// built (a body zero-filled with its decimal type words, a payload
// zero-filled); fields it does not name keep that value. A text never runs
// past its destination: a longer one is cut to the field. Plain functions
// over values; any thread.
#pragma once

#include <cstdint>
#include <string>

#include "common/records/agreement_record.h"
#include "common/records/amendment_record.h"
#include "common/records/freedoc_records.h"
#include "formats/mt/mt598_records.h"
#include "formats/mt/mt_records.h"
#include "formats/tavdoc/tavdoc.h"
#include "net/message_context.h"

// Payload to body.
void AgreementToMt598_101(SMParser::Mt598AgreementData& out, const tavdata::CAgreementStruct& agr);
void AgreementToMt598_102(SMParser::Mt598Offer& out, const tavdata::CAgreementStruct& agr, const CNetConfig& config);
void AgreementToMt598_103(SMParser::Mt598Cancel& out, const tavdata::CAgreementStruct& agr, const std::string& reason,
                          const CNetConfig& config);
// ref_type 594 and ref_date now; the other party's execution as the own
// participant reports it.
void AgreementToMt594(SMParser::Mt594Body& out, const tavdata::CAgreementStruct& agr, const CNetConfig& config);
void AmendmentToMt598_108(SMParser::Mt598Amendment& out, const tavdata::CAmendmentStruct& amd,
                          const CNetConfig& config);
// attachmentBytes: how many attachment bytes follow the record's fixed part
// in its payload; no more than that, and no more than the body holds, is
// copied, and AttachSize tells the number copied.
void FreedocToTavDoc(TAVSP::TavDocBody& out, const tavdata::CFreedocStruct& doc, uint32_t attachmentBytes);
void FreedocToTavDocCancel(TAVSP::TavDocBody& out, const tavdata::CFreedocStruct& doc, const std::string& reason);

// Body to payload.
void Mt598_101ToAgreement(tavdata::CAgreementStruct& out, const SMParser::Mt598AgreementData& body);
void Mt598_102ToAgreement(tavdata::CAgreementStruct& out, const SMParser::Mt598Offer& body);
void Mt598_107ToAgreement(tavdata::CAgreementStruct& out, const SMParser::Mt598AgreementState& body,
                          const std::string& companyCode);
void Mt598_108ToAmendment(tavdata::CAmendmentStruct& out, const SMParser::Mt598Amendment& body);
// The attachment bytes the payload of a received document needs after its
// fixed part.
uint32_t TavDocAttachmentBytes(const TAVSP::TavDocBody& body);
// attachmentRoom: the bytes the caller's payload holds after the fixed
// part; the attachment is copied no further, and attachment_size tells the
// number copied.
void TavDocToFreedoc(tavdata::CFreedocStruct& out, uint32_t attachmentRoom, const TAVSP::TavDocBody& body,
                     const std::string& companyCode);

// The status of a received agreement (states 1 to 22) or free-format
// document (states 1 to 14) for the party whose code the message names; 0
// for an unknown state or when either code is empty.
uint32_t MapAgreementState(int32_t state, const std::string& party, const std::string& companyCode);
uint32_t MapFreedocState(int32_t state, const std::string& party, const std::string& companyCode);
