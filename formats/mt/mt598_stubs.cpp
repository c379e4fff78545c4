#include "formats/mt/mt598_family.h"
namespace SMParser {
bool ReadMt598OrderHeader(CMtReader&, tav::MessageHeaderRecord&) { return false; }
bool ReadMt598OrderBody(CMtReader&, const tav::MessageHeaderRecord&, void*) { return false; }
bool WriteMt598OrderBody(CMtWriter&, const tav::MessageHeaderRecord&, const void*) { return false; }
bool ReadMt598ReportHeader(CMtReader&, tav::MessageHeaderRecord&) { return false; }
bool ReadMt598ReportBody(CMtReader&, const tav::MessageHeaderRecord&, void*) { return false; }
bool WriteMt598ReportBody(CMtWriter&, const tav::MessageHeaderRecord&, const void*) { return false; }
int64_t Mt598ReportPayloadSize(const tav::MessageHeaderRecord&) { return 0; }
}
#include "formats/mt/mt598_service_records.h"
namespace SMParser {
void InitMt598ReportBody(const tav::MessageHeaderRecord&, void*, size_t) {}
}
