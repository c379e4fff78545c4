// XML-RPC values of the mail and crypto service client: XmlRpcVariant, its
// XML form as written into requests and read from replies, the text helpers
// that scan tags and escape entities, and the library's log and error lines.
// A value owns its payload; copies are deep. Values are plain data: one
// thread at a time per value. The log verbosity is process-wide (atomic).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Quoryx {

// Misuse of a value. Deliberately without a base class: only a handler for
// this type or a catch-all catches it.
struct XmlRpcException {
  std::string message;
  int32_t code = -1;
};

// Broken-down time in the runtime library's tm layout and units (year from
// 1900, month from 0).
struct XmlRpcTime {
  int32_t sec = 0, min = 0, hour = 0, mday = 0, mon = 0, year = 0, wday = 0, yday = 0, isdst = 0;
  bool operator==(const XmlRpcTime&) const = default;
};

class XmlRpcVariant {
 public:
  enum Kind : int32_t {
    TypeInvalid = 0,
    TypeBoolean = 1,
    TypeInt = 2,
    TypeDouble = 3,
    TypeString = 4,
    TypeDateTime = 5,
    TypeBase64 = 6,
    TypeArray = 7,
    TypeStruct = 8,
  };
  using Array = std::vector<XmlRpcVariant>;
  using Struct = std::map<std::string, XmlRpcVariant>;

  XmlRpcVariant() = default;
  XmlRpcVariant(const char* text);         // NOLINT: a text is a string value
  XmlRpcVariant(const std::string& text);  // NOLINT
  XmlRpcVariant(std::string&& text);       // NOLINT
  explicit XmlRpcVariant(bool value);
  explicit XmlRpcVariant(int32_t value);
  explicit XmlRpcVariant(double value);
  explicit XmlRpcVariant(const XmlRpcTime& value);
  static XmlRpcVariant Bytes(const void* data, size_t size);

  XmlRpcVariant(const XmlRpcVariant& other);
  XmlRpcVariant(XmlRpcVariant&& other) noexcept;
  XmlRpcVariant& operator=(const XmlRpcVariant& other);
  XmlRpcVariant& operator=(XmlRpcVariant&& other) noexcept;
  ~XmlRpcVariant() { reset(); }

  void assign(const XmlRpcVariant& other) { *this = other; }
  void reset();
  Kind kind() const { return kind_; }
  bool valid() const { return kind_ != TypeInvalid; }

  // Typed access. An invalid value first becomes the requested kind with its
  // default payload; a value of another kind throws "type error".
  bool& asBool();
  int32_t& asInt();
  double& asDouble();
  std::string& asText();
  XmlRpcTime& asTime();
  std::string& asBytes();  // base64 payload as raw bytes
  Struct& asStruct();

  // Read-only access: throws "type error" for any other kind (invalid too).
  int32_t intValue() const;
  const std::string& textValue() const;

  // An invalid value becomes an array of n invalid elements, a shorter array
  // grows to n, a longer one stays; any other kind throws.
  void growArray(size_t n);
  // Writable element access grows the array to i + 1 elements first.
  XmlRpcVariant& operator[](size_t i);
  // Read-only element access: not an array or too short throws.
  const XmlRpcVariant& at(size_t i) const;
  // Length of a text or bytes, count of elements or members.
  size_t size() const;

  // Appends one element (turns an invalid value into an array).
  XmlRpcVariant& push(XmlRpcVariant value);

  bool readXml(const std::string& text, size_t& offset);
  std::string writeXml() const;
  void writeXml(std::string& out) const;

 private:
  bool readXml(const std::string& text, size_t& offset, int depth);
  void requireKind(Kind k);
  [[noreturn]] static void typeError(const char* message);

  Kind kind_ = TypeInvalid;
  union {
    bool b_;
    int32_t i_;
    double d_;
    std::string* s_;  // string and base64
    XmlRpcTime* t_;
    Array* a_;
    Struct* m_;
  };
};

// Deepest nesting of arrays and structs a reply may carry.
inline constexpr int kMaxValueDepth = 64;

namespace XmlRpcText {
bool nextTagEquals(const char* tag, const std::string& text, size_t& offset);
bool skipPastTag(const char* tag, const std::string& text, size_t& offset);
std::string readNextTag(const std::string& text, size_t& offset);
std::string tagContent(const char* name, const std::string& text, size_t& offset);
std::string escape(const std::string& text);
void escapeTo(const std::string& text, std::string& out);
std::string unescape(const std::string& text);
std::string encodeBase64(const std::string& bytes);
std::string decodeBase64(const char* text, size_t size);
}  // namespace XmlRpcText

// Log and error sinks. The default ones write a line to standard output and
// standard error; tests may install their own.
class XmlRpcLogHandler {
 public:
  virtual void log(int level, const char* text) = 0;
  static XmlRpcLogHandler* get();
  static void set(XmlRpcLogHandler* handler);  // null restores the default

 protected:
  ~XmlRpcLogHandler() = default;
};

class XmlRpcErrorHandler {
 public:
  virtual void error(const char* text) = 0;
  static XmlRpcErrorHandler* get();
  static void set(XmlRpcErrorHandler* handler);

 protected:
  ~XmlRpcErrorHandler() = default;
};

int getVerbosity();
void setVerbosity(int level);
void logLine(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void errorLine(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace Quoryx
