/*
 * Turns caller-written conditions and orders into SQL whose column names come from a ColumnSet and
 * whose values are bound through "?" marks. ParseWhereFilter lets ClassifyWhereText choose the
 * road: a bare key value is compared with the key column, while an expression goes through Parser,
 * a recursive descent from Or down to Predicate that appends to the SqlFilter as it consumes
 * tokens. A failure inside is thrown as Refused and caught in the two public parse functions,
 * which clear the half-written output. WHERE refusals also go to the thread's innermost
 * FilterRefusalNote.
 */
#include "database/sql/filter.h"

#include <cctype>
#include <cstring>
#include <stdexcept>

#include "database/sql/dialect.h"

namespace tav::db {
namespace {

// Carries the reason of a refusal up through the recursion. Other exceptions, such as bad_alloc,
// are not caught by the parse functions and reach their caller.
struct Refused : std::runtime_error {
  using std::runtime_error::runtime_error;
};

bool IsWordToken(const SqlToken& t, std::string_view upper) {
  return t.kind == SqlToken::kWord && UpperAscii(t.text) == upper;
}

// Drops the first and last character and folds a doubled closing character into one: 'it''s' gives
// it's. The i + 2 bound keeps the final enclosing character from being taken as the second half of
// a pair.
std::string Unenclose(const std::string& text, char close) {
  std::string s;
  for (size_t i = 1; i + 1 < text.size(); ++i) {
    if (text[i] == close && i + 2 < text.size() && text[i + 1] == close) ++i;
    s += text[i];
  }
  return s;
}

// Expects upper-case input. A column with such a name can still be written [in] or "in", because
// Column asks this for bare words alone.
bool IsReserved(const std::string& upper) {
  static const char* const kWords[] = {"AND",  "OR",  "NOT",  "IN",     "LIKE",   "IS",
                                       "NULL", "ASC", "DESC", "ESCAPE", "BETWEEN"};
  for (const char* w : kWords)
    if (upper == w) return true;
  return false;
}

SQLSMALLINT SqlTypeOf(int32_t type) {
  switch (type) {
    case kTypeInt:
    case kTypeAutoInt:
      return SQL_INTEGER;
    case kTypeDouble:
      return SQL_DOUBLE;
    case kTypeTimestamp:
      return SQL_TYPE_TIMESTAMP;
    case kTypeTinyint:
      return SQL_SMALLINT;
    case kTypeLongText:
      return SQL_LONGVARCHAR;
    default:
      return SQL_VARCHAR;
  }
}

// The value of a bare key text: a text key written as one string literal
// ('D1', N'D1') is the literal's content; one run of characters without
// blanks, parentheses or commas (12345, A1234567, O'Brien) is taken as
// written. Anything else is not a value: refused.
std::string BareKeyValue(std::string_view text) {
  std::vector<SqlToken> tokens;
  for (SqlToken& t : TokenizeSql(text))
    if (t.kind != SqlToken::kSpace) tokens.push_back(std::move(t));
  // Starting at the first quote skips the N of N'D1'. Two literals in a row make two tokens, so
  // they fall through to the scan below and are refused for the blank between them.
  if (tokens.size() == 1 && tokens[0].kind == SqlToken::kString)
    return Unenclose(tokens[0].text.substr(tokens[0].text.find('\'')), '\'');
  size_t b = 0, e = text.size();
  while (b < e && std::isspace(static_cast<unsigned char>(text[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1]))) --e;
  const std::string_view value = text.substr(b, e - b);
  // Scans the raw text, not the tokens, because the lone quote in O'Brien would not tokenize as
  // one plain value.
  for (char c : value)
    if (std::isspace(static_cast<unsigned char>(c)) || c == '(' || c == ')' || c == ',')
      throw Refused("'" + std::string(value.substr(0, 80)) + "' is neither a condition nor a key value");
  if (value.empty()) throw Refused("empty condition");
  return std::string(value);
}

// An ISO 8601 date-time in UTC ("2021-03-01T00:00:00Z", as the REST lists
// write their day ranges) in the form the drivers read.
std::string TimestampText(std::string_view text) {
  // The length test comes first because it guards the indexes after it. Any other form, such as
  // '2021-03-02', is passed on unchanged.
  const bool iso = text.size() >= 19 && text[4] == '-' && text[7] == '-' && text[10] == 'T' && text[13] == ':';
  if (!iso) return std::string(text);
  if (text.back() == 'Z') text.remove_suffix(1);
  std::string out(text);
  out[10] = ' ';
  return out;
}

FilterValue MakeValue(std::string text, int32_t type) {
  if (type == kTypeTimestamp) text = TimestampText(text);
  SQLULEN size = 0;
  // Character values are described by their length in bytes, with 1 for an empty text so that the
  // size is not zero. It must be computed before text is moved out below.
  if (type == kTypeVarchar || type == kTypeLongText) size = text.empty() ? 1 : text.size();
  if (type == kTypeTimestamp) size = 19;
  return FilterValue{std::move(text), SqlTypeOf(type), size};
}

// One token cursor, pos_, is shared by the methods: each grammar method starts at it, consumes its
// own tokens and appends the matching SQL. OR, AND and NOT bind as they do in SQL, so the output
// needs no added parentheses. The ColumnSet and the output are held by reference and must outlive
// the parser, which serves for one pass.
class Parser {
 public:
  Parser(std::string_view text, const ColumnSet& columns, SqlFilter& out) : columns_(columns), out_(out) {
    for (SqlToken& t : TokenizeSql(text)) {
      if (t.kind == SqlToken::kSpace) continue;
      if (t.kind == SqlToken::kComment) throw Refused("comments are not allowed");
      if (t.kind == SqlToken::kUnterminated) throw Refused("unterminated literal or name");
      if (t.kind == SqlToken::kHex) throw Refused("hex literals are not allowed");
      tokens_.push_back(std::move(t));
    }
  }

  void ParseAll() {
    if (tokens_.empty()) throw Refused("empty condition");
    Or();
    // A complete condition may be followed by leftovers: "status = 1)" parses up to the
    // parenthesis and is refused here.
    if (pos_ != tokens_.size()) throw Refused("unexpected '" + tokens_[pos_].text + "'");
  }

  // column [ASC|DESC] {, column [ASC|DESC]}
  void OrderList(std::string& out) {
    if (tokens_.empty()) throw Refused("empty order");
    for (;;) {
      const FilterColumn& c = Column();
      out += "[" + c.name + "]";
      if (Accept("DESC"))
        out += " DESC";
      else if (Accept("ASC"))
        out += " ASC";
      if (pos_ == tokens_.size()) return;
      // After a name and its optional direction only the end or a comma may follow, so a second
      // DESC is refused. A trailing comma leads back to Column, which finds no token and refuses.
      if (!AcceptPunct(",")) throw Refused("unexpected '" + tokens_[pos_].text + "'");
      out += ",";
    }
  }

 private:
  // Null past the last token, so callers test before use. The pointers stay valid because tokens_
  // does not change after construction.
  const SqlToken* Peek(size_t ahead = 0) const {
    return pos_ + ahead < tokens_.size() ? &tokens_[pos_ + ahead] : nullptr;
  }
  // Moves the cursor only on a match, which lets callers try one word after another.
  bool Accept(std::string_view word) {
    if (Peek() && IsWordToken(*Peek(), word)) {
      ++pos_;
      return true;
    }
    return false;
  }
  bool AcceptPunct(std::string_view p) {
    if (Peek() && Peek()->kind == SqlToken::kPunct && Peek()->text == p) {
      ++pos_;
      return true;
    }
    return false;
  }
  void ExpectPunct(std::string_view p) {
    if (!AcceptPunct(p)) throw Refused("expected '" + std::string(p) + "'");
  }

  void Or() {
    And();
    while (Accept("OR")) {
      out_.sql += " OR ";
      And();
    }
  }
  void And() {
    Not();
    while (Accept("AND")) {
      out_.sql += " AND ";
      Not();
    }
  }
  void Not() {
    if (Accept("NOT")) {
      // NOT and parentheses share one depth count, which bounds the recursion: 32 open levels pass
      // and the 33rd is refused. "NOT (" takes two levels.
      if (++depth_ > kMaxDepth) throw Refused("condition nested too deeply");
      out_.sql += "NOT ";
      Not();
      --depth_;
      return;
    }
    if (AcceptPunct("(")) {
      if (++depth_ > kMaxDepth) throw Refused("condition nested too deeply");
      out_.sql += "(";
      Or();
      ExpectPunct(")");
      out_.sql += ")";
      --depth_;
      return;
    }
    Predicate();
  }

  const FilterColumn& Column() {
    const SqlToken* t = Peek();
    if (!t) throw Refused("a column name is missing");
    std::string name;
    if (t->kind == SqlToken::kBracketed)
      name = Unenclose(t->text, ']');
    else if (t->kind == SqlToken::kQuoted)
      name = Unenclose(t->text, '"');
    else if (t->kind == SqlToken::kWord && !IsReserved(UpperAscii(t->text)))
      name = t->text;
    else
      throw Refused("'" + t->text + "' is not a column");
    // The result points into the ColumnSet, and callers write its spelling instead of the
    // caller's: Status becomes [status].
    const FilterColumn* c = columns_.Find(name);
    if (!c) throw Refused("unknown column '" + name + "'");
    ++pos_;
    return *c;
  }

  void Value(const FilterColumn& column) {
    const SqlToken* t = Peek();
    std::string text;
    if (t && t->kind == SqlToken::kString) {
      size_t quote = t->text.find('\'');
      text = Unenclose(t->text.substr(quote), '\'');
      ++pos_;
    } else {
      // The sign is a token of its own. A minus is put back in front of the number, a plus is
      // dropped, and neither may precede a quoted text.
      bool negative = AcceptPunct("-");
      if (!negative) AcceptPunct("+");
      t = Peek();
      if (!t) throw Refused("the value for " + column.name + " is missing");
      if (t->kind != SqlToken::kNumber)
        throw Refused("'" + t->text.substr(0, 80) + "' is not a value for " + column.name +
                      " (a number, or a text in quotes)");
      text = (negative ? "-" : "") + t->text;
      ++pos_;
    }
    // Tested before the push, so value number 2000 passes and the next one is refused.
    if (out_.values.size() >= kMaxFilterValues)
      throw Refused("more than " + std::to_string(kMaxFilterValues) + " values");
    // The value and its mark are appended together; binding by position depends on their having
    // the same count and order.
    out_.values.push_back(MakeValue(std::move(text), column.type));
    out_.sql += "?";
  }

  // 0=0, the condition that holds for every row.
  bool AlwaysTrue() {
    // Works on tokens, so "0 = 0" matches too. "0=1" does not, and is then refused by Column,
    // since a number is not a column.
    const SqlToken* a = Peek();
    const SqlToken* op = Peek(1);
    const SqlToken* b = Peek(2);
    if (!a || !op || !b || a->kind != SqlToken::kNumber || a->text != "0" || op->kind != SqlToken::kPunct ||
        op->text != "=" || b->kind != SqlToken::kNumber || b->text != "0")
      return false;
    pos_ += 3;
    out_.sql += "0=0";
    return true;
  }

  void Predicate() {
    if (AlwaysTrue()) return;
    const FilterColumn& c = Column();
    std::string name = "[" + c.name + "]";
    const SqlToken* t = Peek();
    if (!t) throw Refused("an operator is missing after " + name);
    if (Accept("IS")) {
      bool neg = Accept("NOT");
      if (!Accept("NULL")) throw Refused("IS must be followed by [NOT] NULL");
      out_.sql += name + (neg ? " IS NOT NULL" : " IS NULL");
      return;
    }
    bool neg = Accept("NOT");
    if (Accept("IN")) {
      out_.sql += name + (neg ? " NOT IN (" : " IN (");
      ExpectPunct("(");
      // A value is required before the closing parenthesis is looked for, so "IN ()" and "IN (1,)"
      // are both refused.
      for (bool first = true;; first = false) {
        if (!first) out_.sql += ",";
        Value(c);
        if (AcceptPunct(")")) break;
        ExpectPunct(",");
      }
      out_.sql += ")";
      return;
    }
    if (Accept("LIKE")) {
      if (c.type != kTypeVarchar && c.type != kTypeLongText) throw Refused("LIKE needs a text column");
      out_.sql += name + (neg ? " NOT LIKE " : " LIKE ");
      Value(c);
      return;
    }
    if (Accept("BETWEEN")) {
      out_.sql += name + (neg ? " NOT BETWEEN " : " BETWEEN ");
      Value(c);
      // This AND is consumed here, before And() can take it for a conjunction: in "status BETWEEN
      // 1 AND 4 AND flag = 1" only the second one joins conditions.
      if (!Accept("AND")) throw Refused("BETWEEN needs AND");
      out_.sql += " AND ";
      Value(c);
      return;
    }
    // Past this check nothing has been consumed since t was read, so t is still the token at the
    // cursor.
    if (neg) throw Refused("NOT must be followed by IN, LIKE or BETWEEN here");
    static const char* const kOps[] = {"=", "<>", "!=", "<", ">", "<=", ">="};
    for (const char* op : kOps) {
      // Whole tokens are compared, so it does not matter that "<" stands before "<=" in the list.
      if (t->kind == SqlToken::kPunct && t->text == op) {
        ++pos_;
        out_.sql += name + (std::strcmp(op, "!=") == 0 ? "<>" : op);
        Value(c);
        return;
      }
    }
    throw Refused("'" + t->text + "' is not an operator");
  }

  const ColumnSet& columns_;
  SqlFilter& out_;
  std::vector<SqlToken> tokens_;
  static constexpr int kMaxDepth = 32;
  size_t pos_ = 0;
  int depth_ = 0;
};

// Head of a per-thread chain of living notes, linked through outer_.
thread_local FilterRefusalNote* g_refusal_note = nullptr;

}  // namespace

FilterRefusalNote::FilterRefusalNote() : outer_(g_refusal_note) { g_refusal_note = this; }

// Restores the enclosing note, which is right only if notes end in reverse order of creation on
// the thread that made them, as local variables do.
FilterRefusalNote::~FilterRefusalNote() { g_refusal_note = outer_; }

void FilterRefusalNote::Note(std::string_view text, const std::string& why) {
  if (Refused()) return;
  text_ = std::string(text.substr(0, kMaxNotedText));
  // An empty reason is replaced because Refused() tests why_ for being non-empty.
  why_ = why.empty() ? std::string("refused") : why.substr(0, kMaxNotedText);
}

int32_t ClassifyWhereText(std::string_view text) {
  std::string up = UpperAscii(text);
  // Looked for before anything else and inside literals too, so 'a;b' is refused although its
  // semicolon is quoted.
  if (up.find(';') != std::string::npos || up.find("--") != std::string::npos || up.find("/*") != std::string::npos ||
      up.find("*/") != std::string::npos)
    return kWhereRefused;
  if (up.find_first_of("=><!+-*/%") != std::string::npos) return kWhereExpression;
  // Searched as substrings, so "Info" (IN) and "order" (OR) count as expressions. The words below
  // must be whole tokens, so "LIKELY" stays a key value.
  for (const char* w : {"AND", "OR", "NOT", "IN", "ANY"})
    if (up.find(w) != std::string::npos) return kWhereExpression;
  // "name LIKE 'a_c'", "reason IS NULL", "id BETWEEN 1 AND 5": the other
  // operator words, as words outside string literals.
  for (const SqlToken& t : TokenizeSql(up))
    if (t.kind == SqlToken::kWord && (t.text == "LIKE" || t.text == "IS" || t.text == "BETWEEN"))
      return kWhereExpression;
  return kWhereKeyValue;
}

char* TrimTrailingSpaces(char* text) {
  size_t n = std::strlen(text);
  while (n > 0 && text[n - 1] == ' ') --n;
  // Written even when nothing is cut, so text must be writable. A string of blanks becomes empty.
  text[n] = 0;
  return text;
}

ColumnSet::ColumnSet(const SColumn* columns, int32_t count) {
  for (int32_t i = 0; i < count; ++i) columns_.push_back(FilterColumn{columns[i].name, columns[i].type});
}

// The pointer refers to an element of this set and must not outlive it.
const FilterColumn* ColumnSet::Find(std::string_view name) const {
  std::string up = UpperAscii(name);
  for (const FilterColumn& c : columns_)
    if (UpperAscii(c.name) == up) return &c;
  return nullptr;
}

bool ParseWhereFilter(std::string_view text, const ColumnSet& columns, std::string_view key_column, SqlFilter& out,
                      std::string* why) {
  out = SqlFilter{};
  try {
    switch (ClassifyWhereText(text)) {
      case kWhereKeyValue: {
        const FilterColumn* key = key_column.empty() ? nullptr : columns.Find(key_column);
        if (!key) throw Refused("the table has no key column");
        std::string value = BareKeyValue(text);
        // A numeric key takes exactly one number token. The quotes are already off, so '12' passes
        // and abc is refused.
        if (key->type != kTypeVarchar && key->type != kTypeLongText && key->type != kTypeTimestamp) {
          const std::vector<SqlToken> number = TokenizeSql(value);
          if (number.size() != 1 || number[0].kind != SqlToken::kNumber)
            throw Refused("'" + value.substr(0, 80) + "' is not a number for the key " + key->name);
        }
        out.sql = "[" + key->name + "]=?";
        out.values.push_back(MakeValue(std::move(value), key->type));
        return true;
      }
      case kWhereExpression: {
        Parser p(text, columns, out);
        p.ParseAll();
        return true;
      }
      default:
        throw Refused("the condition contains ';' or a comment");
    }
  } catch (const Refused& e) {
    // The parser may have stopped midway: "status = 1 AND" leaves "[status]=? AND " and one value
    // behind.
    out = SqlFilter{};
    if (why) *why = e.what();
    if (g_refusal_note) g_refusal_note->Note(text, e.what());
    return false;
  }
}

bool ParseOrderBy(std::string_view text, const ColumnSet& columns, std::string& out, std::string* why) {
  out.clear();
  try {
    // Parser needs a filter to refer to, but OrderList writes to its own argument. Refusals here
    // are not passed to a FilterRefusalNote.
    SqlFilter unused;
    Parser p(text, columns, unused);
    p.OrderList(out);
    return true;
  } catch (const Refused& e) {
    out.clear();
    if (why) *why = e.what();
    return false;
  }
}

}  // namespace tav::db
