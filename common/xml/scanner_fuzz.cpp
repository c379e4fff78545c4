// Fuzz target: any byte string read node by node and scanned for raw
// content must end in a DOMException or the end of text, never a crash.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/xml/dom_exception.h"
#include "common/xml/xml_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);  // NUL-terminated copy
  xml_dom::XmlReader* r = xml_dom::CreateReader(text.c_str());
  try {
    for (int i = 0; r->Read() && i < 100000; ++i) {
      if (r->NodeType() == xml_dom::kNodeElement && (i % 7) == 3) {
        char buffer[16];
        while (r->ReadChars(buffer, 0, sizeof buffer) > 0) {
        }
      } else if (r->NodeType() == xml_dom::kNodeElement && (i % 5) == 1) {
        r->Skip();
      }
      // Counting scans the rest of the text: for the first nodes only, so
      // that a long list costs linear time.
      if (i < 8) r->CountElements(r->Name());
    }
  } catch (const xml_dom::DOMException&) {
  }
  r->Release();
  return 0;
}
