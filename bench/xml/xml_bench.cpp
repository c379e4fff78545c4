// Reads and writes a document of about 1 MB: the pull reader against expat,
// the writer against a plain std::string builder with the same escapes and
// layout. Prints one ratio line per pair (bytes per second, ours / reference).
#include <benchmark/benchmark.h>
#include <expat.h>

#include <cstdio>
#include <string>

#include "bench/bench_support.h"
#include "common/xml/xml_reader.h"
#include "common/xml/xml_writer.h"

namespace {

constexpr int kRecords = 2000;
// About four times the document's size, so the reference's string, reserved to this, does not grow
// while it is being timed.
constexpr int kCapacity = 4 * 1024 * 1024;

const char* FieldText(int i) {
  // One text in four has markup characters and bytes above 0x7F, so both writers go through their
  // escapes; the other three are copied as they are. The index must not be negative.
  static const char* texts[] = {"\xC4\xEE\xE3\xEE\xE2\xEE\xF0 \xB9 17 <\xEE\xF2> & \"\xF1\xF2\xEE\xF0\xEE\xED\xFB\"",
                                "plain value of a field", "12345.67", "2024-05-23 10:15:00"};
  return texts[i % 4];
}

// The benchmark document, written by the system's writer.
void WriteDocument(xml_dom::XmlWriter& w) {
  w.WriteStartDocument();
  w.WriteStartElement("Agreements");
  for (int i = 0; i < kRecords; ++i) {
    w.WriteStartElement("TAVDoc");
    // Attributes have to follow their start tag directly, before any text or child element, while
    // the tag is still open.
    w.WriteAttributeString("msg_id", "0123456789ABCDEF");
    w.WriteAttributeString("type", "1");
    w.WriteStartElement("fields");
    for (int f = 0; f < 6; ++f) {
      w.WriteStartElement("field");
      w.WriteAttributeString("name", "AgreementField");
      w.WriteString(FieldText(i + f));
      w.WriteEndElement();
    }
    // Closes "fields", and the next call closes "TAVDoc". "Agreements" gets no call of its own:
    // WriteEndDocument closes it, as the reference's last line expects.
    w.WriteEndElement();
    w.WriteEndElement();
  }
  w.WriteEndDocument();
}

// Works byte by byte up to the terminating zero and never rereads its output, so an added "&" is
// not escaped again: a<b&c becomes a&lt;b&amp;c.
void AppendEscaped(std::string& out, const char* s) {
  for (; *s; ++s) {
    switch (*s) {
      case '"':
        out += "&quot;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '\'':
        out += "&apos;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += *s;
    }
  }
}

// The same bytes built into a std::string directly.
void BuildReference(std::string& out) {
  // clear() keeps the capacity, so repeated builds into one string reuse its memory.
  out.clear();
  out += "<?xml version=\"1.0\" encoding=\"windows-1251\" ?>\r\n<Agreements>\r\n";
  for (int i = 0; i < kRecords; ++i) {
    // These literals repeat the writer's layout by hand: CRLF line ends, one tab per level, each
    // attribute on its own line one level deeper. A change in the writer's layout has to be made
    // here too.
    out += "\t<TAVDoc\r\n\t\tmsg_id=\"0123456789ABCDEF\"\r\n\t\ttype=\"1\">\r\n\t\t<fields>\r\n";
    for (int f = 0; f < 6; ++f) {
      out += "\t\t\t<field\r\n\t\t\t\tname=\"AgreementField\">";
      AppendEscaped(out, FieldText(i + f));
      out += "</field>\r\n";
    }
    out += "\t\t</fields>\r\n\t</TAVDoc>\r\n";
  }
  out += "</Agreements>\r\n";
}

// Built once, on the first call, and shared by the benchmarks. A mismatch with the reference is
// only reported on stderr; the measurements still run.
const std::string& Document() {
  static const std::string doc = [] {
    xml_dom::XmlWriter* w = xml_dom::CreateWriter(kCapacity);
    WriteDocument(*w);
    const char* text;
    int length;
    w->GetBuffer(&text, &length);
    // The reported length counts one byte more than the text, which is left off here. The copy is
    // taken before Release, while the writer still holds its buffer.
    std::string copy(text, length - 1);
    w->Release();
    std::string reference;
    BuildReference(reference);
    if (reference != copy) std::fprintf(stderr, "reference document differs from the writer's\n");
    return copy;
  }();
  return doc;
}

void BM_Write_System(benchmark::State& state) {
  xml_dom::XmlWriter* w = xml_dom::CreateWriter(kCapacity);
  for (auto _ : state) {
    // One writer with one buffer serves all iterations; without the Reset each document would be
    // added to the state left by the previous one.
    w->Reset();
    WriteDocument(*w);
    const char* text;
    int length;
    w->GetBuffer(&text, &length);
    benchmark::DoNotOptimize(text);
  }
  w->Release();
  // Document() is called after the loop, so building it on first use is not timed.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(Document().size()));
}

void BM_Write_Reference(benchmark::State& state) {
  std::string out;
  out.reserve(kCapacity);
  for (auto _ : state) {
    BuildReference(out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(Document().size()));
}

void BM_Read_System(benchmark::State& state) {
  const std::string& doc = Document();
  for (auto _ : state) {
    xml_dom::XmlReader* r = xml_dom::CreateReader(doc.c_str());
    size_t bytes = 0;
    while (r->Read()) {
      // Taking the length touches every byte of each value, as a consumer would. It needs a
      // non-null string from Value() and GetAttribute() for every node.
      bytes += std::char_traits<char>::length(r->Value());
      for (int i = 0; i < r->AttributeCount(); ++i) bytes += std::char_traits<char>::length(r->GetAttribute(i));
    }
    r->Release();
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(doc.size()));
}

void BM_Read_Expat(benchmark::State& state) {
  const std::string& doc = Document();
  for (auto _ : state) {
    XML_Parser p = XML_ParserCreate("ISO-8859-1");  // single-byte: bytes pass through as they are
    size_t bytes = 0;
    XML_SetUserData(p, &bytes);
    // Expat takes plain C function pointers, so the lambdas capture nothing and reach the counter
    // through the user data.
    XML_SetElementHandler(
        p,
        [](void* data, const XML_Char*, const XML_Char** attrs) {
          // attrs alternates names and values and ends with a null pointer, hence the step of 2
          // and the value at index 1.
          for (; *attrs; attrs += 2) *static_cast<size_t*>(data) += std::char_traits<char>::length(attrs[1]);
        },
        [](void*, const XML_Char*) {});
    // Expat may deliver one text in several pieces, not zero-terminated; adding up len is right
    // however it is split.
    XML_SetCharacterDataHandler(p, [](void* data, const XML_Char*, int len) { *static_cast<size_t*>(data) += len; });
    // The declaration names windows-1251, which expat does not know; the
    // document is handed over after it.
    const size_t body = doc.find("<Agreements>");
    // The final 1 marks this as the last piece, so expat also reports a document that ends too
    // early.
    if (XML_Parse(p, doc.data() + body, static_cast<int>(doc.size() - body), 1) != XML_STATUS_OK)
      state.SkipWithError("expat failed");
    XML_ParserFree(p);
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(doc.size()));
}

BENCHMARK(BM_Write_System)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Write_Reference)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Read_System)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Read_Expat)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  tavbench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Both sides of each pair count the same number of bytes per iteration, so the ratio of their
  // speeds is also the inverse ratio of their times.
  reporter.Ratio("xml_write", "BM_Write_System", "BM_Write_Reference");
  reporter.Ratio("xml_read", "BM_Read_System", "BM_Read_Expat");
  benchmark::Shutdown();
  return 0;
}
