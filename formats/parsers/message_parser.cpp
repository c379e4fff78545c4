/*
 * Moves messages between records and text and reduces failures to numbers. The free functions run
 * the format readers and writers and turn the exceptions they catch into raw status values, which
 * ToParserResult maps to ParserResult for the outer callers. MT parsing first strips CR into a
 * per-thread buffer that the reader then views; MT serialization builds LF text in memory and
 * expands it into the caller's buffer. The XML parser object drives the TAVDoc reader directly and
 * maps its failures itself.
 */
#include "formats/parsers/message_parser.h"

#include <atomic>
#include <cstring>
#include <new>
#include <string_view>

#include "formats/mt/mt_error.h"
#include "formats/mt/mt_reader.h"
#include "formats/mt/mt_writer.h"
#include "formats/tavdoc/tavdoc.h"

namespace tav {
namespace {

std::atomic<uint32_t> g_buffer_size{262144};

// The text without its CR bytes, in the calling thread's work buffer.
std::string_view CopyMtTextWithoutCr(const char* text, size_t n) {
  // The returned view points into this buffer, so it holds only until the next call on the same
  // thread; a reader must be finished before another parse starts there.
  thread_local std::string work;
  work.resize(n);
  size_t at = 0;
  for (size_t i = 0; i < n; ++i)
    if (text[i] != '\r') work[at++] = text[i];
  work.resize(at);
  // Once a text has grown the buffer past 1 MiB, a later one under 64 KiB asks for the memory
  // back. This must precede the return, since shrinking can move the characters.
  if (work.capacity() > (1u << 20) && n < (1u << 16)) work.shrink_to_fit();
  return work;
}

size_t TextLength(const char* text, size_t length) {
  if (length == 0) return 0;
  // Bytes after the first NUL are ignored: A, B, NUL, C with length 4 gives 2. Without a NUL the
  // whole length counts.
  const void* nul = std::memchr(text, '\0', length);
  return nul ? static_cast<size_t>(static_cast<const char*>(nul) - text) : length;
}

// The text with every "\n" as CR LF and its NUL, into buffer.
void CopyMtTextCrLf(char* buffer, size_t size, const std::string& text) {
  size_t at = 0;
  for (char c : text) {
    if (c == '\0') break;
    const size_t need = c == '\n' ? 2 : 1;
    // The extra 1 keeps room for the NUL. "A\n" needs a size of 4: at the line feed, 1 + 2 + 1 = 4
    // still fits, while a size of 3 throws.
    if (at + need + 1 > size) SMParser::ThrowPlainWriterError(SMParser::kErrTooLong);
    if (c == '\n') buffer[at++] = '\r';
    buffer[at++] = c;
  }
  // The loop has already kept room for the NUL, so this fires only for an empty text and a zero
  // size.
  if (at + 1 > size) SMParser::ThrowPlainWriterError(SMParser::kErrTooLong);
  buffer[at] = '\0';
}

}  // namespace

uint32_t GetMessageBufferSize() { return g_buffer_size.load(); }
void SetMessageBufferSize(uint32_t size) { g_buffer_size.store(size); }

const char* GetParserResultName(int32_t result) {
  // Indexed by ParserResult, so the order must follow the enum.
  static const char* const names[] = {"ParserOk",      "WrongArguments",     "NoMemory",
                                      "InvalidFormat", "InvalidMessageData", "CommonError"};
  return result >= 0 && result <= 5 ? names[result] : "<Unknown>";
}

void SetParserLanguage(int flag) { SetSmParserLanguage(flag); }

// The two numberings cross: status 1 is NoMemory (2) and status 2 is WrongArguments (1). Map a
// status exactly once, because a second pass would swap these two back and turn InvalidFormat (3)
// into CommonError.
int32_t ToParserResult(uint32_t status) {
  switch (status) {
    case 0:
      return ParserOk;
    case 1:
      return NoMemory;
    case 2:
      return WrongArguments;
    case 0x80004000u:
      return InvalidFormat;
    case 0x80004001u:
      return InvalidMessageData;
    default:
      return CommonError;
  }
}

uint32_t ParseMtHeader(MessageHeaderRecord* header, const char* text, size_t length) {
  if (!header || !text) return 2;
  try {
    const std::string_view work = CopyMtTextWithoutCr(text, TextLength(text, length));
    SMParser::CMtReader reader(work);
    reader.ReadMtHeader(*header);
  } catch (const std::exception&) {
    return kStatusInvalidFormat;
  }
  return 0;
}

uint32_t ParseMtBody(const MessageHeaderRecord* header, void* body, const char* text, size_t length) {
  if (!header || !body || !text) return 2;
  try {
    const std::string_view work = CopyMtTextWithoutCr(text, TextLength(text, length));
    SMParser::CMtReader reader(work);
    reader.ReadMtBody(*header, body);
  } catch (const std::exception&) {
    return kStatusInvalidFormat;
  }
  return 0;
}

MessageTextResult SerializeMessage(const MessageHeaderRecord* header, const void* body, char* buffer, size_t size) {
  if (!header || !buffer) return {2, "error"};
  try {
    // Clears the whole buffer, so the bytes after a shorter message are zero.
    std::memset(buffer, 0, size);
    if (header->type >= 700 && header->type <= 702) {
      if (!body) return {2, "error"};
      TAVSP::WriteTAVDoc(*header, *static_cast<const TAVSP::TavDocBody*>(body), buffer, size);
    } else {
      SMParser::CMtWriter writer(GetMessageBufferSize());
      writer.WriteMessage(*header, body);
      CopyMtTextCrLf(buffer, size, writer.Text());
    }
  } catch (const SMParser::Exception& e) {
    return {e.code_value(), e.description()};
  } catch (const TAVSP::Exception& e) {
    // Must stand before the std::exception handler, its base, because what() gives one fixed
    // phrase while the detail lies in the thread's last error.
    return {2, GetTavDocErrorText()};
  } catch (const std::exception& e) {
    return {2, e.what()};
  }
  return {0, ""};
}

MessageTextResult ComposeMessageText(const MessageInfoPtr& info, const void* body, std::vector<char>& text) {
  try {
    // A null info becomes a null header, which SerializeMessage answers with status 2, so the
    // caller sees WrongArguments.
    MessageTextResult r = SerializeMessage(info ? info->Record() : nullptr, body, text.data(), text.size());
    r.code = static_cast<uint32_t>(ToParserResult(r.code));
    return r;
  } catch (const std::system_error& e) {
    return {static_cast<uint32_t>(ToParserResult(static_cast<uint32_t>(e.code().value()))), e.what()};
  } catch (const std::exception& e) {
    return {static_cast<uint32_t>(NoMemory), e.what()};
  }
}

int32_t SwiftMessageParser::ParseHeader(MessageInfo& info, const std::vector<char>& text) {
  return ToParserResult(ParseMtHeader(info.Record(), text.data(), text.size()));
}
int32_t SwiftMessageParser::ParseBody(MessageInfo& info, void* body, const std::vector<char>& text) {
  return ToParserResult(ParseMtBody(info.Record(), body, text.data(), text.size()));
}
// Ask on the thread that ran the parse, before another parse there replaces the error.
std::string SwiftMessageParser::GetLastErrorText() const { return GetSmParserErrorText(); }
int SwiftMessageParser::GetLastError() const { return GetSmParserError(); }

int32_t XmlMessageParser::ParseHeader(MessageInfo& info, const std::vector<char>& text) {
  try {
    TAVSP::CTAVDocReader reader;
    reader.Open(text.data(), text.size());
    reader.ReadHeader(*info.Record());
  } catch (const std::exception&) {
    // Whatever the document's parse raises, the body is refused.
    return InvalidFormat;
  }
  return ParserOk;
}
int32_t XmlMessageParser::ParseBody(MessageInfo&, void* body, const std::vector<char>& text) {
  // The caller must pass a TavDocBody here; the cast below cannot check it.
  if (!body) return WrongArguments;
  try {
    TAVSP::CTAVDocReader reader;
    reader.Open(text.data(), text.size());
    reader.ReadBody(*static_cast<TAVSP::TavDocBody*>(body));
  } catch (const std::exception&) {
    // Whatever the document's parse raises, the body is refused.
    return InvalidFormat;
  }
  return ParserOk;
}
std::string XmlMessageParser::GetLastErrorText() const { return GetTavDocErrorText(); }
int XmlMessageParser::GetLastError() const { return GetTavDocError(); }

}  // namespace tav
