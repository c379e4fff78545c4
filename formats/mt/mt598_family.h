// The MT598 subtype families behind the message frame: each reads the
// header pass and the body pass of its subtypes and writes their bodies,
// answering false for a subtype that is not its own.
#pragma once

#include "formats/header/message_info.h"
#include "formats/mt/mt_reader.h"
#include "formats/mt/mt_writer.h"

namespace SMParser {

// Clears a record of type T to its empty values: the reset of a record layout.
template <typename T>
void ResetRecord(void* p) {
  static_cast<T*>(p)->Reset();
}

bool ReadMt598AgreementHeader(CMtReader& r, tav::MessageHeaderRecord& h);
bool ReadMt598AgreementBody(CMtReader& r, const tav::MessageHeaderRecord& h, void* body);
bool WriteMt598AgreementBody(CMtWriter& w, const tav::MessageHeaderRecord& h, const void* body);

bool ReadMt598OrderHeader(CMtReader& r, tav::MessageHeaderRecord& h);
bool ReadMt598OrderBody(CMtReader& r, const tav::MessageHeaderRecord& h, void* body);
bool WriteMt598OrderBody(CMtWriter& w, const tav::MessageHeaderRecord& h, const void* body);

bool ReadMt598ServiceHeader(CMtReader& r, tav::MessageHeaderRecord& h);
bool ReadMt598ServiceBody(CMtReader& r, const tav::MessageHeaderRecord& h, void* body);
bool WriteMt598ServiceBody(CMtWriter& w, const tav::MessageHeaderRecord& h, const void* body);
int64_t Mt598ServicePayloadSize(const tav::MessageHeaderRecord& h);

bool ReadMt598ReportHeader(CMtReader& r, tav::MessageHeaderRecord& h);
bool ReadMt598ReportBody(CMtReader& r, const tav::MessageHeaderRecord& h, void* body);
bool WriteMt598ReportBody(CMtWriter& w, const tav::MessageHeaderRecord& h, const void* body);
int64_t Mt598ReportPayloadSize(const tav::MessageHeaderRecord& h);

}  // namespace SMParser
