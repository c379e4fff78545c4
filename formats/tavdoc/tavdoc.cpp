/*
 * Converts a document record to XML text with an optional raw attachment behind it, and back.
 * Writing checks the attachment limit, builds the XML in a library writer, then copies document
 * and attachment into the caller's buffer once the total is known to fit. Reading starts with
 * Open, which splits the received bytes at the first NUL; ReadHeader or ReadBody then walks the
 * XML forward. Failures put their text in a per-thread last error before an Exception is thrown,
 * and the read methods add the XML line on the way out.
 */
#include "formats/tavdoc/tavdoc.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <memory>

#include "common/text/cp1251.h"
#include "common/xml/dom_exception.h"
#include "common/xml/xml_reader.h"
#include "common/xml/xml_writer.h"
#include "kxsys/kx_printf.h"

using namespace tav::literals;

namespace TAVSP {

// These names are the values stored in the XML, so changing one stops documents that carry the old
// name from matching. The array is declared elsewhere without a size, and the null name marks its
// end. Status 0 has no name because the writer leaves it out.
const SMParser::MtNameEntry TavDocStatusNames[] = {{1, "Offer Sent"},
                                                   {2, "Offer Delivered"},
                                                   {3, "Offer Denial Sent"},
                                                   {4, "Offer Denial Delivered"},
                                                   {5, "Acceptance Sent"},
                                                   {6, "Free doc Registered"},
                                                   {7, "Cancel Sent"},
                                                   {8, "Cancel Delivered"},
                                                   {9, "Cancel Denial Sent"},
                                                   {10, "Cancel Denial Delivered"},
                                                   {11, "Cancel CONF Sent"},
                                                   {12, "Cancel Registered"},
                                                   {13, "Undefined"},
                                                   {14, "Failed"},
                                                   {0, nullptr}};

namespace {

struct Texts {
  const char* english;
  std::string_view russian;
};
// Indexed by TavDocError, so the order must follow that enum. Both languages of an entry must take
// the same printf arguments, and the Russian text must end in a NUL because its data() is used as
// the format.
const Texts kTable[] = {
    {"General TAV server error", "Общая ошибка сервера"_cp},
    {"Invalid value in field %s", "Неправильное значение поля %s"_cp},
    {"Size is over limit(%d)", "Указанный размер данных превышает установленный лимит(%d)"_cp},
    {"Wrong filename", "Ошибка в имени файла"_cp},
};

std::atomic<int> g_language{1};
struct LastError {
  std::string text;
  int line = 0;
};
// A successful call does not clear this, so it is meaningful only right after a failure on the
// same thread.
thread_local LastError t_last;

// Lets unique_ptr give the writer back through Release, also when WriteTAVDoc leaves by an
// exception.
struct ReaderRelease {
  void operator()(xml_dom::XmlWriter* w) const { w->Release(); }
};

void Copy(char* field, size_t size, const std::string& text) { tav::CopyTextField(field, size, text); }

// Numbers are not padded: 5 March 2024, 09:07:00 becomes "2024/3/5 9:7:0". ReadBody hands such
// text to KxTimeGetFromStr.
std::string DateText(const KxTIME& t) {
  char s[64];
  std::snprintf(s, sizeof s, "%d/%d/%d %d:%d:%d", t.year, t.month, t.day, t.hour, t.minute, t.second);
  return s;
}

}  // namespace

const char* Exception::what() const noexcept { return "TAVDoc format error"; }

size_t WriteTAVDoc(const tav::MessageHeaderRecord& h, const TavDocBody& b, char* buffer, size_t size) {
  const bool attached = b.AttachName[0] != '\0';
  // The limit is also the size of AttachData, so this check keeps the copy at the end inside the
  // array. An AttachSize without a file name is ignored.
  if (attached && b.AttachSize > kAttachLimit) {
    char text[256];
    KxSysSNPrintf(text, sizeof text, g_language ? kTable[2].russian.data() : kTable[2].english, int(kAttachLimit));
    t_last = {text, 0};
    throw Exception(kReaderErrorCode);
  }
  std::unique_ptr<xml_dom::XmlWriter, ReaderRelease> w(xml_dom::CreateWriter(5000, xml_dom::kDocumentWriterCapacity));
  if (!w) throw std::bad_alloc();
  w->WriteStartDocument();
  w->WriteStartElement("TAVDoc");
  w->WriteAttributeString("msg_id", h.id);
  w->WriteAttributeString("msg_related_id", h.related_id);
  w->WriteAttributeString("type", std::to_string(h.type).c_str());
  w->WriteAttributeString("subtype", std::to_string(h.subtype).c_str());
  w->WriteStartElement("Version");
  w->WriteAttributeString("Major", "1");
  w->WriteAttributeString("Minor", "0");
  w->WriteEndElement();
  w->WriteStartElement("fields");
  auto field = [&](const char* name, const char* type, const std::string& value) {
    w->WriteStartElement("field");
    w->WriteAttributeString("name", name);
    w->WriteAttributeString("type", type);
    w->WriteString(value.c_str());
    w->WriteEndElement();
  };
  // Empty texts are left out of the XML; ReadBody clears the record first, so they come back
  // empty.
  auto text = [&](const char* name, const char* value) {
    if (value[0]) field(name, "string", value);
  };
  text("DocNum", b.DocNum);
  text("PartInit", b.PartInit);
  text("PartConf", b.PartConf);
  text("Subject", b.Subject);
  text("Letter", b.Letter);
  text("RefDocNum", b.RefDocNum);
  // Written only when set, because a missing element reads back as 0.
  if (b.TwoSign) field("TwoSign", "boolean", "True");
  if (b.Status) {
    // A status outside the table is written with an empty value.
    const char* name = SMParser::NameOf(TavDocStatusNames, b.Status);
    field("Status", "string", name ? name : "");
  }
  // Written even when 0, unlike the optional fields around it.
  field("Type", "string", std::to_string(b.Type));
  if (!KxTimeIsNULL(&b.DocTime)) field("DocTime", "datetime", DateText(b.DocTime));
  text("SCPart", b.SCPart);
  text("Reason", b.Reason);
  if (!KxTimeIsNULL(&b.RGDate)) field("RGDate", "datetime", DateText(b.RGDate));
  w->WriteEndElement();
  if (attached) {
    w->WriteStartElement("Attachment");
    w->WriteAttributeString("filename", b.AttachName);
    w->WriteAttributeString("size", std::to_string(b.AttachSize).c_str());
    w->WriteAttributeString("archtype", b.ArchType);
    w->WriteEndElement();
  }
  w->WriteEndElement();
  w->WriteEndDocument();
  const char* doc = nullptr;
  int length = 0;  // with its NUL
  w->GetBuffer(&doc, &length);
  const size_t attach = attached ? b.AttachSize : 0;
  // The length already counts the NUL. A document of 1201 bytes with a 500-byte attachment needs a
  // size of 1701, and the attachment then starts at offset 1201, right behind the NUL.
  if (!doc || static_cast<size_t>(length) + attach > size) {
    char msg[256];
    KxSysSNPrintf(msg, sizeof msg, g_language ? kTable[2].russian.data() : kTable[2].english, int(size));
    t_last = {msg, 0};
    throw Exception(kReaderErrorCode);
  }
  std::memcpy(buffer, doc, static_cast<size_t>(length));
  if (attach) std::memcpy(buffer + length, b.AttachData, attach);
  return static_cast<size_t>(length) + attach;
}

CTAVDocReader::~CTAVDocReader() {
  if (reader_) reader_->Release();
}

void CTAVDocReader::Open(const char* text, size_t length) {
  // A null text is treated as an empty one, so the search and the copy below get a valid pointer.
  if (!text) text = "", length = 0;
  const char* nul = static_cast<const char*>(std::memchr(text, '\0', length));
  const size_t doc = nul ? static_cast<size_t>(nul - text) : length;
  document_.assign(text, doc);
  // Points into the caller's memory, not a copy, so the text must stay alive until ReadBody has
  // finished. For 4 document bytes, a NUL and 2 more bytes, length is 7 and 7 - 4 - 1 = 2
  // attachment bytes remain. Without a NUL there are none.
  attachment_ = nul ? nul + 1 : text + length;
  attachment_bytes_ = nul ? length - doc - 1 : 0;
  // Allows a second Open on the same object without leaking the previous XML reader.
  if (reader_) reader_->Release();
  reader_ = xml_dom::CreateReader(document_.c_str());
  if (!reader_) throw std::bad_alloc();
}

// The code picks the format from kTable, so the arguments must match its conversions: a C string
// for kErrField, an int for kErrSize. Only the text is set here; the catch-all in ReadHeader and
// ReadBody supplies the line.
void CTAVDocReader::Fail(int code, ...) {
  char text[2048];
  va_list args;
  va_start(args, code);
  KxSysVSNPrintf(text, sizeof text, g_language ? kTable[code].russian.data() : kTable[code].english, args);
  va_end(args);
  t_last.text = text;
  throw Exception(kReaderErrorCode);
}

void CTAVDocReader::Start() {
  // The root element must be TAVDoc, with exactly this case; any other content gives the general
  // error.
  if (reader_->MoveToContent() != xml_dom::kNodeElement || std::strcmp(reader_->Name(), "TAVDoc") != 0)
    Fail(kErrGeneral);
}

// Needs a successful Open first, since both the parse and its error handlers use reader_.
void CTAVDocReader::ReadHeader(tav::MessageHeaderRecord& h) {
  try {
    Start();
    // Takes the leading digits only: "700x" gives 700, and a missing or non-numeric attribute
    // gives 0.
    auto number = [](const std::string& s) {
      uint32_t v = 0;
      for (char c : s) {
        if (c < '0' || c > '9') break;
        v = v * 10 + static_cast<uint32_t>(c - '0');
      }
      return v;
    };
    // The root's attributes have to be taken here, before the loop moves the reader off that
    // element.
    Copy(h.id, sizeof h.id, reader_->GetAttributeString("msg_id"));
    Copy(h.related_id, sizeof h.related_id, reader_->GetAttributeString("msg_related_id"));
    h.type = number(reader_->GetAttributeString("type"));
    h.subtype = number(reader_->GetAttributeString("subtype"));
    bool advance = true;
    // Runs to the end of the document even after DocNum is found, so malformed XML further on
    // still fails the header. If DocNum occurs twice, the last one stays.
    for (;;) {
      if (advance && !reader_->Read()) break;
      advance = true;
      if (reader_->NodeType() == xml_dom::kNodeElement && std::strcmp(reader_->Name(), "field") == 0 &&
          !reader_->IsEmptyElement() && reader_->GetAttributeString("name") == "DocNum") {
        Copy(h.object_number, sizeof h.object_number, reader_->ReadString());
        // ReadString may leave the reader on the next element. Calling Read then would skip that
        // element, so the loop looks at it first.
        advance = reader_->NodeType() != xml_dom::kNodeElement;
      }
    }
  } catch (const xml_dom::DOMException& e) {
    // The document is not well formed: a format error with the XML
    // library's own text.
    t_last = {e.what(), reader_->LineNumber()};
    throw Exception(kReaderErrorCode);
  } catch (...) {
    // Fail has already stored the text; only the position is added before the exception goes on.
    t_last.line = reader_->LineNumber();
    throw;
  }
}

void CTAVDocReader::ReadBody(TavDocBody& b) {
  try {
    // Clears the record so that absent fields read as zero or empty. After a failure it may be
    // partly filled.
    b.Reset();
    Start();
    bool advance = true;
    for (;;) {
      if (advance && !reader_->Read()) break;
      advance = true;
      if (reader_->NodeType() != xml_dom::kNodeElement) continue;
      if (std::strcmp(reader_->Name(), "Attachment") == 0) {
        Copy(b.AttachName, sizeof b.AttachName, reader_->GetAttributeString("filename"));
        const std::string size = reader_->GetAttributeString("size");
        uint64_t v = 0;
        for (char c : size) {
          if (c < '0' || c > '9') break;
          v = v * 10 + static_cast<uint64_t>(c - '0');
          // Stopping at the first value above the limit keeps v small however many digits follow:
          // "999999999" stops at 999999, which is then refused below.
          if (v > kAttachLimit) break;
        }
        Copy(b.ArchType, sizeof b.ArchType, reader_->GetAttributeString("archtype"));
        if (v > kAttachLimit) Fail(kErrSize, int(kAttachLimit));
        b.AttachSize = static_cast<uint32_t>(v);
        // A file name with size 0 is accepted, but bytes without a name are not.
        if (b.AttachSize && !b.AttachName[0]) Fail(kErrFileName);
        continue;
      }
      if (std::strcmp(reader_->Name(), "field") != 0) continue;
      const std::string name = reader_->GetAttributeString("name");
      std::string value;
      if (!reader_->IsEmptyElement()) {
        value = reader_->ReadString();
        advance = reader_->NodeType() != xml_dom::kNodeElement;
      }
      // Refuses an empty or overlong value instead of storing it. One byte is kept for the NUL, so
      // PartInit with its 8 bytes takes at most 7.
      auto required = [&](char* field, size_t size) {
        if (value.empty() || value.size() > size - 1) Fail(kErrField, name.c_str());
        Copy(field, size, value);
      };
      if (name == "DocNum")
        required(b.DocNum, sizeof b.DocNum);
      else if (name == "PartInit")
        required(b.PartInit, sizeof b.PartInit);
      else if (name == "PartConf")
        required(b.PartConf, sizeof b.PartConf);
      else if (name == "Subject")
        Copy(b.Subject, sizeof b.Subject, value);
      else if (name == "Letter")
        Copy(b.Letter, sizeof b.Letter, value);
      else if (name == "RefDocNum")
        Copy(b.RefDocNum, sizeof b.RefDocNum, value);
      else if (name == "TwoSign")
        b.TwoSign = value == "True" ? 1 : 0;
      else if (name == "Status")
        b.Status = SMParser::ValueOf(TavDocStatusNames, value.c_str());
      else if (name == "Type") {
        // Parses an optional sign and the leading digits, so "12a" gives 12. No digits or a value
        // outside int32 gives -1, while an absent Type element stays 0 from the reset.
        size_t i = 0;
        const bool negative = !value.empty() && value[0] == '-';
        if (negative || (!value.empty() && value[0] == '+')) i = 1;
        int64_t v = 0;
        bool digits = false, fits = true;
        for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) {
          digits = true;
          v = v * 10 + (value[i] - '0');
          // The bound is one above INT32_MAX so that "-2147483648" passes and is negated into
          // range. The positive "2147483648" also passes here but fails the range test below and
          // gives -1.
          if (v > 2147483648LL) {
            fits = false;
            break;
          }
        }
        if (negative) v = -v;
        b.Type = digits && fits && v >= INT32_MIN && v <= INT32_MAX ? static_cast<int32_t>(v) : -1;
      } else if (name == "DocTime" || name == "RGDate") {
        // Parsed into a local first, so the record's date changes only when the text is valid.
        KxTIME t{};
        if (KxTimeGetFromStr(&t, value.c_str()) != 0) Fail(kErrField, name.c_str());
        static_cast<KxTIME&>(name == "DocTime" ? b.DocTime : b.RGDate) = t;
      } else if (name == "SCPart")
        Copy(b.SCPart, sizeof b.SCPart, value);
      else if (name == "Reason")
        Copy(b.Reason, sizeof b.Reason, value);
    }
    // Done after the loop, when the declared size is known. With 500 declared and 300 received,
    // the error reports 300; bytes beyond the declared size are ignored.
    if (b.AttachSize) {
      // Never taken from beyond the bytes received.
      if (b.AttachSize > attachment_bytes_) Fail(kErrSize, static_cast<int>(attachment_bytes_));
      std::memcpy(b.AttachData, attachment_, b.AttachSize);
    }
    // Checked after the loop because fields may come in any order. For PartInit and PartConf this
    // catches a missing element, since an empty one has already failed; for Subject and Letter it
    // catches both.
    if (!b.PartInit[0]) Fail(kErrField, "PartInit");
    if (!b.PartConf[0]) Fail(kErrField, "PartConf");
    if (!b.Subject[0]) Fail(kErrField, "Subject");
    if (!b.Letter[0]) Fail(kErrField, "Letter");
  } catch (const xml_dom::DOMException& e) {
    // The document is not well formed: a format error with the XML
    // library's own text.
    t_last = {e.what(), reader_->LineNumber()};
    throw Exception(kReaderErrorCode);
  } catch (...) {
    t_last.line = reader_->LineNumber();
    throw;
  }
}

}  // namespace TAVSP

// Empty when no error has been recorded on the calling thread.
std::string GetTavDocErrorText() { return TAVSP::t_last.text; }
int GetTavDocError() { return TAVSP::t_last.line; }
// Takes effect for errors raised afterwards; a text already stored keeps its language.
void SetTavDocLanguage(int flag) { TAVSP::g_language = flag ? 1 : 0; }
