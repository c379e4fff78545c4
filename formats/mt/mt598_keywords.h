// Keyword lines of the MT598 document bodies ("|KEYWORD|" and a value):
// a table per subtype maps each keyword to its record field, value kind and
// limits; the helpers read a body in any keyword order, check presence
// after it, and write keyword lines in a given order. Tables are immutable
// after their first use (built thread-safely), so any thread may use them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "formats/header/message_info.h"
#include "formats/mt/mt_reader.h"
#include "formats/mt/mt_writer.h"

namespace SMParser {

// The byte at offset off of a record, for the field tables' offsets.
inline char* At(void* record, uint32_t off) { return static_cast<char*>(record) + off; }
inline const char* At(const void* record, uint32_t off) { return static_cast<const char*>(record) + off; }

enum KwKind : uint8_t {
  kKwText,
  kKwNumber,
  kKwDecimal,
  kKwDateTime,
  kKwDateOrTerm,  // off: date, off2: term
  kKwCodeOrName,  // off: code, off2: name
  kKwClientCodeOrName,
  kKwEnum,
  kKwDate,  // 8 digits
};

struct Keyword {
  const char* name;
  KwKind kind;
  uint32_t off, size, off2, size2;
  int min = 0;          // texts: minimum length
  int digits = 0;       // numbers: maximum digits (0 any)
  bool zero_ok = true;  // numbers: 0 accepted
  MtNameTable table = nullptr;
  bool may_omit = false;      // the value may be left out
  int32_t default_value = 0;  // enumerations: set after the line when still 0
};

using KeywordTable = std::vector<Keyword>;

#define KW_TEXT(K, S, f, mn) \
  ::SMParser::Keyword { K, ::SMParser::kKwText, offsetof(S, f), sizeof(((S*)nullptr)->f), 0, 0, mn }
#define KW_NUM(K, S, f, dg, z) \
  ::SMParser::Keyword { K, ::SMParser::kKwNumber, offsetof(S, f), sizeof(((S*)nullptr)->f), 0, 0, 0, dg, z }
#define KW_DEC(K, S, f) \
  ::SMParser::Keyword { K, ::SMParser::kKwDecimal, offsetof(S, f), sizeof(((S*)nullptr)->f), 0, 0 }
#define KW_DATE(K, S, f) \
  ::SMParser::Keyword { K, ::SMParser::kKwDate, offsetof(S, f), sizeof(((S*)nullptr)->f), 0, 0 }
#define KW_TIME(K, S, f) \
  ::SMParser::Keyword { K, ::SMParser::kKwDateTime, offsetof(S, f), sizeof(((S*)nullptr)->f), 0, 0 }
#define KW_DT(K, S, f) \
  ::SMParser::Keyword { \
    K, ::SMParser::kKwDateOrTerm, offsetof(S, f##_d), sizeof(((S*)nullptr)->f##_d), offsetof(S, f##_t), \
        sizeof(((S*)nullptr)->f##_t) \
  }
#define KW_CN(K, S, f) \
  ::SMParser::Keyword { \
    K, ::SMParser::kKwCodeOrName, offsetof(S, f##_c), sizeof(((S*)nullptr)->f##_c), offsetof(S, f##_n), \
        sizeof(((S*)nullptr)->f##_n) \
  }
#define KW_CCN(K, S, f) \
  ::SMParser::Keyword { \
    K, ::SMParser::kKwClientCodeOrName, offsetof(S, f##_c), sizeof(((S*)nullptr)->f##_c), offsetof(S, f##_n), \
        sizeof(((S*)nullptr)->f##_n) \
  }
#define KW_ENUM(K, S, f, t) \
  ::SMParser::Keyword { K, ::SMParser::kKwEnum, offsetof(S, f), sizeof(((S*)nullptr)->f), 0, 0, 0, 0, true, t }

// Marks the keywords of `names` as may-omit (or every other one, when
// `all_but` is set).
KeywordTable WithOmitted(KeywordTable t, std::initializer_list<const char*> names, bool all_but = false);
const Keyword* FindKeyword(const KeywordTable& t, const char* name);

// Passes over the value tokens of a line, up to the next keyword line, field
// identifier, end of message or end of input.
void SkipLineValue(CMtReader& r);
void ReadKeyword(CMtReader& r, const Keyword& k, void* record);
// Reads every keyword line into `record`; unknown keywords go to `fallback`
// (into `fallback_record`) when given, else they are passed over.
void ReadKeywordBody(CMtReader& r, const KeywordTable& t, void* record, const KeywordTable* fallback = nullptr,
                     void* fallback_record = nullptr);
// The same, refusing any keyword not in the table (error 18).
void ReadStrictKeywordBody(CMtReader& r, const KeywordTable& t, void* record);
// Header pass: the first line of `key` into object_number (5 to 16
// characters), the rest passed over, then the end of message.
void ReadObjectNumberHeader(CMtReader& r, tav::MessageHeaderRecord& h, const char* key);

// Checks after a body: a value present / a code-or-name not both.
void Present(CMtReader& r, const KeywordTable& t, const void* record, const char* name);
void Single(CMtReader& r, const KeywordTable& t, const void* record, const char* name);

struct WriteOptions {
  int width = 78;               // texts wrapped at this width (0: one line)
  bool texts_always = false;    // empty texts written as keyword lines without value
  bool clients_always = false;  // client code-or-name lines always written
};
void WriteKeyword(CMtWriter& w, const Keyword& k, const void* record, const WriteOptions& o);
void WriteKeywords(CMtWriter& w, const KeywordTable& t, const void* record, std::initializer_list<const char*> order,
                   const WriteOptions& o = {});

// Shared enumeration tables.
extern const MtNameEntry kAgrTypeNames[];
extern const MtNameEntry kTermBasisNames[];
extern const MtNameEntry kSettleTypeNames[];
extern const MtNameEntry kRegParNames[];
extern const MtNameEntry kAccountTypeNames[];
extern const MtNameEntry kDeliveryBasisNames[];
extern const MtNameEntry kTransportNames[];
extern const MtNameEntry kInitiatorNames[];
extern const MtNameEntry kAgrStatusNames[];
extern const MtNameEntry kAmdStatusNames[];
extern const MtNameEntry kConvTypeNames[];
extern const MtNameEntry kOrderStatusNames[];

}  // namespace SMParser
