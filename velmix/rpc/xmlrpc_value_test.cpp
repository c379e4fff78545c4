// XML-RPC values: every wire form read and written, base64 decoding, the
// misuse errors, and a bounded random loop over the reply parser.
#include "velmix/rpc/xmlrpc_value.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <utility>

#include "velmix/rpc/reply_fuzz_entry.h"

namespace Quoryx {
namespace {

struct ReadCase {
  const char* xml;
  bool ok;
  const char* rewritten;  // the value written back
};

TEST(XmlRpcValueTest, ReadsEachWireFormOrRefusesIt) {
  const std::string deep = [] {
    std::string s;
    for (int i = 0; i < 70; ++i) s += "<value><array><data>";
    return s;
  }();
  const ReadCase cases[] = {
      {"<value>abc</value>", true, "<value>abc</value>"},
      {"<value></value>", true, "<value></value>"},
      {"<value><string></string></value>", true, "<value></value>"},
      {"<value><string/></value>", false, ""},
      {"<value><string>a &lt;&amp;&gt; &apos;&quot; &x; &</string></value>", true,
       "<value>a &lt;&amp;&gt; &apos;&quot; &amp;x; &amp;</value>"},
      {"<value><boolean>1</boolean></value>", true, "<value><boolean>1</boolean></value>"},
      {"<value><boolean>2</boolean></value>", false, ""},
      {"<value><i4> 12</i4></value>", true, "<value><i4>12</i4></value>"},
      {"<value><int>-7</int></value>", true, "<value><i4>-7</i4></value>"},
      {"<value><i4>99999999999</i4></value>", true, "<value><i4>2147483647</i4></value>"},
      {"<value><i4></i4></value>", false, ""},
      {"<value><double>0.1</double></value>", true, "<value><double>0.100000</double></value>"},
      {"<value><dateTime.iso8601>1,064,2,0124-02-05T10:07:09</dateTime.iso8601></value>", true,
       "<value><dateTime.iso8601>-1,064,2,0124-02-05T10:07:09</dateTime.iso8601></value>"},
      {"<value><dateTime.iso8601>1,064,2,0124-02-05T10:07</dateTime.iso8601></value>", false, ""},
      {"<value><base64>QUJD\nREVG</base64></value>", true, "<value><base64>QUJDREVG</base64></value>"},
      {"<value><array><data></data></array></value>", true, "<value><array><data></data></array></value>"},
      {"<value><array><data><value><i4>1</i4></value><value><bogus/></value></data></array></value>", true,
       "<value><array><data><value><i4>1</i4></value></data></array></value>"},
      {"<value><array></array></value>", false, ""},
      {"<value><struct><member><name>a&amp;b</name><value>1</value></member>"
       "<member><name>a&amp;b</name><value>2</value></member></struct></value>",
       true, "<value><struct><member><name>a&amp;amp;b</name><value>1</value></member></struct></value>"},
      {"<value><struct><member><name>x</name><value><i4>z</i4></value></member></struct></value>", false, ""},
      {"<value><nil/></value>", false, ""},
      {"<value><i4>5</i4>", true, "<value><i4>5</i4></value>"},
      {"<valu>", false, ""},
      {"", false, ""},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.xml);
    const std::string text = c.xml;
    XmlRpcVariant v;
    size_t offset = 0;
    EXPECT_EQ(v.readXml(text, offset), c.ok);
    if (c.ok) {
      EXPECT_EQ(v.writeXml(), c.rewritten);
    } else {
      EXPECT_EQ(offset, 0u);
      EXPECT_FALSE(v.valid());
    }
  }
  // Nesting deeper than the bound stops there: the arrays around it read,
  // and no value is nested deeper than the bound.
  XmlRpcVariant v;
  size_t offset = 0;
  ASSERT_TRUE(v.readXml(deep, offset));
  std::function<int(const XmlRpcVariant&)> depth = [&](const XmlRpcVariant& x) {
    int d = 0;
    if (x.kind() == XmlRpcVariant::TypeArray)
      for (size_t i = 0; i < x.size(); ++i) d = std::max(d, 1 + depth(x.at(i)));
    return d;
  };
  EXPECT_EQ(depth(v), kMaxValueDepth);
}

TEST(XmlRpcValueTest, WritesTheServiceForms) {
  XmlRpcTime march{9, 7, 10, 5, 2, 124, 2, 64, 0};  // 5 March 2024 10:07:09, a Tuesday, day 64
  XmlRpcVariant record;
  record.asStruct()["b"] = XmlRpcVariant(int32_t{2});
  record.asStruct()["a<"] = XmlRpcVariant("x");
  XmlRpcVariant list;
  list.push(XmlRpcVariant(true));
  list.push(XmlRpcVariant());
  const std::string b54(54, 'A'), b55(55, 'A');
  const std::string line = [] {
    std::string s;
    for (int i = 0; i < 18; ++i) s += "QUFB";
    return s;
  }();
  const struct {
    XmlRpcVariant value;
    std::string xml;
  } cases[] = {
      {XmlRpcVariant(), ""},
      {XmlRpcVariant(int32_t{-5}), "<value><i4>-5</i4></value>"},
      {XmlRpcVariant(0.1), "<value><double>0.100000</double></value>"},
      {XmlRpcVariant("<>&'\""), "<value>&lt;&gt;&amp;&apos;&quot;</value>"},
      {XmlRpcVariant(march), "<value><dateTime.iso8601>0,064,2,0124-02-05T10:07:09</dateTime.iso8601></value>"},
      {XmlRpcVariant::Bytes(b54.data(), b54.size()), "<value><base64>" + line + "\n</base64></value>"},
      {XmlRpcVariant::Bytes(b55.data(), b55.size()), "<value><base64>" + line + "\nQQ==</base64></value>"},
      {record,
       "<value><struct><member><name>a&lt;</name><value>x</value></member>"
       "<member><name>b</name><value><i4>2</i4></value></member></struct></value>"},
      {list, "<value><array><data><value><boolean>1</boolean></value></data></array></value>"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.value.writeXml(), c.xml);
    if (c.value.kind() == XmlRpcVariant::TypeBase64 || c.value.kind() == XmlRpcVariant::TypeString) {
      XmlRpcVariant back;
      size_t offset = 0;
      ASSERT_TRUE(back.readXml(c.xml, offset));
      EXPECT_EQ(back.writeXml(), c.xml) << "reads back unchanged";
    }
  }
}

TEST(XmlRpcValueTest, Base64DecodingStopsAtPadding) {
  const struct {
    const char* text;
    const char* bytes;
  } cases[] = {
      {"QUJD", "ABC"}, {"QUJD=QUJD", "ABC"}, {"QUI", ""}, {"QQ==", "A"}, {"QUI=", "AB"}, {"QU\nJD\r\n RA==", "ABCD"},
      {"=QUJD", ""},   {"Q=JD", ""},         {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(XmlRpcText::decodeBase64(c.text, strlen(c.text)), c.bytes) << c.text;
  }
}

TEST(XmlRpcValueTest, MisuseThrowsItsMessage) {
  const struct {
    const char* name;
    std::function<void()> misuse;
    const char* message;
  } cases[] = {
      {"text of an int",
       [] {
         XmlRpcVariant v(int32_t{1});
         v.asText();
       },
       "type error"},
      {"int of a text",
       [] {
         XmlRpcVariant v("x");
         v.asInt();
       },
       "type error"},
      {"growing a text",
       [] {
         XmlRpcVariant v("x");
         v.growArray(3);
       },
       "type error: expected an array"},
      {"element of an int",
       [] {
         XmlRpcVariant v(int32_t{1});
         v[0];
       },
       "type error: expected an array"},
      {"read-only past the end",
       [] {
         XmlRpcVariant v;
         v.growArray(2);
         std::as_const(v).at(2);
       },
       "range error: array index too large"},
      {"size of an int", [] { XmlRpcVariant(int32_t{1}).size(); }, "type error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      c.misuse();
      ADD_FAILURE() << "no exception";
    } catch (const XmlRpcException& e) {
      EXPECT_EQ(e.message, c.message);
      EXPECT_EQ(e.code, -1);
    }
  }
  XmlRpcVariant invalid;
  EXPECT_EQ(invalid[1].asInt(), 0) << "an element of an invalid value reads as the default";
  EXPECT_EQ(invalid.size(), 2u);
  XmlRpcVariant self("keep");
  self.assign(self);
  EXPECT_EQ(self.asText(), "keep");
}

// Seeded mutations of well-formed replies, for a bounded time.
TEST(XmlRpcValueTest, RandomRepliesNeverCrashTheParser) {
  const std::string seeds[] = {
      "<methodResponse><params><param><value><array><data><value><i4>7</i4></value><value>text &amp; more</value>"
      "<value><base64>QUJD</base64></value><value><dateTime.iso8601>0,064,2,0124-02-05T10:07:09</dateTime.iso8601>"
      "</value></data></array></value></param></params></methodResponse>",
      "<methodResponse><fault><value><struct><member><name>faultCode</name><value><int>2</int></value></member>"
      "<member><name>faultString</name><value><string>bad</string></value></member></struct></value></fault>"
      "</methodResponse>",
  };
  const char alphabet[] = "<>/&;=valuearysticnm4bdeo0123456789 \n";
  std::mt19937 rng(20261217);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  int runs = 0;
  while (std::chrono::steady_clock::now() < end) {
    std::string s = seeds[rng() % 2];
    const int edits = 1 + static_cast<int>(rng() % 8);
    for (int e = 0; e < edits && !s.empty(); ++e) {
      const size_t at = rng() % s.size();
      switch (rng() % 4) {
        case 0:
          s[at] = alphabet[rng() % (sizeof alphabet - 1)];
          break;
        case 1:
          s.erase(at, 1 + rng() % 12);
          break;
        case 2:
          s.insert(at, s.substr(rng() % s.size(), rng() % 40));
          break;
        default:
          s[at] = static_cast<char>(rng());
          break;
      }
    }
    FuzzOneReply(reinterpret_cast<const uint8_t*>(s.data()), s.size());
    ++runs;
  }
  EXPECT_GT(runs, 1000);
}

}  // namespace
}  // namespace Quoryx
