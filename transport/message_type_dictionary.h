// The message-type dictionary: the name ("eLoginQuery") and declaration text
// ("eLoginQuery = (scUser | dtCommon | 1)") of every named message code, and
// the code of every name. Process-wide and read-only once built; the first
// lookup builds it (a lookup racing the build waits for it), after which
// lookups run on any thread without a lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace trs {

// Builds the dictionary if it is not built yet and installs it as the
// payloads' source of message names (common/payload/message_type_name.h).
void BuildMessageTypeDictionary();

// Empties the dictionary's maps and resets its built state (the payloads'
// names go with it): the program's last step, when no other thread looks a
// code up any more. A later lookup builds it again.
void ClearMessageTypeDictionary();

// The code's name; empty for a code without an entry.
std::string GetMessageTypeName(uint32_t code);
// The code's declaration text; empty for a code without an entry.
std::string GetMessageTypeText(uint32_t code);
// The code of a name, compared whole and byte for byte; 0 for a name
// without an entry (the same as "eEmptyData").
uint32_t GetMessageTypeCode(std::string_view name);

// Sizes of the name map (301) and of the two code maps (299).
size_t MessageTypeNameCount();
size_t MessageTypeCodeCount();

}  // namespace trs
