// Texts that come from outside the program (the centre's messages, the
// texts of exceptions, operators' entries) go into the log as data: every
// control character becomes a visible escape, so such a text can neither
// split a log line nor hide what it carries. Pure; any thread.
#pragma once

#include <string>
#include <string_view>

// The text with each byte below 0x20 and the byte 0x7F written as "\xHH"
// (two upper-case hex digits); every other byte is kept.
std::string LogSafeText(std::string_view text);
