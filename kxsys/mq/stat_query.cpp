// The statistics queries: the text query language and its answer lines, the
// binary v2 request and answer, and the reply message built from a query.
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>

#include "kxsys/kx_log.h"
#include "kxsys/kx_mq.h"
#include "kxsys/kx_printf.h"
#include "kxsys/kx_time.h"
#include "kxsys/mq/stat_registry.h"

namespace NS_Stat {

namespace {

// A missing body is reported as an invalid query, while other errors from the getter are returned
// unchanged.
constexpr KxERR kFieldNotFound = 0x1000;

enum class Tok { Get, Modules, Stats, Name, Number, Star, End, Invalid };

// Splits the query text into tokens, one per call. Next fills name only for Tok::Name and number
// only for Tok::Number, so the caller must use them before the next call overwrites them.
class Lexer {
 public:
  explicit Lexer(const char* text) : p_(text) {}

  Tok Next(std::string* name, uint32_t* number) {
    SkipBlanks();
    // After a quoted name p_ still stands on the closing quote, and previous_name_ tells it from
    // an opening one. For "My Module" done with the first two words quoted, the first call returns
    // My Module; the second steps over the quote and the blank and returns done.
    if (previous_name_ && *p_ == '"') {
      ++p_;
      SkipBlanks();
    }
    previous_name_ = false;
    // The character functions are undefined for negative values, which a plain char above 127 can
    // have.
    const unsigned char c = static_cast<unsigned char>(*p_);
    if (std::isalpha(c)) {
      const char* start = p_;
      while (std::isalnum(static_cast<unsigned char>(*p_)) || *p_ == '$' || *p_ == '@' || *p_ == '_') ++p_;
      const size_t n = static_cast<size_t>(p_ - start);
      // The whole word is consumed but only its beginning is compared, without regard to case, so
      // GETX also counts as GET. A name that begins with a keyword has to be quoted to be read as
      // a name.
      if (n >= 3 && strncasecmp(start, "GET", 3) == 0) return Tok::Get;
      if (n >= 7 && strncasecmp(start, "MODULES", 7) == 0) return Tok::Modules;
      if (n >= 5 && strncasecmp(start, "STATS", 5) == 0) return Tok::Stats;
      name->assign(start, n);
      previous_name_ = true;
      return Tok::Name;
    }
    if (std::isdigit(c)) {
      uint32_t v = 0;
      while (std::isdigit(static_cast<unsigned char>(*p_))) v = v * 10 + static_cast<uint32_t>(*p_++ - '0');
      *number = v;
      return Tok::Number;
    }
    if (c == '*') {
      ++p_;
      return Tok::Star;
    }
    if (c == '"') {
      const char* close = std::strchr(p_ + 1, '"');
      if (close == nullptr) return Tok::Invalid;
      name->assign(p_ + 1, static_cast<size_t>(close - p_ - 1));
      p_ = close;  // the closing quote is skipped before the next token
      previous_name_ = true;
      return Tok::Name;
    }
    // p_ stays on the terminator, so further calls return End again.
    if (c == '\0') return Tok::End;
    return Tok::Invalid;
  }

 private:
  void SkipBlanks() {
    while (*p_ == ' ' || *p_ == '\t' || *p_ == '\r' || *p_ == '\n') ++p_;
  }
  const char* p_;
  bool previous_name_ = false;
};

// The defaults describe the shortest query, GET MODULES, which lists all modules.
struct Query {
  bool stats = false;
  enum class Modules { All, Name, Number } modules = Modules::All;
  std::string module_name;
  uint32_t module_number = 0;
  bool one_statistic = false;
  std::string statistic_name;
};

// Turns one token into the module filter. A keyword, the end of the text or an invalid token is
// refused, so Parse must handle an absent selector before calling.
bool ParseModuleSelector(Tok t, const std::string& name, uint32_t number, Query* q) {
  switch (t) {
    case Tok::Star:
      q->modules = Query::Modules::All;
      return true;
    case Tok::Name:
      q->modules = Query::Modules::Name;
      q->module_name = name;
      return true;
    case Tok::Number:
      // Number 0 means all modules, the same as a star.
      q->modules = number == 0 ? Query::Modules::All : Query::Modules::Number;
      q->module_number = number;
      return true;
    default:
      return false;
  }
}

// Accepts GET MODULES with an optional selector, and GET STATS with an optional selector and then
// an optional statistic name or star. "GET STATS Orders done" sets stats, selects modules by the
// name Orders and limits the answer to the statistic done. Text after a complete query is not
// looked at.
bool Parse(const char* text, Query* q) {
  Lexer lex(text);
  std::string name;
  uint32_t number = 0;
  if (lex.Next(&name, &number) != Tok::Get) return false;
  Tok t = lex.Next(&name, &number);
  if (t == Tok::Modules) {
    t = lex.Next(&name, &number);
    if (t == Tok::End) return true;
    return ParseModuleSelector(t, name, number, q);
  }
  if (t != Tok::Stats) return false;
  q->stats = true;
  t = lex.Next(&name, &number);
  if (t == Tok::End) return true;
  if (!ParseModuleSelector(t, name, number, q)) return false;
  t = lex.Next(&name, &number);
  // A statistic is chosen by name only; a number here makes the query invalid.
  if (t == Tok::Name) {
    q->one_statistic = true;
    q->statistic_name = name;
    return true;
  }
  return t == Tok::Star || t == Tok::End;
}

// Writes the columns that module and statistic lines share. The key is padded to the pointer
// width, 16 digits on a 64-bit platform, and the longest suffix then takes 33 bytes with its
// terminator, which fits the buffer.
void ModuleLine(const KxMQStatModule* m, std::string* out) {
  char key[40];
  std::snprintf(key, sizeof key, "; 0x%0*" PRIXPTR "; %u", static_cast<int>(2 * sizeof(void*)), m->key, m->number);
  *out += m->name;
  *out += key;
}

// Copying the bytes puts no alignment demand on the address the application registered.
template <typename T>
T Load(const void* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// A positive size bounds the search, so such a text may lack a terminator; with any other size the
// terminator is required.
size_t TextLength(const KxMQStatStatistic* s) {
  const char* t = static_cast<const char*>(s->value);
  return s->size > 0 ? strnlen(t, static_cast<size_t>(s->size)) : std::strlen(t);
}

// The value is the address of a text pointer, not the text, so each query sees the pointer the
// application holds at that moment.
const char* PointedText(const KxMQStatStatistic* s) { return Load<const char*>(s->value); }

// The bytes go out in the host's own order, as RunV2Query also reads the request.
void PutU32(std::string* out, uint32_t v) { out->append(reinterpret_cast<const char*>(&v), 4); }

}  // namespace

// Writes the value of one statistic in its text form; false when the memory
// for a byte dump ran out (the module's further statistics are skipped).
static bool WriteText(KxMQStatStatistic* s, bool named, std::string* out) {
  const void* v = s->value;
  switch (s->type) {
    // These two types are written as the raw character, not as a number.
    case 1:
    case 2:
      *out += static_cast<char>(Load<uint8_t>(v));
      break;
    case 3:
      *out += std::to_string(Load<uint16_t>(v));
      break;
    case 4:
      *out += std::to_string(Load<int16_t>(v));
      break;
    case 5:
      *out += std::to_string(Load<uint32_t>(v));
      break;
    case 6:
      *out += std::to_string(Load<int32_t>(v));
      break;
    case 7:
      *out += std::to_string(Load<uint64_t>(v));
      break;
    case 8:
      *out += std::to_string(Load<int64_t>(v));
      break;
    case 10: {
      // Three characters for each byte and one for the terminator: a size of 4 needs 13. A size of
      // zero or less still gets the one byte for the terminator.
      const size_t n = 3 * static_cast<size_t>(s->size > 0 ? s->size : 0) + 1;
      char* buffer = new (std::nothrow) char[n];
      if (buffer == nullptr) return false;
      KxSysSNPrintf(buffer, n, "%.*z", s->size, v);
      *out += buffer;
      delete[] buffer;
      break;
    }
    case 11:
      out->append(static_cast<const char*>(v), TextLength(s));
      break;
    case 12: {
      const char* t = PointedText(s);
      *out += t != nullptr ? t : "NULL";
      break;
    }
    case 13: {
      char buffer[40];
      KxSysSNPrintf(buffer, sizeof buffer, "%.7t", static_cast<const KxTIME*>(v));
      *out += buffer;
      break;
    }
    case 14:
    case 15: {
      // The functor is not called unless the query names a statistic; a general listing shows only
      // the mask.
      if (s->type == 15 && !named) {
        *out += "***";
        break;
      }
      auto* f = static_cast<IStatFunctor*>(const_cast<void*>(v));
      const char* t = f->GetValueText();
      if (t == nullptr) {
        *out += "NULL";
      } else {
        *out += t;
        // The text belongs to the functor, so it is copied into out first and then given back to
        // the same object. A null text is not given back.
        f->FreeValueText(t);
      }
      break;
    }
    // An unknown type adds nothing, so the value column of its line stays empty.
    default:
      break;
  }
  return true;
}

// Holds the registry lock for the whole answer, so modules and statistics cannot change under the
// loops by way of code that takes the same lock. The text in out matters on failure too:
// KxMQStatProcessMsg sends it to the asker.
KxERR CMQStat::RunTextQuery(const char* text, std::string* out, int64_t id) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  Query q;
  if (!Parse(text, &q)) {
    KxLogErrorWithCodeEx(KxERR_MQSTAT_INVALID_QUERY, kStatCategory, "Query parsed with errors; id %I64d", id);
    *out += "Invalid query... \n";
    return KxERR_MQSTAT_INVALID_QUERY;
  }
  *out += q.stats ? "<ModuleName>; <pModule>; <ModuleIndex>; <StatName>; <StatIdx>; <StatType>; <StatVal>\n"
                  : "<ModuleName>; <pModule>; <ModuleIndex>\n";
  for (auto& [name, list] : modules_) {
    if (q.modules == Query::Modules::Name && name != q.module_name) continue;
    for (KxMQStatModule* m : list) {
      if (q.modules == Query::Modules::Number && m->number != q.module_number) continue;
      if (!q.stats) {
        ModuleLine(m, out);
        *out += '\n';
        continue;
      }
      for (KxMQStatStatistic* s : m->statistics) {
        // The list may hold null entries, which are passed over.
        if (s == nullptr || (q.one_statistic && s->name != q.statistic_name)) continue;
        // A UINT32 statistic done with value 4711 in module Orders gives the module columns
        // followed by "; done; 0; 5; 4711": name, index, type and value.
        ModuleLine(m, out);
        *out += "; " + s->name + "; " + std::to_string(s->index) + "; " + std::to_string(s->type) + "; ";
        bool written;
        if (s->lockable) {
          // The statistic's lock is taken while the registry lock is held. Code that takes the two
          // in the opposite order can deadlock with this.
          std::lock_guard<std::recursive_mutex> value_guard(s->lock);
          written = WriteText(s, q.one_statistic, out);
        } else {
          written = WriteText(s, q.one_statistic, out);
        }
        *out += '\n';
        if (!written) break;
      }
    }
  }
  *out += '\0';
  return 0;
}

// Checks category and body before running the text query. The id is assigned only once the body is
// accepted, so callers must give it a starting value for the earlier returns.
KxERR CMQStat::RunTextQueryFromMessage(KxMsgHandle query, std::string* out, int64_t* id) {
  const char* category = nullptr;
  if (KxMsgGetCategory(query, &category) != 0 || category == nullptr || *category == '\0') {
    *out += "Invalid query";
    return kNotAStatQuery;
  }
  if (std::strcmp(category, "Kx_MQ_STAT") != 0) {
    *out += "Invalid query";
    return KxERR_MQSTAT_INVALID_QUERY;
  }
  const void* body = nullptr;
  uint32_t size = 0;
  KxERR e = KxMsgGetBody(query, &body, &size);
  if (e != 0 && e != kFieldNotFound) {
    KxLogErrorWithCodeEx(e, kStatCategory, "Couldn't extract query");
    return e;
  }
  if (e != 0 || body == nullptr || size == 0) {
    KxLogErrorWithCodeEx(KxERR_MQSTAT_INVALID_QUERY, kStatCategory, "Invalid query (empty)");
    return KxERR_MQSTAT_INVALID_QUERY;
  }
  const char* text = static_cast<const char*>(body);
  // The body is used as a C string from here on, so its last byte must be the terminator. The
  // index cannot wrap, because size 0 was turned away above.
  if (text[size - 1] != '\0') {
    KxLogErrorWithCodeEx(KxERR_MQSTAT_INVALID_QUERY, kStatCategory, "Invalid query (unterminated string)");
    return KxERR_MQSTAT_INVALID_QUERY;
  }
  *id = NextRequestId();
  KxLogInfoEx(kStatCategory, "Request received; query '%s'; id %I64d", text, *id);
  return RunTextQuery(text, out, *id);
}

// Answers the binary request, a sequence of items with a four-byte length followed by that many
// bytes. The length counts the name's terminator: Orders has length 7 and takes 11 bytes in all.
// The request is parsed completely before the lock is taken and before anything is written to out.
KxERR CMQStat::RunV2Query(KxMsgHandle query, std::string* out) {
  const void* data = nullptr;
  uint32_t size = 0;
  KxERR e = KxMsgGetBody(query, &data, &size);
  if (e != 0 && e != kFieldNotFound) return e;
  if (e != 0 || data == nullptr || size == 0) return KxERR_MQSTAT_INVALID_QUERY;
  KxLogInfoEx(kStatCategory, "Request received (v2)");
  const auto* body = static_cast<const uint8_t*>(data);
  struct Item {
    std::string name;
    uint32_t offset;  // of the item's bytes
    uint32_t size;
  };
  std::vector<Item> items;
  const char* error = nullptr;
  for (uint32_t pos = 0; pos < size;) {
    if (size - pos < 4) {
      error = "parse error";
      break;
    }
    const uint32_t n = Load<uint32_t>(body + pos);
    pos += 4;
    // Length 0 has no room for the terminator, and n - 1 below would wrap around.
    if (n == 0) {
      error = "parse error: bad size";
      break;
    }
    // Comparing with what is left avoids the sum pos + n, which could overflow.
    if (n > size - pos) {
      error = "parse error";
      break;
    }
    items.push_back({std::string(reinterpret_cast<const char*>(body + pos), n - 1), pos, n});
    pos += n;
  }
  if (error != nullptr) {
    KxLogErrorEx(kStatCategory, "parse request error: '%s'", error);
    return KxERR_MQSTAT_INVALID_QUERY;
  }
  std::lock_guard<std::recursive_mutex> guard(lock_);
  // These pointers lead into modules_ and stay usable because the registry lock is held to the end
  // of the function.
  std::vector<const std::vector<KxMQStatModule*>*> found;
  std::vector<std::string> found_names;
  std::vector<const Item*> missing;
  // The star works only as the sole item; next to other items it is looked up as a module name.
  if (items.size() == 1 && items[0].name == "*") {
    for (auto& [name, list] : modules_) {
      found.push_back(&list);
      found_names.push_back(name);
    }
  } else {
    for (const Item& item : items) {
      auto it = modules_.find(item.name);
      if (it == modules_.end()) {
        missing.push_back(&item);
      } else {
        found.push_back(&it->second);
        found_names.push_back(item.name);
      }
    }
  }
  // Writes for each name its length, the name, the number of modules that share it, and then for
  // each module a count and its statistics.
  for (size_t i = 0; i < found.size(); ++i) {
    PutU32(out, static_cast<uint32_t>(found_names[i].size() + 1));
    out->append(found_names[i].c_str(), found_names[i].size() + 1);
    PutU32(out, static_cast<uint32_t>(found[i]->size()));
    for (const KxMQStatModule* m : *found[i]) {
      // The count goes out ahead of the entries, so the reported statistics are collected first.
      // Types 0, 10, 14 and 15 are left out of the binary answer.
      std::vector<const KxMQStatStatistic*> reported;
      for (const KxMQStatStatistic* s : m->statistics)
        if (s != nullptr && s->type != 0 && s->type != 10 && s->type != 14 && s->type != 15) reported.push_back(s);
      PutU32(out, static_cast<uint32_t>(reported.size()));
      for (const KxMQStatStatistic* s : reported) {
        PutU32(out, static_cast<uint32_t>(s->name.size() + 1));
        out->append(s->name.c_str(), s->name.size() + 1);
        *out += static_cast<char>(s->type == 12 ? 11 : s->type);
        // Both text types go out as type 11, with a length that counts the terminator: "abc" gives
        // 4 and four bytes. A null pointer gives 1 and a lone terminator, so it looks like an
        // empty text.
        if (s->type == 11 || s->type == 12) {
          const char* t = s->type == 11 ? static_cast<const char*>(s->value) : PointedText(s);
          const size_t n = t == nullptr ? 0 : (s->type == 11 ? TextLength(s) : std::strlen(t));
          PutU32(out, static_cast<uint32_t>(n + 1));
          if (n != 0) out->append(t, n);
          *out += '\0';
        } else {
          // No length precedes these raw bytes, so a reader has to work it out from the type byte.
          out->append(static_cast<const char*>(s->value), static_cast<size_t>(s->size));
        }
      }
    }
  }
  // Names without a module come after all found ones, whatever their place in the request. The
  // item's own bytes are echoed, followed by a module count of 0.
  for (const Item* item : missing) {
    PutU32(out, item->size);
    out->append(reinterpret_cast<const char*>(body + item->offset), item->size);
    PutU32(out, 0);
  }
  return 0;
}

// Builds the reply step by step; after the first error the remaining steps are skipped, and field
// then names the step for the single log line at the end. On success the caller owns the message
// and must free it; on failure *reply is not touched.
KxERR BuildReply(KxMsgHandle query, uint32_t type, const void* body, uint32_t size, int64_t id, KxMsgHandle* reply) {
  KxMsgHandle r = nullptr;
  KxERR e = KxMsgCreateMessage(&r);
  if (e != 0) {
    KxLogErrorWithCodeEx(e, kStatCategory, "Couldn't create reply-message; id %I64d", id);
    return e;
  }
  const char* field = "Kx_Category";
  e = KxMsgSetCategory(r, "Kx_MQ_STAT");
  if (e == 0) {
    // The asker finds its reply by this id, so a query without a send id cannot be answered.
    field = "Kx_ReplyId";
    uint64_t send_id = 0;
    e = KxMsgCopyFieldUINT64(query, "Kx_SendId", &send_id);
    if (e == 0) e = KxMsgSetReplyId(r, send_id);
  }
  if (e == 0) {
    field = "Kx_To";
    const char* from = nullptr;
    e = KxMsgGetStrField(query, "Kx_From", &from);
    if (e == 0) e = KxMsgSetAddrTo(r, from);
  }
  if (e == 0) {
    field = "Kx_From";
    const char* to = nullptr;
    // A query without a destination gives a reply without a sender.
    if (KxMsgGetAddrTo(query, &to) == 0 && to != nullptr) e = KxMsgSetAddrFrom(r, to);
  }
  if (e == 0) {
    field = "Kx_Type";
    e = KxMsgSetType(r, type);
  }
  // An empty answer leaves the body field unset.
  if (e == 0 && size != 0) {
    field = "Kx_Body";
    e = KxMsgSetBody(r, body, size);
  }
  if (e != 0) {
    KxLogErrorWithCodeEx(e, kStatCategory, "Reply composing error; field %s; id %I64d", field, id);
    KxMsgFreeMessage(r);
    return e;
  }
  *reply = r;
  return 0;
}

}  // namespace NS_Stat

// Makes the reply without sending it and without checking the sender. Unlike KxMQStatProcessMsg,
// it returns a failed query's error and creates no message for it.
KxERR KxMQStatInternalCreateReply(KxMsgHandle query, KxMsgHandle* reply) {
  if (query == nullptr || reply == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
  NS_Stat::CMQStat* registry = NS_Stat::Registry();
  if (registry == nullptr) return KxERR_COMMON_NO_MEMORY;
  // Stays 0 when the type cannot be read, and the query is then run as text.
  uint32_t type = 0;
  KxMsgGetType(query, &type);
  std::string answer;
  int64_t id = 0;
  KxERR e = type == 2 ? registry->RunV2Query(query, &answer) : registry->RunTextQueryFromMessage(query, &answer, &id);
  if (e != 0) return e;
  // A text answer includes the terminator behind c_str(), while a binary answer is sent at its
  // exact size.
  const uint32_t size = static_cast<uint32_t>(answer.size() + (type == 2 ? 0 : 1));
  return NS_Stat::BuildReply(query, 0, answer.c_str(), size, id, reply);
}

// Answers a text query and posts the reply on the connection. The result is 1 only if the query
// ran without error; a query that fails after the sender check still gets a reply, but the result
// is 0.
int KxMQStatProcessMsg(uint32_t connection, KxMsgHandle query) {
  NS_Stat::CMQStat* registry = NS_Stat::Registry();
  if (connection == 0 || query == nullptr || registry == nullptr) return 0;
  const char* category = nullptr;
  if (KxMsgGetCategory(query, &category) != 0 || category == nullptr || std::strcmp(category, "Kx_MQ_STAT") != 0)
    return 0;
  const char* from = nullptr;
  KxERR e = KxMsgGetStrField(query, "Kx_From", &from);
  if (e != 0 || from == nullptr || *from == '\0') {
    // An empty sender comes with no error code of its own, so the code for a missing field is
    // logged.
    KxLogErrorWithCodeEx(e != 0 ? e : 0x1000, NS_Stat::kStatCategory, "Couldn't read field 'from'");
    return 0;
  }
  if (std::strlen(from) > 1023) {
    KxLogErrorWithCodeEx(KxERR_COMMON_BUFFER_TOO_SMALL, NS_Stat::kStatCategory, "AddrFrom '%s' is too large", from);
    return 0;
  }
  // Keeps the part before the first dot: "router.asker" gives "router", and an address without a
  // dot is taken whole. This part is compared with the connection's node name below.
  const std::string sender(from, std::strcspn(from, "."));
  char node[1024] = {};
  uint32_t length = sizeof node;
  e = KxMQGetNodeName(connection, node, &length);
  if (e != 0) {
    KxLogErrorWithCodeEx(e, NS_Stat::kStatCategory, "Couldn't get node name from MQ connection %p",
                         reinterpret_cast<void*>(static_cast<uintptr_t>(connection)));
    return 0;
  }
  // Access is decided by the sender's address, which the router sets.
  if (!KxMQIsAdmin(sender.c_str(), connection) && sender != node) return 0;
  std::string answer;
  int64_t id = 0;
  const KxERR result = registry->RunTextQueryFromMessage(query, &answer, &id);
  // Error texts carry no terminator of their own, so one is added inside the size that is sent.
  answer += '\0';
  KxMsgHandle reply = nullptr;
  if (NS_Stat::BuildReply(query, 0, answer.data(), static_cast<uint32_t>(answer.size()), id, &reply) != 0) {
    KxLogErrorEx(NS_Stat::kStatCategory, "Cat not create reply message to%s ", from);
  } else {
    KxMQPostReplyMsg(connection, query, reply);
    // The reply is freed here whatever the post returned.
    KxMsgFreeMessage(reply);
  }
  return result == 0 ? 1 : 0;
}

// Reads the standard fields straight from the block, so a message object is built only for a
// statistics query. The result 1 says that the block belonged to this category, even if the query
// was refused or the message could not be created; 0 leaves the block to the caller.
int KxMQStatProcessMsgFromBlock(uint32_t connection, const void* block, uint32_t size) {
  uint32_t type = 0;
  uint64_t send_id = 0, reply_id = 0;
  const char *from = nullptr, *to = nullptr, *category = nullptr;
  const void* body = nullptr;
  uint32_t body_size = 0;
  if (block == nullptr ||
      KxMsgGetStandartFieldsFromBlock(block, size, &type, &send_id, &reply_id, &from, &to, &category, &body,
                                      &body_size) != 0 ||
      category == nullptr || std::strcmp(category, "Kx_MQ_STAT") != 0)
    return 0;
  KxMsgHandle query = nullptr;
  uint32_t consumed = 0;
  if (KxMsgCreateMessageFromBlock(block, size, &query, &consumed) == 0) {
    KxMQStatProcessMsg(connection, query);
    KxMsgFreeMessage(query);
  }
  return 1;
}
