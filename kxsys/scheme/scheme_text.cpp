// Schemes from text: INI sections and string lists, scheme URLs, the schema
// repository request, the item writer and the life-number writers.
#include <strings.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kxsys/kx_ini.h"
#include "kxsys/kx_printf.h"
#include "kxsys/msg/codes.h"
#include "kxsys/scheme/scheme_model.h"
#include "kxsys/scheme/scheme_repository.h"

namespace kxsys::scheme {

using namespace kxsys::msg;
using NS_KxSysScheme::KxDBField;
using NS_KxSysScheme::KxDBIndex;
using NS_KxSysScheme::KxDBTableScheme;

namespace {

// Null until SetSchemeRepositoryTransport installs one. The MQ paths load it once in BuildRequest
// and again for the send, so a transport has to stay installed and alive while such a call is
// running.
std::atomic<SchemeRepositoryTransport*> g_transport{nullptr};

// The abstract item source of the text form.
class EnumTextItems {
 public:
  // The callback steers the walk: 0 goes on to the next item, and any other value is an error code
  // that ends the reading. SchemeItem calls Enumerate again from inside its own callback, so a
  // source must allow nested walks.
  virtual int Enumerate(const char* section, KxSchemeTextItemCallback callback, void* user) = 0;
  virtual ~EnumTextItems() = default;
};

class EnumTextItemsFromIni final : public EnumTextItems {
 public:
  explicit EnumTextItemsFromIni(intptr_t ini) : ini_(ini) {}
  int Enumerate(const char* section, KxSchemeTextItemCallback callback, void* user) override {
    return static_cast<int>(KxIniCustEnumKeys(ini_, section, callback, user));
  }

 private:
  // Borrowed handle. The functions that open an INI file also close it, after the source has been
  // used.
  intptr_t ini_;
};

class EnumTextItemsFromStrings final : public EnumTextItems {
 public:
  explicit EnumTextItemsFromStrings(const KxSchemeStrings* s) : s_(s) {}
  // Walks a list ended by a null section name, comparing names without case. The callback receives
  // the section name as it was asked for, not as the list spells it.
  int Enumerate(const char* section, KxSchemeTextItemCallback callback, void* user) override {
    if (s_ == nullptr || s_->sections == nullptr) return 0;
    for (const KxSchemeStringSection* sec = s_->sections; sec->name != nullptr; ++sec) {
      if (strcasecmp(sec->name, section) != 0) continue;
      for (const KxSchemeStringItem* it = sec->items; it != nullptr && it->key != nullptr; ++it) {
        int r = callback(section, it->key, it->value, user);
        if (r != 0) return r;
      }
      // The first section with a matching name ends the search, so a second one of the same name
      // is never read.
      return 0;
    }
    // A missing section, like a null list, counts as empty and succeeds. Whether a scheme with
    // nothing in it is acceptable is left to Validate.
    return 0;
  }

 private:
  const KxSchemeStrings* s_;
};

constexpr size_t npos = std::string::npos;

// Logs the table name and then the whole field text, so the format needs two %s in that order.
// Returning the code lets AddFieldText log and fail in one statement.
int TextFieldError(KxDBTableScheme* t, const char* value, KxERR e, const char* format) {
  LogError(e, format, t->name, value);
  return static_cast<int>(e);
}

// Parses "name,type[,source[,default]]" by finding up to three commas. For
// "price,n19.4,goods.cost" the name is "price", the type "n19.4" and the source "goods.cost".
// Parts are taken as written, without trimming, unlike the tokens of an index.
KxERR AddFieldText(KxDBTableScheme* t, const char* value) {
  const std::string v = value;
  const size_t c1 = v.find(',');
  if (c1 == npos) return kInvalidType;
  const std::string name = v.substr(0, c1);
  if (name.size() >= 64) return kInvalidType;
  const size_t c2 = v.find(',', c1 + 1);
  const std::string type = v.substr(c1 + 1, c2 == npos ? npos : c2 - c1 - 1);
  // The code for an over-long type depends on its place: kInvalidType when another comma follows,
  // buffer-too-small when the type ends the text. The source part below follows the same pattern
  // with its own code choice.
  if (type.size() > 63) return c2 != npos ? kInvalidType : KxERR_COMMON_BUFFER_TOO_SMALL;
  std::string source;
  size_t c3 = npos;
  if (c2 != npos) {
    c3 = v.find(',', c2 + 1);
    source = v.substr(c2 + 1, c3 == npos ? npos : c3 - c2 - 1);
    if (source.size() > 128) return c3 != npos ? kInvalidType : KxERR_COMMON_BUFFER_TOO_SMALL;
  }
  uint32_t size = 0, scale = 0;
  if (!type.empty()) {
    // The search starts at 1 because the first character is the type letter. In "n19.4" the point
    // is at 3, so size is read from "19" and scale from "4"; "u4" has no point and gives size 4,
    // scale 0.
    const size_t point = type.find('.', 1);
    if (point != npos) {
      // Limits the digits before the point to 19 characters.
      if (point - 1 >= 20) return kInvalidType;
      size = static_cast<uint32_t>(std::atoi(type.substr(1, point - 1).c_str()));
      scale = static_cast<uint32_t>(std::atoi(type.c_str() + point + 1));
    } else {
      size = static_cast<uint32_t>(std::atoi(type.c_str() + 1));
    }
  }
  Ref<KxDBField> f;
  KxERR e = KxDBField::Create(t->name, name.c_str(), type.c_str(), size, scale, f);
  if (e != KxERR_OK) return TextFieldError(t, value, e, "Error in db field description;tbl-name \"%s\",text \"%s\"");
  if (!source.empty()) {
    // The first dot separates table from field, so further dots would belong to the field name.
    // Both halves must fit 63 characters before the strcpy calls below.
    const size_t point = source.find('.');
    if (point == npos)
      return TextFieldError(t, value, KxERR_COMMON_WRONG_ARGUMENTS,
                            "Error in db field source description;tbl-name \"%s\",text \"%s\"");
    const std::string st = source.substr(0, point), sf = source.substr(point + 1);
    if (st.size() > 63 || sf.size() > 63)
      return TextFieldError(t, value, KxERR_COMMON_BUFFER_TOO_SMALL,
                            "Error in db field source description;tbl-name \"%s\",text \"%s\"");
    std::strcpy(f->source_table, st.c_str());
    std::strcpy(f->source_field, sf.c_str());
    f->explicit_source = 1;
  }
  if (c3 != npos) {
    // The default is everything after the third comma, so it may contain commas itself.
    const std::string rest = v.substr(c3 + 1);
    if (rest.empty()) {
      // A third comma with nothing after it means an empty default, which differs from having no
      // default: "id,u4,," sets has_default, "id,u4" does not.
      f->has_default = true;
    } else if (rest[0] == '"') {
      // The quotes must enclose the whole remainder and are dropped. The size test comes first
      // because a lone quote is both first and last character, and the 127 limit applies to the
      // text between the quotes.
      if (rest.size() < 2 || rest.back() != '"' || rest.size() - 2 > 127) return kInvalidDefault;
      f->default_value = rest.substr(1, rest.size() - 2);
      f->has_default = true;
    } else {
      if (rest.size() > 127) return kInvalidDefault;
      f->default_value = rest;
    }
  }
  return t->AddField(f, false);
}

// Strips spaces only; tabs stay. A string made of spaces becomes empty, which AddIndexText then
// rejects if it stands where a column should.
std::string Trim(const std::string& s) {
  size_t a = s.find_first_not_of(' ');
  if (a == npos) return "";
  size_t b = s.find_last_not_of(' ');
  return s.substr(a, b - a + 1);
}

// Parses "name[,unique],column[,asc|desc],...". For "ix,unique,name,desc,id" the index is unique,
// with name descending and id ascending.
KxERR AddIndexText(KxDBTableScheme* t, const char* value) {
  std::vector<std::string> tokens;
  const std::string v = value;
  size_t start = 0;
  for (;;) {
    size_t c = v.find(',', start);
    tokens.push_back(Trim(v.substr(start, c == npos ? npos : c - start)));
    if (c == npos) break;
    start = c + 1;
    // Without this stop, "ix,a," would yield a third, empty token and be refused as a column. An
    // empty token in the middle, as in "ix,a,,b", is still an error.
    if (start == v.size()) break;  // a trailing comma adds nothing
  }
  // An index needs at least its name and one more token.
  if (tokens.size() < 2) {
    LogErrorNoCode("wrong index: '%s'", value);
    return KxERR_COMMON_WRONG_ARGUMENTS;
  }
  Ref<KxDBIndex> index = Ref<KxDBIndex>::Adopt(new KxDBIndex);
  if (tokens[0].size() <= 63) std::strcpy(index->name, tokens[0].c_str());
  size_t i = 1;
  if (strcasecmp(tokens[1].c_str(), "unique") == 0) {
    index->unique = 1;
    i = 2;
  }
  for (; i < tokens.size(); ++i) {
    const std::string& col = tokens[i];
    if (col.empty()) {
      LogErrorNoCode("wrong index: '%s'", value);
      return KxERR_COMMON_WRONG_ARGUMENTS;
    }
    if (col.size() >= 64) {
      LogError(KxERR_COMMON_BUFFER_TOO_SMALL, "wrong field: %s; index: '%s';", col.c_str(), value);
      return KxERR_COMMON_WRONG_ARGUMENTS;
    }
    // Zero-filled, so a column with no direction word after it is ascending.
    NS_KxSysScheme::IndexColumn c{};
    std::strcpy(c.name, col.c_str());
    // Looks one token ahead, and the extra increment keeps the direction word from being read as
    // the next column. The match is exact lower case, which is also how CbkSaveToDb writes it.
    if (i + 1 < tokens.size() && (tokens[i + 1] == "desc" || tokens[i + 1] == "asc")) {
      c.descending = tokens[i + 1] == "desc";
      ++i;
    }
    index->columns.push_back(c);
  }
  std::strcpy(index->table, t->name);
  return t->AddIndex(index);
}

// Applies one line of a table section to the table passed as user. Reserved keys are matched
// without case, and any other non-empty key is kept as a custom field. KxERR_OK is 0, so a success
// code lets the walk continue and an error stops it.
int TableItem(const char*, const char* key, const char* value, void* user) {
  auto* t = static_cast<KxDBTableScheme*>(user);
  if (key == nullptr) return 0;
  // The text helpers build std::string from the value, which must not be null.
  if (value == nullptr) value = "";
  try {
    if (strcasecmp(key, "field") == 0) return static_cast<int>(AddFieldText(t, value));
    if (strcasecmp(key, "index") == 0) return static_cast<int>(AddIndexText(t, value));
    if (strcasecmp(key, "primary_key") == 0) return static_cast<int>(t->SetPrimaryKey(value));
    if (strcasecmp(key, "primary_table") == 0) return static_cast<int>(t->SetPrimaryTable(value));
    if (key[0] == 0) {
      LogError(kWrongScheme, "No custom field name; tbl-name \"%s\"", t->name);
      return static_cast<int>(kWrongScheme);
    }
    t->custom.emplace(key, value);
    return 0;
  } catch (const std::bad_alloc&) {
    return static_cast<int>(KxERR_COMMON_NO_MEMORY);
  }
}

struct SchemeReadContext {
  EnumTextItems* source;
  KxDBScheme* scheme;
};

// Applies one line of the "dbscheme:" section. A table or view line makes the reader walk that
// item's own section at once, before the next line of this one. Unknown keys are ignored here,
// whereas TableItem stores them as custom fields.
int SchemeItem(const char*, const char* key, const char* value, void* user) {
  auto* ctx = static_cast<SchemeReadContext*>(user);
  if (key == nullptr) return 0;
  int32_t kind;
  if (strcasecmp(key, "table") == 0) {
    kind = 1;
  } else if (strcasecmp(key, "view") == 0) {
    kind = 2;
  } else if (std::strcmp(key, "lifenumber") == 0) {
    // strtoul would accept leading blanks and a sign, so the first character must be a digit; the
    // check on end below then refuses trailing text such as "12x".
    if (value == nullptr || value[0] < '0' || value[0] > '9') return static_cast<int>(KxERR_COMMON_WRONG_ARGUMENTS);
    char* end = nullptr;
    unsigned long n = std::strtoul(value, &end, 10);
    if (*end != 0) return static_cast<int>(KxERR_COMMON_WRONG_ARGUMENTS);
    // Stored in 32 bits: 4294967295 becomes -1, and WriteLifeNumber prints it as 4294967295 again.
    ctx->scheme->life.store(static_cast<int32_t>(n));
    return 0;
  } else {
    return 0;
  }
  try {
    Ref<KxDBTableScheme> t = Ref<KxDBTableScheme>::Adopt(new KxDBTableScheme(kind));
    KxERR e = t->SetTableName(value);
    if (e != KxERR_OK) return static_cast<int>(e);
    // Builds names such as "table:shop:orders" for table orders of scheme shop. CbkSaveToDb
    // composes the same form.
    const std::string section = std::string(key) + ":" + ctx->scheme->name + ":" + value;
    int r = ctx->source->Enumerate(section.c_str(), TableItem, t.get());
    if (r != 0) return r;
    // Runs after the last line of the section has been applied and before the table joins the
    // scheme. IntAddTable keeps the same order for tables built by hand.
    t->ViewFixUp();
    return static_cast<int>(ctx->scheme->AddItem(t));
  } catch (const std::bad_alloc&) {
    return static_cast<int>(KxERR_COMMON_NO_MEMORY);
  }
}

// Shared core of the INI and string-list readers. The Ref owns the scheme until Validate has
// passed, so every failure drops the half-built scheme and leaves *out untouched.
KxERR ReadScheme(EnumTextItems& source, const char* name, KxDBScheme** out) {
  if (out == nullptr || name == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
  if (std::strlen(name) > 63) return KxERR_COMMON_BUFFER_TOO_SMALL;
  try {
    Ref<KxDBScheme> s = Ref<KxDBScheme>::Adopt(new KxDBScheme);
    std::strcpy(s->name, name);
    SchemeReadContext ctx{&source, s.get()};
    const std::string section = std::string("dbscheme:") + name;
    int r = source.Enumerate(section.c_str(), SchemeItem, &ctx);
    if (r != 0) return static_cast<KxERR>(r);
    KxERR e = s->Validate();
    if (e != KxERR_OK) return e;
    *out = s.release();
    return KxERR_OK;
  } catch (const std::bad_alloc&) {
    return KxERR_COMMON_NO_MEMORY;
  }
}

// Reads a single section as a table that belongs to no scheme. The section name doubles as the
// table name, the kind is 0, and the table is validated directly because no scheme is there to do
// it.
KxERR ReadRecordset(intptr_t ini, const char* section, KxDBTableScheme** out) {
  if (out == nullptr || section == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
  try {
    Ref<KxDBTableScheme> t = Ref<KxDBTableScheme>::Adopt(new KxDBTableScheme(0));
    KxERR e = t->SetTableName(section);
    if (e != KxERR_OK) return e;
    EnumTextItemsFromIni source(ini);
    int r = source.Enumerate(section, TableItem, t.get());
    if (r != 0) return static_cast<KxERR>(r);
    t->ViewFixUp();
    if ((e = t->Validate()) != KxERR_OK) return e;
    *out = t.release();
    return KxERR_OK;
  } catch (const std::bad_alloc&) {
    return KxERR_COMMON_NO_MEMORY;
  }
}

// Result of ParseUrl. Kind 1 is a bare name read from the process INI, 2 is FILE and 3 is MQ. The
// buffers hold 260 and 63 characters plus the terminator, and an empty location with kind 2 also
// means the process INI.
struct SchemeUrl {
  uint32_t kind = 0;
  char location[261] = {};
  char name[64] = {};
};

// Splits "name" or "|word|location|name". "|FILE|a.ini|orders" has bars at 0, 5 and 11, giving
// location "a.ini" and name "orders". Null is a wrong argument, while an empty string is an
// invalid URL. The caller must pass a fresh SchemeUrl, since a bare name leaves location as it
// was.
KxERR ParseUrl(const char* url, SchemeUrl& u) {
  if (url == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
  if (url[0] == 0) return kInvalidSchemeUrl;
  const std::string s = url;
  std::string name;
  if (s[0] != '|') {
    u.kind = 1;
    name = s;
  } else {
    const size_t b2 = s.find('|', 1);
    if (b2 == npos) return kInvalidSchemeUrl;
    const std::string word = s.substr(1, b2 - 1);
    if (strcasecmp(word.c_str(), "FILE") == 0)
      u.kind = 2;
    else if (strcasecmp(word.c_str(), "MQ") == 0)
      u.kind = 3;
    else
      return kInvalidSchemeUrl;
    const size_t b3 = s.find('|', b2 + 1);
    if (b3 == npos) return kInvalidSchemeUrl;
    const std::string location = s.substr(b2 + 1, b3 - b2 - 1);
    // MQ needs a location because BuildRequest resolves it to an address; "|FILE||orders" stays
    // valid and goes to the process INI.
    if (u.kind == 3 && location.empty()) return kInvalidSchemeUrl;
    if (location.size() > 260) return KxERR_COMMON_BUFFER_TOO_SMALL;
    std::strcpy(u.location, location.c_str());
    name = s.substr(b3 + 1);
  }
  if (name.empty()) return kInvalidSchemeUrl;
  if (name.size() > 63) return KxERR_COMMON_BUFFER_TOO_SMALL;
  std::strcpy(u.name, name.c_str());
  return KxERR_OK;
}

KxERR ReadLocal(const SchemeUrl& u, KxDBScheme** out) {
  if (u.kind == 1 || u.location[0] == 0) return KxSchemeCreateSchemeFromIni3(out, KX_INI_PROCESS, u.name);
  return KxSchemeCreateSchemeFromIni2(out, u.location, u.name);
}

// Creates the request for one schema name; on success the caller owns the message and frees it.
// Resolve runs before the message exists, so its failure has nothing to clean up, while a failed
// field frees the message here. With no transport installed the result is kNotSupported.
KxERR BuildRequest(void* connection, const SchemeUrl& u, KxMsgHandle* out) {
  SchemeRepositoryTransport* tr = g_transport.load();
  if (tr == nullptr) return kNotSupported;
  char address[1024] = {};
  KxERR e = tr->Resolve(connection, u.location, address, sizeof address);
  if (e != KxERR_OK) return e;
  KxMsgHandle m = nullptr;
  if ((e = KxMsgCreateMessage(&m)) != KxERR_OK) return e;
  e = KxMsgSetFieldStr(m, "Kx_To", address);
  if (e == KxERR_OK) e = KxMsgSetFieldUINT32(m, "Kx_Type", 0);
  if (e == KxERR_OK) e = KxMsgSetFieldStr(m, "Kx_Category", "_SchemaRepository_");
  if (e == KxERR_OK) e = KxMsgSetFieldStr(m, "schema_name", u.name);
  if (e != KxERR_OK) {
    KxMsgFreeMessage(m);
    return e;
  }
  *out = m;
  return KxERR_OK;
}

// Heap block that carries the user's callback across the asynchronous send. It is freed by
// AsyncReply, or by the sender when AsyncSend reports failure.
struct AsyncContext {
  KxSchemeAsyncCallback callback;
  void* user;
};

// Turns the transport's reply into the user's callback, passing a scheme only with an OK result.
// It deletes its context, so the transport must call it at most once, and not at all after
// AsyncSend has returned an error.
void AsyncReply(KxERR result, KxMsgHandle reply, void* context) {
  auto* ctx = static_cast<AsyncContext*>(context);
  KxDBScheme* s = nullptr;
  if (result == KxERR_OK) result = CheckRepositoryReply(reply, &s);
  ctx->callback(result, result == KxERR_OK ? s : nullptr, ctx->user);
  delete ctx;
}

int SaveCallbackCall(KxSchemeSaveCallback cb, void* user, int32_t n, const std::string& section, const char* key,
                     const std::string& value) {
  return cb(user, n, section.c_str(), key, value.c_str());
}

KxERR WriteLifeNumber(intptr_t ini, KxDBScheme* scheme, int32_t life) {
  char text[16];
  // Printed unsigned because SchemeItem refuses a minus sign. The number goes to the INI alone;
  // scheme->life is not changed.
  KxSysSNPrintf(text, sizeof text, "%u", static_cast<uint32_t>(life));
  const std::string section = std::string("dbscheme:") + scheme->name;
  return KxIniCustWriteStr(ini, section.c_str(), "lifenumber", text);
}

}  // namespace

// Returns the transport that was installed before, so a caller can put it back. Passing null turns
// MQ requests off. The transport is not owned here.
SchemeRepositoryTransport* SetSchemeRepositoryTransport(SchemeRepositoryTransport* transport) {
  return g_transport.exchange(transport);
}

// Decodes a repository reply in order: a system message carrying an error code, then the reply
// type, the repository's own error_code, and last the scheme block. Both header fields must be
// present, or their read error is returned.
KxERR CheckRepositoryReply(KxMsgHandle reply, KxDBScheme** out) {
  uint32_t type = 0;
  const char* category = nullptr;
  KxERR e = KxMsgCopyFieldUINT32(reply, "Kx_Type", &type);
  if (e == KxERR_OK) e = KxMsgGetStrField(reply, "Kx_Category", &category);
  if (e != KxERR_OK) return e;
  if (std::strcmp(category, "Kx_System") == 0 && type == 0) {
    // Stays as the result if the body cannot be copied, since the return value of the copy is not
    // examined.
    uint32_t code = 0x6004;
    uint32_t cap = 4;
    KxMsgCopyBody(reply, &code, &cap);
    return code;
  }
  if (type != 10) return kWrongScheme;
  uint32_t error_code = 0;
  if ((e = KxMsgCopyFieldUINT32(reply, "error_code", &error_code)) != KxERR_OK) return e;
  // A failure reported by the repository reaches the caller as kWrongScheme; the particular
  // error_code is not passed on.
  if (error_code != 0) return kWrongScheme;
  const void* data = nullptr;
  uint32_t size = 0;
  if ((e = KxMsgGetBinaryField(reply, "schema_data", &data, &size)) != KxERR_OK) return e;
  if (size == 0xFFFFFFFFu) return kBufferTooLarge;
  return KxSchemeCreateSchemeFromBlock(data, size, out);
}

}  // namespace kxsys::scheme

using namespace kxsys::scheme;
using namespace kxsys::msg;
using NS_KxSysScheme::KxDBTableScheme;

KxERR KxSchemeCreateSchemeFromIni(KxDBScheme** out, const char* name) {
  return KxSchemeCreateSchemeFromIni3(out, KX_INI_PROCESS, name);
}

// The arguments are checked before the open so that a bad call touches no file. Once opened, the
// file is closed whether or not the read succeeds, and the read's result is what the caller gets.
KxERR KxSchemeCreateSchemeFromIni2(KxDBScheme** out, const char* path, const char* name) {
  if (out == nullptr || name == nullptr || path == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
  KxIniHandle ini = 0;
  KxERR e = KxIniCustOpen(&ini, path);
  if (e != KxERR_OK) return e;
  e = KxSchemeCreateSchemeFromIni3(out, ini, name);
  KxIniCustClose(ini);
  return e;
}

KxERR KxSchemeCreateSchemeFromIni3(KxDBScheme** out, intptr_t ini, const char* name) {
  EnumTextItemsFromIni source(ini);
  return ReadScheme(source, name, out);
}

// The list is read during the call and no pointer to it is kept by the source afterwards, so it
// may live on the caller's stack, as in SchemeStore.
KxERR KxSchemeCreateSchemeFromStruct(KxDBScheme** out, const KxSchemeStrings* strings, const char* name) {
  EnumTextItemsFromStrings source(strings);
  return ReadScheme(source, name, out);
}

// Local URLs are read on the spot and ignore connection and wait; MQ URLs need both. The reply is
// examined before either message is freed.
KxERR KxSchemeCreateSchemeFromUrl(KxDBScheme** out, const char* url, void* connection, uint32_t wait) {
  if (out == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
  SchemeUrl u;
  KxERR e = ParseUrl(url, u);
  if (e != KxERR_OK) return e;
  if (u.kind != 3) return ReadLocal(u, out);
  if (connection == nullptr || wait == 0) return KxERR_COMMON_WRONG_ARGUMENTS;
  KxMsgHandle request = nullptr;
  if ((e = BuildRequest(connection, u, &request)) != KxERR_OK) return e;
  KxMsgHandle reply = nullptr;
  e = g_transport.load()->Send(connection, request, &reply, wait);
  if (e == KxERR_OK) e = CheckRepositoryReply(reply, out);
  KxMsgFreeMessage(reply);
  KxMsgFreeMessage(request);
  return e;
}

// OK means the callback has run or is left to the transport; any other result means this function
// did not call it. A local URL or a failed BuildRequest calls back before returning, and then the
// error appears in the callback while the function returns OK. The unnamed parameter is ignored.
KxERR KxSchemeCreateSchemeFromUrlAsync(const char* url, void* connection, uint32_t wait, uint32_t,
                                       KxSchemeAsyncCallback callback, void* user) {
  SchemeUrl u;
  KxERR e = ParseUrl(url, u);
  if (e != KxERR_OK) return e;
  if (callback == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
  if (u.kind != 3) {
    KxDBScheme* s = nullptr;
    e = ReadLocal(u, &s);
    callback(e, e == KxERR_OK ? s : nullptr, user);
    return KxERR_OK;
  }
  if (connection == nullptr || wait == 0) return KxERR_COMMON_WRONG_ARGUMENTS;
  KxMsgHandle request = nullptr;
  if ((e = BuildRequest(connection, u, &request)) != KxERR_OK) {
    callback(e, nullptr, user);
    return KxERR_OK;
  }
  auto* ctx = new (std::nothrow) AsyncContext{callback, user};
  if (ctx == nullptr) {
    KxMsgFreeMessage(request);
    return KxERR_COMMON_NO_MEMORY;
  }
  // After a successful send the context belongs to AsyncReply, which may already have deleted it,
  // so it must not be touched again. The request is freed as soon as AsyncSend returns.
  e = g_transport.load()->AsyncSend(connection, request, wait, AsyncReply, ctx);
  if (e != KxERR_OK) delete ctx;
  KxMsgFreeMessage(request);
  return e;
}

KxERR KxSchemeCreateRecordsetSchemeFromIni(const char* section, KxDBTableScheme** out) {
  return ReadRecordset(KX_INI_PROCESS, section, out);
}

KxERR KxSchemeCreateRecordsetSchemeFromIni2(const char* path, const char* section, KxDBTableScheme** out) {
  if (path == nullptr || section == nullptr || out == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
  KxIniHandle ini = 0;
  KxERR e = KxIniCustOpen(&ini, path);
  if (e != KxERR_OK) return e;
  e = ReadRecordset(ini, section, out);
  KxIniCustClose(ini);
  return e;
}

namespace {
// Describes a one-table scheme as an in-memory string list and runs it through the normal reader.
// Names "cfg" and "items" give the sections "dbscheme:cfg" and "table:cfg:items". The two section
// strings are named locals because the list holds bare pointers into them during the call.
KxERR SchemeStore(KxDBScheme** out, const char* scheme_name, const char* table_name, bool blocks) {
  if (out == nullptr || scheme_name == nullptr || table_name == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
  if (std::strlen(scheme_name) > 63 || std::strlen(table_name) > 63) return KxERR_COMMON_BUFFER_TOO_SMALL;
  const std::string scheme_section = std::string("dbscheme:") + scheme_name;
  const std::string table_section = std::string("table:") + scheme_name + ":" + table_name;
  const KxSchemeStringItem scheme_items[] = {{"table", table_name}, {nullptr, nullptr}};
  const KxSchemeStringItem items_form[] = {{"field", "id,u4"},   {"field", "name,c256"},   {"field", "section,c256"},
                                           {"field", "key,c64"}, {"field", "value,c1024"}, {nullptr, nullptr}};
  const KxSchemeStringItem blocks_form[] = {{"field", "name,c64"}, {"field", "value,b65535"}, {nullptr, nullptr}};
  const KxSchemeStringSection sections[] = {{scheme_section.c_str(), scheme_items},
                                            {table_section.c_str(), blocks ? blocks_form : items_form},
                                            {nullptr, nullptr}};
  const KxSchemeStrings strings{sections};
  return KxSchemeCreateSchemeFromStruct(out, &strings, scheme_name);
}
}  // namespace

KxERR KxSchemeGetSchemeScheme(KxDBScheme** out, const char* scheme_name, const char* table_name) {
  return SchemeStore(out, scheme_name, table_name, false);
}

KxERR KxSchemeGetSchemeSchemeV2(KxDBScheme** out, const char* scheme_name, const char* table_name) {
  return SchemeStore(out, scheme_name, table_name, true);
}

// Emits the scheme as numbered section, key and value rows in the text form that TableItem and
// SchemeItem read. Numbering starts at 10 in steps of 10, so the first table row is 10 and its
// first field 20. A non-zero callback result stops the walk and is returned unchanged; rows
// already delivered are not taken back.
int CbkSaveToDb(KxDBScheme* scheme, void* user, KxSchemeSaveCallback cb) {
  if (scheme == nullptr || cb == nullptr) return static_cast<int>(KxERR_COMMON_WRONG_ARGUMENTS);
  int32_t n = 10;
  const std::string scheme_section = std::string("dbscheme:") + scheme->name;
  char text[512];
  for (const auto& item : scheme->items) {
    const char* key = item->kind == 1 ? "table" : item->kind == 2 ? "view" : nullptr;
    // An item that is neither table nor view, such as a recordset of kind 0, has no key in the
    // text form.
    if (key == nullptr) return static_cast<int>(kWrongItemType);
    if (int r = SaveCallbackCall(cb, user, n, scheme_section, key, item->name)) return r;
    n += 10;
    const std::string section = std::string(key) + ":" + scheme->name + ":" + item->name;
    for (const auto& f : item->fields) {
      KxSysSNPrintf(text, sizeof text, "%s,%c%d.%d,%s.%s", f->name, f->Letter(), f->size, f->scale, f->source_table,
                    f->source_field);
      if (int r = SaveCallbackCall(cb, user, n, section, "field", text)) return r;
      n += 10;
    }
    for (const auto& i : item->indexes) {
      // A unique index ix on name and id, the second descending, becomes "ix,UNIQUE,name, asc,id,
      // desc" apart from a space before id. AddIndexText trims these spaces and matches "unique"
      // without case.
      std::string v = std::string(i->name) + "," + (i->unique ? "UNIQUE," : "");
      for (size_t c = 0; c < i->columns.size(); ++c) {
        if (c) v += ", ";
        v += std::string(i->columns[c].name) + "," + (i->columns[c].descending ? " desc" : " asc");
      }
      if (int r = SaveCallbackCall(cb, user, n, section, "index", v)) return r;
      n += 10;
    }
    if (int r = SaveCallbackCall(cb, user, n, section, "primary_table", item->primary_table)) return r;
    n += 10;
    if (item->primary_key[0] != 0)
      if (int r = SaveCallbackCall(cb, user, n, section, "primary_key", item->primary_key)) return r;
    for (const auto& c : item->custom) {
      n += 10;
      if (int r = SaveCallbackCall(cb, user, n, section, c.first.c_str(), c.second)) return r;
    }
  }
  return 0;
}

// Returns null for a null name, a name over 63 characters or lack of memory, without telling
// which. The caller owns the new object.
KxDBScheme* IntCreateScheme(const char* name) {
  if (name == nullptr || std::strlen(name) > 63) return nullptr;
  auto* s = new (std::nothrow) KxDBScheme;
  if (s != nullptr) std::strcpy(s->name, name);
  return s;
}

KxDBTableScheme* IntCreateTableScheme(const char* name, int32_t kind) {
  if (name == nullptr || std::strlen(name) > 63) return nullptr;
  auto* t = new (std::nothrow) KxDBTableScheme(kind);
  if (t != nullptr) t->SetTableName(name);
  return t;
}

// Has the shape of an item callback, so it can be handed to an enumerator with the table as user,
// or called directly to add one line.
int IntAddTextCbk(const char* section, const char* key, const char* value, void* table) {
  if (table == nullptr) return static_cast<int>(KxERR_COMMON_WRONG_ARGUMENTS);
  return TableItem(section, key, value, table);
}

KxERR IntAddTable(KxDBScheme* scheme, KxDBTableScheme* table) {
  if (scheme == nullptr || table == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
  table->ViewFixUp();
  try {
    // The caller still holds its own pointer to the table, hence Share instead of the Adopt used
    // for objects created here.
    return scheme->AddItem(Ref<KxDBTableScheme>::Share(table));
  } catch (const std::bad_alloc&) {
    return KxERR_COMMON_NO_MEMORY;
  }
}

KxERR IntCheckScheme(KxDBScheme* scheme) {
  if (scheme == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
  return scheme->Validate();
}

KxERR KxSchemeSetLifeNumToIni(KxDBScheme* scheme, int32_t life) {
  if (scheme == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
  return WriteLifeNumber(KX_INI_PROCESS, scheme, life);
}

KxERR KxSchemeSetLifeNumToIni2(const char* path, KxDBScheme* scheme, int32_t life) {
  if (scheme == nullptr || path == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
  KxIniHandle ini = 0;
  KxERR e = KxIniCustOpen(&ini, path);
  if (e != KxERR_OK) return e;
  e = WriteLifeNumber(ini, scheme, life);
  KxIniCustClose(ini);
  return e;
}

// The URL only chooses the INI to write. The section name comes from scheme->name, not from the
// name in the URL, and an MQ location is not supported.
KxERR KxSchemeSetLifeNumToLocalUrl(const char* url, KxDBScheme* scheme, int32_t life) {
  SchemeUrl u;
  KxERR e = ParseUrl(url, u);
  if (e != KxERR_OK) return e;
  if (u.kind == 3) return kNotSupported;
  if (u.kind == 1 || u.location[0] == 0) return KxSchemeSetLifeNumToIni(scheme, life);
  return KxSchemeSetLifeNumToIni2(u.location, scheme, life);
}
