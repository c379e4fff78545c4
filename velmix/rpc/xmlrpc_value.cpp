/*
 * Holds the value type that XML-RPC calls carry, its conversion to and from XML, and the log and
 * error lines. A value is a kind tag plus storage that is either a plain number or an owned heap
 * object, so the tag and the storage must change together. Writing appends recursively to one
 * string. Reading moves a shared offset through the text with the tag helpers and puts it back
 * when a value does not parse. Log lines pass a process-wide verbosity and go to a replaceable
 * handler; error lines skip the verbosity test.
 */
#include "velmix/rpc/xmlrpc_value.h"

#include <ctype.h>
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <climits>

namespace Quoryx {

namespace {

constexpr const char* kTypeError = "type error";
constexpr const char* kArrayError = "type error: expected an array";
constexpr const char* kRangeError = "range error: array index too large";
constexpr const char* kDoubleFormat = "%f";

// At the initial 0, lines of level 1 and above are dropped. Relaxed access is enough, as no other
// data is published through this number.
std::atomic<int> g_verbosity{0};

}  // namespace

// ---------------------------------------------------------------- values

XmlRpcVariant::XmlRpcVariant(const char* text) : kind_(TypeString) { s_ = new std::string(text ? text : ""); }
XmlRpcVariant::XmlRpcVariant(const std::string& text) : kind_(TypeString) { s_ = new std::string(text); }
XmlRpcVariant::XmlRpcVariant(std::string&& text) : kind_(TypeString) { s_ = new std::string(std::move(text)); }
// String literals do not end up here only because there is a const char* constructor: a pointer
// converts to bool in preference to std::string.
XmlRpcVariant::XmlRpcVariant(bool value) : kind_(TypeBoolean) { b_ = value; }
XmlRpcVariant::XmlRpcVariant(int32_t value) : kind_(TypeInt) { i_ = value; }
XmlRpcVariant::XmlRpcVariant(double value) : kind_(TypeDouble) { d_ = value; }
XmlRpcVariant::XmlRpcVariant(const XmlRpcTime& value) : kind_(TypeDateTime) { t_ = new XmlRpcTime(value); }

// A named function is needed because text and bytes share the same storage type, and the kind
// alone decides the XML tag and which accessor works. The size is explicit, so the data may
// contain NUL bytes. Null data gives an empty value whatever the size says.
XmlRpcVariant XmlRpcVariant::Bytes(const void* data, size_t size) {
  XmlRpcVariant v;
  v.kind_ = TypeBase64;
  v.s_ = new std::string(static_cast<const char*>(data), data ? size : 0);
  return v;
}

// The kind starts as invalid so that the assignment finds nothing to free in the new object.
XmlRpcVariant::XmlRpcVariant(const XmlRpcVariant& other) : kind_(TypeInvalid) { *this = other; }

// Takes over the storage without allocating. The copy spans the larger of a double and a pointer,
// so it carries whichever member is in use. Marking the source invalid leaves a single owner;
// otherwise both objects would delete the same pointer.
XmlRpcVariant::XmlRpcVariant(XmlRpcVariant&& other) noexcept : kind_(other.kind_) {
  d_ = 0;
  memcpy(static_cast<void*>(&d_), static_cast<const void*>(&other.d_),
         sizeof(d_) > sizeof(void*) ? sizeof(d_) : sizeof(void*));
  other.kind_ = TypeInvalid;
}

// Makes a deep copy in a local first and then moves it in. If an allocation throws, this value is
// unchanged, and a value can be assigned one of its own elements, because the old content is freed
// only after the copy is complete.
XmlRpcVariant& XmlRpcVariant::operator=(const XmlRpcVariant& other) {
  if (this == &other) return *this;
  XmlRpcVariant copy;
  switch (other.kind_) {
    case TypeInvalid:
      break;
    case TypeBoolean:
      copy.b_ = other.b_;
      break;
    case TypeInt:
      copy.i_ = other.i_;
      break;
    case TypeDouble:
      copy.d_ = other.d_;
      break;
    case TypeString:
    case TypeBase64:
      copy.s_ = new std::string(*other.s_);
      break;
    case TypeDateTime:
      copy.t_ = new XmlRpcTime(*other.t_);
      break;
    case TypeArray:
      copy.a_ = new Array(*other.a_);
      break;
    case TypeStruct:
      copy.m_ = new Struct(*other.m_);
      break;
  }
  // Set last: if one of the allocations above throws, the local is destroyed as an invalid value
  // and no unset pointer is deleted.
  copy.kind_ = other.kind_;
  *this = std::move(copy);
  return *this;
}

XmlRpcVariant& XmlRpcVariant::operator=(XmlRpcVariant&& other) noexcept {
  // Without this test a self-move would free the content and then keep the dangling pointer.
  if (this == &other) return *this;
  reset();
  kind_ = other.kind_;
  memcpy(static_cast<void*>(&d_), static_cast<const void*>(&other.d_),
         sizeof(d_) > sizeof(void*) ? sizeof(d_) : sizeof(void*));
  other.kind_ = TypeInvalid;
  return *this;
}

// Frees what the kind says is owned; numbers and booleans own nothing. The value is untyped
// afterwards and can take on a new kind.
void XmlRpcVariant::reset() {
  switch (kind_) {
    case TypeString:
    case TypeBase64:
      delete s_;
      break;
    case TypeDateTime:
      delete t_;
      break;
    case TypeArray:
      delete a_;
      break;
    case TypeStruct:
      delete m_;
      break;
    default:
      break;
  }
  kind_ = TypeInvalid;
}

void XmlRpcVariant::typeError(const char* message) { throw XmlRpcException{message, -1}; }

// An untyped value becomes the requested kind with a zero or empty content, and a value already of
// that kind is left alone. There is no conversion: asking an int for a double throws.
void XmlRpcVariant::requireKind(Kind k) {
  if (kind_ == k) return;
  if (kind_ != TypeInvalid) typeError(kTypeError);
  switch (k) {
    case TypeBoolean:
      b_ = false;
      break;
    case TypeInt:
      i_ = 0;
      break;
    case TypeDouble:
      d_ = 0.0;
      break;
    case TypeString:
    case TypeBase64:
      s_ = new std::string();
      break;
    case TypeDateTime:
      t_ = new XmlRpcTime();
      break;
    case TypeArray:
      a_ = new Array();
      break;
    case TypeStruct:
      m_ = new Struct();
      break;
    case TypeInvalid:
      break;
  }
  // Reached only once the storage exists, so a failed allocation leaves the value untyped.
  kind_ = k;
}

// The accessors of this group return references, so one statement can both type and fill a value:
// asInt() = 5 on an untyped value makes it an int holding 5. Merely reading an untyped value
// through them types it as well.
bool& XmlRpcVariant::asBool() {
  requireKind(TypeBoolean);
  return b_;
}
int32_t& XmlRpcVariant::asInt() {
  requireKind(TypeInt);
  return i_;
}
double& XmlRpcVariant::asDouble() {
  requireKind(TypeDouble);
  return d_;
}
std::string& XmlRpcVariant::asText() {
  requireKind(TypeString);
  return *s_;
}
XmlRpcTime& XmlRpcVariant::asTime() {
  requireKind(TypeDateTime);
  return *t_;
}
// Text and bytes stay apart although both are std::string: asBytes() on a text value throws.
std::string& XmlRpcVariant::asBytes() {
  requireKind(TypeBase64);
  return *s_;
}
XmlRpcVariant::Struct& XmlRpcVariant::asStruct() {
  requireKind(TypeStruct);
  return *m_;
}

// Being const, this cannot give an untyped value a kind, so it throws where asInt() would yield 0.
int32_t XmlRpcVariant::intValue() const {
  if (kind_ != TypeInt) typeError(kTypeError);
  return i_;
}

const std::string& XmlRpcVariant::textValue() const {
  if (kind_ != TypeString) typeError(kTypeError);
  return *s_;
}

// Ensures an array of at least n elements and never shrinks one. With n = 0 it just turns an
// untyped value into an empty array, or checks that the value is an array.
void XmlRpcVariant::growArray(size_t n) {
  if (kind_ == TypeInvalid) {
    a_ = new Array(n);
    kind_ = TypeArray;
    return;
  }
  if (kind_ != TypeArray) typeError(kArrayError);
  if (a_->size() < n) a_->resize(n);
}

// Writing past the end extends the array: v[2] on an untyped value creates three elements, the
// first two untyped.
XmlRpcVariant& XmlRpcVariant::operator[](size_t i) {
  growArray(i + 1);
  return (*a_)[i];
}

// The reading counterpart of operator[]: it never grows the array. With two elements, at(1) works
// and at(2) throws.
const XmlRpcVariant& XmlRpcVariant::at(size_t i) const {
  if (kind_ != TypeArray) typeError(kArrayError);
  if (a_->size() < i + 1) typeError(kRangeError);
  return (*a_)[i];
}

// Counts bytes for text and binary data, elements for an array and members for a struct; the other
// kinds have no size and throw.
size_t XmlRpcVariant::size() const {
  switch (kind_) {
    case TypeString:
    case TypeBase64:
      return s_->size();
    case TypeArray:
      return a_->size();
    case TypeStruct:
      return m_->size();
    default:
      typeError(kTypeError);
  }
}

// The argument is taken by value, so pushing a copy of one of the array's own elements works: the
// copy exists before the array grows.
XmlRpcVariant& XmlRpcVariant::push(XmlRpcVariant value) {
  growArray(0);
  a_->push_back(std::move(value));
  return a_->back();
}

// ---------------------------------------------------------------- writing

std::string XmlRpcVariant::writeXml() const {
  std::string out;
  writeXml(out);
  return out;
}

void XmlRpcVariant::writeXml(std::string& out) const {
  char buf[256];
  switch (kind_) {
    case TypeInvalid:
      return;
    case TypeBoolean:
      out += b_ ? "<value><boolean>1</boolean></value>" : "<value><boolean>0</boolean></value>";
      return;
    case TypeInt:
      snprintf(buf, sizeof buf, "%d", i_);
      out += "<value><i4>";
      out += buf;
      out += "</i4></value>";
      return;
    case TypeDouble:
      // Six decimals are written, so 0.5 becomes 0.500000 and 0.0000001 becomes 0.000000.
      snprintf(buf, sizeof buf, kDoubleFormat, d_);  // at most 255 characters, cut there
      out += "<value><double>";
      out += buf;
      out += "</double></value>";
      return;
    case TypeString:
      // Text goes out without a type tag; the reader takes a value with no type tag as text.
      out += "<value>";
      XmlRpcText::escapeTo(*s_, out);
      out += "</value>";
      return;
    case TypeDateTime: {
      char t[32];
      // Three number fields precede the date, for example 0,005,6,2024-01-06T07:08:09, which is 27
      // characters and fits the buffer.
      snprintf(t, sizeof t, "%01d,%03d,%01d,%04d-%02d-%02dT%02d:%02d:%02d", t_->isdst, t_->yday, t_->wday, t_->year,
               t_->mon, t_->mday, t_->hour, t_->min, t_->sec);
      out += "<value><dateTime.iso8601>";
      out += t;
      out += "</dateTime.iso8601></value>";
      return;
    }
    case TypeBase64:
      out += "<value><base64>";
      out += XmlRpcText::encodeBase64(*s_);
      out += "</base64></value>";
      return;
    case TypeArray:
      out += "<value><array><data>";
      for (const XmlRpcVariant& v : *a_) v.writeXml(out);
      out += "</data></array></value>";
      return;
    case TypeStruct:
      out += "<value><struct>";
      for (const auto& [name, v] : *m_) {
        out += "<member><name>";
        XmlRpcText::escapeTo(name, out);
        out += "</name>";
        v.writeXml(out);
        out += "</member>";
      }
      out += "</struct></value>";
      return;
  }
}

// ---------------------------------------------------------------- reading

namespace {

// Text from the offset up to the next '<', which must exist.
bool textToLt(const std::string& text, size_t offset, std::string& out, size_t& end) {
  // The writer escapes '<' in text, so the first raw one starts the next tag.
  size_t lt = text.find('<', offset);
  if (lt == std::string::npos) return false;
  out.assign(text, offset, lt - offset);
  end = lt;
  return true;
}

// Moves the offset past the digits only on success. A number beyond the range of long long comes
// back from strtoll as the nearest limit.
bool readLong(const std::string& text, size_t& offset, long long& value) {
  const char* start = text.c_str() + offset;
  char* end = nullptr;
  errno = 0;
  long long v = strtoll(start, &end, 10);
  if (end == start) return false;
  value = v;
  offset += static_cast<size_t>(end - start);
  return true;
}

// Out-of-range numbers are pinned, not rejected: 99999999999 reads as 2147483647.
int32_t clampInt32(long long v) {
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

}  // namespace

bool XmlRpcVariant::readXml(const std::string& text, size_t& offset) { return readXml(text, offset, 0); }

// Reads one value at the offset. On failure the value is untyped and the offset is where it was,
// which callers use to try another tag at the same place. For <value><i4>7</i4></value> the number
// ends at offset 12, and the final skip passes both closing tags to 25.
bool XmlRpcVariant::readXml(const std::string& text, size_t& offset, int depth) {
  const size_t saved = offset;
  reset();
  // Each nested array or struct is one more recursive call, so this limit bounds the stack that a
  // deeply nested text can use.
  if (depth > kMaxValueDepth) return false;
  if (!XmlRpcText::nextTagEquals("<value>", text, offset)) return false;
  const size_t afterValue = offset;
  std::string tag = XmlRpcText::readNextTag(text, offset);
  bool ok = false;
  if (tag == "<boolean>") {
    long long v;
    // Only 0 and 1 are accepted; 2 makes the read fail.
    if (readLong(text, offset, v) && (v == 0 || v == 1)) {
      asBool() = v == 1;
      ok = true;
    }
  } else if (tag == "<i4>" || tag == "<int>") {
    long long v;
    if (readLong(text, offset, v)) {
      asInt() = clampInt32(v);
      ok = true;
    }
  } else if (tag == "<double>") {
    const char* start = text.c_str() + offset;
    char* end = nullptr;
    double v = strtod(start, &end);
    if (end != start) {
      offset += static_cast<size_t>(end - start);
      asDouble() = v;
      ok = true;
    }
  } else if (tag.empty() || tag == "<string>" || tag == "</value>") {
    // In an empty value the tag just read is the closing one. Going back lets the text read as
    // empty and leaves the closing tag for the skip at the end, which would otherwise run on to
    // the end of a later value. Blanks between the tags are kept as text too.
    if (tag == "</value>") offset = afterValue;
    std::string raw;
    size_t end;
    if (textToLt(text, offset, raw, end)) {
      offset = end;
      asText() = XmlRpcText::unescape(raw);
      ok = true;
    }
  } else if (tag == "<dateTime.iso8601>") {
    std::string raw;
    size_t end;
    if (textToLt(text, offset, raw, end)) {
      XmlRpcTime t;
      // All nine fields must match, so a date without the three leading numbers is refused.
      if (sscanf(raw.c_str(), "%01d,%03d,%01d,%04d-%2d-%2dT%2d:%2d:%2d", &t.isdst, &t.yday, &t.wday, &t.year, &t.mon,
                 &t.mday, &t.hour, &t.min, &t.sec) == 9) {
        t.isdst = -1;
        asTime() = t;
        offset = end;
        ok = true;
      }
    }
  } else if (tag == "<base64>") {
    size_t lt = text.find('<', offset);
    if (lt != std::string::npos) {
      asBytes() = XmlRpcText::decodeBase64(text.data() + offset, lt - offset);
      offset = lt;
      ok = true;
    }
  } else if (tag == "<array>") {
    if (XmlRpcText::nextTagEquals("<data>", text, offset)) {
      // Types the value even if no element follows, so an empty array reads as an array and not as
      // untyped.
      growArray(0);
      XmlRpcVariant element;
      while (element.readXml(text, offset, depth + 1)) a_->push_back(std::move(element));
      // The loop has ended on a failed element read, normally at this closing tag; the restored
      // offset is what allows the tag to be matched here.
      XmlRpcText::nextTagEquals("</data>", text, offset);
      ok = true;
    }
  } else if (tag == "<struct>") {
    // Called for its effect: a struct without members still becomes a struct.
    asStruct();
    ok = true;
    while (XmlRpcText::nextTagEquals("<member>", text, offset)) {
      std::string name = XmlRpcText::tagContent("name", text, offset);
      XmlRpcVariant member;
      if (!member.readXml(text, offset, depth + 1)) {
        // One unreadable member fails the whole struct, and the members read so far are dropped
        // below.
        ok = false;
        break;
      }
      m_->emplace(std::move(name), std::move(member));  // the first occurrence wins
      XmlRpcText::nextTagEquals("</member>", text, offset);
    }
  }
  if (!ok) {
    reset();
    offset = saved;
    return false;
  }
  XmlRpcText::skipPastTag("</value>", text, offset);
  return true;
}

// ---------------------------------------------------------------- text helpers

namespace XmlRpcText {

// Skips leading blanks and then needs the exact tag, with letter case and no attributes. The
// offset moves only on a match, so a caller can test for one tag and then another.
bool nextTagEquals(const char* tag, const std::string& text, size_t& offset) {
  size_t n = text.size();
  if (offset >= n) return false;
  size_t i = offset;
  while (i < n && isspace(static_cast<unsigned char>(text[i]))) ++i;
  size_t len = strlen(tag);
  if (n - i < len || text.compare(i, len, tag) != 0) return false;
  offset = i + len;
  return true;
}

// Searches ahead and ignores whatever lies before the tag, such as the closing tag of the type.
bool skipPastTag(const char* tag, const std::string& text, size_t& offset) {
  if (offset >= text.size()) return false;
  size_t at = text.find(tag, offset);
  if (at == std::string::npos) return false;
  offset = at + strlen(tag);
  return true;
}

// Returns the tag with its brackets. If text comes first the result is empty and the offset stays
// before the blanks, which keeps leading blanks part of an untagged text. A tag without '>' runs
// to the end of the input.
std::string readNextTag(const std::string& text, size_t& offset) {
  size_t n = text.size();
  if (offset >= n) return {};
  size_t i = offset;
  while (i < n && isspace(static_cast<unsigned char>(text[i]))) ++i;
  if (i >= n || text[i] != '<') return {};
  size_t gt = text.find('>', i);
  size_t end = gt == std::string::npos ? n : gt + 1;
  offset = end;
  return text.substr(i, end - i);
}

// A missing element and an empty one both return an empty string; only the offset, which stays put
// when the element is missing, tells them apart.
std::string tagContent(const char* name, const std::string& text, size_t& offset) {
  if (offset >= text.size()) return {};
  std::string open = std::string("<") + name + ">";
  std::string close = std::string("</") + name + ">";
  size_t a = text.find(open, offset);
  if (a == std::string::npos) return {};
  a += open.size();
  size_t b = text.find(close, a);
  if (b == std::string::npos) return {};
  offset = b + close.size();
  return text.substr(a, b - a);
}

void escapeTo(const std::string& text, std::string& out) {
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char* entity;
    switch (text[i]) {
      case '<':
        entity = "&lt;";
        break;
      case '>':
        entity = "&gt;";
        break;
      case '&':
        entity = "&amp;";
        break;
      case '\'':
        entity = "&apos;";
        break;
      case '"':
        entity = "&quot;";
        break;
      default:
        continue;
    }
    // Copies the plain run before the special character in one go. For a<b this appends a, then
    // the entity, and the append after the loop adds b.
    out.append(text, start, i - start);
    out += entity;
    start = i + 1;
  }
  out.append(text, start, std::string::npos);
}

std::string escape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  escapeTo(text, out);
  return out;
}

std::string unescape(const std::string& text) {
  size_t amp = text.find('&');
  if (amp == std::string::npos) return text;
  static const struct {
    const char* name;
    size_t len;
    char ch;
  } kEntities[] = {{"lt;", 3, '<'}, {"gt;", 3, '>'}, {"amp;", 4, '&'}, {"apos;", 5, '\''}, {"quot;", 5, '"'}};
  std::string out;
  out.reserve(text.size());
  out.append(text, 0, amp);
  for (size_t i = amp; i < text.size(); ++i) {
    char c = text[i];
    if (c == '&') {
      bool matched = false;
      for (const auto& e : kEntities) {
        // For an '&' at the very end, i + 1 equals the size, which compare accepts as an empty
        // rest.
        if (text.compare(i + 1, e.len, e.name) == 0) {
          out += e.ch;
          // Stops on the entity's last character, and the loop steps past it. Output is not
          // scanned again, so &amp;lt; becomes &lt; and not '<'.
          i += e.len;
          matched = true;
          break;
        }
      }
      if (matched) continue;
    }
    out += c;
  }
  return out;
}

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Inverse of the alphabet, computed at compile time: a symbol maps to its 6-bit number, any other
// byte to -1.
struct DecodeTable {
  int8_t v[256];
  constexpr DecodeTable() : v() {
    for (int i = 0; i < 256; ++i) v[i] = -1;
    for (int i = 0; i < 64; ++i) v[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
  }
};
constexpr DecodeTable kDecode;
}  // namespace

std::string encodeBase64(const std::string& bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t n = bytes.size();
  std::string out;
  // Four characters for each started group of three bytes, plus one line feed for each full 54
  // bytes.
  out.reserve((n + 2) / 3 * 4 + n / 54 + 1);
  size_t groups = 0;
  size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    uint32_t v = (uint32_t(p[i]) << 16) | (uint32_t(p[i + 1]) << 8) | p[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
    // 18 groups make a line of 72 characters. The decoder skips the line feeds.
    if (++groups % 18 == 0) out += '\n';
  }
  // One byte left over fills two symbols: M (77) gives 19 and 16, written as TQ==.
  if (n - i == 1) {
    uint32_t v = uint32_t(p[i]) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (n - i == 2) {
    uint32_t v = (uint32_t(p[i]) << 16) | (uint32_t(p[i + 1]) << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

std::string decodeBase64(const char* text, size_t size) {
  std::string out;
  out.reserve(size / 4 * 3);
  uint32_t group[4];
  int filled = 0;
  for (size_t i = 0; i < size; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '=') {
      if (filled == 2) {
        // Two symbols carry 12 bits, of which the first 8 are the byte: 19 and 16 give 76 | 1 =
        // 77.
        out += static_cast<char>((group[0] << 2) | (group[1] >> 4));
      } else if (filled == 3) {
        out += static_cast<char>((group[0] << 2) | (group[1] >> 4));
        out += static_cast<char>(((group[1] & 15) << 4) | (group[2] >> 2));
      }
      break;  // nothing after the first '=' is decoded
    }
    int v = kDecode.v[c];
    // Line feeds, blanks and other characters outside the alphabet are skipped, not treated as
    // errors.
    if (v < 0) continue;
    group[filled++] = static_cast<uint32_t>(v);
    if (filled == 4) {
      out += static_cast<char>((group[0] << 2) | (group[1] >> 4));
      out += static_cast<char>(((group[1] & 15) << 4) | (group[2] >> 2));
      out += static_cast<char>(((group[2] & 3) << 6) | group[3]);
      filled = 0;
    }
  }
  return out;
}

}  // namespace XmlRpcText

// ---------------------------------------------------------------- log lines

namespace {

class DefaultLogHandler final : public XmlRpcLogHandler {
 public:
  void log(int level, const char* text) override {
    // logLine has tested the level already; this covers calls made directly to the handler.
    if (level > g_verbosity.load(std::memory_order_relaxed)) return;
    fprintf(stdout, "%s\n", text);
    fflush(stdout);
  }
};

class DefaultErrorHandler final : public XmlRpcErrorHandler {
 public:
  void error(const char* text) override {
    fprintf(stderr, "%s\n", text);
    fflush(stderr);
  }
};

DefaultLogHandler g_defaultLog;
DefaultErrorHandler g_defaultError;
std::atomic<XmlRpcLogHandler*> g_log{&g_defaultLog};
std::atomic<XmlRpcErrorHandler*> g_error{&g_defaultError};

// Taking the buffer by reference to an array keeps sizeof at 2048. The thread number is added only
// if it fits whole: a 9-character suffix goes on a line of up to 2037 characters, while a longer
// line stays without one.
void formatLine(char (&buf)[2048], const char* format, va_list args) {
  int n = vsnprintf(buf, sizeof buf, format, args);
  if (n < 0) {
    buf[0] = '\0';
    n = 0;
  }
  // vsnprintf returns the length the full text would have had, so a cut line has to be counted as
  // 2047.
  size_t len = static_cast<size_t>(n) < sizeof buf ? static_cast<size_t>(n) : sizeof buf - 1;
  char suffix[32];
  int s = snprintf(suffix, sizeof suffix, ";TID=%ld", static_cast<long>(syscall(SYS_gettid)));
  if (s > 0 && len + static_cast<size_t>(s) < sizeof buf - 1) memcpy(buf + len, suffix, static_cast<size_t>(s) + 1);
}

}  // namespace

XmlRpcLogHandler* XmlRpcLogHandler::get() { return g_log.load(); }
// Null restores the default handler, so get() never returns null. The handler is not owned: it
// must stay alive as long as any thread may still be logging through it.
void XmlRpcLogHandler::set(XmlRpcLogHandler* handler) { g_log.store(handler ? handler : &g_defaultLog); }
XmlRpcErrorHandler* XmlRpcErrorHandler::get() { return g_error.load(); }
void XmlRpcErrorHandler::set(XmlRpcErrorHandler* handler) { g_error.store(handler ? handler : &g_defaultError); }

int getVerbosity() { return g_verbosity.load(std::memory_order_relaxed); }
void setVerbosity(int level) { g_verbosity.store(level, std::memory_order_relaxed); }

void logLine(int level, const char* format, ...) {
  // Tested before formatting, so a dropped line costs little.
  if (level > getVerbosity()) return;
  char buf[2048];
  va_list args;
  va_start(args, format);
  formatLine(buf, format, args);
  va_end(args);
  XmlRpcLogHandler::get()->log(level, buf);
}

void errorLine(const char* format, ...) {
  char buf[2048];
  va_list args;
  va_start(args, format);
  formatLine(buf, format, args);
  va_end(args);
  // No level is involved: errors are reported even at verbosity 0.
  XmlRpcErrorHandler::get()->error(buf);
}

}  // namespace Quoryx
