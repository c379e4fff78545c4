// The certificate list of the mail and crypto service and its reader.
// The list is single-byte text: the number of certificates in decimal and
// "-", then five fields per certificate, each ended by ":": the owner's
// SNILS, the ready property ("0": not usable), the treasury-signing
// property ("ST": may sign), the certificate's index in the service's list
// and the owner's display text. ApplyCertificateList stores what the list
// says in the certificate registry of the user profile cache (Profile).
//
// The list comes from outside: a truncated or malformed list never reads
// past its end, a malformed index becomes -1, and a head that is no
// number stops the reading before anything is stored. Stateless; any
// thread (the registry has its own lock).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tav {

// reset: every certificate of the registry is flagged as gone, the text is
// not read. Otherwise every certificate of the list is stored by its SNILS.
// A head that is no number throws std::invalid_argument ("invalid stoi
// argument"), one beyond the int range std::out_of_range ("stoi argument
// out of range"); nothing is stored then.
void ApplyCertificateList(bool reset, const std::string& text);

// The readers over the list and a read position.
// The head: the text up to the first "-" as a decimal int (leading blanks
// and a sign taken, stopping at the first non-digit), the position moved
// past the "-"; 0 with the position unchanged when no "-" follows it.
// Throws as ApplyCertificateList says.
int32_t CertificateListCount(const std::string& text, size_t& position);
// The text up to the next ":", the position moved past it; "" with the
// position unchanged when no ":" follows.
std::string NextCertificateField(const std::string& text, size_t& position);
// The next field differs from "0".
bool CertificateFieldIsSet(const std::string& text, size_t& position);
// The next field is "ST".
bool CertificateFieldIsST(const std::string& text, size_t& position);
// The next field as a decimal number (converted as the head is); -1 when
// it holds none or one beyond the 32-bit range.
int32_t CertificateFieldToLong(const std::string& text, size_t& position);

}  // namespace tav
