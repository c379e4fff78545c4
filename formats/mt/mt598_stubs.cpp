/*
 * Answers false for MT598 order headers and bodies, so the dispatch chains in mt_message.cpp go on
 * to the next family.
 */
#include "formats/mt/mt598_family.h"
namespace SMParser {
bool ReadMt598OrderHeader(CMtReader&, tav::MessageHeaderRecord&) { return false; }
bool ReadMt598OrderBody(CMtReader&, const tav::MessageHeaderRecord&, void*) { return false; }
bool WriteMt598OrderBody(CMtWriter&, const tav::MessageHeaderRecord&, const void*) { return false; }
}
#include "formats/mt/mt598_service_records.h"
namespace SMParser {
}
