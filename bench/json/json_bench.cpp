// One agreement record to JSON text and back, 100,000 times: the record
// mapping's text writer and reader against RapidJSON's
// writer and in-place reader producing and consuming the same document with
// the same keys, values and conversions. The reference is the practical
// limit for this work, not a peer to match.
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>

#include "bench/bench_support.h"
#include "common/records/records.h"
#include "json/doc_status.h"
#include "json/json_values.h"
#include "json/record_mapping.h"

namespace {

using namespace tavdata;
using tav::json::JsonKey;

constexpr int kRounds = 100000;

// An agreement with every field set: texts half Latin, half Cyrillic.
const CAgreementStruct& Sample() {
  // Built once, on first use, by walking the mapping, so a field added to the mapping gets a value
  // without a change here, provided its kind is handled below.
  static const CAgreementStruct sample = [] {
    CAgreementStruct a;
    auto* bytes = reinterpret_cast<unsigned char*>(&a);
    int n = 0;
    for (const JsonKey& k : tav::json::JsonMappingOf<CAgreementStruct>()) {
      unsigned char* f = bytes + k.offset;
      // Counts the keys from 1, so neighbouring numeric fields get different values and a mix-up
      // between them would show in the comparison.
      ++n;
      switch (k.kind) {
        case FieldKind::kText: {
          // At most 12 characters, and fewer in a narrow field, so that the last byte stays free
          // for the terminator.
          const size_t len = std::min<size_t>(k.width - 1, 12);
          // Even positions get bytes 0xC0 to 0xFF, the Cyrillic letters of code page 1251; odd
          // ones get A to Z. With n = 1 the text starts with 0xC1 and then 'C'.
          for (size_t i = 0; i < len; ++i)
            f[i] = static_cast<unsigned char>(i % 2 ? 'A' + (n + i) % 26 : 0xC0 + (n + i) % 64);
          break;
        }
        case FieldKind::kChar:
          f[0] = 'A';
          break;
        case FieldKind::kUInt8:
          f[0] = static_cast<unsigned char>(n);
          break;
        case FieldKind::kInt32: {
          const int32_t v = n * 1000;
          // Copied bytewise, as the offset need not be aligned for the type; the other multi-byte
          // kinds do the same.
          std::memcpy(f, &v, 4);
          break;
        }
        case FieldKind::kDouble: {
          // Multiples of 1.25, such as 3.75 for n = 3, are exact in binary, so the value can
          // return from its text bit for bit.
          const double v = n * 1.25;
          std::memcpy(f, &v, 8);
          break;
        }
        case FieldKind::kTime: {
          // The day stays in 1 to 28: n = 30 gives 3. Day of the week and milliseconds are 0.
          const SYSTEMTIME t{2024, 5, 0, uint16_t(1 + n % 28), 10, 20, 30, 0};
          std::memcpy(f, &t, 16);
          break;
        }
        case FieldKind::kStatus: {
          // The state travels as a name in the reference, so the value has to survive
          // DocStatusToName and DocStatusFromName unchanged.
          const int32_t v = 0x2100021;
          std::memcpy(f, &v, 4);
          break;
        }
        default:
          break;
      }
    }
    return a;
  }();
  return sample;
}

void BM_AgreementRoundTrip_Mapping(benchmark::State& state) {
  tav::json::InstallRecordJson();
  CAgreementStruct back;
  const tavdata::RecordInfo& info = tavdata::InfoOf<CAgreementStruct>();
  for (auto _ : state) {
    const std::string text = tav::json::RecordToJsonText(info, &Sample(), 0);
    tav::json::RecordFromJsonText(info, &back, text, 0);
    benchmark::DoNotOptimize(back);
  }
  // Compares the raw bytes of the whole structure after the timed loop, so only the result of the
  // last iteration is checked.
  if (std::memcmp(&back, &Sample(), sizeof back) != 0) state.SkipWithError("round trip differs");
  state.SetItemsProcessed(state.iterations());
}

// The same round trip through POCO JSON objects, the parser and the
// stringifier: the record mapping's object form, for comparison.
void BM_AgreementRoundTrip_Objects(benchmark::State& state) {
  CAgreementStruct back;
  for (auto _ : state) {
    std::ostringstream out;
    // Makes a complete object tree before the text and, on the way back, a second one from the
    // parser; both count in the time.
    Poco::JSON::Stringifier::stringify(CAgreementStructToJson(Sample()), out);
    Poco::JSON::Parser parser;
    CAgreementStructFromJson(parser.parse(out.str()), back, 0);
    benchmark::DoNotOptimize(back);
  }
  if (std::memcmp(&back, &Sample(), sizeof back) != 0) state.SkipWithError("round trip differs");
  state.SetItemsProcessed(state.iterations());
}

// The same document with RapidJSON: the same keys, texts through the same
// code-page conversion, dates and states in the same text forms.
void WriteReference(const CAgreementStruct& a, rapidjson::Writer<rapidjson::StringBuffer>& w) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(&a);
  w.StartObject();
  // The entries are indexes into the mapping, so the keys are written in this order and not in
  // that of the mapping.
  for (const uint16_t at : tav::json::kJsonKeyOrder<CAgreementStruct>) {
    const JsonKey& k = tav::json::JsonMappingOf<CAgreementStruct>()[at];
    const unsigned char* f = bytes + k.offset;
    w.Key(k.key.data(), static_cast<rapidjson::SizeType>(k.key.size()));
    std::string s;
    switch (k.kind) {
      case FieldKind::kText: {
        const char* t = reinterpret_cast<const char*>(f);
        // The search for the terminator stops at width - 1, so a field without one is not read
        // past its end.
        s = tav::json::Cp1251ToUtf8({t, ::strnlen(t, k.width - 1)});
        w.String(s.data(), static_cast<rapidjson::SizeType>(s.size()));
        break;
      }
      case FieldKind::kChar:
        // A zero character becomes an empty string, which ReadReference turns back into zero.
        s = f[0] ? tav::json::Cp1251ToUtf8({reinterpret_cast<const char*>(f), 1}) : "";
        w.String(s.data(), static_cast<rapidjson::SizeType>(s.size()));
        break;
      case FieldKind::kUInt8:
        w.Int(f[0]);
        break;
      case FieldKind::kInt32: {
        int32_t v;
        std::memcpy(&v, f, 4);
        w.Int(v);
        break;
      }
      case FieldKind::kDouble: {
        double v;
        std::memcpy(&v, f, 8);
        w.Double(v);
        break;
      }
      case FieldKind::kTime: {
        SYSTEMTIME t;
        std::memcpy(&t, f, 16);
        s = tav::json::FormatDateField(t);
        w.String(s.data(), static_cast<rapidjson::SizeType>(s.size()));
        break;
      }
      case FieldKind::kStatus: {
        int32_t v;
        std::memcpy(&v, f, 4);
        s = tav::json::DocStatusToName(v);
        w.String(s.data(), static_cast<rapidjson::SizeType>(s.size()));
        break;
      }
      default:
        // A kind not handled here still gets its key, with null as the value; the reader leaves
        // such a field zero.
        w.Null();
        break;
    }
  }
  w.EndObject();
}

void ReadReference(const rapidjson::Document& d, CAgreementStruct& a) {
  auto* bytes = reinterpret_cast<unsigned char*>(&a);
  // Required for the byte comparison: absent keys are skipped below and short texts fill only part
  // of their field, so whatever is not written has to be zero already.
  std::memset(bytes, 0, sizeof a);
  for (const JsonKey& k : tav::json::JsonMappingOf<CAgreementStruct>()) {
    unsigned char* f = bytes + k.offset;
    // Looks up each key of the mapping by a linear search through the members. The key value
    // refers to the mapping's characters without copying them.
    const auto it = d.FindMember(rapidjson::Value(k.key.data(), static_cast<rapidjson::SizeType>(k.key.size())));
    if (it == d.MemberEnd()) continue;
    const rapidjson::Value& v = it->value;
    // Anything but a string counts as empty text, so a number in a text field leaves the field
    // empty.
    const std::string_view text = v.IsString() ? std::string_view(v.GetString(), v.GetStringLength()) : "";
    switch (k.kind) {
      case FieldKind::kText: {
        const std::string t = tav::json::Utf8ToCp1251(text);
        // Cut to width - 1 bytes after the conversion, when a character takes one byte; the last
        // byte keeps its zero from the memset.
        std::memcpy(f, t.data(), std::min<size_t>(t.size(), k.width - 1));
        break;
      }
      case FieldKind::kChar: {
        const std::string t = tav::json::Utf8ToCp1251(text);
        f[0] = t.empty() ? 0 : t[0];
        break;
      }
      case FieldKind::kUInt8:
        // Accepts 0 to 255; 256, a negative number or a string gives 0 instead of a wrapped value.
        f[0] = v.IsUint() && v.GetUint() < 256 ? static_cast<unsigned char>(v.GetUint()) : 0;
        break;
      case FieldKind::kInt32: {
        const int32_t n = v.IsInt() ? v.GetInt() : 0;
        std::memcpy(f, &n, 4);
        break;
      }
      case FieldKind::kDouble: {
        // IsNumber also accepts integers, which GetDouble converts, so 5 and 5.0 read alike.
        const double n = v.IsNumber() ? v.GetDouble() : 0;
        std::memcpy(f, &n, 8);
        break;
      }
      case FieldKind::kTime: {
        SYSTEMTIME t{};
        // The setter writes through the pointer into t, which starts zeroed and is then copied
        // into the record.
        tav::json::CDateFieldSetter{&t}(text);
        std::memcpy(f, &t, 16);
        break;
      }
      case FieldKind::kStatus: {
        const int32_t n = tav::json::DocStatusFromName(text);
        std::memcpy(f, &n, 4);
        break;
      }
      default:
        break;
    }
  }
}

void BM_AgreementRoundTrip_RapidJson(benchmark::State& state) {
  CAgreementStruct back;
  for (auto _ : state) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    WriteReference(Sample(), writer);
    // ParseInsitu decodes strings inside this buffer and the document keeps pointers into it. The
    // text is therefore declared before d, to outlive it, and copying it is part of the measured
    // time.
    std::string text(buffer.GetString(), buffer.GetSize());
    rapidjson::Document d;
    d.ParseInsitu(text.data());
    ReadReference(d, back);
    benchmark::DoNotOptimize(back);
  }
  if (std::memcmp(&back, &Sample(), sizeof back) != 0) state.SkipWithError("reference round trip differs");
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_AgreementRoundTrip_Mapping)->Iterations(kRounds)->Unit(benchmark::kMicrosecond);
// A quarter of the rounds, 25000, is enough here because rates are compared, not total times.
BENCHMARK(BM_AgreementRoundTrip_Objects)->Iterations(kRounds / 4)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AgreementRoundTrip_RapidJson)->Iterations(kRounds)->Unit(benchmark::kMicrosecond);

// Our text is the one the stringifier makes of the record's object.
bool SameText() {
  std::ostringstream object;
  Poco::JSON::Stringifier::stringify(CAgreementStructToJson(Sample()), object);
  // Requires equal text byte for byte, so the order of keys and the number formats have to agree
  // as well.
  return tav::json::RecordToJsonText(tavdata::InfoOf<CAgreementStruct>(), &Sample(), 0) == object.str();
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Comes before SameText, which already uses the record mapping outside any benchmark.
  tav::json::InstallRecordJson();
  // A difference ends the program with code 1 before any measurement, as speeds for different
  // documents could not be compared.
  if (!SameText()) {
    std::fprintf(stderr, "the text differs from the stringifier's\n");
    return 1;
  }
  tavbench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Both ratios share the RapidJSON run as their denominator, so they can be compared with each
  // other.
  reporter.Ratio("json_agreement_round_trip", "BM_AgreementRoundTrip_Mapping", "BM_AgreementRoundTrip_RapidJson");
  reporter.Ratio("json_agreement_round_trip_objects", "BM_AgreementRoundTrip_Objects",
                 "BM_AgreementRoundTrip_RapidJson");
  benchmark::Shutdown();
  return 0;
}
