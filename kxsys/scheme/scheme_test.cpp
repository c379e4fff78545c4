/*
 * Exercises the scheme library through its C-style calls: schemes are built from string lists, INI
 * files, URLs or binary blocks, then read back by getters, compared, copied or turned into SQL.
 * Most cases feed one small input and check the exact result code, so the numbers here pin the
 * library's error contract. Strings supplies text input, SaveBlock and ShopScheme supply binary
 * input, and FakeRepository stands in for the message transport. SchemeRef frees whole schemes,
 * while table and index handles taken from getters are freed by hand. Buffers follow one pattern:
 * a null buffer gives code 15 and the needed length, a short one gives 7.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "kxsys/kx_ini.h"
#include "kxsys/kx_msg.h"
#include "kxsys/kx_scheme.h"
#include "kxsys/scheme/scheme_model.h"
#include "kxsys/scheme/scheme_repository.h"

namespace {

using kxsys::scheme::Ref;
using NS_KxSysScheme::KxDBField;

// Frees the scheme on scope exit, which also covers the early return of a failed ASSERT. Refusal
// tests destroy it with p still null.
struct SchemeRef {
  KxDBScheme* p = nullptr;
  ~SchemeRef() { KxSchemeFreeScheme(p); }
};

// A string-list source built from "section" -> items.
struct Strings {
  // Holds the item arrays that sections points into. Only the arrays are owned: the texts stay
  // with the caller and must outlive this object.
  std::vector<std::vector<KxSchemeStringItem>> items;
  std::vector<KxSchemeStringSection> sections;
  KxSchemeStrings s{};
  Strings(std::initializer_list<std::pair<const char*, std::vector<KxSchemeStringItem>>> list) {
    for (auto& [name, v] : list) {
      // The list gets a closing pair of nulls, because the raw array handed over through s carries
      // no count.
      items.push_back(v);
      items.back().push_back({nullptr, nullptr});
    }
    size_t i = 0;
    // Pointers are taken in a second pass, once no list grows any more. Taking data() before the
    // terminator was pushed could leave a dangling pointer.
    for (auto& [name, v] : list) sections.push_back({name, items[i++].data()});
    sections.push_back({nullptr, nullptr});
    s.sections = sections.data();
  }
};

// Puts one item under test behind a field "id,i4" in table t. The expected codes depend on that
// field: a second "id,i4" is a duplicate, while an index on id finds its column.
KxERR ReadOneTable(const char* key, const char* value, KxDBScheme** out) {
  Strings src{{"dbscheme:s", {{"table", "t"}}}, {"table:s:t", {{"field", "id,i4"}, {key, value}}}};
  return KxSchemeCreateSchemeFromStruct(out, &src.s, "s");
}

TEST(SchemeModel, FieldTypeChecks) {
  // Each row gives the type text, the size and scale passed beside it, the code, and the text kept
  // on success. Normalising drops a zero scale for c20.0, z3.0 and a0.0 but keeps it for d10.0;
  // plain d10 is refused.
  struct Case {
    const char* type;
    uint32_t size, scale;
    KxERR result;
    const char* stored;
  } cases[] = {
      {"c20.0", 20, 0, 0, "c20"}, {"c20", 20, 0, 0, "c20"}, {"d10", 10, 0, 0x800A, ""},   {"d10.0", 10, 0, 0, "d10.0"},
      {"i3", 3, 0, 0x800A, ""},   {"t", 5, 0, 0x800A, ""},  {"d10.2", 10, 2, 0, "d10.2"}, {"a0.0", 0, 0, 0, "a"},
      {"f", 0, 0, 0, "f"},        {"u8", 8, 0, 0, "u8"},    {"x4", 4, 0, 0x800A, ""},     {"d64.0", 64, 0, 0x800A, ""},
      {"c5.6", 5, 6, 0x800A, ""}, {"w20", 20, 0, 0, "w20"}, {"z3.0", 3, 0, 0, "z3"},
  };
  for (const auto& c : cases) {
    Ref<KxDBField> f;
    EXPECT_EQ(KxDBField::Create("t", "f", c.type, c.size, c.scale, f), c.result) << c.type;
    // f is only looked at after success, since a refused type need not leave a field behind.
    if (c.result == 0) {
      EXPECT_STREQ(f->type, c.stored) << c.type;
    }
  }
  Ref<KxDBField> f;
  // A 64-character field name is too long and gives 7, a different code from the 0x800A of a bad
  // type.
  EXPECT_EQ(KxDBField::Create("t", std::string(64, 'n').c_str(), "a", 0, 0, f), 7u);
  EXPECT_EQ(KxDBField::Create(nullptr, "f", "a", 0, 0, f), 2u);
}

TEST(SchemeText, ReadsTablesViewsAndTheirItems) {
  // The input mixes letter case in section names and in the keys field and view on purpose; these
  // must match regardless of case. Field names do not, so id and Id are two fields of goods. The
  // unknown key "other" must not make the read fail.
  Strings src{
      {"DBSCHEME:shop", {{"table", "goods"}, {"View", "cheap"}, {"lifenumber", "12"}, {"other", "x"}}},
      {"table:shop:goods",
       {{"field", "id,i4"},
        {"FIELD", "price,d10.2,,\"0.00\""},
        {"field", "note,c20,,\"\""},
        {"field", "Id,c5"},
        {"index", "ix_price, unique ,price,desc,id"},
        {"primary_key", "id"},
        {"colour", "red"},
        {"colour", "blue"},
        {"alpha", "1"}}},
      {"View:shop:cheap", {{"field", "id,i4"}, {"field", "code,c20,src.tbl.col"}, {"primary_table", "goods"}}},
  };
  SchemeRef s;
  ASSERT_EQ(KxSchemeCreateSchemeFromStruct(&s.p, &src.s, "shop"), 0u);
  int32_t life = 0;
  KxSchemeGetLifeNum(s.p, &life);
  // The life number arrives as the text "12" and must come back as an integer.
  EXPECT_EQ(life, 12);
  uint32_t n = 0;
  KxSchemeGetItemCount(s.p, &n, 0);
  EXPECT_EQ(n, 2u);
  KxDBTableScheme *goods = nullptr, *cheap = nullptr, *none = nullptr;
  ASSERT_EQ(KxSchemeGetTableByName(s.p, "goods", &goods), 0u);
  // The last argument selects the kind of item. With 2 the table goods is not found, while 0 finds
  // the view cheap below and counts both items above.
  EXPECT_EQ(KxSchemeGetItemByName(s.p, "goods", &none, 2), 0x801Fu);
  ASSERT_EQ(KxSchemeGetItemByName(s.p, "cheap", &cheap, 0), 0u);
  char buf[300];
  uint32_t len = sizeof buf;
  ASSERT_EQ(KxSchemeGetFieldDefValueByName(goods, "price", buf, &len), 0u);
  // The quotes around the default belong to the item grammar and are stripped; the empty third
  // part before it means no explicit source.
  EXPECT_STREQ(buf, "0.00");
  len = sizeof buf;
  ASSERT_EQ(KxSchemeGetFieldDefValueByName(goods, "note", buf, &len), 0u);
  // A default written as two quotes is present but empty, so its length is 1, the terminator
  // alone. A field without a default reports 0 instead.
  EXPECT_EQ(len, 1u);
  // The marker text proves that a missing default leaves the buffer untouched, so callers have to
  // look at len and not at the buffer.
  std::strcpy(buf, "keep");
  len = sizeof buf;
  ASSERT_EQ(KxSchemeGetFieldDefValueByName(goods, "id", buf, &len), 0u);
  EXPECT_EQ(len, 0u);
  EXPECT_STREQ(buf, "keep");
  // Starts at a value that is not the answer, so the check on 0 shows that the call really wrote
  // the position of id.
  uint32_t key = 9;
  ASSERT_EQ(KxSchemeGetPrimaryKey(goods, &key), 0u);
  EXPECT_EQ(key, 0u);
  KxDBIndex* ix = nullptr;
  ASSERT_EQ(KxSchemeGetIndexByIndex(goods, 0, &ix), 0u);
  // The index text " unique ,price,desc,id" has blanks around its flag. A direction word applies
  // to the column before it, so price is descending and id falls back to ascending.
  int32_t unique = 0;
  KxSchemeGetIndexInfo(ix, &unique);
  KxSchemeIndexField c0, c1;
  KxSchemeGetIndexFieldInfo(ix, 0, &c0);
  KxSchemeGetIndexFieldInfo(ix, 1, &c1);
  EXPECT_EQ(unique, 1);
  EXPECT_STREQ(c0.name, "price");
  EXPECT_EQ(c0.descending, 1);
  EXPECT_STREQ(c1.name, "id");
  EXPECT_EQ(c1.descending, 0);
  len = sizeof buf;
  KxSchemeGetIndexTableName(ix, buf, &len);
  EXPECT_STREQ(buf, "goods");
  KxSchemeFreeIndex(ix);
  // Custom fields: by name order, equal names in insertion order.
  std::string seen;
  // The two colour entries both survive reading, so text input does not overwrite a custom field
  // of the same name.
  KxSchemeEnumCustomFields(
      goods,
      [](const char* name, const char* value, void* u) {
        *static_cast<std::string*>(u) += std::string(name) + "=" + value + ";";
        return 0;
      },
      &seen);
  EXPECT_EQ(seen, "alpha=1;colour=red;colour=blue;");
  // The view takes its primary table as source, the explicit source stays.
  len = sizeof buf;
  // The view lists primary_table after its fields, yet id still gets goods as its source, so the
  // default source cannot be fixed while the field line is being read.
  KxSchemeGetFieldSource(cheap, 0, buf, &len, 0);
  EXPECT_STREQ(buf, "goods.id");
  len = sizeof buf;
  // The last argument 1 asks for quoted parts. The source splits at the first point only:
  // src.tbl.col becomes "src" and "tbl.col".
  KxSchemeGetFieldSource(cheap, 1, buf, &len, 1);
  EXPECT_STREQ(buf, "\"src\".\"tbl.col\"");
  KxSchemeFreeTableScheme(goods);
  KxSchemeFreeTableScheme(cheap);
}

TEST(SchemeText, ItemGrammarRefusals) {
  // Must outlive the cases array, which stores its c_str() pointer.
  const std::string long_key(64, 'k');
  // Every row is a single item for ReadOneTable. The third part of a field is its source and needs
  // a point, so nopoint gives 2, whereas an unquoted default with a blank in it is accepted. An
  // index needs at least one column and may not name the same one twice.
  struct Case {
    const char* key;
    const char* value;
    KxERR result;
  } cases[] = {
      {"field", "note,c20,,\"abc", 0x802F},
      {"field", "noname", 0x800A},
      {"field", ",i4", 0x8008},
      {"field", "x,i3", 0x800A},
      {"field", "x,c20,nopoint", 2},
      {"field", "x,c20,t.f,plain default", 0},
      {"field", "id,i4", 0x8008},  // duplicated field name
      {"field", "ID,i4", 0},       // names are case-sensitive
      {"index", "ix", 2},
      {"index", "ix,a,DESC", 0x8008},  // columns a and DESC, not fields of the table
      {"index", "ix,id,,", 2},
      {"index", "ix,id,id", 0x8008},
      {"index", "ix,id,asc", 0},
      {"primary_key", long_key.c_str(), 7},
      {"", "x", 0x8008},
  };
  for (const auto& c : cases) {
    SchemeRef s;
    EXPECT_EQ(ReadOneTable(c.key, c.value, &s.p), c.result) << c.key << "=" << c.value;
  }
  // One holder serves all the refusals that follow. The final check on null shows that none of
  // these failed calls left a scheme in the output pointer.
  SchemeRef s;
  // "12x" must be refused as a whole with 2 and not be read as 12.
  Strings bad{{"dbscheme:s", {{"lifenumber", "12x"}}}};
  EXPECT_EQ(KxSchemeCreateSchemeFromStruct(&s.p, &bad.s, "s"), 2u);
  // Unlike table and view, the key lifenumber is matched by exact case. This spelling is no error
  // in itself; the scheme is refused with 0x8008, the code an item-less block also gets.
  Strings ignored{{"dbscheme:s", {{"LifeNumber", "5"}}}};
  EXPECT_EQ(KxSchemeCreateSchemeFromStruct(&s.p, &ignored.s, "s"), 0x8008u);
  Strings view{{"dbscheme:s", {{"view", "v"}}}, {"view:s:v", {{"field", "a,i4"}, {"primary_table", ""}}}};
  EXPECT_EQ(KxSchemeCreateSchemeFromStruct(&s.p, &view.s, "s"), 0x8008u);
  // Tables and views share one name space within a scheme, so x cannot be both.
  Strings same{{"dbscheme:s", {{"table", "x"}, {"view", "x"}}},
               {"table:s:x", {{"field", "a,i4"}}},
               {"view:s:x", {{"field", "a,i4"}}}};
  EXPECT_EQ(KxSchemeCreateSchemeFromStruct(&s.p, &same.s, "s"), 0x8008u);
  // Index names must be unique across the whole scheme and not just within a table: ix in x
  // collides with ix in y.
  Strings shared_index{{"dbscheme:s", {{"table", "x"}, {"table", "y"}}},
                       {"table:s:x", {{"field", "a,i4"}, {"index", "ix,a"}}},
                       {"table:s:y", {{"field", "a,i4"}, {"index", "ix,a"}}}};
  EXPECT_EQ(KxSchemeCreateSchemeFromStruct(&s.p, &shared_index.s, "s"), 0x8008u);
  EXPECT_EQ(s.p, nullptr);
}

TEST(SchemeText, IniFilesUrlsAndLifeNumbers) {
  namespace fs = std::filesystem;
  // The process id keeps test processes running at the same time from using the same file.
  const std::string path = (fs::temp_directory_path() / ("kxscheme_" + std::to_string(getpid()) + ".ini")).string();
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // first read. The upper-case section [TABLE:S1:T1] has to be found for scheme s1 and table t1.
  std::ofstream(path) << "[dbscheme:s1]\nTable=t1\nlifenumber=3\n[TABLE:S1:T1]\nfield=a,i4\nfield=b,c10\n"
                         "index=ix_b,b\n[rs]\nfield=x,u2\n";
  SchemeRef s;
  ASSERT_EQ(KxSchemeCreateSchemeFromIni2(&s.p, path.c_str(), "s1"), 0u);
  // A URL of this kind has three parts after leading bars: the source kind, the path and the
  // scheme name.
  const std::string url = "|file|" + path + "|s1";
  SchemeRef u;
  ASSERT_EQ(KxSchemeCreateSchemeFromUrl(&u.p, url.c_str(), nullptr, 0), 0u);
  EXPECT_EQ(KxSchemeEqualSchemesEx(s.p, u.p, KX_SCHEME_EQ_ALL), 1);
  // Changes the file and not just s, which is why a fresh scheme is read afterwards to see 77 in
  // place of 3.
  ASSERT_EQ(KxSchemeSetLifeNumToLocalUrl(url.c_str(), s.p, 77), 0u);
  SchemeRef again;
  ASSERT_EQ(KxSchemeCreateSchemeFromIni2(&again.p, path.c_str(), "s1"), 0u);
  int32_t life = 0;
  KxSchemeGetLifeNum(again.p, &life);
  EXPECT_EQ(life, 77);
  KxDBTableScheme* rs = nullptr;
  // A recordset is read from a section addressed by its bare name, without a table or view prefix,
  // and comes back as a table handle with no scheme around it.
  ASSERT_EQ(KxSchemeCreateRecordsetSchemeFromIni2(path.c_str(), "rs", &rs), 0u);
  uint32_t count = 0;
  KxSchemeGetFieldCount(rs, &count);
  EXPECT_EQ(count, 1u);
  KxSchemeFreeTableScheme(rs);
  // The process-wide INI through the plain name and an empty path.
  ASSERT_EQ(KxIniOpen(path.c_str()), 0u);
  // Both reads need the process-wide INI and therefore have to happen before KxIniClose.
  SchemeRef plain, empty_path;
  EXPECT_EQ(KxSchemeCreateSchemeFromUrl(&plain.p, "s1", nullptr, 0), 0u);
  EXPECT_EQ(KxSchemeCreateSchemeFromUrl(&empty_path.p, "|file||s1", nullptr, 0), 0u);
  KxIniClose();
  // Malformed or unsupported URLs give 0x8030. The row "|mq|svc|s1" is well formed and gives 2,
  // because the loop passes a null connection and a zero wait. An empty service name is refused,
  // although an empty file path was accepted above.
  struct Case {
    const char* url;
    KxERR result;
  } cases[] = {{"|MQ||s1", 0x8030}, {"|DB|x|s1", 0x8030}, {"", 0x8030},      {nullptr, 2},
               {"|file", 0x8030},   {"|file|x", 0x8030},  {"|mq|svc|s1", 2}, {"|file|x|", 0x8030}};
  for (const auto& c : cases) {
    SchemeRef r;
    EXPECT_EQ(KxSchemeCreateSchemeFromUrl(&r.p, c.url, nullptr, 0), c.result) << (c.url ? c.url : "null");
  }
  // A repository URL is not local, so writing a life number through it is refused with 16.
  EXPECT_EQ(KxSchemeSetLifeNumToLocalUrl("|mq|svc|s1", s.p, 1), 16u);
  fs::remove(path);
}

// Copies the texts into strings, so the collected rows do not depend on how long the callback's
// pointers stay valid. The number is stored as text to fit the same array.
int Collect(void* user, int32_t n, const char* section, const char* key, const char* value) {
  auto* v = static_cast<std::vector<std::array<std::string, 4>>*>(user);
  v->push_back({std::to_string(n), section, key, value});
  return 0;
}

TEST(SchemeText, WrittenAsItemsAndReadBack) {
  Strings src{{"dbscheme:s", {{"table", "t"}}},
              {"table:s:t",
               {{"field", "a,i4"},
                {"field", "b,d10.2,,5"},
                {"index", "ix,unique,a,b,desc"},
                {"primary_key", "b"},
                {"k", "v"}}}};
  SchemeRef s;
  ASSERT_EQ(KxSchemeCreateSchemeFromStruct(&s.p, &src.s, "s"), 0u);
  std::vector<std::array<std::string, 4>> items;
  ASSERT_EQ(CbkSaveToDb(s.p, &items, Collect), 0);
  // The written form is fuller than the input. Positions rise by ten across sections, i4 turns
  // into i4.0, the source is filled in as t.a, directions are spelled out and a primary_table line
  // appears. The default 5 of field b is not written.
  const std::vector<std::array<std::string, 4>> expected = {{"10", "dbscheme:s", "table", "t"},
                                                            {"20", "table:s:t", "field", "a,i4.0,t.a"},
                                                            {"30", "table:s:t", "field", "b,d10.2,t.b"},
                                                            {"40", "table:s:t", "index", "ix,UNIQUE,a, asc, b, desc"},
                                                            {"50", "table:s:t", "primary_table", "t"},
                                                            {"60", "table:s:t", "primary_key", "b"},
                                                            {"70", "table:s:t", "k", "v"}};
  EXPECT_EQ(items, expected);
  // These lists hold pointers into items, so items must not change until the scheme has been read
  // back.
  std::vector<std::vector<KxSchemeStringItem>> lists(2);
  for (const auto& i : items) lists[i[1] == "dbscheme:s" ? 0 : 1].push_back({i[2].c_str(), i[3].c_str()});
  for (auto& l : lists) l.push_back({nullptr, nullptr});
  KxSchemeStringSection sections[] = {
      {"dbscheme:s", lists[0].data()}, {"table:s:t", lists[1].data()}, {nullptr, nullptr}};
  KxSchemeStrings strings{sections};
  SchemeRef back;
  ASSERT_EQ(KxSchemeCreateSchemeFromStruct(&back.p, &strings, "s"), 0u);
  // Equal despite the lost default and the added sources, since the comparison does not look at
  // either. Indexes and the custom field k have to survive the round trip.
  EXPECT_EQ(KxSchemeEqualSchemesEx(s.p, back.p, KX_SCHEME_EQ_ALL), 1);
  SchemeRef store;
  ASSERT_EQ(KxSchemeGetSchemeSchemeV2(&store.p, "repo", "schemes"), 0u);
  KxDBTableScheme* t = nullptr;
  ASSERT_EQ(KxSchemeGetTableByName(store.p, "schemes", &t), 0u);
  KxSchemeFieldInfo info;
  // Index 1 is the second field of the table; its type text carries the size 65535.
  KxSchemeGetFieldInfoByIndex(t, 1, &info);
  EXPECT_STREQ(info.type, "b65535");
  KxSchemeFreeTableScheme(t);
}

// Saves in two calls: the first with a null buffer to learn the size, the second to fill it.
// result receives the code of the first call, so 15 there means that the scheme can be saved. Any
// other code yields an empty vector.
std::vector<uint8_t> SaveBlock(KxDBScheme* s, uint32_t options, KxERR* result = nullptr) {
  uint32_t n = 0;
  KxERR e = KxSchemeSaveSchemeToBlock2(s, nullptr, &n, options);
  if (result) *result = e;
  if (e != 15) return {};
  std::vector<uint8_t> b(n);
  EXPECT_EQ(KxSchemeSaveSchemeToBlock2(s, b.data(), &n, options), 0u);
  return b;
}

// The shared sample. Its parts are chosen for the block options: goods has three indexes and cheap
// two, so the two-index option has something to cut and still succeeds, and the default and custom
// field show what a block leaves out.
SchemeRef ShopScheme() {
  Strings src{{"dbscheme:shop", {{"table", "goods"}, {"view", "cheap"}, {"lifenumber", "4"}}},
              {"table:shop:goods",
               {{"field", "id,i4"},
                {"field", "name,c40,,x"},
                {"index", "ix1,unique,id"},
                {"index", "ix2,name,desc"},
                {"index", "ix3,name,id"},
                {"primary_key", "id"},
                {"note", "n"}}},
              {"view:shop:cheap",
               {{"field", "id,i4"}, {"index", "ixv1,id"}, {"index", "ixv2,id,desc"}, {"primary_table", "goods"}}}};
  SchemeRef s;
  EXPECT_EQ(KxSchemeCreateSchemeFromStruct(&s.p, &src.s, "shop"), 0u);
  return s;
}

TEST(SchemeBlock, WrittenAndReadInBothVersions) {
  SchemeRef s = ShopScheme();
  std::vector<uint8_t> b = SaveBlock(s.p, 0);
  ASSERT_FALSE(b.empty());
  // The first byte is the format version; the writer produces 5.
  EXPECT_EQ(b[0], 5);
  // tmp has room for the whole block, but the announced length is one byte less. The writer must
  // go by the length and return 7.
  uint32_t short_len = static_cast<uint32_t>(b.size()) - 1;
  std::vector<uint8_t> tmp(b.size());
  EXPECT_EQ(KxSchemeSaveSchemeToBlock(s.p, tmp.data(), &short_len), 7u);
  SchemeRef r;
  ASSERT_EQ(KxSchemeCreateSchemeFromBlock(b.data(), static_cast<uint32_t>(b.size()), &r.p), 0u);
  // Comparing at the index level works here because options 0 writes indexes but no custom fields.
  EXPECT_EQ(KxSchemeEqualSchemesEx(s.p, r.p, KX_SCHEME_EQ_INDEXES), 1);
  EXPECT_EQ(KxSchemeEqualSchemesEx(s.p, r.p, KX_SCHEME_EQ_ALL), 0);  // custom fields dropped without option 2
  KxDBTableScheme* goods = nullptr;
  KxSchemeGetTableByName(r.p, "goods", &goods);
  uint32_t key = 5, len = 16;
  char def[16];
  EXPECT_EQ(KxSchemeGetPrimaryKey(goods, &key), 0u);
  EXPECT_EQ(key, 0u);
  EXPECT_EQ(KxSchemeGetFieldDefValueByName(goods, "name", def, &len), 0u);
  EXPECT_EQ(len, 0u);  // defaults are not carried
  KxSchemeFreeTableScheme(goods);
  SchemeRef withcustom;
  std::vector<uint8_t> c = SaveBlock(s.p, KX_SCHEME_BLOCK_CUSTOM_FIELDS);
  ASSERT_EQ(KxSchemeCreateSchemeFromBlock(c.data(), static_cast<uint32_t>(c.size()), &withcustom.p), 0u);
  EXPECT_EQ(KxSchemeEqualSchemesEx(s.p, withcustom.p, KX_SCHEME_EQ_ALL), 1);
  // Option 1: the view comes back as a table.
  SchemeRef tables;
  // goods and cheap then both count as tables, which gives the 2 below.
  std::vector<uint8_t> t1 = SaveBlock(s.p, KX_SCHEME_BLOCK_VIEWS_AS_TABLES);
  ASSERT_EQ(KxSchemeCreateSchemeFromBlock(t1.data(), static_cast<uint32_t>(t1.size()), &tables.p), 0u);
  uint32_t n = 0;
  KxSchemeGetTableCount(tables.p, &n);
  EXPECT_EQ(n, 2u);
  // A version 4 block, written by hand: no custom-field counts.
  KxMsgComposeState st;
  KxMsgInitCompose(&st);
  // The header holds version 4, the scheme name, one item and life number 9. Next come the item
  // with one field and one index, then field a of type u2 with size 2 and scale 0, then the index
  // ixa with its single column a.
  KxMsgCompose(&st, "i1cu4u4", 4, "old", 1u, 9);
  KxMsgCompose(&st, "i1cu4u4", 1, "t", 1u, 1u);
  KxMsgCompose(&st, "ccu4u4", "a", "u2", 2u, 0u);
  KxMsgCompose(&st, "ci1u4ci1", "ixa", 0, 1u, "a", 1);
  SchemeRef v4;
  ASSERT_EQ(KxSchemeCreateSchemeFromBlock(st.data, st.size, &v4.p), 0u);
  int32_t life = 0;
  KxSchemeGetLifeNum(v4.p, &life);
  EXPECT_EQ(life, 9);
  // Every truncation of it is refused.
  for (uint32_t cut = 0; cut < st.size; ++cut) {
    SchemeRef bad;
    EXPECT_NE(KxSchemeCreateSchemeFromBlock(st.data, cut, &bad.p), 0u) << cut;
    EXPECT_EQ(bad.p, nullptr);
  }
  // Only the version differs from the block accepted above, so the code 2 can come from nothing
  // else.
  st.data[0] = 3;
  SchemeRef v3;
  EXPECT_EQ(KxSchemeCreateSchemeFromBlock(st.data, st.size, &v3.p), 2u);
  KxMsgFreeCompose(&st);
}

TEST(SchemeBlock, ReaderRefusals) {
  // Each body composes a whole version 5 block by hand. Its item header carries three counts, for
  // fields, indexes and custom fields, where version 4 has two.
  struct Case {
    const char* name;
    std::function<void(KxMsgComposeState*)> body;
    KxERR result;
  } cases[] = {
      {"c20 with size 21",
       [](auto* st) {
         KxMsgCompose(st, "i1cu4u4", 5, "s", 1u, 0);
         // The size is stored twice, in the type text and as a number, and the two must agree: c20
         // with 21 is refused. The next row differs only in having 20 and is accepted.
         KxMsgCompose(st, "i1cu4u4u4ccu4u4", 1, "t", 1u, 0u, 0u, "a", "c20", 21u, 0u);
       },
       0x800A},
      {"c20 with size 20",
       [](auto* st) {
         KxMsgCompose(st, "i1cu4u4", 5, "s", 1u, 0);
         KxMsgCompose(st, "i1cu4u4u4ccu4u4", 1, "t", 1u, 0u, 0u, "a", "c20", 20u, 0u);
       },
       0},
      {"order byte 2",
       [](auto* st) {
         KxMsgCompose(st, "i1cu4u4", 5, "s", 1u, 0);
         KxMsgCompose(st, "i1cu4u4u4ccu4u4", 1, "t", 1u, 1u, 0u, "a", "i4", 4u, 0u);
         // The column's order byte takes part in validation: 1 was accepted in the version 4
         // block, 2 is refused.
         KxMsgCompose(st, "ci1u4ci1", "ix", 0, 1u, "a", 2);
       },
       2},
      {"kind 0",
       [](auto* st) {
         KxMsgCompose(st, "i1cu4u4", 5, "s", 1u, 0);
         KxMsgCompose(st, "i1cu4u4u4", 0, "t", 0u, 0u, 0u);
       },
       0x801E},
      {"no items", [](auto* st) { KxMsgCompose(st, "i1cu4u4", 5, "s", 0u, 0); }, 0x8008},
      {"absent name", [](auto* st) { KxMsgCompose(st, "i1cu4u4", 5, (const char*)nullptr, 0u, 0); }, 2},
      {"long name",
       [](auto* st) {
         const std::string n(64, 'n');
         // The block also has no items, yet the code is 7 and not 0x8008, so the name is checked
         // before the item count. The absent name above shows the same order with code 2.
         KxMsgCompose(st, "i1cu4u4", 5, n.c_str(), 0u, 0);
       },
       7},
      {"empty custom name",
       [](auto* st) {
         KxMsgCompose(st, "i1cu4u4", 5, "s", 1u, 0);
         KxMsgCompose(st, "i1cu4u4u4ccu4u4cc", 1, "t", 1u, 0u, 1u, "a", "i4", 4u, 0u, "", "v");
       },
       0x8008},
      {"huge field count",
       [](auto* st) {
         KxMsgCompose(st, "i1cu4u4", 5, "s", 1u, 0);
         // Announces 4294967295 fields with no field data behind them. The reader must end with
         // 0x1003 and not trust the count.
         KxMsgCompose(st, "i1cu4u4u4", 1, "t", 0xFFFFFFFFu, 0u, 0u);
       },
       0x1003},
  };
  for (const auto& c : cases) {
    KxMsgComposeState st;
    KxMsgInitCompose(&st);
    c.body(&st);
    SchemeRef r;
    EXPECT_EQ(KxSchemeCreateSchemeFromBlock(st.data, st.size, &r.p), c.result) << c.name;
    KxMsgFreeCompose(&st);
  }
  SchemeRef s = ShopScheme();
  // Option 4 keeps two indexes; a table with one fails.
  SchemeRef repl;
  // The derived scheme reduces goods from three indexes to two, and cheap passes with exactly two.
  ASSERT_EQ(KxSchemeCreateReplScheme(s.p, &repl.p), 0u);
  KxDBTableScheme* goods = nullptr;
  KxSchemeGetItemByName(repl.p, "goods", &goods, 0);
  uint32_t n = 0;
  KxSchemeGetIndexCount(goods, &n);
  EXPECT_EQ(n, 2u);
  KxSchemeFreeTableScheme(goods);
  Strings one{{"dbscheme:s", {{"table", "t"}}}, {"table:s:t", {{"field", "a,i4"}, {"index", "ix,a"}}}};
  SchemeRef o, fail;
  ASSERT_EQ(KxSchemeCreateSchemeFromStruct(&o.p, &one.s, "s"), 0u);
  KxERR e = 0;
  // The returned bytes do not matter here; e gets the code of the sizing call, so the missing
  // second index is already noticed before any buffer exists.
  SaveBlock(o.p, KX_SCHEME_BLOCK_TWO_INDEXES, &e);
  EXPECT_EQ(e, 0x801Eu);
  EXPECT_EQ(KxSchemeCreateReplScheme(o.p, &fail.p), 0x801Eu);
}

TEST(SchemeBlock, SeededRandomDamageIsRefusedSafely) {
  SchemeRef s = ShopScheme();
  const std::vector<uint8_t> good = SaveBlock(s.p, KX_SCHEME_BLOCK_CUSTOM_FIELDS);
  // The fixed seed repeats the same sequence of damage, while the two-second limit decides how far
  // a run gets into it.
  std::mt19937 rng(1217);
  const auto stop = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  int accepted = 0, runs = 0;
  while (std::chrono::steady_clock::now() < stop) {
    std::vector<uint8_t> b = good;
    // Overwrites one to three bytes at random places; the new value may happen to equal the old
    // one.
    for (int i = 1 + static_cast<int>(rng() % 3); i > 0; --i) b[rng() % b.size()] = static_cast<uint8_t>(rng());
    // The new length runs from 0 up to and including the full size, so some blocks are damaged but
    // not shortened.
    b.resize(rng() % (b.size() + 1));
    // Shrinking b keeps its old capacity. A fresh copy is normally allocated at its exact size, so
    // a memory checker can notice a read past the end.
    std::vector<uint8_t> exact(b);
    SchemeRef r;
    // An empty vector may return a null data(). Passing good.data() with length 0 tests the zero
    // length and not a null pointer.
    if (KxSchemeCreateSchemeFromBlock(exact.empty() ? good.data() : exact.data(), static_cast<uint32_t>(exact.size()),
                                      &r.p) == 0)
      ++accepted;
    ++runs;
  }
  EXPECT_GT(runs, 100);
  // Some damaged blocks may be accepted, for example when only a letter of a name changed, so the
  // test asks only that not all of them are.
  EXPECT_LT(accepted, runs);
}

TEST(SchemeApi, EqualityAndSubsetRules) {
  // Builds the scheme under the name s, which its section names need, and renames it in place
  // afterwards when a case wants another name.
  auto make = [](std::vector<KxSchemeStringItem> table, const char* name = "s", const char* life = "1") {
    Strings src{{"dbscheme:s", {{"table", "t"}, {"lifenumber", life}}}, {"table:s:t", table}};
    SchemeRef r;
    EXPECT_EQ(KxSchemeCreateSchemeFromStruct(&r.p, &src.s, "s"), 0u);
    if (std::strcmp(name, "s") != 0) std::strcpy(r.p->name, name);
    return r;
  };
  SchemeRef base = make({{"field", "a,i4"}, {"field", "b,c10"}, {"index", "ix,a"}, {"k", "1"}});
  // equal_plain is the answer of the call without options, equal_ex the one with them. Bits 1, 4
  // and 8 make the second call stricter than the first, by indexes or custom fields; bits 2 and
  // 0x10 make it more lenient, on life number and scheme name.
  struct Case {
    const char* name;
    SchemeRef other;
    uint32_t options;
    int equal_plain, equal_ex;
  };
  // A renamed index with the same columns still counts as equal. Field order and size matter even
  // with options 0, while source and default do not.
  Case cases[] = {
      {"other index", make({{"field", "a,i4"}, {"field", "b,c10"}, {"index", "ix,b"}, {"k", "1"}}), 1, 1, 0},
      {"index renamed", make({{"field", "a,i4"}, {"field", "b,c10"}, {"index", "iy,a"}, {"k", "1"}}), 1, 1, 1},
      {"custom value", make({{"field", "a,i4"}, {"field", "b,c10"}, {"index", "ix,a"}, {"k", "2"}}), 4, 1, 0},
      {"custom under 8", make({{"field", "a,i4"}, {"field", "b,c10"}, {"index", "ix,a"}, {"k", "2"}}), 8, 1, 0},
      {"field size", make({{"field", "a,i4"}, {"field", "b,c11"}, {"index", "ix,a"}, {"k", "1"}}), 0, 0, 0},
      {"field order", make({{"field", "b,c10"}, {"field", "a,i4"}, {"index", "ix,a"}, {"k", "1"}}), 0, 0, 0},
      {"source and default", make({{"field", "a,i4,x.y,7"}, {"field", "b,c10"}, {"index", "ix,a"}, {"k", "1"}}), 0, 1,
       1},
      {"life number", make({{"field", "a,i4"}, {"field", "b,c10"}, {"index", "ix,a"}, {"k", "1"}}, "s", "2"), 2, 0, 1},
      {"scheme name", make({{"field", "a,i4"}, {"field", "b,c10"}, {"index", "ix,a"}, {"k", "1"}}, "z"), 0x10, 0, 1},
  };
  for (auto& c : cases) {
    EXPECT_EQ(KxSchemeEqualSchemes(base.p, c.other.p), c.equal_plain) << c.name;
    EXPECT_EQ(KxSchemeEqualSchemesEx(base.p, c.other.p, c.options), c.equal_ex) << c.name;
  }
  // Null compares equal only to null; neither call may dereference it.
  EXPECT_EQ(KxSchemeEqualSchemes(nullptr, nullptr), 1);
  EXPECT_EQ(KxSchemeEqualSchemes(base.p, nullptr), 0);

  struct SubsetCase {
    const char* name;
    SchemeRef client;
    int result;
  };
  // Field c carries the default "now", which the client schemes lack, so the result shows whose
  // field was taken.
  SchemeRef server = make({{"field", "a,i4"}, {"field", "b,c10"}, {"field", "c,t,,now"}});
  SubsetCase subsets[] = {
      {"reordered", make({{"field", "c,t"}, {"field", "a,i4"}}), 1},
      {"missing field", make({{"field", "a,i4"}, {"field", "d,i4"}}), 0},
      {"other type", make({{"field", "a,i8"}}), 0},
      {"other scheme", make({{"field", "a,i4"}}, "z"), 0},
  };
  // A client may list fields in any order and leave some out, but a missing name, another type or
  // another scheme name gives 0.
  for (auto& c : subsets) {
    SchemeRef out;
    EXPECT_EQ(KxDBIsSchemeSubset(server.p, c.client.p, &out.p), c.result) << c.name;
    if (c.result == 1) {
      KxDBTableScheme* t = nullptr;
      ASSERT_EQ(KxSchemeGetTableByName(out.p, "t", &t), 0u);
      KxSchemeFieldInfo f0;
      KxSchemeGetFieldInfoByIndex(t, 0, &f0);
      EXPECT_STREQ(f0.name, "c");  // the client's order
      char def[8];
      uint32_t len = sizeof def;
      KxSchemeGetFieldDefValueByIndex(t, 0, def, &len);
      EXPECT_STREQ(def, "now");  // the server's field, default included
      KxSchemeFreeTableScheme(t);
    }
  }
}

TEST(SchemeApi, GettersCopiesAndDerivedSchemes) {
  Strings src{{"dbscheme:s", {{"table", "t"}}},
              {"table:s:t",
               {{"field", "a,c20"},
                {"field", "b,d10.2"},
                {"field", "c,d10.3"},
                {"field", "d,d9.2"},
                {"field", "e,z3"},
                {"field", "f,t"},
                {"field", "g,w20"},
                {"index", "ix,a"}}}};
  SchemeRef s;
  ASSERT_EQ(KxSchemeCreateSchemeFromStruct(&s.p, &src.s, "s"), 0u);
  KxDBTableScheme* t = nullptr;
  ASSERT_EQ(KxSchemeGetTableByIndex(s.p, 0, &t), 0u);
  // Bytes needed per field, in order. c20 takes 20 + 1 = 21 and w20 takes (20 + 1) * 2 = 42. For
  // decimals the scale matters: d10.2 takes 7 and d10.3 takes 8, while d9.2 stays at 7.
  const uint32_t sizes[] = {21, 7, 8, 7, 8, 10, 42};
  for (uint32_t i = 0; i < 7; ++i) {
    uint32_t n = 0;
    KxSchemeGetFieldMaxSizeByIndex(t, i, &n);
    EXPECT_EQ(n, sizes[i]) << i;
  }
  char name[8];
  // The name "t" needs 2 bytes with its terminator. A null buffer reports that with 15, whatever
  // length was passed in; a real buffer of 1 gives 7.
  uint32_t len = 1;
  EXPECT_EQ(KxSchemeGetTableName(t, nullptr, &len), 15u);
  EXPECT_EQ(len, 2u);
  len = 1;
  EXPECT_EQ(KxSchemeGetTableName(t, name, &len), 7u);
  EXPECT_EQ(KxSchemeSetCustomField(t, "k", "1"), 0u);
  // Setting the same name again replaces the value, unlike text input, which keeps both entries.
  EXPECT_EQ(KxSchemeSetCustomField(t, "k", "2"), 0u);
  len = sizeof name;
  KxSchemeGetCustomField(t, "k", name, &len);
  EXPECT_STREQ(name, "2");
  KxDBTableScheme* copy = nullptr;
  ASSERT_EQ(KxSchemeCopyTableScheme(t, &copy), 0u);
  SchemeRef other;
  other.p = IntCreateScheme("o");
  EXPECT_EQ(IntAddTable(other.p, copy), 0x801Eu);  // a copy is stand-alone
  KxSchemeFreeTableScheme(copy);
  SchemeRef shared;
  ASSERT_EQ(KxSchemeCopyScheme(s.p, &shared.p), 0u);
  // t was obtained from s before the copy was made. If the copy had its own items, k would be 3 in
  // one and 2 in the other, and the comparison below would give 0.
  KxSchemeSetCustomField(t, "k", "3");
  EXPECT_EQ(KxSchemeEqualSchemesEx(s.p, shared.p, KX_SCHEME_EQ_ALL), 1);  // items are shared
  KxSchemeFreeTableScheme(t);
  // The history scheme.
  SchemeRef hist;
  // Names get the suffix _hist, four bookkeeping fields go in front of the seven original ones,
  // and the index ix is replaced by a single new one.
  ASSERT_EQ(KxSchemeCreateHistScheme(s.p, &hist.p), 0u);
  len = sizeof name;
  KxSchemeGetSchemeName(hist.p, name, &len);
  EXPECT_STREQ(name, "s_hist");
  KxDBTableScheme* h = nullptr;
  ASSERT_EQ(KxSchemeGetTableByName(hist.p, "t_hist", &h), 0u);
  std::string fields;
  uint32_t count = 0;
  KxSchemeGetFieldCount(h, &count);
  for (uint32_t i = 0; i < count; ++i) {
    KxSchemeFieldInfo info;
    KxSchemeGetFieldInfoByIndex(h, i, &info);
    fields += std::string(info.name) + ":" + info.type + " ";
    // Looking up each name must give its position in the new order; 99 lies outside the range of
    // 11 fields, so an unwritten result would show.
    uint32_t p = 99;
    KxSchemeGetFieldIndexByName(h, info.name, &p);
    EXPECT_EQ(p, i);
  }
  EXPECT_EQ(fields,
            "logID_hist:i8 mode_hist:u1 ins_moment_hist:t trans_id_hist:i4 a:c20 b:d10.2 c:d10.3 d:d9.2 "
            "e:z3 f:t g:w20 ");
  KxDBIndex* ix = nullptr;
  KxSchemeGetIndexCount(h, &count);
  EXPECT_EQ(count, 1u);
  ASSERT_EQ(KxSchemeGetIndexByIndex(h, 0, &ix), 0u);
  char iname[64];
  len = sizeof iname;
  KxSchemeGetIndexName(ix, iname, &len);
  EXPECT_STREQ(iname, "IDX_t_hist_logID_U");
  KxSchemeFreeIndex(ix);
  KxSchemeFreeTableScheme(h);
  SchemeRef twice;
  EXPECT_EQ(KxSchemeCreateHistScheme(hist.p, &twice.p), 0x8008u);  // logID_hist is there already
  SchemeRef clash;
  // The same clash in a scheme that is not itself derived: a source field already named like a
  // bookkeeping field is refused, and the output stays null.
  Strings has_log{{"dbscheme:s", {{"table", "t"}}}, {"table:s:t", {{"field", "logID_hist,i8"}}}};
  ASSERT_EQ(KxSchemeCreateSchemeFromStruct(&clash.p, &has_log.s, "s"), 0u);
  SchemeRef none;
  EXPECT_EQ(KxSchemeCreateHistScheme(clash.p, &none.p), 0x8008u);
  EXPECT_EQ(none.p, nullptr);
  // Neither call has a checked result; the test only needs them to return with live schemes
  // around.
  DumpScheme(s.p);
  CheckOpenedSchemeHandles();
}

// Answers requests in memory. The reply is built from the public members, so a test changes one
// and repeats the call; the defaults describe a successful answer. The last address and name asked
// for are kept for checking.
class FakeRepository final : public kxsys::scheme::SchemeRepositoryTransport {
 public:
  KxERR Resolve(void*, const char* service, char* address, uint32_t size) override {
    // Derives the address from the service name, so the test can see that the resolved address,
    // and not the name itself, was put on the request.
    std::snprintf(address, size, "addr-of-%s", service);
    return 0;
  }
  KxERR Send(void*, KxMsgHandle request, KxMsgHandle* reply, uint32_t) override {
    const char* to = nullptr;
    KxMsgGetAddrTo(request, &to);
    last_to = to;
    const char* name = nullptr;
    KxMsgGetStrField(request, "schema_name", &name);
    last_name = name;
    // The reply is created here and left to the caller to free, as AsyncSend does below.
    KxMsgCreateMessage(reply);
    KxMsgSetType(*reply, reply_type);
    KxMsgSetCategory(*reply, category.c_str());
    KxMsgSetFieldUINT32(*reply, "error_code", error_code);
    KxMsgSetBody(*reply, &body, 4);
    KxMsgSetField(*reply, "schema_data", block.data(), static_cast<uint32_t>(block.size()));
    return 0;
  }
  // Runs the handler before returning, so the outcome is ready as soon as the call ends. The reply
  // is freed right after the handler, which therefore must not keep it.
  KxERR AsyncSend(void* c, KxMsgHandle request, uint32_t wait, kxsys::scheme::ReplyHandler h, void* ctx) override {
    KxMsgHandle reply = nullptr;
    Send(c, request, &reply, wait);
    h(0, reply, ctx);
    KxMsgFreeMessage(reply);
    return 0;
  }
  uint32_t reply_type = 10, error_code = 0, body = 0;
  std::string category = "_SchemaRepository_";
  std::vector<uint8_t> block;
  std::string last_to, last_name;
};

// Installs a transport for one test and gives the process's one back.
struct TransportInstalled {
  explicit TransportInstalled(kxsys::scheme::SchemeRepositoryTransport* t)
      : previous(kxsys::scheme::SetSchemeRepositoryTransport(t)) {}
  ~TransportInstalled() { kxsys::scheme::SetSchemeRepositoryTransport(previous); }
  kxsys::scheme::SchemeRepositoryTransport* previous;
};

TEST(SchemeText, RepositoryRequestAndReply) {
  // Declared before the installer so that it outlives its own installation.
  FakeRepository repo;
  TransportInstalled installed(&repo);
  SchemeRef s = ShopScheme();
  // Saved without custom fields, so the result is compared at the index level only.
  repo.block = SaveBlock(s.p, 0);
  // Only a non-null connection is needed, as the fake never looks at it.
  int conn = 0;
  SchemeRef r;
  ASSERT_EQ(KxSchemeCreateSchemeFromUrl(&r.p, "|MQ|repo|shop", &conn, 1000), 0u);
  EXPECT_EQ(repo.last_to, "addr-of-repo");
  EXPECT_EQ(repo.last_name, "shop");
  EXPECT_EQ(KxSchemeEqualSchemesEx(s.p, r.p, KX_SCHEME_EQ_INDEXES), 1);
  struct Got {
    // 99 is no expected code, so a callback that never ran would be noticed.
    KxERR result = 99;
    KxDBScheme* scheme = nullptr;
  } got;
  auto cb = [](KxERR e, KxDBScheme* sc, void* u) {
    static_cast<Got*>(u)->result = e;
    static_cast<Got*>(u)->scheme = sc;
  };
  ASSERT_EQ(KxSchemeCreateSchemeFromUrlAsync("|mq|repo|shop", &conn, 1000, 0, cb, &got), 0u);
  EXPECT_EQ(got.result, 0u);
  // The scheme handed to the callback belongs to the receiver.
  KxSchemeFreeScheme(got.scheme);
  // The block is still valid in this reply; a nonzero error_code must win over it.
  repo.error_code = 3;
  SchemeRef e3;
  EXPECT_EQ(KxSchemeCreateSchemeFromUrl(&e3.p, "|MQ|repo|shop", &conn, 1000), 0x8008u);
  repo.error_code = 0;
  // A reply of this type and category is a system answer: the number in its body, 0x6009, becomes
  // the result unchanged. error_code is reset first so that it cannot decide the outcome.
  repo.reply_type = 0;
  repo.category = "Kx_System";
  repo.body = 0x6009;
  EXPECT_EQ(KxSchemeCreateSchemeFromUrl(&e3.p, "|MQ|repo|shop", &conn, 1000), 0x6009u);
  // For a repository URL a null connection and a zero wait are both refused with 2, even with a
  // transport installed.
  EXPECT_EQ(KxSchemeCreateSchemeFromUrl(&e3.p, "|MQ|repo|shop", nullptr, 1000), 2u);
  EXPECT_EQ(KxSchemeCreateSchemeFromUrl(&e3.p, "|MQ|repo|shop", &conn, 0), 2u);
  // Hides the fake until the end of the test; without a transport the code is 16.
  TransportInstalled none(nullptr);
  EXPECT_EQ(KxSchemeCreateSchemeFromUrl(&e3.p, "|MQ|repo|shop", &conn, 1000), 16u);
}

// A connection of a dialect with a qualifier.
class Dialect final : public KxDBConnection {
 public:
  explicit Dialect(const char* q) : q_(q) {}
  // The T_ prefix makes converted types visible in the SQL, so the tests can tell them from types
  // copied out of the scheme.
  KxERR ConvertType(const char* type, uint32_t, uint32_t, char* buffer, uint32_t* length) override {
    if (type[0] == 'q') return 0x800A;
    std::snprintf(buffer, *length, "T_%s", type);
    return 0;
  }
  const char* SchemaQualifier() override { return q_; }

 private:
  const char* q_;
};

// Runs a generator twice, for the length and then for the text. The length includes the
// terminator, so the string is cut to len - 1 before it is compared.
std::string Sql(KxERR (*fn)(KxDBTableScheme*, char*, uint32_t*, KxDBConnection*), KxDBTableScheme* t,
                KxDBConnection* c) {
  uint32_t len = 0;
  if (fn(t, nullptr, &len, c) != 15) return "<error>";
  std::string s(len, '\0');
  EXPECT_EQ(fn(t, s.data(), &len, c), 0u);
  s.resize(len - 1);
  return s;
}

TEST(SchemeSql, Texts) {
  Strings src{
      {"dbscheme:s", {{"table", "t"}, {"view", "v"}}},
      {"table:s:t",
       {{"field", "id,i4"}, {"field", "name,c20"}, {"index", "ix1,unique,id"}, {"index", "ix2,name,desc,id"}}},
      {"view:s:v", {{"field", "x,i4,z.x"}, {"field", "id,i4"}, {"field", "y,c20,a.y"}, {"primary_table", "t"}}}};
  SchemeRef s;
  ASSERT_EQ(KxSchemeCreateSchemeFromStruct(&s.p, &src.s, "s"), 0u);
  KxDBTableScheme *t = nullptr, *v = nullptr;
  KxSchemeGetItemByName(s.p, "t", &t, 0);
  KxSchemeGetItemByName(s.p, "v", &v, 0);
  Dialect plain(""), qualified("Q");
  // Without a connection the creation text still works: types stay as in the scheme and names get
  // no qualifier.
  EXPECT_EQ(Sql(KxDBGetTableCreationSQL, t, nullptr),
            "CREATE TABLE \"t\" (\"id\" i4, \"name\" c20); CREATE UNIQUE INDEX \"ix1\" on \"t\" (\"id\" asc); "
            "CREATE INDEX \"ix2\" on \"t\" (\"name\" desc, \"id\" asc); ");
  // The qualifier goes before table names but not before the index name, and an index column
  // without a direction is written as asc.
  EXPECT_EQ(Sql(KxDBGetTableCreationSQL, t, &qualified),
            "CREATE TABLE \"Q\".\"t\" (\"id\" T_i4, \"name\" T_c20); CREATE UNIQUE INDEX \"ix1\" on \"Q\".\"t\" "
            "(\"id\" asc); CREATE INDEX \"ix2\" on \"Q\".\"t\" (\"name\" desc, \"id\" asc); ");
  EXPECT_EQ(Sql(KxDBGetTableDeleteSQL, t, &plain), "DROP TABLE \"t\"");
  EXPECT_EQ(Sql(KxDBGetTableDeleteSQL, t, &qualified), "DROP TABLE \"Q\".\"t\"");
  // The select list keeps field order, z, t, a, while the FROM list names each source once in
  // sorted order, a, t, z. Field id has no source of its own and takes the primary table t.
  EXPECT_EQ(Sql(KxDBGetRecordsetCreationSQL, v, &plain),
            "SELECT \"z\".\"x\", \"t\".\"id\", \"a\".\"y\" FROM \"a\", \"t\", \"z\" ");
  EXPECT_EQ(Sql(KxDBGetRecordsetCreationSQL, t, &qualified),
            "SELECT \"Q\".\"t\".\"id\", \"Q\".\"t\".\"name\" FROM \"Q\".\"t\" ");
  uint32_t len = 0;
  KxDBGetTableDeleteSQL(t, nullptr, &len, &plain);
  std::string small(len - 1, '\0');
  uint32_t short_len = len - 1;
  // One byte too few gives 7 and still writes the needed length back, so a caller can retry with
  // it.
  EXPECT_EQ(KxDBGetTableDeleteSQL(t, small.data(), &short_len, &plain), 7u);
  EXPECT_EQ(short_len, len);
  // Deletion needs a connection, although the creation text above does without one.
  EXPECT_EQ(KxDBGetTableDeleteSQL(t, nullptr, &len, nullptr), 2u);
  // A double quote inside a name is doubled.
  KxDBTableScheme* odd = IntCreateTableScheme("a\"b", 1);
  IntAddTextCbk(nullptr, "field", "c\"d,i4", odd);
  EXPECT_EQ(Sql(KxDBGetTableDeleteSQL, odd, &plain), "DROP TABLE \"a\"\"b\"");
  EXPECT_EQ(Sql(KxDBGetTableCreationSQL, odd, nullptr), "CREATE TABLE \"a\"\"b\" (\"c\"\"d\" i4); ");
  KxSchemeFreeTableScheme(odd);
  KxSchemeFreeTableScheme(t);
  KxSchemeFreeTableScheme(v);
}

}  // namespace
