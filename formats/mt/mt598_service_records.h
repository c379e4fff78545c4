// Body records of the MT598 dictionary parts (630), service messages (900
// to 910) and report messages (771 to 773, 820, 830). Plain data in natural
// alignment, zero-filled with their decimal type words set by their
// constructors; any thread.
#pragma once

#include "formats/header/message_info.h"
#include "formats/mt/mt_records.h"

namespace SMParser {

// Constructs the records of a dictionary, service or report body.
void InitMt598ServiceBody(const tav::MessageHeaderRecord& header, void* body, size_t size);

}  // namespace SMParser
