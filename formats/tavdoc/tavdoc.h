// TAVDoc: the XML document that carries a free-format document (message
// types 700 to 702), optionally followed by one attached file: the document
// text, its NUL, then the attachment bytes. WriteTAVDoc writes the whole
// message text into a caller's buffer; CTAVDocReader reads the header and
// the document record back, checking every size against the bytes
// received. Reader failures throw TAVSP::Exception and set the calling
// thread's last error (text and XML line); the language flag (Russian by
// default) is one process-wide setting. Any thread; a reader serves one
// parse.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <string>

#include "formats/header/message_info.h"
#include "formats/mt/mt_values.h"

namespace xml_dom {
class XmlReader;
}

namespace TAVSP {

inline constexpr uint32_t kAttachLimit = 250000;
inline constexpr uint32_t kReaderErrorCode = 0x80004000u;

struct TavDocBody {
  char DocNum[17];
  char PartInit[8];
  char PartConf[8];
  int32_t TwoSign;
  char RefDocNum[33];
  char Subject[101];
  char Letter[501];
  char AttachName[256];
  uint32_t AttachSize;
  uint8_t AttachData[kAttachLimit];
  char ArchType[6];
  int32_t Status;
  SMParser::MtTime DocTime;
  char SCPart[8];
  char Reason[255];
  SMParser::MtTime RGDate;
  int32_t Type;
  TavDocBody() { Reset(); }
  void Reset() { std::memset(static_cast<void*>(this), 0, sizeof *this); }
};
static_assert(offsetof(TavDocBody, TwoSign) == 36 && offsetof(TavDocBody, Subject) == 73);
static_assert(offsetof(TavDocBody, AttachSize) == 932 && offsetof(TavDocBody, AttachData) == 936);
static_assert(offsetof(TavDocBody, Status) == 250944 && offsetof(TavDocBody, DocTime) == 250948);
static_assert(offsetof(TavDocBody, RGDate) == 251222 && offsetof(TavDocBody, Type) == 251232);
static_assert(sizeof(TavDocBody) == 251236);

extern const SMParser::MtNameEntry TavDocStatusNames[];

enum TavDocError : int { kErrGeneral = 0, kErrField = 1, kErrSize = 2, kErrFileName = 3 };

class Exception : public std::exception {
 public:
  explicit Exception(uint32_t code) : code_(code) {}
  uint32_t code() const { return code_; }
  const char* what() const noexcept override;

 private:
  uint32_t code_;
};

// Writes the document, its NUL and the attachment into buffer; the length
// written. A message that does not fit `size` bytes, or an attachment above
// the limit, throws Exception (error 2) and leaves the buffer unspecified.
size_t WriteTAVDoc(const tav::MessageHeaderRecord& header, const TavDocBody& body, char* buffer, size_t size);

class CTAVDocReader {
 public:
  CTAVDocReader() = default;
  ~CTAVDocReader();
  CTAVDocReader(const CTAVDocReader&) = delete;
  CTAVDocReader& operator=(const CTAVDocReader&) = delete;

  // The received message: the document up to its first NUL, then the
  // attachment bytes up to `length`.
  void Open(const char* text, size_t length);
  void ReadHeader(tav::MessageHeaderRecord& header);
  void ReadBody(TavDocBody& body);

 private:
  void Start();
  [[noreturn]] void Fail(int code, ...);

  std::string document_;
  const char* attachment_ = nullptr;
  size_t attachment_bytes_ = 0;
  xml_dom::XmlReader* reader_ = nullptr;
};

}  // namespace TAVSP

std::string GetTavDocErrorText();
int GetTavDocError();
void SetTavDocLanguage(int flag);
