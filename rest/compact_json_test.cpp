/*
 * Passes the same values through AppendCompactJson and Poco's condensed stringifier and expects
 * equal bytes, so the library's output serves as the reference.
 */
#include "rest/compact_json.h"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Stringifier.h>
#include <gtest/gtest.h>

#include <sstream>

namespace {

std::string Library(const Poco::Dynamic::Var& value) {
  std::ostringstream out;
  Poco::JSON::Stringifier::condense(value, out);
  return out.str();
}

std::string Ours(const Poco::Dynamic::Var& value) {
  std::string out;
  tav::rest::AppendCompactJson(value, out);
  return out;
}

TEST(CompactJson, WritesWhatTheLibraryWrites) {
  Poco::JSON::Object::Ptr record = new Poco::JSON::Object();
  record->set("text", std::string("a/b\"c\\d\x01\x1f\t\n\r\b\f\x7f \xD0\x94"));
  record->set("real", 0.1);
  record->set("big", 1e21);
  record->set("whole", 3.0);
  record->set("negative", -5);
  record->set("count", 7u);
  record->set("wide", int64_t(1234567890123));
  record->set("byte", uint8_t(200));
  record->set("flag", true);
  record->set("letter", 'x');
  record->set("nothing", Poco::Dynamic::Var());
  Poco::JSON::Object::Ptr inner = new Poco::JSON::Object();
  inner->set("m_str", std::string("z"));
  record->set("nested", inner);
  Poco::JSON::Array::Ptr list = new Poco::JSON::Array();
  list->add(record);
  list->add(1);
  list->add(Poco::Dynamic::Var());
  list->add(Poco::JSON::Array::Ptr(new Poco::JSON::Array()));
  list->add(Poco::JSON::Object::Ptr(new Poco::JSON::Object()));
  Poco::JSON::Object::Ptr escaped = new Poco::JSON::Object();
  // Sends this object through the library branch, inside an array that the writer handles itself.
  escaped->setEscapeUnicode(true);
  escaped->set("u", std::string("\xD0\x94"));
  list->add(escaped);

  // *inner is stored as an object by value, the others as pointers or a plain string, so different
  // type branches are reached.
  const Poco::Dynamic::Var cases[] = {record, list, Poco::JSON::Array::Ptr(new Poco::JSON::Array()), *inner,
                                      std::string("top")};
  for (const auto& value : cases) EXPECT_EQ(Ours(value), Library(value));
  // An empty top value is checked against a literal, apart from the comparison with the library.
  EXPECT_EQ(Ours(Poco::Dynamic::Var()), "");
}

}  // namespace
