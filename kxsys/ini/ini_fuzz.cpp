// Fuzz target: any file text through the INI readers. The sections the
// file names are listed (the first 16), their entries read and the first
// keys of each looked up again as a string and as a number, into buffers
// of a few sizes (each look-up reads the whole file). A reader never
// writes past the buffer it is given, always terminates what it stores
// right after the length it reports.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kxsys/ini/ini_file.h"
#include "tests/support/fuzz_support.h"

namespace {

// A buffer of exactly n bytes on the heap, so that ASan sees any write
// beyond it.
std::vector<char> Buffer(size_t n) { return std::vector<char>(n, '\x7f'); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = tavtest::WriteFuzzInputFile("kx_ini_fuzz", data, size);
  using namespace kxsys::ini;
  for (int position = 0; position < 16; ++position) {
    std::vector<char> name = Buffer(256);
    const int n = IniFileGetSectionName(position, name.data(), int(name.size()), path.c_str());
    if (n <= 0) break;
    // A NUL byte inside a name or value ends its C string early.
    TAV_FUZZ_CHECK(n < int(name.size()) && name[size_t(n)] == '\0' && std::strlen(name.data()) <= size_t(n));
    for (int capacity : {2, 17, 4096}) {
      std::vector<char> entries = Buffer(size_t(capacity));
      const int used = IniFileGetSection(name.data(), entries.data(), capacity, path.c_str());
      TAV_FUZZ_CHECK(used >= 0 && used < capacity && entries[size_t(used)] == '\0');
      // The list: entries ended by NUL and a second NUL after the last;
      // a list cut to the buffer ends in two NULs at its end.
      TAV_FUZZ_CHECK(used == 0 || entries[size_t(used) - 1] == '\0' ||
            (used == capacity - 2 && entries[size_t(used) + 1] == '\0'));
      if (capacity != 4096) continue;
      int keys = 0;
      for (const char* entry = entries.data(); *entry != '\0' && keys < 8; entry += std::strlen(entry) + 1, ++keys) {
        std::string key(entry);
        const size_t eq = key.find('=');
        if (eq != std::string::npos) key.resize(eq);
        for (int value_capacity : {1, 9, 300}) {
          std::vector<char> value = Buffer(size_t(value_capacity));
          const int length =
              IniFileGetString(name.data(), key.c_str(), "default", value.data(), value_capacity, path.c_str());
          TAV_FUZZ_CHECK(length >= 0 && length < value_capacity && value[size_t(length)] == '\0' &&
                std::strlen(value.data()) <= size_t(length));
        }
        IniFileGetInt(name.data(), key.c_str(), -7, path.c_str());
      }
    }
  }
  return 0;
}
