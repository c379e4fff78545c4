#include "common/xml/xml_scanner.h"

#include <array>
#include <cstring>

#include "common/xml/dom_exception.h"

namespace xml_dom {

namespace {

enum CharClass : uint8_t {
  cEnd = 0,
  cSpace = 1,
  cLetter = 2,
  cDigit = 3,
  cBang = 4,
  cQuestion = 5,
  cQuot = 6,
  cApos = 7,
  cAmp = 8,
  cLParen = 9,
  cRParen = 10,
  cStar = 11,
  cPlus = 12,
  cComma = 13,
  cMinus = 14,
  cDot = 15,
  cSlash = 16,
  cColon = 17,
  cSemicolon = 18,
  cLt = 19,
  cEquals = 20,
  cGt = 21,
  cAt = 22,
  cLBracket = 23,
  cRBracket = 24,
  cLBrace = 25,
  cRBrace = 26,
  cBar = 27,
  cTilde = 28,
  cUnderscore = 29,
  cHash = 30,
  cOther = 31,
};

constexpr std::array<uint8_t, 256> BuildClasses() {
  std::array<uint8_t, 256> t{};
  for (auto& c : t) c = cOther;
  t[0] = cEnd;
  for (int c : {0x08, 0x09, 0x0A, 0x0C, 0x0D, 0x20}) t[c] = cSpace;
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = cLetter;
  for (int c = 'a'; c <= 'z'; ++c) t[c] = cLetter;
  for (int c = 0xC0; c <= 0xFF; ++c) t[c] = cLetter;
  t[0x7F] = t[0xA8] = t[0xB8] = cLetter;
  for (int c = '0'; c <= '9'; ++c) t[c] = cDigit;
  const char punct[] = "!?\"'&()*+,-./:;<=>@[]{}|~_#";
  const uint8_t cls[] = {cBang,  cQuestion, cQuot,     cApos,   cAmp,    cLParen,    cRParen, cStar,       cPlus,
                         cComma, cMinus,    cDot,      cSlash,  cColon,  cSemicolon, cLt,     cEquals,     cGt,
                         cAt,    cLBracket, cRBracket, cLBrace, cRBrace, cBar,       cTilde,  cUnderscore, cHash};
  for (size_t i = 0; i + 1 < sizeof punct; ++i) t[static_cast<unsigned char>(punct[i])] = cls[i];
  return t;
}

constexpr std::array<uint8_t, 256> kClasses = BuildClasses();

inline bool IsHex(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
inline bool IsNameStart(int cls) { return cls == cLetter || cls == cColon || cls == cUnderscore; }
inline bool IsNameChar(int cls) { return IsNameStart(cls) || cls == cDigit || cls == cDot; }
inline bool IsRefChar(int cls) { return cls == cLetter || cls == cDigit; }

// True when the start tag whose name ends at p is written "<name ... />";
// quoted values are passed over. A tag cut off by the end of text is not.
bool IsEmptyTag(const char* p) {
  char quote = 0;
  char last = 0;
  for (; *p; ++p) {
    if (quote) {
      if (*p == quote) quote = 0;
    } else if (*p == '"' || *p == '\'') {
      quote = *p;
    } else if (*p == '>') {
      return last == '/';
    }
    last = *p;
  }
  return false;
}

// What a scanning step returns when it completed no token.
constexpr Token kMoved{-1, 0, nullptr};

}  // namespace

void XmlScanner::Init(const char* text) {
  text_ = pos_ = text;
  raw_end_ = nullptr;
  line_ = column_ = 1;
  state_ = kStateBetweenTags;
  current_ = pushed_ = Token{};
  has_pushed_ = false;
}

Token XmlScanner::NextToken() {
  if (has_pushed_) {
    has_pushed_ = false;
    current_ = pushed_;
  } else {
    current_ = Scan();
  }
  return current_;
}

void XmlScanner::PushBack() {
  if (has_pushed_) throw DOMException(kDomSyntaxError, line_, column_);
  pushed_ = current_;
  has_pushed_ = true;
}

void XmlScanner::BadToken() const { throw DOMException(kDomBadToken, line_, column_); }

// Moves one byte on. Line feeds count as new lines only between tags and
// in the whitespace of a tag, never inside comments, CDATA, values or
// processing instructions.
inline void XmlScanner::Advance(int state_seen) {
  if (*pos_ == '\n' &&
      (state_seen == 1 || state_seen == 2 || state_seen == 7 || state_seen == 20 || state_seen == 21)) {
    ++line_;
    column_ = 0;
  }
  ++pos_;
  ++column_;
}

// The scanner moves through numbered states. Scan hands each state to the
// step that owns it; a step consumes bytes while the scanner stays in its
// states and returns the token it completed, or kMoved once the scanner has
// moved to another step's state.
//   1, 2, 7         content between tags: whitespace, character data
//   3-6             after '<': "<!", "<?", "<?xml", "</", "<name"
//   8-10, 25-31     references in content and in quoted values
//   11-19           comments and CDATA sections
//   20-23, 32, 36   inside a tag: names, '=', quotes, "/>", "?>"
//   24, 28, 37      quoted attribute values
//   33-35           processing instructions
Token XmlScanner::Scan() {
  Scanning sc{pos_, kTokEntityRef};
  for (;;) {
    Token t;
    switch (state_) {
      case 1:
      case 2:
      case 7:
        t = ScanContent(sc);
        break;
      case 3:
      case 4:
      case 5:
      case 6:
        t = ScanMarkupStart(sc);
        break;
      case 8:
      case 9:
      case 10:
      case 25:
      case 26:
      case 27:
      case 29:
      case 30:
      case 31:
        t = ScanReference(sc);
        break;
      case 11:
      case 12:
      case 13:
      case 14:
      case 15:
      case 16:
      case 17:
      case 18:
      case 19:
        t = ScanSection(sc);
        break;
      case 20:
      case 21:
      case 22:
      case 23:
      case 32:
      case 36:
        t = ScanTag(sc);
        break;
      case 24:
      case 28:
      case 37:
        t = ScanValue(sc);
        break;
      case 33:
      case 34:
      case 35:
        t = ScanInstruction(sc);
        break;
      case kStateRawCopy:
        // A read in the middle of copying raw content passes over the rest.
        pos_ = raw_end_;
        sc.start = pos_;
        state_ = 1;
        continue;
      default:
        throw DOMException(kDomSyntaxError, line_, column_);
    }
    if (t.kind != kMoved.kind) return t;
  }
}

inline Token XmlScanner::Emit(int32_t kind, const char* from, const char* to) {
  return Token{kind, static_cast<int32_t>(to - from), from};
}

// Content: whitespace runs (2) and character data (7), split at '<', '&'
// and the end of text. Line feeds count here.
Token XmlScanner::ScanContent(Scanning& sc) {
  for (;;) {
    const int s = state_;
    const int cls = kClasses[static_cast<unsigned char>(*pos_)];
    switch (s) {
      case 1:
        if (cls == cEnd) return Emit(kTokEnd, sc.start, pos_);
        state_ = cls == cSpace ? 2 : cls == cAmp ? 8 : cls == cLt ? 3 : 7;
        break;
      case 2:
        if (cls == cEnd || cls == cLt) {
          state_ = 1;
          return Emit(kTokSpace, sc.start, pos_);
        }
        if (cls == cAmp) {
          state_ = 8;
          const Token t = Emit(kTokCharData, sc.start, pos_);
          Advance(s);
          return t;
        }
        if (cls != cSpace) state_ = 7;
        break;
      default: {  // 7
        if (cls == cEnd || cls == cLt) {
          state_ = 1;
          return Emit(kTokCharData, sc.start, pos_);
        }
        if (cls == cAmp) {
          state_ = 8;
          const Token t = Emit(kTokCharData, sc.start, pos_);
          Advance(s);
          return t;
        }
        // The run up to the next '<', '&' or end of text at once.
        const char* p = pos_;
        int line = line_, column = column_;
        for (;; ++p) {
          const int next = kClasses[static_cast<unsigned char>(*p)];
          if (next == cEnd || next == cLt || next == cAmp) break;
          if (*p == '\n') {
            ++line;
            column = 0;
          }
          ++column;
        }
        pos_ = p;
        line_ = line;
        column_ = column;
        continue;
      }
    }
    Advance(s);
    if (state_ != 1 && state_ != 2 && state_ != 7) return kMoved;
  }
}

// After '<': a comment or CDATA ("<!"), a declaration or instruction
// ("<?", "<?xml"), an end tag ("</") or a start tag.
Token XmlScanner::ScanMarkupStart(Scanning& sc) {
  for (;;) {
    const int s = state_;
    const auto c = static_cast<unsigned char>(*pos_);
    const int cls = kClasses[c];
    switch (s) {
      case 3:
        if (cls == cBang) {
          state_ = 11;
        } else if (cls == cQuestion) {
          state_ = 4;
        } else if (cls == cSlash) {
          state_ = 20;
          Advance(s);
          return Emit(kTokEndTagOpen, sc.start, pos_);
        } else {
          state_ = 20;
          return Emit(kTokTagOpen, sc.start, pos_);
        }
        break;
      case 4:
        if (c == 'x' || c == 'X') {
          state_ = 5;
        } else {
          state_ = 33;
          return Emit(kTokPiStart, sc.start, pos_);
        }
        break;
      default:  // 5, 6
        if ((s == 5 && (c == 'm' || c == 'M')) || (s == 6 && (c == 'l' || c == 'L'))) {
          if (s == 5) {
            state_ = 6;
            break;
          }
          state_ = 20;
          Advance(s);
          return Emit(kTokXmlDecl, sc.start, pos_);
        }
        pos_ -= s - 4;  // back to the byte after "<?"
        column_ -= s - 4;
        state_ = 33;
        return Emit(kTokPiStart, sc.start, pos_);
    }
    Advance(s);
    if (state_ < 3 || state_ > 6) return kMoved;
  }
}

// "&name;" and "&#digits;": 8-10 in content, 25-27 in a value in single
// quotes, 29-31 in a value in double quotes.
Token XmlScanner::ScanReference(Scanning& sc) {
  for (;;) {
    const int s = state_;
    const auto c = static_cast<unsigned char>(*pos_);
    const int cls = kClasses[c];
    switch (s) {
      case 8:
      case 25:
      case 29:
        if (cls == cLetter) {
          sc.ref_kind = kTokEntityRef;
          sc.start = pos_;
          state_ = s == 8 ? 10 : s == 25 ? 27 : 31;
        } else if (cls == cHash) {
          sc.ref_kind = kTokCharRef;
          sc.start = pos_ + 1;
          state_ = s == 8 ? 9 : s == 25 ? 26 : 30;
        } else {
          BadToken();
        }
        break;
      case 9:
      case 26:
      case 30:
        if (!IsHex(c)) BadToken();
        state_ = s == 9 ? 10 : s == 26 ? 27 : 31;
        break;
      default: {  // 10, 27, 31
        if (IsRefChar(cls)) break;
        if (cls != cSemicolon) BadToken();
        const Token t = Emit(sc.ref_kind, sc.start, pos_);
        Advance(s);
        if (s == 10)
          state_ = kClasses[static_cast<unsigned char>(*pos_)] == cSpace ? 7 : 1;
        else
          state_ = s == 27 ? 24 : 28;
        return t;
      }
    }
    Advance(s);
  }
}

// "<!--" comment "-->" (11-15) and "<![CDATA[" text "]]>" (16-19).
Token XmlScanner::ScanSection(Scanning& sc) {
  for (;;) {
    const int s = state_;
    const int cls = kClasses[static_cast<unsigned char>(*pos_)];
    switch (s) {
      case 11:
        if (cls == cMinus)
          state_ = 12;
        else if (cls == cLBracket)
          state_ = 16;
        else
          BadToken();
        break;
      case 12:
        if (cls != cMinus) BadToken();
        Advance(s);
        sc.start = pos_;
        state_ = 13;
        continue;
      case 13:
      case 14:
      case 15:
        if (cls == cEnd) throw DOMException(kDomUnexpectedEnd);
        if (s == 15 && cls == cGt) {
          const Token t = Emit(kTokComment, sc.start, pos_ - 2);
          Advance(s);
          state_ = 1;
          return t;
        }
        state_ = cls == cMinus ? (s == 13 ? 14 : s == 14 ? 15 : 13) : 13;
        break;
      case 16: {
        static constexpr char kCData[] = "CDATA[";
        for (int i = 0; i < 6; ++i) {
          if (pos_[0] != kCData[i]) BadToken();
          Advance(s);
        }
        sc.start = pos_;
        state_ = 17;
        continue;
      }
      default:  // 17, 18, 19
        if (cls == cEnd) throw DOMException(kDomUnexpectedEnd);
        if (s == 19 && cls == cGt) {
          const Token t = Emit(kTokCData, sc.start, pos_ - 2);
          Advance(s);
          state_ = 1;
          return t;
        }
        // "]]]>" ends the section after its first ']'.
        state_ = cls == cRBracket ? (s == 17 ? 18 : 19) : 17;
        break;
    }
    Advance(s);
  }
}

// Inside a tag: whitespace (21), names (32), '=', quotes, '>', "/>" (22)
// and "?>" (23, 36).
Token XmlScanner::ScanTag(Scanning& sc) {
  for (;;) {
    const int s = state_;
    const int cls = kClasses[static_cast<unsigned char>(*pos_)];
    switch (s) {
      case 20:
        switch (cls) {
          case cEnd:
            return Emit(kTokEnd, sc.start, pos_);
          case cSpace:
            state_ = 21;
            break;
          case cLetter:
          case cColon:
          case cUnderscore:
            state_ = 32;
            break;
          case cQuestion:
            state_ = 23;
            break;
          case cQuot:
          case cApos:
            state_ = cls == cQuot ? 28 : 24;
            Advance(s);
            return Emit(kTokQuoteOpen, sc.start, pos_);
          case cSlash:
            state_ = 22;
            break;
          case cEquals:
            Advance(s);
            return Emit(kTokEquals, sc.start, pos_);
          case cGt:
            state_ = 1;
            Advance(s);
            return Emit(kTokTagClose, sc.start, pos_);
          default:
            BadToken();
        }
        break;
      case 21:
        if (cls != cSpace) {
          state_ = 20;
          return Emit(kTokSpace, sc.start, pos_);
        }
        break;
      case 32: {
        // A name holds no line feed: the rest of it is passed over at once.
        const char* p = pos_;
        while (IsNameChar(kClasses[static_cast<unsigned char>(*p)])) ++p;
        column_ += static_cast<int>(p - pos_);
        pos_ = p;
        state_ = 20;
        return Emit(kTokName, sc.start, pos_);
      }
      default:  // 22, 23, 36
        if (cls != cGt) BadToken();
        state_ = 1;
        Advance(s);
        return Emit(s == 22 ? kTokEmptyClose : kTokPiEnd, sc.start, pos_);
    }
    Advance(s);
    if (state_ != 20 && state_ != 21 && state_ != 22 && state_ != 23 && state_ != 32) return kMoved;
  }
}

// A quoted value, in single (24) or double (28) quotes, split at
// references; 37 is the closing quote after a non-empty part.
Token XmlScanner::ScanValue(Scanning& sc) {
  const int s = state_;
  if (s == 37) {
    state_ = 20;
    Advance(s);
    return Emit(kTokQuoteClose, sc.start, pos_);
  }
  const int quote = s == 24 ? cApos : cQuot;
  // Line feeds inside a value do not count as lines: the run up to the
  // quote, a reference or the end of text is passed over at once.
  const char* p = pos_;
  int cls;
  while ((cls = kClasses[static_cast<unsigned char>(*p)]) != quote && cls != cAmp && cls != cEnd) ++p;
  column_ += static_cast<int>(p - pos_);
  pos_ = p;
  if (cls == cEnd) throw DOMException(kDomUnexpectedEnd);
  if (cls == quote) {
    if (pos_ == sc.start) {
      state_ = 20;
      Advance(s);
      return Emit(kTokQuoteClose, sc.start, pos_);
    }
    state_ = 37;
    return Emit(kTokAttrText, sc.start, pos_);
  }
  // A reference: the text before it first.
  state_ = s == 24 ? 25 : 29;
  const Token t = pos_ != sc.start ? Emit(kTokAttrText, sc.start, pos_) : kMoved;
  Advance(s);
  return t;
}

// "<?" target data "?>": the target (33, 34) and the data (35).
Token XmlScanner::ScanInstruction(Scanning& sc) {
  for (;;) {
    const int s = state_;
    const auto c = static_cast<unsigned char>(*pos_);
    const int cls = kClasses[c];
    switch (s) {
      case 33:
        if (IsNameStart(cls))
          state_ = 34;
        else if (cls == cQuestion)
          state_ = 36;
        else
          BadToken();
        break;
      case 34: {
        if (IsNameChar(cls)) break;
        const Token t = Emit(kTokPiTarget, sc.start, pos_);
        while (kClasses[static_cast<unsigned char>(*pos_)] == cSpace) Advance(s);
        state_ = 35;
        return t;
      }
      default:  // 35
        if (c == '?' && pos_[1] == '>') {
          state_ = 33;
          return Emit(kTokPiData, sc.start, pos_);
        }
        if (cls == cEnd) throw DOMException(kDomUnexpectedEnd);
        break;
    }
    Advance(s);
    if (state_ < 33 || state_ > 35) return kMoved;
  }
}

void XmlScanner::FindRawEnd(std::string_view name) {
  const size_t n = name.size();
  if (n == 0) throw DOMException(kDomUnexpectedEnd);
  const char* p = pos_;
  long sum = 0;
  long target = 0;
  for (size_t i = 0; i < n; ++i) {
    if (p[i] == '\0') throw DOMException(kDomUnexpectedEnd);
    sum += static_cast<signed char>(p[i]);
    target += static_cast<signed char>(name[i]);
  }
  int nesting = 0;
  for (;;) {
    if (sum == target && std::memcmp(p, name.data(), n) == 0) {
      const char after = p[n];
      if (after == '>' && p - text_ >= 2 && p[-1] == '/' && p[-2] == '<') {
        if (nesting == 0) {
          raw_end_ = p - 2;
          return;
        }
        --nesting;
      } else if (p > text_ && p[-1] == '<' && (after == '>' || kClasses[static_cast<unsigned char>(after)] == cSpace) &&
                 !IsEmptyTag(p + n)) {
        // A nested start tag of the same name, with or without attributes.
        ++nesting;
      }
    }
    if (p[n] == '\0') throw DOMException(kDomUnexpectedEnd);
    sum += static_cast<signed char>(p[n]) - static_cast<signed char>(p[0]);
    ++p;
  }
}

void XmlScanner::SkipToEnd(std::string_view name) {
  if (raw_end_ == pos_) return;
  if (state_ != kStateBetweenTags) throw DOMException(kDomSyntaxError);
  FindRawEnd(name);
  pos_ = raw_end_;
}

int XmlScanner::ReadRaw(std::string_view name, char* buffer, int offset, int count) {
  if (raw_end_ == pos_) return 0;
  if (state_ == kStateBetweenTags) {
    FindRawEnd(name);
    state_ = kStateRawCopy;
  } else if (state_ != kStateRawCopy) {
    return 0;
  }
  const long remaining = raw_end_ - pos_;
  long n = count < 0 ? 0 : count;
  if (n >= remaining) {
    n = remaining;
    state_ = kStateBetweenTags;
  }
  if (n > 0) std::memcpy(buffer + offset, pos_, static_cast<size_t>(n));
  pos_ += n;
  return static_cast<int>(n);
}

int XmlScanner::CountStartTags(const char* text, const char* name) {
  if (!text || !name || !*name) return 0;
  const size_t n = 1 + std::strlen(name);
  unsigned long target = '<';
  for (const char* q = name; *q; ++q) target += static_cast<unsigned char>(*q);
  unsigned long sum = 0;
  for (size_t i = 0; i < n; ++i) {
    if (text[i] == '\0') return 0;
    sum += static_cast<unsigned char>(text[i]);
  }
  int count = 0;
  for (const char* p = text;; ++p) {
    const auto after = static_cast<unsigned char>(p[n]);
    if (sum == target && p[0] == '<' && std::memcmp(p + 1, name, n - 1) == 0 &&
        (kClasses[after] == cSpace || after == '/' || after == '>'))
      ++count;
    if (after == 0) break;
    sum += after - static_cast<unsigned char>(p[0]);
  }
  return count;
}

}  // namespace xml_dom
