/*
 * Fills a 16-byte buffer in one call, then spells it out in hex.
 */
#include "rest/session_id.h"

#include <Poco/Net/NetException.h>
#include <openssl/rand.h>

namespace tav::rest {

std::string NewSessionId() {
  unsigned char bytes[16];
  // Without a result of 1, the bytes may be unset.
  if (RAND_bytes(bytes, int(sizeof bytes)) != 1) throw Poco::Net::NotAuthenticatedException("no session id");
  static const char* digits = "0123456789abcdef";
  std::string id;
  id.reserve(36);
  for (int i = 0; i < 16; ++i) {
    // At two digits a byte, dashes follow digits 8, 12, 16 and 20.
    if (i == 4 || i == 6 || i == 8 || i == 10) id += '-';
    id += digits[bytes[i] >> 4];
    id += digits[bytes[i] & 15];
  }
  return id;
}

}  // namespace tav::rest
