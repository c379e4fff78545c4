// Entries of the fuzz targets: any byte string through the MT scanner and
// reader (header and body) and through the TAVDoc reader must end in a
// result code, never a crash or an uncaught exception other than those the
// callers expect. Shared by the libFuzzer targets and the seeded loop of the
// tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/xml/dom_exception.h"
#include "formats/header/message_info.h"
#include "formats/mt/mt_body.h"
#include "formats/mt/mt_records.h"
#include "formats/mt/mt_scanner.h"
#include "formats/parsers/message_parser.h"
#include "formats/tavdoc/tavdoc.h"

namespace formats_fuzz {

inline void MtText(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  SMParser::MtScanner scanner(text);
  for (int i = 0; i < 100000 && scanner.Scan() != SMParser::kTokEnd; ++i) {
  }
  tav::MessageHeaderRecord h{};
  if (tav::ParseMtHeader(&h, text.data(), text.size()) != 0) return;
  if (SMParser::GetMtPayloadSize(h) > (1 << 20)) return;
  SMParser::MtBody body(h);
  tav::ParseMtBody(&h, body.data(), text.data(), text.size());
}

inline void TavDoc(const uint8_t* data, size_t size) {
  const std::vector<char> text(data, data + size);
  static TAVSP::TavDocBody body;
  tav::XmlMessageParser parser;
  tav::MessageInfoImp info;
  try {
    parser.ParseHeader(info, text);
    parser.ParseBody(info, &body, text);
  } catch (const xml_dom::DOMException&) {
  }
}

}  // namespace formats_fuzz
