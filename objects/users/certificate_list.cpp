#include "objects/users/certificate_list.h"

#include "objects/users/profile.h"

namespace tav {

void ApplyCertificateList(bool reset, const std::string& text) {
  Profile* profile = Profile::Instance();
  if (reset) {
    profile->SetCertificate(true, "", false, false, -1, "");
    return;
  }
  size_t position = 0;
  const int32_t count = CertificateListCount(text, position);
  for (int32_t i = 0; i < count; ++i) {
    const size_t start = position;
    const std::string snils = NextCertificateField(text, position);
    const bool ready = CertificateFieldIsSet(text, position);
    const bool can_sign_fk = CertificateFieldIsST(text, position);
    const int32_t engine = CertificateFieldToLong(text, position);
    const std::string sign = NextCertificateField(text, position);
    profile->SetCertificate(false, snils, ready, can_sign_fk, engine, sign);
    // Nothing of the text was left for this certificate, so every further
    // one the head announces would be stored as this one was: a head that
    // claims more than the text holds costs no more than the text.
    if (position == start) break;
  }
}

}  // namespace tav
