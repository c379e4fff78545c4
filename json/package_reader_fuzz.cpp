// Fuzz target: the JSON package reader. The input is a message code in
// hexadecimal on its first line and the package text after it. Whatever the
// text, the reader ends in a payload or an exception (the connection
// catches every one); a payload has the record type of its code and is
// never larger than that record with its longest tail.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "json/package_reader.h"
#include "tests/support/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t line_end = input.find('\n');
  if (line_end == std::string_view::npos || line_end > 10) return 0;
  uint32_t code = 0;
  for (char c : input.substr(0, line_end)) {
    const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (digit < 0) return 0;
    code = code << 4 | uint32_t(digit);
  }
  const tavdata::RecordInfo* record = tav::json::JsonPackageRecord(code);
  try {
    tav::json::IDataPtr payload = tav::json::ParseJsonPackageData(code, input.substr(line_end + 1));
    TAV_FUZZ_CHECK((record == nullptr) == !payload);
    TAV_FUZZ_CHECK(!payload || (payload->GetSize() >= record->size && payload->GetSize() <= record->size + record->tailCap));
  } catch (...) {
  }
  return 0;
}
