// Fuzz target: any file text read as a database scheme in INI form, for
// every scheme the file names ("[dbscheme:<name>]"), and every section read
// as a recordset scheme. A scheme that reads is saved to a block with its
// custom fields, the block read back must equal it in everything, and a
// second save gives the same bytes.
#include <strings.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kxsys/ini/ini_file.h"
#include "kxsys/kx_scheme.h"
#include "tests/support/fuzz_support.h"

namespace {

// The block of a scheme; empty when it cannot be saved.
std::vector<uint8_t> Save(KxDBScheme* scheme) {
  uint32_t n = 0;
  if (KxSchemeSaveSchemeToBlock2(scheme, nullptr, &n, KX_SCHEME_BLOCK_CUSTOM_FIELDS) != 15 || n == 0) return {};
  std::vector<uint8_t> block(n);
  TAV_FUZZ_CHECK(KxSchemeSaveSchemeToBlock2(scheme, block.data(), &n, KX_SCHEME_BLOCK_CUSTOM_FIELDS) == 0 &&
                 n == block.size());
  return block;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = tavtest::WriteFuzzInputFile("kx_scheme_fuzz", data, size);
  for (int position = 0; position < 16; ++position) {
    char section[256];
    if (kxsys::ini::IniFileGetSectionName(position, section, sizeof section, path.c_str()) <= 0) break;
    KxDBTableScheme* recordset = nullptr;
    if (KxSchemeCreateRecordsetSchemeFromIni2(path.c_str(), section, &recordset) == 0) KxSchemeFreeTableScheme(recordset);
    if (strncasecmp(section, "dbscheme:", 9) != 0) continue;
    KxDBScheme* scheme = nullptr;
    if (KxSchemeCreateSchemeFromIni2(&scheme, path.c_str(), section + 9) != 0) continue;
    const std::vector<uint8_t> block = Save(scheme);
    if (!block.empty()) {
      KxDBScheme* back = nullptr;
      TAV_FUZZ_CHECK(KxSchemeCreateSchemeFromBlock(block.data(), uint32_t(block.size()), &back) == 0);
      TAV_FUZZ_CHECK(KxSchemeEqualSchemesEx(scheme, back, KX_SCHEME_EQ_ALL) == 1);
      TAV_FUZZ_CHECK(Save(back) == block);
      KxSchemeFreeScheme(back);
    }
    KxSchemeFreeScheme(scheme);
  }
  return 0;
}
