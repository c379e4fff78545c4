/*
 * Checks the JSON mapping from both ends: random record images and hand-picked values go through
 * the writers and readers, and the bytes or texts that come out are compared. SampleMaker builds
 * an image together with the image expected back and a list of expectations, which the round-trip
 * tests feed to both conversions and, through a data file, to a Python script that reads the same
 * documents independently. ReadOne and the tests after it pin single rules: what one JSON value
 * becomes, how secrets, binary tails and failures behave. The last tests repeat this through the
 * reference-counted payload wrappers. The tests call InstallRecordJson() first where they rely on
 * the mapping being in place.
 */
#include "json/record_mapping.h"

#include <Poco/Exception.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/errors/exceptions.h"
#include "common/payload/data.h"
#include "common/payload/data_vector.h"
#include "common/payload/record_json.h"
#include "common/records/records.h"
#include "common/text/cp1251.h"
#include "json/json_values.h"
#include "tests/support/scratch_dir.h"

namespace tav::json {
namespace {

using Poco::Dynamic::Var;
using Poco::JSON::Object;
using tavdata::FieldKind;
using tavdata::RecordInfo;

// The text from here is the reference that the direct text writer must match byte for byte. No
// indent is asked for, so the output is compact, as in {"agrnum":"","fio":"","name":""}.
std::string Stringify(const Var& v) {
  std::ostringstream out;
  Poco::JSON::Stringifier::stringify(v, out);
  return out.str();
}

// A new parser for each call, so nothing from an earlier document carries over. A text that does
// not parse leaves as a Poco::Exception, on which the comparison of the two readers relies.
Var Parse(const std::string& text) { return Poco::JSON::Parser().parse(text); }

// Two lowercase digits per byte, the high half first: 0xC6 gives "c6". Records are compared in
// this form so that a failing test prints the differing bytes, and Python's bytes.fromhex reads
// the same form.
std::string Hex(const void* p, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    // Through unsigned char, because a cp1251 letter such as 0xC0 would be negative in a signed
    // char and its shifted value would index in front of the digits.
    const auto b = static_cast<const unsigned char*>(p)[i];
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

// ---- a sample of every record, with the independent check's expectations ----

// A record image with random content in every field, the image that reading
// its JSON must give back, and one check line per key for the Python side.
struct Sample {
  // Goes into the data file behind "R " and is the name the checker prints for a document it
  // rejects.
  std::string name;
  std::vector<unsigned char> bytes;
  std::vector<unsigned char> expected;  // bytes with the secret fields empty
  // Passed to the writers and readers as tail_capacity. The first byte of a tail lies inside the
  // fixed record and is not counted here.
  uint32_t capacity = 0;                // payload bytes behind the fixed record
  // Lines of the form "K path type expectation", ready to be appended to the data file.
  std::string checks;
};

// Samples are drawn from one seeded generator, so a sample depends on the seed and on all draws
// before it: adding a record or a draw changes the samples that follow. Make() settles the tail
// first and Fill() then writes it, with tail_ carrying it from one to the other.
class SampleMaker {
 public:
  explicit SampleMaker(uint32_t seed) : rng_(seed) {}

  // Works in two passes over the keys. The first draws the tail, since its length fixes the size
  // of both images; the second fills both images and writes the check lines.
  Sample Make(const RecordInfo& info) {
    Sample s;
    s.name = std::string(info.name);
    const std::span<const JsonKey> keys = JsonMappingOf(info);
    // The tail's length decides the payload's size.
    tail_ = {};
    for (const JsonKey& k : keys) {
      if (k.kind == FieldKind::kTextTail) {
        tail_ = RandomText(Pick(0, 60));
        // A stored message's text and an event's description read back only empty.
        if (info.name == "CMessageStruct" || info.name == "CEventStruct") tail_.clear();
      }
      if (k.kind == FieldKind::kBinaryTail) {
        // One case in four is an empty tail. A length of 1 is left out on purpose: with the last
        // byte forced to zero it would be a single zero byte, which is the same image as an empty
        // tail and would read back as none.
        const int n = Pick(0, 3) == 0 ? 0 : Pick(2, 90);
        for (int i = 0; i < n; ++i) tail_ += static_cast<char>(Pick(0, 3) == 0 ? 0 : Pick(1, 255));
        if (n) tail_.back() = 0;  // a trailing zero byte is data too
      }
    }
    size_t size = info.size;
    // The fixed record already contains one byte of the tail. A text needs its terminator as well,
    // so 5 letters add 5 bytes; binary data has no terminator, so 5 bytes add 4. The test for an
    // empty binary tail keeps 0 - 1 from wrapping around and making the image one byte shorter
    // than the record.
    if (info.tail == tavdata::TailKind::kText) size += tail_.size();
    if (info.tail == tavdata::TailKind::kBinary && !tail_.empty()) size += tail_.size() - 1;
    s.capacity = static_cast<uint32_t>(size - info.size);
    // Both images start as zeros, so terminators, gaps between fields and secret fields in the
    // expected image need no code of their own.
    s.bytes.assign(size, 0);
    s.expected.assign(size, 0);
    Fill(keys, s.bytes.data(), s.expected.data(), "", s.checks);
    return s;
  }

 private:
  // Both ends are included: Pick(0, 3) == 0 is true in one case out of four.
  int Pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

  // cp1251 text: Latin and Cyrillic letters, signs, quotes, backslash and tab.
  std::string RandomText(int n) {
    // The pool holds no zero byte, so a text never ends before its drawn length. It also avoids
    // 0x98, which Python's cp1251 decoder rejects. Quotes, backslash and tab are there because
    // JSON must escape them.
    static const std::string pool = "AZaz09 -_.,\"\\/\t{}\xC0\xC1\xDF\xE0\xFF\xA8\xB8\xB9\x80\x88\xAB\xBB\x96\x97";
    std::string t;
    for (int i = 0; i < n; ++i) t += pool[static_cast<size_t>(Pick(0, int(pool.size()) - 1))];
    return t;
  }

  // The checker splits the line at blanks, so neither a path nor an expectation may contain one;
  // that is why texts travel as hex. An empty expectation is sent as "-".
  void Line(std::string& checks, const std::string& path, char type, const std::string& expect) {
    checks += "K " + path + " " + type + " " + (expect.empty() ? "-" : expect) + "\n";
  }

  // Writes the same value at the same offset into both images and one line for each key. Nested
  // records are handled by recursion with the pointers moved to the nested record, since its
  // offsets count from its own start. The prefix grows the same way as in the script's paths(),
  // for example "m_user." and then "m_user.name".
  void Fill(std::span<const JsonKey> keys, unsigned char* rec, unsigned char* expected, const std::string& prefix,
            std::string& checks) {
    // States travel by name, so a code used here has to survive the way through its name. One
    // without a name, like 0x2100022 in WriteRuleByKind, is written as "<UNKNOWN VALUE>" and its
    // number is lost. The array has six entries, matching Pick(0, 5) below.
    static const int32_t kStates[] = {0, 0x2100021, 0x1100422, 0x11080022, 0x37E00083, 0x4208084};
    for (const JsonKey& k : keys) {
      unsigned char* f = rec + k.offset;
      unsigned char* e = expected + k.offset;
      const std::string path = prefix + std::string(k.key);
      // Passwords and password hashes are written empty, whatever the record holds.
      const bool secret = k.key == "password" || k.key == "passwords";
      switch (k.kind) {
        case FieldKind::kText: {
          // At most width - 1 bytes, so the last byte stays zero and ends the text even when the
          // field is full.
          const std::string t = RandomText(Pick(0, int(k.width) - 1));
          std::memcpy(f, t.data(), t.size());
          // The record does hold the secret, while the expected image keeps its zeros, so a leak
          // shows up in the round trip and in the checker. The test goes by the key's name alone,
          // whereas IsSecretField also asks for the record: a new record with a "password" key
          // fails here until it is listed there.
          if (!secret) std::memcpy(e, t.data(), t.size());
          Line(checks, path, 's', secret ? "" : Hex(t.data(), t.size()));
          break;
        }
        case FieldKind::kChar: {
          const std::string t = RandomText(Pick(0, 1));
          // An empty character is a zero byte in the record and an empty string in JSON.
          f[0] = e[0] = t.empty() ? 0 : static_cast<unsigned char>(t[0]);
          Line(checks, path, 's', Hex(t.data(), t.size()));
          break;
        }
        case FieldKind::kInt32:
        case FieldKind::kStatus: {
          // The cast keeps all 32 bits of the draw, so negative numbers turn up as well.
          const int32_t v = k.kind == FieldKind::kStatus ? kStates[Pick(0, 5)] : static_cast<int32_t>(rng_());
          std::memcpy(f, &v, 4);
          std::memcpy(e, &v, 4);
          if (k.kind == FieldKind::kInt32)
            Line(checks, path, 'i', std::to_string(v));
          else
            Line(checks, path, 's', "*");  // a name; its value is checked both ways here
          break;
        }
        case FieldKind::kUInt32:
        case FieldKind::kInt32Json: {
          // Both kinds appear in JSON as unsigned numbers: the bits 0xFFFFFFFF are expected as
          // 4294967295, not as -1.
          const uint32_t v = static_cast<uint32_t>(rng_());
          std::memcpy(f, &v, 4);
          std::memcpy(e, &v, 4);
          Line(checks, path, 'i', std::to_string(v));
          break;
        }
        case FieldKind::kDocType: {
          // -1 belongs to the range because it is the field's empty value: a missing type reads as
          // -1, not as 0.
          const int32_t v = Pick(-1, 2);
          std::memcpy(f, &v, 4);
          std::memcpy(e, &v, 4);
          Line(checks, path, 's', "*");
          break;
        }
        case FieldKind::kUInt8:
          f[0] = e[0] = static_cast<unsigned char>(Pick(0, 255));
          Line(checks, path, 'i', std::to_string(f[0]));
          break;
        case FieldKind::kBool:
          // Just 0 and 1, since JSON carries true or false and another non-zero byte could not
          // come back as itself.
          f[0] = e[0] = static_cast<unsigned char>(Pick(0, 1));
          Line(checks, path, 'b', f[0] ? "true" : "false");
          break;
        case FieldKind::kDouble: {
          // The division gives values with long fractions instead of near-whole numbers. Seventeen
          // significant digits are enough to name a double exactly, so the checker can compare
          // with == and needs no tolerance.
          const double v = std::uniform_real_distribution<double>(-1e9, 1e9)(rng_) / double(Pick(1, 1000));
          std::memcpy(f, &v, 8);
          std::memcpy(e, &v, 8);
          char text[40];
          std::snprintf(text, sizeof text, "%.17g", v);
          Line(checks, path, 'f', text);
          break;
        }
        case FieldKind::kTime: {
          SYSTEMTIME t{};
          // One date in five stays all zero, the empty date. The others stop at day 28, which
          // exists in every month. Day of week and milliseconds are left 0 because the JSON text
          // carries neither, so other values would be lost on the way back.
          if (Pick(0, 4) != 0) {
            t = SYSTEMTIME{
                uint16_t(Pick(1, 9999)), uint16_t(Pick(1, 12)), 0, uint16_t(Pick(1, 28)), uint16_t(Pick(0, 23)),
                uint16_t(Pick(0, 59)),   uint16_t(Pick(0, 59)), 0};
          }
          std::memcpy(f, &t, 16);
          std::memcpy(e, &t, 16);
          // The expectation uses the project's own formatter, so this line proves that the text
          // arrives intact, not that its layout is right. The layout is pinned by literals in
          // WriteRuleByKind.
          const std::string text = FormatDateField(t);
          Line(checks, path, 's', Hex(text.data(), text.size()));
          break;
        }
        case FieldKind::kTextTail:
          // Runs past the end of the fixed record into the bytes Make() added. The terminator is
          // the one zero byte left behind the text.
          std::memcpy(f, tail_.data(), tail_.size());
          std::memcpy(e, tail_.data(), tail_.size());
          Line(checks, path, 's', Hex(tail_.data(), tail_.size()));
          break;
        case FieldKind::kBinaryTail:
          // With an empty tail nothing is copied and the tail's byte in the fixed record stays
          // zero.
          std::memcpy(f, tail_.data(), tail_.size());
          std::memcpy(e, tail_.data(), tail_.size());
          Line(checks, path, 'x', Hex(tail_.data(), tail_.size()));
          break;
        case FieldKind::kRecord:
          // The "o" line makes the checker see the object itself, because paths() lists a nested
          // object as a key of its own besides its members.
          Line(checks, path, 'o', "");
          Fill(JsonMappingOf(*k.nested), f, e, path + ".", checks);
          break;
      }
    }
  }

  std::mt19937 rng_;
  // Reset for each record by Make(). Its bytes must not change between the sizing of the images
  // and the copy in Fill().
  std::string tail_;
};

// Python's own json module reads every document: strict UTF-8, no duplicate
// keys, exactly the keys of the layout, each of its type and value.
constexpr const char* kChecker = R"PY(
import sys, json, base64
def no_dups(pairs):
    keys = [k for k, _ in pairs]
    if len(keys) != len(set(keys)): raise ValueError('duplicate key')
    return dict(pairs)
def paths(o, prefix, out):
    for k, v in o.items():
        out[prefix + k] = v
        if isinstance(v, dict): paths(v, prefix + k + '.', out)
def check(t, v, e):
    if t == 's': return type(v) is str and (e == '*' or v == ('' if e == '-' else bytes.fromhex(e).decode('cp1251')))
    if t == 'i': return type(v) is int and v == int(e)
    if t == 'b': return type(v) is bool and v == (e == 'true')
    if t == 'f': return type(v) in (int, float) and float(v) == float(e)
    if t == 'x': return type(v) is str and base64.b64decode(v) == (b'' if e == '-' else bytes.fromhex(e))
    if t == 'o': return type(v) is dict
    return False
records = []
for line in open(sys.argv[1], 'rb').read().split(b'\n'):
    if line.startswith(b'R '): records.append([line[2:].decode(), None, []])
    elif line.startswith(b'J '): records[-1][1] = line[2:]
    elif line.startswith(b'K '): records[-1][2].append(line[2:].decode('ascii').split(' '))
good = 0
for name, doc, keys in records:
    try:
        found = {}
        paths(json.loads(doc.decode('utf-8'), object_pairs_hook=no_dups), '', found)
        want = {k[0] for k in keys}
        if set(found) != want: raise ValueError('keys differ: %s' % sorted(set(found) ^ want))
        for path, t, e in keys:
            if not check(t, found[path], e): raise ValueError('%s: %r is not %s %s' % (path, found[path], t, e))
        good += 1
    except Exception as ex:
        print('bad', name, ex)
print('good', good)
)PY";

// Returns whatever the script printed. The exit status is not looked at: a script that stops early
// prints no "good" line, and so the caller's comparison fails.
std::string RunChecker(const std::string& data_file) {
  const std::string script = tavtest::ProcessScratch() + "record_json_check_" + std::to_string(getpid()) + ".py";
  // The stream is a temporary, destroyed at the end of this statement, so the script is written
  // out and closed before python3 opens it.
  std::ofstream(script) << kChecker;
  // Error output is merged into the result, so a missing interpreter or a Python traceback appears
  // in the failure message of the test.
  FILE* p = popen(("python3 " + script + " " + data_file + " 2>&1").c_str(), "r");
  if (!p) return "popen failed";
  std::string out;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  pclose(p);
  return out;
}

TEST(RecordJson, EveryRecordRoundTripsAndPythonAgrees) {
  InstallRecordJson();
  SampleMaker maker(20261217);
  std::string data;
  size_t documents = 0;
  for (const RecordInfo* info : tavdata::AllRecordInfos()) {
    for (int round = 0; round < 4; ++round) {
      const Sample s = maker.Make(*info);
      const std::string text = Stringify(RecordToJson(*info, s.bytes.data(), s.capacity));
      // The data file gives each document one "J " line, so a raw line break would cut the
      // document in two. Valid JSON escapes line breaks inside texts, and the stringifier is used
      // without indentation.
      ASSERT_EQ(text.find('\n'), std::string::npos) << s.name;
      std::vector<unsigned char> back(s.bytes.size(), 0);
      RecordFromJson(*info, back.data(), Parse(text), s.capacity);
      EXPECT_EQ(Hex(back.data(), back.size()), Hex(s.expected.data(), s.expected.size())) << s.name << " " << text;
      // The order matters to the script: "R " opens a record, and the "J " and "K " lines that
      // follow are added to the record opened last.
      data += "R " + s.name + "\nJ " + text + "\n" + s.checks;
      ++documents;
    }
  }
  const std::string file = tavtest::ProcessScratch() + "record_json_" + std::to_string(getpid()) + ".txt";
  std::ofstream(file, std::ios::binary) << data;
  const std::string verdict = RunChecker(file);
  // Compares the whole output, so a "bad" line, an error text or a smaller count fails the test,
  // and a document lost from the file does too.
  EXPECT_EQ(verdict, "good " + std::to_string(documents) + "\n");
}

// The text writer and reader against the stringifier and the parser: the
// same text, and the same record from it.
TEST(RecordJson, TextFormsAreTheObjectForms) {
  InstallRecordJson();
  SampleMaker maker(20261218);
  for (const RecordInfo* info : tavdata::AllRecordInfos()) {
    for (int round = 0; round < 4; ++round) {
      const Sample s = maker.Make(*info);
      const std::string text = RecordToJsonText(*info, s.bytes.data(), s.capacity);
      ASSERT_EQ(text, Stringify(RecordToJson(*info, s.bytes.data(), s.capacity))) << s.name;
      // Filled with 0x5A, not zeros, so a byte the reader forgets to write cannot pass for an
      // empty value.
      std::vector<unsigned char> back(s.bytes.size(), 0x5A);
      RecordFromJsonText(*info, back.data(), text, s.capacity);
      EXPECT_EQ(Hex(back.data(), back.size()), Hex(s.expected.data(), s.expected.size())) << s.name << " " << text;
    }
  }
  // Every byte of the code page in a text, control characters included.
  tavdata::CBankStruct bank;
  // Walks through bytes 1 to 255 in pieces that fill the field and leave room for the terminator;
  // 0 is left out because it would end the text. If the field had 41 bytes, the pieces would start
  // at 1, 41, 81 and so on.
  for (int from = 1; from < 256; from += int(sizeof bank.name) - 1) {
    // The last piece may be shorter than the one before it, whose bytes would otherwise remain
    // behind it.
    bank = tavdata::CBankStruct();
    for (size_t i = 0; i + 1 < sizeof bank.name && from + int(i) < 256; ++i) bank.name[i] = static_cast<char>(from + int(i));
    const RecordInfo& info = tavdata::InfoOf<tavdata::CBankStruct>();
    const std::string text = RecordToJsonText(info, &bank, 0);
    ASSERT_EQ(text, Stringify(RecordToJson(info, &bank, 0))) << from;
    tavdata::CBankStruct by_text, by_object;
    RecordFromJsonText(info, &by_text, text, 0);
    RecordFromJson(info, &by_object, Parse(text), 0);
    EXPECT_EQ(Hex(&by_text, sizeof by_text), Hex(&by_object, sizeof by_object)) << from;
  }
  // Texts a client may send: blanks, escapes, unknown and nested values,
  // forms the reader leaves to the parser; each read as the parser reads it.
  const char* const docs[] = {
      R"( { "id" : 7 , "name" : "a\"b\\c\/d\u0416\u00e9\n" , "x" : [ {"y": [1, 2.5e3, null]}, "z" ] } )",
      R"({"id":-0,"name":"\ud83d\ude00","code":null})",
      R"({"id":1e2,"name":12.5})",
      R"({"id":99999999999999999999,"name":true})",
      R"({"id":"12","name":"\u0000"})",
      R"({"id":1,"id":2})",
      R"({"i\u0064":3})",
      "{\"name\":\"\xC3\x28\xE2\x82\"}",
      "{\"name\":\"\xF0\x9F\x98\x80\xEF\xBF\xBE\"}",
  };
  for (const char* doc : docs) {
    const RecordInfo& info = tavdata::InfoOf<tavdata::CBankStruct>();
    tavdata::CBankStruct by_text, by_object;
    // Both records start with the same filler, so a byte that just one of the two readers writes
    // shows up as a difference.
    std::memset(static_cast<void*>(&by_text), 0x5A, sizeof by_text);
    std::memset(static_cast<void*>(&by_object), 0x5A, sizeof by_object);
    Var parsed;
    // The parser decides which of these texts are valid. If it refuses one, the text reader must
    // refuse it too, with an exception of the same base class; otherwise both results are
    // compared.
    try {
      parsed = Parse(doc);
    } catch (const Poco::Exception&) {
      EXPECT_THROW(RecordFromJsonText(info, &by_text, doc, 0), Poco::Exception) << doc;
      continue;
    }
    RecordFromJsonText(info, &by_text, doc, 0);
    RecordFromJson(info, &by_object, parsed, 0);
    EXPECT_EQ(Hex(&by_text, sizeof by_text), Hex(&by_object, sizeof by_object)) << doc;
  }
}

// A record whose text fields carry bytes after their terminators reads back
// from its JSON as the record's own copy makes it: texts up to their
// terminator, the rest of each field zero.
void BlankPasswords(std::span<const JsonKey> keys, unsigned char* record) {
  // Does to a record in memory what the writer does to its JSON, nested records included, so that
  // the two can be compared byte by byte.
  for (const JsonKey& k : keys) {
    if (k.key == "password" || k.key == "passwords") std::memset(record + k.offset, 0, k.width);
    if (k.kind == FieldKind::kRecord) BlankPasswords(JsonMappingOf(*k.nested), record + k.offset);
  }
}

// Compares two ways of cleaning a record: its copy constructor, and a trip through JSON. Records
// with a tail are skipped at compile time, as a plain X has no room behind it for one.
template <class X>
void CheckCopyRule(SampleMaker& maker) {
  if constexpr (tavdata::RecordTraits<X>::kTail == tavdata::TailKind::kNone) {
    const RecordInfo& info = tavdata::InfoOf<X>();
    Sample s = maker.Make(info);
    for (const JsonKey& k : JsonMappingOf(info)) {
      if (k.kind != FieldKind::kText) continue;
      auto* f = s.bytes.data() + k.offset;
      // Starts one byte behind the terminator, which has to stay. In a field of 8 bytes holding
      // "AB", byte 2 remains zero and bytes 3 to 7 become 0x55.
      for (size_t i = ::strnlen(reinterpret_cast<char*>(f), k.width) + 1; i < k.width; ++i) f[i] = 0x55;
    }
    X dirty;
    // Copied as raw bytes to bring the filler along; the copy constructor on the next line is the
    // step under test and would remove it.
    std::memcpy(static_cast<void*>(&dirty), s.bytes.data(), sizeof dirty);
    X copy(dirty);
    BlankPasswords(JsonMappingOf(info), reinterpret_cast<unsigned char*>(&copy));
    X back;
    RecordFromJson(info, &back, Parse(Stringify(RecordToJson(info, &dirty, 0))), 0);
    EXPECT_EQ(Hex(&back, sizeof back), Hex(&copy, sizeof copy)) << info.name;
  }
}

TEST(RecordJson, ReadBackAsTheRecordsCopyNormalisesIt) {
  InstallRecordJson();
  SampleMaker maker(7);
// The list macro applies this to each record name, so a record added to the list is covered
// without a change here.
#define TAV_CHECK_COPY_RULE(X) CheckCopyRule<tavdata::X>(maker);
  TAV_ALL_RECORDS(TAV_CHECK_COPY_RULE)
#undef TAV_CHECK_COPY_RULE
}

// ---- the read rule, kind by kind ----------------------------------------------

// The field of key after reading {"key": json} (json null: no key at all),
// shown as text: texts as their cp1251 bytes, numbers in decimal, dates as
// Y-M-D h:m:s, states and types as their codes.
// from_text: read by the text reader instead of the parsed object.
std::string ReadOne(const RecordInfo& info, const char* key, const char* json, bool from_text) {
  // The filler makes the empty value visible: a missing key has to overwrite it, not leave the
  // field alone.
  std::vector<unsigned char> rec(info.size, 0x5A);
  // The value is pasted in as raw JSON, so string cases must bring their own quotes: "\"7\"" is
  // the text 7, while "7" would be the number.
  const std::string doc = json ? std::string("{\"") + key + "\": " + json + "}" : "{}";
  if (from_text)
    RecordFromJsonText(info, rec.data(), doc, 0);
  else
    RecordFromJson(info, rec.data(), Parse(doc), 0);
  for (const JsonKey& k : JsonMappingOf(info)) {
    if (k.key != key) continue;
    const unsigned char* f = rec.data() + k.offset;
    int32_t i;
    uint32_t u;
    double d;
    SYSTEMTIME t;
    switch (k.kind) {
      case FieldKind::kText:
        return std::string(reinterpret_cast<const char*>(f), ::strnlen(reinterpret_cast<const char*>(f), k.width));
      case FieldKind::kChar:
        return f[0] ? std::string(1, static_cast<char>(f[0])) : "";
      case FieldKind::kInt32:
      case FieldKind::kStatus:
      case FieldKind::kDocType:
        // Copied out, since the buffer is plain bytes and the field's offset need not suit an
        // int32_t pointer.
        std::memcpy(&i, f, 4);
        return std::to_string(i);
      case FieldKind::kUInt32:
      case FieldKind::kInt32Json:
        std::memcpy(&u, f, 4);
        return std::to_string(u);
      case FieldKind::kUInt8:
      case FieldKind::kBool:
        return std::to_string(f[0]);
      case FieldKind::kDouble:
        std::memcpy(&d, f, 8);
        return std::to_string(d);
      case FieldKind::kTime:
        std::memcpy(&t, f, 16);
        return std::to_string(t.wYear) + "-" + std::to_string(t.wMonth) + "-" + std::to_string(t.wDay) + " " +
               std::to_string(t.wHour) + ":" + std::to_string(t.wMinute) + ":" + std::to_string(t.wSecond);
      default:
        // Tails and nested records end here. No case expects "?", so using such a key fails
        // visibly.
        return "?";
    }
  }
  return "no such key";
}

TEST(RecordJson, ReadRuleByKind) {
  InstallRecordJson();
  struct Case {
    const char* record;
    const char* key;
    const char* json;  // null: the key is absent
    std::string want;
  };
  // Some rows hinge on their numbers. Twenty Cyrillic letters are 40 bytes in UTF-8 but 20 in
  // cp1251, and the cut to 16 happens after conversion, so 16 whole letters remain. 4294967296 is
  // one more than 32 bits can hold and gives 0, not a wrapped value; 300 and -1 for a byte give 0
  // as well. 34603041 is 0x2100021, the code of "asDraft", yet reads as 0 because a state is
  // accepted by name alone.
  const Case cases[] = {
      // texts: cut to the field by cp1251 bytes, "?" for what cp1251 lacks
      {"CAgrListRecStruct", "agrnum", "\"ABCDEFGHIJKLMNOPQRST\"", "ABCDEFGHIJKLMNOP"},
      {"CAgrListRecStruct", "agrnum", "\"ЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖ\"", std::string(16, '\xC6')},
      {"CAgrListRecStruct", "agrnum", "\"a中b\"", "a?b"},
      {"CAgrListRecStruct", "agrnum", "12", "12"},
      {"CAgrListRecStruct", "agrnum", "true", "true"},
      {"CAgrListRecStruct", "agrnum", "null", ""},
      {"CAgrListRecStruct", "agrnum", "[1]", ""},
      {"CAgrListRecStruct", "agrnum", nullptr, ""},
      {"CUserStruct", "password", "\"ppppppppppppppppppppppppppppppppppppppppppppppppppp\"", std::string(44, 'p')},
      // characters
      {"CAgrListRecStruct", "payfro", "\"AD\"", "A"},
      {"CAgrListRecStruct", "payfro", "\"\"", ""},
      {"CAgrListRecStruct", "delfro", "\"Ж\"", "\xC6"},
      // bytes
      {"CAgrListRecStruct", "agrtype", "\"7\"", "7"},
      {"CAgrListRecStruct", "agrtype", "300", "0"},
      {"CAgrListRecStruct", "agrtype", "-1", "0"},
      {"CAgrListRecStruct", "agrtype", "true", "1"},
      {"CAgrListRecStruct", "agrtype", "\"x\"", "0"},
      // signed and unsigned integers
      {"CAgrListRecStruct", "vernum", "\"12\"", "12"},
      {"CAgrListRecStruct", "vernum", "\"12a\"", "0"},
      {"CAgrListRecStruct", "vernum", "-2147483648", "-2147483648"},
      {"CAgrListRecStruct", "vernum", "4294967296", "0"},
      {"CAgrListRecStruct", "vernum", "true", "1"},
      {"CLoginStruct", "majVer", "4294967295", "4294967295"},
      {"CLoginStruct", "majVer", "-1", "0"},
      {"CLoginStruct", "majVer", "\"abc\"", "0"},
      {"CEventStruct", "event", "4294967295", "4294967295"},
      // flags
      {"CFreedocShortStruct", "twosign", "true", "1"},
      {"CFreedocShortStruct", "twosign", "0", "0"},
      {"CPasswordPolicyStruct", "m_allowMultipleLogins", "\"FALSE\"", "0"},
      {"CPasswordPolicyStruct", "m_allowMultipleLogins", "\"no\"", "1"},
      {"CPasswordPolicyStruct", "m_checkOldPasswords", "null", "0"},
      // doubles
      {"CAgrListRecStruct", "dealpr", "\"1.5\"", "1.500000"},
      {"CAgrListRecStruct", "dealpr", "-2", "-2.000000"},
      {"CAgrListRecStruct", "dealpr", "\"x\"", "0.000000"},
      // dates
      {"CAgrListRecStruct", "paydat_d", "\"20240131 23:59:59\"", "2024-1-31 23:59:59"},
      {"CAgrListRecStruct", "paydat_d", "\"20240131\"", "2024-1-31 0:0:0"},
      {"CAgrListRecStruct", "paydat_d", "\"\"", "0-0-0 0:0:0"},
      {"CAgrListRecStruct", "paydat_d", nullptr, "0-0-0 0:0:0"},
      // states and free-document types by name
      {"CAgrListRecStruct", "status", "\"asDraft\"", std::to_string(0x2100021)},
      {"CAgrListRecStruct", "status", "\"asdraft\"", "0"},
      {"CAgrListRecStruct", "a_status", "\"dsOfferSent\"", std::to_string(0x11020042)},
      {"CAgrListRecStruct", "status", "34603041", "0"},
      {"CFreedocShortStruct", "type", "\"eFKAgreement\"", "1"},
      {"CFreedocShortStruct", "type", nullptr, "-1"},
      {"CFreedocShortStruct", "type", "\"eFreedoc \"", "-1"},
  };
  for (const Case& c : cases) {
    const RecordInfo* info = tavdata::FindRecordInfo(c.record);
    ASSERT_NE(info, nullptr) << c.record;
    // Both readers must give the same answer for the same case, so a rule changed in one of them
    // has to be changed in the other.
    for (const bool from_text : {false, true})
      EXPECT_EQ(ReadOne(*info, c.key, c.json, from_text), c.want)
          << c.record << "." << c.key << " = " << (c.json ? c.json : "-") << (from_text ? " (text)" : "");
  }
}

TEST(RecordJson, WriteRuleByKind) {
  InstallRecordJson();
  tavdata::CAgrListRecStruct row;
  tavdata::SetText(row.agrnum, "\xC0\xC1-1");
  row.payfro = 'N';
  row.status = 0x2100021;
  row.a_status = 0x2100022;  // no name
  row.agrtype = 200;
  row.unitsn = 0.1;
  row.time = SYSTEMTIME{2024, 2, 0, 29, 8, 7, 6, 0};
  const Object::Ptr o = tavdata::CAgrListRecStructToJson(row).extract<Object::Ptr>();
  // One member per field of the layout; a dropped field or a key used twice would change the
  // count.
  EXPECT_EQ(o->size(), tavdata::InfoOf<tavdata::CAgrListRecStruct>().fieldCount);
  EXPECT_EQ(o->getValue<std::string>("agrnum"), "АБ-1");
  EXPECT_EQ(o->getValue<std::string>("payfro"), "N");
  EXPECT_EQ(o->getValue<std::string>("delfro"), "");
  EXPECT_EQ(o->getValue<std::string>("status"), "asDraft");
  EXPECT_EQ(o->getValue<std::string>("a_status"), "<UNKNOWN VALUE>");
  EXPECT_EQ(o->getValue<int>("agrtype"), 200);
  // Exact equality works because the object holds the double itself, with no text in between.
  EXPECT_EQ(o->getValue<double>("unitsn"), 0.1);
  EXPECT_EQ(o->getValue<std::string>("time"), "20240229 08:07:06");
  // This date was not set, which shows that an empty date is written as zeros and not as an empty
  // string.
  EXPECT_EQ(o->getValue<std::string>("modify_time"), "00000000 00:00:00");
  // Keys come out in byte order.
  tavdata::CALockedStruct lock;
  EXPECT_EQ(Stringify(tavdata::CALockedStructToJson(lock)), R"({"agrnum":"","fio":"","name":""})");
  // A date that cannot be written fails the writer.
  row.time.wMonth = 13;
  EXPECT_THROW(tavdata::CAgrListRecStructToJson(row), eutil::CArgumentException);
}

TEST(RecordJson, PasswordsNeverLeave) {
  InstallRecordJson();
  // The secrets sit in a nested record here, so the rule has to hold below the top level as well.
  tavdata::CLoginReplyStruct reply;
  tavdata::SetText(reply.m_user.name, "ivanov");
  tavdata::SetText(reply.m_user.password, "$pbkdf2$secret");
  tavdata::SetText(reply.m_user.passwords, "old-hash-1");
  reply.m_policy.m_useTangledPassword = 1;
  const std::string text = Stringify(tavdata::CLoginReplyStructToJson(reply));
  // Searches the complete text, so the secret would be found under a different key too.
  EXPECT_EQ(text.find("secret"), std::string::npos) << text;
  EXPECT_EQ(text.find("old-hash"), std::string::npos) << text;
  const Object::Ptr user = Parse(text).extract<Object::Ptr>()->getObject("m_user");
  ASSERT_FALSE(user.isNull());
  EXPECT_EQ(user->getValue<std::string>("password"), "");
  EXPECT_EQ(user->getValue<std::string>("passwords"), "");
  // The neighbouring field still has its content: blanking touches the secret keys, not the whole
  // nested record.
  EXPECT_EQ(user->getValue<std::string>("name"), "ivanov");
  EXPECT_TRUE(Parse(text).extract<Object::Ptr>()->getObject("m_policy")->getValue<bool>("m_useTangledPassword"));

  tavdata::CLoginStruct login;
  tavdata::SetText(login.password, "typed-in");
  EXPECT_EQ(Stringify(tavdata::CLoginStructToJson(login)).find("typed-in"), std::string::npos);
  // A password sent in is read like any text.
  tavdata::CLoginStructFromJson(Parse(R"({"name":"u","password":"typed-in"})"), login, 0);
  EXPECT_STREQ(login.password, "typed-in");
}

TEST(RecordJson, BinaryValuesKeepTheirZeroBytes) {
  InstallRecordJson();
  const RecordInfo& info = tavdata::InfoOf<tavdata::CBinaryStruct>();
  // The lengths are given explicitly because a string built from the bare literal would end at its
  // first zero byte.
  const std::string values[] = {std::string(),
                                std::string("\x41\x00\x42", 3),
                                std::string("\x00\x00\x01", 3),
                                std::string("\x41\x42\x00", 3),
                                std::string(60, '\x7F'),
                                std::string(200, '\0') + "!"};
  for (const std::string& bytes : values) {
    // The payload of a value of n bytes is n bytes long (one zero byte for none).
    std::vector<unsigned char> payload(std::max<size_t>(bytes.size(), 1), 0);
    std::memcpy(payload.data(), bytes.data(), bytes.size());
    // One byte of the value lies in the fixed record: 3 bytes have capacity 2, and an empty value
    // has a payload of one zero byte and capacity 0. The length comes from this number alone, as
    // the data may contain or end in zeros.
    const uint32_t capacity = static_cast<uint32_t>(payload.size() - 1);
    const Object::Ptr o = RecordToJson(info, payload.data(), capacity).extract<Object::Ptr>();
    const std::string base64 = o->getValue<std::string>("m_bin");
    EXPECT_EQ(Base64Decode(base64), bytes);
    std::vector<unsigned char> back(payload.size(), 0x33);
    RecordFromJson(info, back.data(), Var(o), capacity);
    EXPECT_EQ(back, payload);
  }
  // A freedoc attachment and an offer body are whole, zero bytes and all.
  tavdata::COfferStruct offer;
  // Three more bytes give room for a body of four, because the body begins on the last byte of the
  // fixed record, where the copy below starts.
  std::vector<unsigned char> image(sizeof offer + 3);
  std::memcpy(image.data(), &offer, sizeof offer);
  std::memcpy(image.data() + sizeof offer - 1, "\x01\x00\x02\x00", 4);
  const Var json = tavdata::COfferStructToJson(*reinterpret_cast<tavdata::COfferStruct*>(image.data()), 3);
  EXPECT_EQ(json.extract<Object::Ptr>()->getValue<std::string>("body"),
            Base64Encode(std::string("\x01\x00\x02\x00", 4)));
}

TEST(RecordJson, BadInputLeavesTheRecordAsItWas) {
  InstallRecordJson();
  tavdata::CFreedocStruct before;
  tavdata::SetText(before.docnum, "FD-1");
  before.status = 0x31100021;
  struct Case {
    const char* what;
    Var value;
    uint32_t capacity;
  };
  Poco::JSON::Array::Ptr array = new Poco::JSON::Array();
  // The bad values come with a valid "docnum" where there is an object at all. A reader that
  // stored fields as it met them would leave "FD-2" behind, which the byte comparison below would
  // catch.
  const Case cases[] = {
      {"empty value", Var(), 0},
      {"an array", Var(array), 0},
      {"a null object", Var(Object::Ptr()), 0},
      {"a bad date", Parse(R"({"docnum":"FD-2","doctime":"2024-01-01"})"), 0},
      {"a date with month 0", Parse(R"({"docnum":"FD-2","doctime":"20240001 10:00:00"})"), 0},
      {"bad Base64", Parse(R"({"docnum":"FD-2","attachment":"QQ@"})"), 10},
      {"an attachment too long", Parse(R"({"docnum":"FD-2","attachment":"QUJDREVGRw=="})"), 3},
  };
  for (const Case& c : cases) {
    tavdata::CFreedocStruct rec = before;
    EXPECT_ANY_THROW(tavdata::CFreedocStructFromJson(c.value, rec, c.capacity)) << c.what;
    EXPECT_EQ(std::memcmp(&rec, &before, sizeof rec), 0) << c.what;
  }
  // The same through the text reader, with texts that do not parse.
  const std::pair<const char*, uint32_t> texts[] = {
      {"", 0},
      {"[1]", 0},
      {"null", 0},
      {R"({"docnum":"FD-2")", 0},
      {R"({"docnum":"FD-2"} x)", 0},
      {R"({"docnum":"FD-2","doctime":"2024-01-01"})", 0},
      {R"({"docnum":"FD-2","doctime":"20240001 10:00:00"})", 0},
      {R"({"docnum":"FD-2","attachment":"QQ@"})", 10},
      {R"({"docnum":"FD-2","attachment":"QUJDREVGRw=="})", 3},
  };
  // Two of these texts fail only after a usable "docnum" has been read: one lacks its closing
  // brace, the other has an extra character behind the object. So the text reader may not touch
  // the record until the text has been read to its end.
  for (const auto& [text, capacity] : texts) {
    tavdata::CFreedocStruct rec = before;
    EXPECT_ANY_THROW(RecordFromJsonText(tavdata::InfoOf<tavdata::CFreedocStruct>(), &rec, text, capacity)) << text;
    EXPECT_EQ(std::memcmp(&rec, &before, sizeof rec), 0) << text;
  }
  // The exception types the callers tell apart.
  tavdata::CFreedocStruct rec;
  // Three different failures: no value at all, a value of another type, and an object pointer that
  // is null.
  EXPECT_THROW(tavdata::CFreedocStructFromJson(Var(), rec, 0), Poco::InvalidAccessException);
  EXPECT_THROW(tavdata::CFreedocStructFromJson(Var(array), rec, 0), Poco::BadCastException);
  EXPECT_THROW(tavdata::CFreedocStructFromJson(Var(Object::Ptr()), rec, 0), Poco::NullPointerException);
  try {
    tavdata::CFreedocStructFromJson(Parse(R"({"attachment":"QUJDREVGRw=="})"), rec, 3);
    ADD_FAILURE();
  } catch (const dynamic_object_size_too_small& e) {
    // The text decodes to the 7 bytes "ABCDEFG". Capacity 3 plus the byte in the fixed record
    // makes 4, so 3 are missing.
    EXPECT_EQ(e.missing(), 3u) << "7 bytes where 4 fit";
  }
  // A nested record must be there and be an object.
  tavdata::CLoginReplyStruct reply;
  // Nested records are the exception to the rule that a missing key gives an empty value: without
  // "m_policy" the read fails, though the empty "m_user" object is accepted.
  EXPECT_THROW(tavdata::CLoginReplyStructFromJson(Parse(R"({"m_user":{}})"), reply, 0), Poco::InvalidAccessException);
  EXPECT_THROW(tavdata::CLoginReplyStructFromJson(Parse(R"({"m_user":1,"m_policy":{}})"), reply, 0),
               Poco::BadCastException);
  // Unknown keys are ignored; known keys in another case are not these keys.
  tavdata::CBankStruct bank;
  tavdata::CBankStructFromJson(Parse(R"({"id":5,"NAME":"x","extra":[1,2]})"), bank, 0);
  // The plus sign makes a plain value of the field, so EXPECT_EQ binds its reference to a
  // temporary and not to the member.
  EXPECT_EQ(+bank.id, 5);
  EXPECT_STREQ(bank.name, "");
}

// A stored message's text and an event's description take only the empty
// text from JSON, however much room the caller says there is; the missing
// count is the converted text's length in bytes.
TEST(RecordJson, MessageTextAndEventDescriptionAreReadWithNoRoom) {
  struct Case {
    const char* json;
    size_t missing;  // 0: read
  };
  for (const Case& c : {Case{R"({"id":1,"text":""})", 0}, Case{R"({"id":1,"text":"abc"})", 3}}) {
    tavdata::CMessageStruct message{};
    try {
      // The 1000 promises room that a lone record on the stack does not have. The call depends on
      // the reader refusing a non-empty text before it writes anything.
      tavdata::CMessageStructFromJson(Parse(c.json), message, 1000);
      // Reached when nothing was thrown, so it fails the cases that should have thrown; the
      // handler below checks the opposite.
      EXPECT_EQ(c.missing, 0u) << c.json;
      EXPECT_EQ(+message.id, 1);
    } catch (const dynamic_object_size_too_small& e) {
      EXPECT_EQ(e.missing(), c.missing) << c.json;
    }
  }
  // The three Cyrillic letters take 6 bytes as UTF-8 and 3 as cp1251, and the count reported is 3.
  for (const Case& c : {Case{R"({"description":"x"})", 1}, Case{"{\"description\":\"\xD0\x96\xD0\x96\xD0\x96\"}", 3},
                        Case{R"({"description":""})", 0}}) {
    tavdata::CEventStruct event{};
    try {
      tavdata::CEventStructFromJson(Parse(c.json), event, 1000);
      EXPECT_EQ(c.missing, 0u) << c.json;
    } catch (const dynamic_object_size_too_small& e) {
      EXPECT_EQ(e.missing(), c.missing) << c.json;
    }
  }
}

// ---- through the payload wrappers ---------------------------------------------

TEST(RecordJson, PayloadWrappersConvertThroughTheMapping) {
  InstallRecordJson();
  // The wrappers are made with new and given up with Release(), never with delete.
  auto* bank = new CData<tavdata::CBankStruct>();
  bank->FromJson(Parse(R"({"id":7,"name":"Банк"})"));
  EXPECT_EQ(Stringify(bank->ToJson()).find(R"("name":"Банк")") != std::string::npos, true);
  EXPECT_EQ(+static_cast<tavdata::CBankStruct*>(bank->GetData())->id, 7);
  bank->Release();

  // A text tail is read to its terminator, never past the block's end.
  auto* event = new CData<tavdata::CEventStruct>();
  // Four more bytes give the text five in all, counting the one in the fixed record. "Hello" fills
  // them to the last, so the block's end is what stops the reading.
  event->Allocate(sizeof(tavdata::CEventStruct) + 4);
  auto* bytes = static_cast<char*>(event->GetData());
  std::memcpy(bytes + sizeof(tavdata::CEventStruct) - 1, "Hello", 5);  // no terminator in the block
  EXPECT_EQ(event->ToJson().extract<Object::Ptr>()->getValue<std::string>("description"), "Hello");
  event->Release();

  auto* text = new RData<tavdata::CStringStruct>();
  // Reading does not enlarge the payload: the caller must make room first. The 4 bytes set next
  // hold the three letters and the terminator.
  EXPECT_THROW(text->FromJson(Parse(R"({"m_str":"abc"})")), dynamic_object_size_too_small);
  text->Resize(4);
  text->FromJson(Parse(R"({"m_str":"abc"})"));
  EXPECT_EQ(Stringify(text->ToJson()), R"({"m_str":"abc"})");
  text->Release();

  // Vectors are arrays, the empty one too.
  auto* rows = new CDataVector<tavdata::CCountryStruct>();
  EXPECT_EQ(Stringify(rows->ToJson()), "[]");
  tavdata::CCountryStruct country;
  tavdata::SetText(country.code, "RU");
  // The same row is written twice, and the array must then have two elements.
  rows->WriteAll(&country);
  rows->WriteAll(&country);
  const std::string array = Stringify(rows->ToJson());
  EXPECT_EQ(array.front(), '[');
  EXPECT_NE(array.find("\"RU\""), std::string::npos);
  EXPECT_EQ(Parse(array).extract<Poco::JSON::Array::Ptr>()->size(), 2u);
  // The list's text written directly is the stringifier's text of its array.
  std::string list;
  ASSERT_TRUE(rows->AppendJsonText(list));
  EXPECT_EQ(list, array);
  rows->Release();
  auto* none = new CDataVector<tavdata::CCountryStruct>();
  // Emptied first, so that the comparison sees the text of the empty vector and nothing from the
  // list before it.
  list.clear();
  ASSERT_TRUE(none->AppendJsonText(list));
  EXPECT_EQ(list, Stringify(none->ToJson()));
  none->Release();
}

TEST(RecordJson, AnAttachmentTravelsOnlyWithRoomForIt) {
  InstallRecordJson();
  // A freedoc image with a 5-byte attachment.
  std::vector<unsigned char> image(sizeof(tavdata::CFreedocStruct) + 4);
  tavdata::CFreedocStruct head;
  tavdata::SetText(head.docnum, "FD-9");
  std::memcpy(image.data(), &head, sizeof head);
  std::memcpy(image.data() + sizeof head - 1, "\x01\x00\x02\x00\x03", 5);
  // The payload grows before it takes the image, so the attachment fits.
  auto* doc = new RData<tavdata::CFreedocStruct>();
  // Checked with ASSERT because the lines below read the attachment out of this payload and mean
  // nothing if the write failed.
  ASSERT_EQ(doc->Write(image.data(), static_cast<uint32_t>(image.size())), S_OK);
  ASSERT_EQ(doc->GetSize(), image.size());
  const Object::Ptr o = doc->ToJson().extract<Object::Ptr>();
  EXPECT_EQ(Base64Decode(o->getValue<std::string>("attachment")), std::string("\x01\x00\x02\x00\x03", 5));
  // A copy of the record alone never writes past its fixed size: its attachment is empty.
  const tavdata::CFreedocStruct copy = *static_cast<const tavdata::CFreedocStruct*>(doc->GetData());
  EXPECT_EQ(tavdata::CFreedocStructToJson(copy).extract<Object::Ptr>()->getValue<std::string>("attachment"), "");
  EXPECT_STREQ(copy.docnum, "FD-9");
  doc->Release();
}

}  // namespace
}  // namespace tav::json
