// Entries of the fuzz targets: any byte string through the MT scanner and
// reader (header and body) and through the TAVDoc parser must end in a
// result code with every text field it filled terminated inside its array,
// never a crash or an exception. Shared by the libFuzzer targets and the
// seeded loops of the tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "formats/header/message_info.h"
#include "formats/mt/mt_body.h"
#include "formats/mt/mt_records.h"
#include "formats/mt/mt_scanner.h"
#include "formats/parsers/message_parser.h"
#include "formats/tavdoc/tavdoc.h"

namespace formats_fuzz {

// How far an input got: refused by the header, read up to the header, or
// read whole.
enum class Reach { kRefused, kHeader, kBody };

// A text field that a reader filled must end inside its array: a copy not
// bounded by the field would run into the next one unseen by the sanitizer.
template <size_t N>
void CheckTerminated(const char (&field)[N]) {
  if (std::memchr(field, 0, N) == nullptr) std::abort();
}

inline void CheckHeader(const tav::MessageHeaderRecord& h) {
  CheckTerminated(h.id);
  CheckTerminated(h.related_id);
  CheckTerminated(h.object_number);
  CheckTerminated(h.text);
  CheckTerminated(h.short_code);
}

inline Reach MtText(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  SMParser::MtScanner scanner(text);
  for (int i = 0; i < 100000 && scanner.Scan() != SMParser::kTokEnd; ++i) {
  }
  tav::MessageHeaderRecord h{};
  if (tav::ParseMtHeader(&h, text.data(), text.size()) != 0) return Reach::kRefused;
  CheckHeader(h);
  if (SMParser::GetMtPayloadSize(h) > (1 << 20)) return Reach::kHeader;
  SMParser::MtBody body(h);
  return tav::ParseMtBody(&h, body.data(), text.data(), text.size()) == 0 ? Reach::kBody : Reach::kHeader;
}

// The parser's two steps as the network module calls them: each ends in a
// result code, whatever the document (no exception leaves them).
inline Reach TavDoc(const uint8_t* data, size_t size) {
  const std::vector<char> text(data, data + size);
  static TAVSP::TavDocBody body;
  body.Reset();
  tav::XmlMessageParser parser;
  tav::MessageInfoImp info;
  if (parser.ParseHeader(info, text) != tav::ParserOk) return Reach::kRefused;
  CheckHeader(*info.Record());
  if (parser.ParseBody(info, &body, text) != tav::ParserOk) return Reach::kHeader;
  CheckTerminated(body.DocNum);
  CheckTerminated(body.PartInit);
  CheckTerminated(body.PartConf);
  CheckTerminated(body.RefDocNum);
  CheckTerminated(body.Subject);
  CheckTerminated(body.Letter);
  CheckTerminated(body.AttachName);
  CheckTerminated(body.ArchType);
  CheckTerminated(body.SCPart);
  CheckTerminated(body.Reason);
  if (body.AttachSize > sizeof body.AttachData) std::abort();
  return Reach::kBody;
}

}  // namespace formats_fuzz
