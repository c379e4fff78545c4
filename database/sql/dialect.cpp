/*
 * Turns SQL Server text into PostgreSQL text by cutting it into tokens, editing the token list in
 * four passes and joining it again. RewriteForPostgreSql runs the passes in turn, each over the
 * list the previous one left; bracketed names and hex literals are converted only while joining,
 * so the passes still see them as written. Strings, comments and quoted names are single tokens,
 * so words inside them never match a keyword. A pattern that does not fit completely is left as it
 * stands, and no state outlives a call.
 */
#include "database/sql/dialect.h"

#include <cstdint>

namespace tav::db {
namespace {

// Bytes from 0x80 up count as letters, so a Cyrillic name stays one word in CP1251 as well as in
// UTF-8. The parameter has to be unsigned for that comparison to work.
bool IsWordStart(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '@' || c == '#' || c >= 0x80;
}
bool IsWordChar(unsigned char c) { return IsWordStart(c) || (c >= '0' && c <= '9') || c == '$'; }
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(unsigned char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool IsSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// Reads a text enclosed by open..close where a doubled close stands for
// itself; returns the end position, or npos when it never closes.
size_t ScanEnclosed(std::string_view s, size_t start, char close) {
  for (size_t i = start + 1; i < s.size(); ++i) {
    if (s[i] == close) {
      if (i + 1 < s.size() && s[i + 1] == close) {
        ++i;
        continue;
      }
      return i + 1;
    }
  }
  return std::string_view::npos;
}

// The second argument must be in upper case already, as only the token is converted. Bracketed
// names are a different kind, so [top] is never taken for TOP.
bool IsWord(const SqlToken& t, std::string_view upper) {
  return t.kind == SqlToken::kWord && UpperAscii(t.text) == upper;
}

bool IsPunct(const SqlToken& t, std::string_view p) { return t.kind == SqlToken::kPunct && t.text == p; }

bool Significant(const SqlToken& t) { return t.kind != SqlToken::kSpace && t.kind != SqlToken::kComment; }

// Index of the next significant token after i, or tokens.size().
size_t NextSig(const std::vector<SqlToken>& t, size_t i) {
  for (++i; i < t.size(); ++i)
    if (Significant(t[i])) return i;
  return t.size();
}

// Index of the last significant token before i, or tokens.size() when there is none. The token at
// i is not looked at, so i may be a scope end equal to tokens.size().
size_t PrevSig(const std::vector<SqlToken>& t, size_t i) {
  while (i-- > 0)
    if (Significant(t[i])) return i;
  return t.size();
}

// Name of an identifier token as PostgreSQL stores it: bracketed and plain
// names in lower case, double-quoted names as written.
std::string LowerName(const SqlToken& t) {
  std::string s;
  if (t.kind == SqlToken::kBracketed) {
    std::string_view in(t.text);
    in = in.substr(1, in.size() - 2);
    // Undoes the doubling of the closing bracket: [A]]b] has the inner text A]]b, which becomes
    // A]b here and a]b after lowering.
    for (size_t i = 0; i < in.size(); ++i) {
      if (in[i] == ']' && i + 1 < in.size() && in[i + 1] == ']') ++i;
      s += in[i];
    }
  } else if (t.kind == SqlToken::kQuoted) {
    std::string_view in(t.text);
    in = in.substr(1, in.size() - 2);
    for (size_t i = 0; i < in.size(); ++i) {
      if (in[i] == '"' && i + 1 < in.size() && in[i + 1] == '"') ++i;
      s += in[i];
    }
    // Returns ahead of the lowering below, which keeps the case of a double-quoted name.
    return s;
  } else {
    s = t.text;
  }
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Doubles each inner double quote so that the name cannot end early: a"b becomes "a""b".
std::string QuoteName(const std::string& name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// Keywords are plain words and pass too, so callers use this only at a position where the grammar
// expects a name.
bool IsName(const SqlToken& t) {
  return t.kind == SqlToken::kBracketed || t.kind == SqlToken::kQuoted || t.kind == SqlToken::kWord;
}

// Position where the statement part that starts at `from` (at paren depth
// 0 relative to it) ends: a ')' that closes an enclosing parenthesis, a ';'
// or the end of the text. Trailing blanks before that point are left
// outside, so an appended clause lands right after the last token.
size_t ScopeEnd(const std::vector<SqlToken>& t, size_t from, bool stop_at_clause) {
  int depth = 0;
  size_t i = from;
  for (; i < t.size(); ++i) {
    if (IsPunct(t[i], "("))
      ++depth;
    else if (IsPunct(t[i], ")")) {
      if (depth == 0) break;
      --depth;
    } else if (depth == 0 && IsPunct(t[i], ";")) {
      break;
    } else if (depth == 0 && stop_at_clause &&
               (IsWord(t[i], "LIMIT") || IsWord(t[i], "OFFSET") || IsWord(t[i], "FETCH") || IsWord(t[i], "FOR") ||
                IsWord(t[i], "UNION") || IsWord(t[i], "EXCEPT") || IsWord(t[i], "INTERSECT"))) {
      break;
    }
  }
  while (i > from && !Significant(t[i - 1])) --i;
  // Trailing comments are left outside along with the blanks, because a clause appended behind a
  // -- comment would become part of it.
  return i;
}

std::string HexToDecimal(const std::string& hex) {
  std::string digits = hex.substr(2);
  // More than 16 digits do not fit into 64 bits, and a bare 0x has no value; both come back as
  // written.
  if (digits.empty() || digits.size() > 16) return hex;
  uint64_t v = 0;
  for (char c : digits) {
    // Setting bit 0x20 lowers a letter, so F and f both give 15. For 0x1F the loop computes 1 and
    // then 1 * 16 + 15 = 31.
    int d = IsDigit(static_cast<unsigned char>(c)) ? c - '0' : (c | 0x20) - 'a' + 10;
    v = v * 16 + static_cast<uint64_t>(d);
  }
  return std::to_string(v);
}

SqlToken Tok(SqlToken::Kind k, std::string s) { return SqlToken{k, std::move(s)}; }

// ORDER BY a, b DESC -> ORDER BY a NULLS FIRST, b DESC NULLS LAST.
void RewriteNullOrdering(std::vector<SqlToken>& t) {
  for (size_t i = 0; i < t.size(); ++i) {
    if (!IsWord(t[i], "ORDER")) continue;
    size_t by = NextSig(t, i);
    if (by >= t.size() || !IsWord(t[by], "BY")) continue;
    size_t end = ScopeEnd(t, by + 1, true);
    std::vector<SqlToken> out(t.begin(), t.begin() + static_cast<long>(by) + 1);
    size_t item_start = by + 1;
    int depth = 0;
    // Copies one item and puts the NULLS clause right after its last significant token, before any
    // blanks or comments that precede the comma.
    auto close_item = [&](size_t item_end) {
      // item_end: index of the ',' or the scope end. Find its last significant token.
      size_t last = PrevSig(t, item_end);
      // An item that already says NULLS is copied as it is; this is how the NULLS LAST of
      // KeyOrderBy survives.
      bool has_nulls = false;
      for (size_t k = item_start; k < item_end; ++k)
        if (IsWord(t[k], "NULLS")) has_nulls = true;
      // For an empty item the last significant token lies before item_start, so cut falls back to
      // item_start and no clause is added.
      size_t cut = (last < t.size() && last >= item_start) ? last + 1 : item_start;
      for (size_t k = item_start; k < cut; ++k) out.push_back(t[k]);
      if (!has_nulls && cut > item_start) {
        // The direction is the last word of an item, so only that token is tested; ASC and no
        // direction both give FIRST.
        bool desc = IsWord(t[last], "DESC");
        out.push_back(Tok(SqlToken::kSpace, " "));
        out.push_back(Tok(SqlToken::kWord, "NULLS"));
        out.push_back(Tok(SqlToken::kSpace, " "));
        out.push_back(Tok(SqlToken::kWord, desc ? "LAST" : "FIRST"));
      }
      for (size_t k = cut; k < item_end; ++k) out.push_back(t[k]);
    };
    // Only commas outside parentheses separate items, so coalesce(a, b) DESC stays one item.
    for (size_t k = by + 1; k < end; ++k) {
      if (IsPunct(t[k], "("))
        ++depth;
      else if (IsPunct(t[k], ")"))
        --depth;
      else if (depth == 0 && IsPunct(t[k], ",")) {
        close_item(k);
        out.push_back(t[k]);
        item_start = k + 1;
      }
    }
    // The last item has no comma behind it and is closed here.
    close_item(end);
    size_t resume = out.size();
    out.insert(out.end(), t.begin() + static_cast<long>(end), t.end());
    t = std::move(out);
    // The loop's increment then lands on the first token after the list, so the items just written
    // are not processed again.
    i = resume - 1;
  }
}

// SELECT [DISTINCT] TOP n | TOP (n) ... -> SELECT ... LIMIT n
void RewriteTop(std::vector<SqlToken>& t) {
  for (size_t i = 0; i < t.size(); ++i) {
    if (!IsWord(t[i], "TOP")) continue;
    // TOP counts as the keyword only right after SELECT, DISTINCT or ALL; anywhere else it may be
    // an ordinary name.
    size_t prev = PrevSig(t, i);
    if (prev >= t.size() || !(IsWord(t[prev], "SELECT") || IsWord(t[prev], "DISTINCT") || IsWord(t[prev], "ALL")))
      continue;
    size_t n = NextSig(t, i);
    size_t last = n;
    std::string count;
    if (n < t.size() && t[n].kind == SqlToken::kNumber) {
      count = t[n].text;
    } else if (n < t.size() && IsPunct(t[n], "(")) {
      size_t v = NextSig(t, n);
      size_t c = NextSig(t, v);
      // Only a single number in parentheses is accepted; TOP (?) or an expression leaves the text
      // unchanged.
      if (v >= t.size() || t[v].kind != SqlToken::kNumber || c >= t.size() || !IsPunct(t[c], ")")) continue;
      count = t[v].text;
      last = c;
    } else {
      continue;
    }
    // Drop "TOP n" and the blanks after it.
    size_t erase_end = last + 1;
    while (erase_end < t.size() && t[erase_end].kind == SqlToken::kSpace) ++erase_end;
    t.erase(t.begin() + static_cast<long>(i), t.begin() + static_cast<long>(erase_end));
    // After the erase, i is the first token behind the count, so the search for the end starts
    // inside this SELECT at depth 0. "SELECT top 2 a FROM t" followed by two blanks gets its LIMIT
    // 2 before those blanks.
    size_t end = ScopeEnd(t, i, false);
    std::vector<SqlToken> limit = {Tok(SqlToken::kSpace, " "), Tok(SqlToken::kWord, "LIMIT"),
                                   Tok(SqlToken::kSpace, " "), Tok(SqlToken::kNumber, count)};
    t.insert(t.begin() + static_cast<long>(end), limit.begin(), limit.end());
  }
}

// NEXT VALUE FOR [S] -> nextval('s')
void RewriteNextValue(std::vector<SqlToken>& t) {
  for (size_t i = 0; i < t.size(); ++i) {
    if (!IsWord(t[i], "NEXT")) continue;
    size_t v = NextSig(t, i);
    if (v >= t.size() || !IsWord(t[v], "VALUE")) continue;
    size_t f = NextSig(t, v);
    if (f >= t.size() || !IsWord(t[f], "FOR")) continue;
    size_t s = NextSig(t, f);
    if (s >= t.size() || !IsName(t[s])) continue;
    std::string name = LowerName(t[s]);
    std::string lit = "'";
    // The name moves into a string literal, so an apostrophe in it has to be doubled.
    for (char c : name) {
      if (c == '\'') lit += '\'';
      lit += c;
    }
    lit += "'";
    std::vector<SqlToken> call = {Tok(SqlToken::kWord, "nextval"), Tok(SqlToken::kPunct, "("),
                                  Tok(SqlToken::kString, lit), Tok(SqlToken::kPunct, ")")};
    // The name must be read before this point, since the erase takes everything from NEXT through
    // the name; the call then goes into the same place.
    t.erase(t.begin() + static_cast<long>(i), t.begin() + static_cast<long>(s) + 1);
    t.insert(t.begin() + static_cast<long>(i), call.begin(), call.end());
  }
}

// DROP INDEX [T].[I] and DROP INDEX [I] ON [T] -> DROP INDEX "i"
void RewriteDropIndex(std::vector<SqlToken>& t) {
  for (size_t i = 0; i < t.size(); ++i) {
    if (!IsWord(t[i], "DROP")) continue;
    size_t ix = NextSig(t, i);
    if (ix >= t.size() || !IsWord(t[ix], "INDEX")) continue;
    size_t a = NextSig(t, ix);
    if (a >= t.size() || !IsName(t[a])) continue;
    size_t b = NextSig(t, a);
    if (b < t.size() && IsPunct(t[b], ".")) {
      size_t c = NextSig(t, b);
      if (c >= t.size() || !IsName(t[c])) continue;
      // table.index: keep only the index name
      t.erase(t.begin() + static_cast<long>(a), t.begin() + static_cast<long>(c));
    } else if (b < t.size() && IsWord(t[b], "ON")) {
      size_t c = NextSig(t, b);
      if (c >= t.size() || !IsName(t[c])) continue;
      // Keeps the index name at a and removes everything after it through the table name.
      t.erase(t.begin() + static_cast<long>(a) + 1, t.begin() + static_cast<long>(c) + 1);
    }
  }
}

}  // namespace

std::string UpperAscii(std::string_view text) {
  std::string s(text);
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// The order of the branches matters: comments are tested before punctuation, N'...' before words
// and 0x before numbers, as the later branch would otherwise split them.
std::vector<SqlToken> TokenizeSql(std::string_view s) {
  std::vector<SqlToken> out;
  size_t i = 0;
  // Cuts the token from i to end and moves i there. Each branch passes an end beyond i, so the
  // loop always advances and no byte is lost.
  auto push = [&](SqlToken::Kind k, size_t end) {
    out.push_back(SqlToken{k, std::string(s.substr(i, end - i))});
    i = end;
  };
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // Zero stands for the end of the text and matches none of the two-character openings.
    unsigned char n = i + 1 < s.size() ? static_cast<unsigned char>(s[i + 1]) : 0;
    if (IsSpace(c)) {
      size_t e = i;
      while (e < s.size() && IsSpace(static_cast<unsigned char>(s[e]))) ++e;
      push(SqlToken::kSpace, e);
    } else if (c == '-' && n == '-') {
      // The line break is not part of the comment; it becomes a blank token of its own.
      size_t e = s.find('\n', i);
      push(SqlToken::kComment, e == std::string_view::npos ? s.size() : e);
    } else if (c == '/' && n == '*') {
      size_t e = s.find("*/", i + 2);
      if (e == std::string_view::npos)
        push(SqlToken::kUnterminated, s.size());
      else
        push(SqlToken::kComment, e + 2);
    } else if (c == '\'' || ((c == 'N' || c == 'n') && n == '\'')) {
      size_t start = c == '\'' ? i : i + 1;
      size_t e = ScanEnclosed(s, start, '\'');
      // The whole rest of the text becomes one token, so nothing behind an unclosed quote is
      // rewritten.
      if (e == std::string_view::npos)
        push(SqlToken::kUnterminated, s.size());
      else
        push(SqlToken::kString, e);
    } else if (c == '"') {
      size_t e = ScanEnclosed(s, i, '"');
      if (e == std::string_view::npos)
        push(SqlToken::kUnterminated, s.size());
      else
        push(SqlToken::kQuoted, e);
    } else if (c == '[') {
      size_t e = ScanEnclosed(s, i, ']');
      if (e == std::string_view::npos)
        push(SqlToken::kUnterminated, s.size());
      else
        push(SqlToken::kBracketed, e);
    } else if (c == '0' && (n == 'x' || n == 'X')) {
      size_t e = i + 2;
      while (e < s.size() && IsHexDigit(static_cast<unsigned char>(s[e]))) ++e;
      push(SqlToken::kHex, e);
    } else if (IsDigit(c) || (c == '.' && IsDigit(n))) {
      size_t e = i;
      while (e < s.size() && IsDigit(static_cast<unsigned char>(s[e]))) ++e;
      if (e < s.size() && s[e] == '.') {
        ++e;
        while (e < s.size() && IsDigit(static_cast<unsigned char>(s[e]))) ++e;
      }
      if (e < s.size() && (s[e] == 'e' || s[e] == 'E')) {
        size_t x = e + 1;
        if (x < s.size() && (s[x] == '+' || s[x] == '-')) ++x;
        // The exponent belongs to the number only if a digit follows: 2e10 is one token, while 2ex
        // gives the number 2 and the word ex.
        if (x < s.size() && IsDigit(static_cast<unsigned char>(s[x]))) {
          e = x;
          while (e < s.size() && IsDigit(static_cast<unsigned char>(s[e]))) ++e;
        }
      }
      push(SqlToken::kNumber, e);
    } else if (IsWordStart(c)) {
      size_t e = i;
      while (e < s.size() && IsWordChar(static_cast<unsigned char>(s[e]))) ++e;
      push(SqlToken::kWord, e);
    } else {
      std::string_view two = s.substr(i, 2);
      if (two == "<=" || two == ">=" || two == "<>" || two == "!=" || two == "::" || two == "||")
        push(SqlToken::kPunct, i + 2);
      else
        push(SqlToken::kPunct, i + 1);
    }
  }
  return out;
}

Dialect DialectOf(std::string_view dbms_name) {
  return dbms_name == "PostgreSQL" ? Dialect::kPostgreSql : Dialect::kSqlServer;
}

std::string AdaptSqlFor(Dialect dialect, std::string_view text) {
  if (dialect == Dialect::kPostgreSql) return RewriteForPostgreSql(text);
  return std::string(text);
}

std::string KeyOrderBy(Dialect dialect, std::string_view column) {
  std::string text = " ORDER BY " + std::string(column);
  if (dialect == Dialect::kPostgreSql) text += " NULLS LAST";
  return text;
}

std::string RewriteForPostgreSql(std::string_view text) {
  std::vector<SqlToken> t = TokenizeSql(text);
  RewriteDropIndex(t);
  RewriteNextValue(t);
  RewriteNullOrdering(t);
  RewriteTop(t);
  std::string out;
  out.reserve(text.size() + 16);
  // Plain words go out unquoted and PostgreSQL folds them to lower case itself, so lowering
  // bracketed names makes both spellings meet the same object.
  for (const SqlToken& tok : t) {
    if (tok.kind == SqlToken::kBracketed)
      out += QuoteName(LowerName(tok));
    else if (tok.kind == SqlToken::kHex)
      out += HexToDecimal(tok.text);
    else
      out += tok.text;
  }
  return out;
}

}  // namespace tav::db
