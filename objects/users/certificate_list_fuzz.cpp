// Fuzz target: any text through the readers of the service's certificate
// list, walked as the list is applied: the head, then five fields per
// certificate it announces. A reader never moves its position backwards or
// past the text, a field is exactly the text between the position and the
// next ":", and an index is -1 or a number the field holds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "objects/users/certificate_list.h"
#include "tests/support/fuzz_support.h"

namespace {

// The field the next reader must return, and where it must leave the
// position: the text up to the next ":", or nothing with the position kept.
std::string Expected(const std::string& text, size_t position, size_t* next) {
  const size_t colon = position < text.size() ? text.find(':', position) : std::string::npos;
  *next = colon == std::string::npos ? position : colon + 1;
  return colon == std::string::npos ? std::string() : text.substr(position, colon - position);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  size_t position = 0;
  int32_t count = 0;
  try {
    count = tav::CertificateListCount(text, position);
  } catch (const std::invalid_argument&) {
    TAV_FUZZ_CHECK(position == 0);
    return 0;
  } catch (const std::out_of_range&) {
    TAV_FUZZ_CHECK(position == 0);
    return 0;
  }
  TAV_FUZZ_CHECK(position <= text.size() && (position == 0 || text[position - 1] == '-'));
  for (int32_t i = 0; i < count; ++i) {
    const size_t start = position;
    size_t next = 0;
    std::string expected = Expected(text, position, &next);
    TAV_FUZZ_CHECK(tav::NextCertificateField(text, position) == expected && position == next);
    expected = Expected(text, position, &next);
    TAV_FUZZ_CHECK(tav::CertificateFieldIsSet(text, position) == (expected != "0") && position == next);
    expected = Expected(text, position, &next);
    TAV_FUZZ_CHECK(tav::CertificateFieldIsST(text, position) == (expected == "ST") && position == next);
    expected = Expected(text, position, &next);
    const int32_t index = tav::CertificateFieldToLong(text, position);
    TAV_FUZZ_CHECK(position == next);
    TAV_FUZZ_CHECK(index == -1 || expected.find(std::to_string(index < 0 ? -int64_t(index) : index)) != std::string::npos);
    expected = Expected(text, position, &next);
    TAV_FUZZ_CHECK(tav::NextCertificateField(text, position) == expected && position == next);
    TAV_FUZZ_CHECK(position >= start && position <= text.size());
    if (position == start) break;
  }
  return 0;
}
