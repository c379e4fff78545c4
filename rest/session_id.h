// REST session ids: 128 bits from the system's cryptographic random source
// written in the text form of a UUID (36 characters, lower-case hex digits
// in groups of 8, 4, 4, 4 and 12 joined by "-"), so that no id can be
// guessed from another. Safe on any thread.
#pragma once

#include <string>

namespace tav::rest {

// A new session id; throws Poco::Net::NotAuthenticatedException when the
// random source fails (no session can then be made).
std::string NewSessionId();

}  // namespace tav::rest
