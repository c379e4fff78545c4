/*
 * Writes a JSON value recursively onto the end of the caller's string. AppendValue chooses the
 * writer by the stored type, the object and array writers call it back for their members, and
 * types it does not handle go to the library's stringifier.
 */
#include "rest/compact_json.h"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Stringifier.h>

#include <sstream>

namespace tav::rest {

namespace {

// Bytes from 0x7F up and the slash pass unescaped, so UTF-8 text is copied unchanged.
bool NeedsEscape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

void AppendText(const std::string& text, std::string& out) {
  static const char* hex = "0123456789ABCDEF";
  out += '"';
  const char* p = text.data();
  const char* const end = p + text.size();
  // Each round copies a plain run and then escapes one byte: a"b goes out as the run a, an escaped
  // quote and the run b.
  while (p != end) {
    // The run of characters that go out as they are, at once.
    const char* run = p;
    while (p != end && !NeedsEscape(static_cast<unsigned char>(*p))) ++p;
    out.append(run, size_t(p - run));
    if (p == end) break;
    const auto c = static_cast<unsigned char>(*p++);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += "\\u00";
        out += hex[c >> 4];
        out += hex[c & 15];
    }
  }
  out += '"';
}

void AppendValue(const Poco::Dynamic::Var& value, std::string& out);

// What this writer does not write itself, as the library writes it.
void AppendByLibrary(const Poco::Dynamic::Var& value, std::string& out) {
  std::ostringstream text;
  Poco::JSON::Stringifier::condense(value, text);
  out += text.str();
}

void AppendObject(const Poco::JSON::Object& object, std::string& out) {
  out += '{';
  bool first = true;
  for (const auto& [key, member] : object) {
    // The comma goes before each member but the first, so an empty object gives {}.
    if (!first) out += ',';
    first = false;
    AppendText(key, out);
    out += ':';
    AppendValue(member, out);
  }
  out += '}';
}

void AppendArray(const Poco::JSON::Array& array, std::string& out) {
  out += '[';
  bool first = true;
  for (const auto& element : array) {
    if (!first) out += ',';
    first = false;
    AppendValue(element, out);
  }
  out += ']';
}

void AppendValue(const Poco::Dynamic::Var& value, std::string& out) {
  if (value.isEmpty()) {
    out += "null";
    return;
  }
  const std::type_info& type = value.type();
  if (type == typeid(std::string)) {
    AppendText(value.extract<std::string>(), out);
  } else if (type == typeid(Poco::JSON::Object::Ptr)) {
    const auto& object = value.extract<Poco::JSON::Object::Ptr>();
    if (object.isNull()) {
      out += "null";
    } else if (object->getEscapeUnicode()) {
      // AppendText leaves non-ASCII bytes as they are, so an object that asks for Unicode escapes
      // is handed to the library with everything inside it.
      AppendByLibrary(value, out);
    } else {
      AppendObject(*object, out);
    }
  } else if (type == typeid(Poco::JSON::Array::Ptr)) {
    const auto& array = value.extract<Poco::JSON::Array::Ptr>();
    if (array.isNull()) {
      out += "null";
    } else {
      AppendArray(*array, out);
    }
  } else if (type == typeid(Poco::JSON::Object) && !value.extract<Poco::JSON::Object>().getEscapeUnicode()) {
    // An object held by value that asks for Unicode escapes fails this condition and reaches the
    // library in the last branch.
    AppendObject(value.extract<Poco::JSON::Object>(), out);
  } else if (type == typeid(Poco::JSON::Array)) {
    AppendArray(value.extract<Poco::JSON::Array>(), out);
  } else if (value.isString() || type == typeid(char)) {
    // A char is caught before the number branch, so 'x' is written as a quoted text.
    AppendText(value.convert<std::string>(), out);
  } else if (value.isNumeric() || value.isBoolean()) {
    out += value.convert<std::string>();
  } else {
    AppendByLibrary(value, out);
  }
}

}  // namespace

void AppendCompactJson(const Poco::Dynamic::Var& value, std::string& out) {
  // The test applies to the top value; an empty one deeper down reaches AppendValue and becomes
  // null.
  if (!value.isEmpty()) AppendValue(value, out);
}

}  // namespace tav::rest
