/*
 * Turns XML text into a forward-only sequence of nodes, one for each successful Read, without
 * building a tree. Tokens come from the scanner; Read drops the finished node through Leave, then
 * pushes the next one onto a stack whose lower entries are the open elements. Node strings live in
 * a pool that is rewound as nodes leave, so a pointer from Name, Value or GetAttribute should be
 * held no longer than its node. Attributes sit in a separate list that Read empties. The cursor
 * methods choose between that list and the stack top, and the string and skip helpers are built on
 * Read.
 */
#include "common/xml/xml_reader.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "common/xml/dom_exception.h"
#include "common/xml/xml_scanner.h"

namespace xml_dom {

namespace {

// Node strings: a stack of blocks, rewound when nodes are left, so memory
// follows the nesting depth and the largest node rather than the document.
class StringPool {
 public:
  // A place in the pool. Rewinding to a mark gives up the space behind it, so marks taken later
  // must not be used afterwards.
  struct Mark {
    size_t block = 0;
    size_t offset = 0;
  };

  StringPool() { AddBlock(kFirstBlock); }

  Mark GetMark() const { return {current_, offset_}; }

  // Frees the blocks added after the mark and reuses the rest of the marked block. Strings made
  // since the mark become invalid, while older ones keep their addresses.
  void Rewind(Mark mark) {
    blocks_.resize(mark.block + 1);
    sizes_.resize(mark.block + 1);
    current_ = mark.block;
    offset_ = mark.offset;
  }

  void Begin() {
    offset_ = (offset_ + 3) & ~size_t{3};
    // A block made for one long string can have any size, so rounding up may pass its end: offset
    // 3001 in a block of 3001 gives 3004 and is brought back to 3001. The next Append then opens a
    // new block.
    if (offset_ > sizes_[current_]) offset_ = sizes_[current_];
    string_start_ = offset_;
  }

  void Append(const char* bytes, size_t count) {
    const size_t built = offset_ - string_start_;
    // The extra 1 keeps room for the NUL that Finish writes. With a 2048-byte block, a string
    // begun at 2000, 40 bytes built and 10 to add, 2051 is too much, so the 40 bytes move to the
    // front of a new block; finished strings stay where they are.
    if (string_start_ + built + count + 1 > sizes_[current_]) {
      // The string being built moves into a new block.
      const size_t need = built + count + 1;
      // This pointer survives AddBlock: when the vector grows it moves the owning pointers, not
      // the character arrays.
      const char* old = blocks_[current_].get() + string_start_;
      AddBlock(need > sizes_[current_] ? need : sizes_[current_]);
      std::memcpy(blocks_[current_].get(), old, built);
      string_start_ = 0;
      offset_ = built;
    }
    std::memcpy(blocks_[current_].get() + offset_, bytes, count);
    offset_ += count;
  }

  void AppendByte(char byte) { Append(&byte, 1); }

  // Ends the string being built; its start and length.
  const char* Finish(size_t* length) {
    // Append has already kept room for the NUL, so this matters when nothing was appended, as for
    // an empty attribute value, and the string begins right at the end of the block.
    if (offset_ + 1 > sizes_[current_]) Append("", 0);  // makes room for the NUL
    char* s = blocks_[current_].get() + string_start_;
    *length = offset_ - string_start_;
    s[*length] = '\0';
    ++offset_;
    return s;
  }

  const char* Copy(const char* bytes, size_t count, size_t* length) {
    Begin();
    Append(bytes, count);
    return Finish(length);
  }

 private:
  static constexpr size_t kFirstBlock = 2048;

  void AddBlock(size_t size) {
    std::unique_ptr<char[]> block(new (std::nothrow) char[size]);
    if (!block) throw DOMException(kDomOutOfMemory);
    try {
      blocks_.push_back(std::move(block));
      sizes_.push_back(size);
    } catch (const std::bad_alloc&) {
      // Both vectors must stay the same length, so a block whose size could not be recorded is
      // dropped again.
      if (blocks_.size() > sizes_.size()) blocks_.pop_back();
      throw DOMException(kDomOutOfMemory);
    }
    current_ = blocks_.size() - 1;
    offset_ = 0;
  }

  std::vector<std::unique_ptr<char[]>> blocks_;
  std::vector<size_t> sizes_;
  size_t current_ = 0;
  size_t offset_ = 0;
  size_t string_start_ = 0;
};

// One entry of the node stack or of the attribute list. Its strings point into the pool or at
// literals, so copying a Node copies no text.
struct Node {
  int type = kNodeNone;
  const char* name = "";
  size_t name_length = 0;
  const char* value = "";
  size_t value_length = 0;
  bool empty = false;
  // Indices into attrs_ rather than pointers, because the vector may move its nodes as it grows;
  // -1 means no child.
  int left = -1;  // attribute lookup tree
  int right = -1;
  StringPool::Mark mark;  // the pool before the node's first string
};

// Folds the ASCII letters only; other bytes must match exactly. The final comparison is true only
// if both texts ended together, so "yes" and "yesx" differ.
bool EqualsIgnoreCase(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b) {
    char x = *a >= 'a' && *a <= 'z' ? static_cast<char>(*a - 32) : *a;
    char y = *b >= 'a' && *b <= 'z' ? static_cast<char>(*b - 32) : *b;
    if (x != y) return false;
  }
  return *a == *b;
}

class XmlReaderImp final : public XmlReader {
 public:
  // The text is not copied: text_ keeps the caller's pointer and CountElements reads through it
  // later, so the text must outlive the reader. The Node pushed here stays at the bottom of the
  // stack with type kNodeNone, so stack_.back() is valid before the first Read and after the
  // outermost element has gone.
  explicit XmlReaderImp(const char* text) : text_(text) {
    scanner_.Init(text);
    stack_.reserve(16);
    attrs_.reserve(128);
    stack_.push_back(Node{});
  }

  int AttributeCount() const override { return static_cast<int>(attrs_.size()); }
  int Depth() const override { return depth_; }
  bool IsEof() const override { return eof_; }
  bool HasAttributes() const override { return !attrs_.empty(); }
  bool HasValue() const override {
    switch (Current().type) {
      case kNodeAttribute:
      case kNodeText:
      case kNodeCData:
      case kNodeProcessingInstruction:
      case kNodeComment:
        return true;
      default:
        return false;
    }
  }
  bool IsEmptyElement() const override { return Current().empty; }
  int LineNumber() const override { return scanner_.Line(); }
  int LinePosition() const override { return scanner_.Column(); }
  int ReadState() const override { return state_; }
  const char* Name() const override { return Current().name; }
  const char* Value() const override { return Current().value; }
  int NodeType() const override { return Current().type; }

  const char* GetAttribute(const char* name) const override {
    int i = FindAttribute(name);
    return i < 0 ? nullptr : attrs_[i].value;
  }
  const char* GetAttribute(int index) const override {
    return index < 0 || index >= AttributeCount() ? nullptr : attrs_[index].value;
  }
  std::string GetAttributeString(const char* name) const override {
    int i = FindAttribute(name);
    return i < 0 ? std::string() : std::string(attrs_[i].value, attrs_[i].value_length);
  }
  int GetAttributeInt(const char* name) const override {
    const char* v = GetAttribute(name);
    if (!v) return 0;
    while (*v == ' ' || (*v >= '\t' && *v <= '\r')) ++v;
    bool negative = *v == '-';
    if (*v == '-' || *v == '+') ++v;
    int64_t n = 0;
    // Stops at the first character that is not a digit, so "12px" gives 12 and "abc" gives 0. The
    // running value is held at 2147483648, one above INT32_MAX, so that a negative number can
    // still reach INT32_MIN; a positive one is cut to INT32_MAX below.
    for (; *v >= '0' && *v <= '9'; ++v) {
      n = n * 10 + (*v - '0');
      if (n > int64_t{INT32_MAX} + 1) n = int64_t{INT32_MAX} + 1;
    }
    if (negative) n = -n;
    if (n > INT32_MAX) n = INT32_MAX;
    return static_cast<int>(n);
  }
  bool GetAttributeBool(const char* name) const override {
    const char* v = GetAttribute(name);
    return v && (EqualsIgnoreCase(v, "true") || EqualsIgnoreCase(v, "yes"));
  }

  void MoveToAttribute(const char* name) override {
    int i = FindAttribute(name);
    if (i < 0) throw DOMException(kDomBadIndex);
    current_attr_ = i;
  }
  void MoveToAttribute(int index) override {
    if (index < 0 || index >= AttributeCount()) throw DOMException(kDomBadIndex);
    current_attr_ = index;
  }
  bool MoveToFirstAttribute() override {
    if (attrs_.empty()) return false;
    current_attr_ = 0;
    return true;
  }
  bool MoveToNextAttribute() override {
    // With no attribute selected the move starts at the first one, but only on the two node types
    // that carry attributes.
    if (current_attr_ < 0) {
      int type = stack_.back().type;
      return (type == kNodeElement || type == kNodeXmlDeclaration) && MoveToFirstAttribute();
    }
    if (current_attr_ + 1 >= AttributeCount()) return false;
    ++current_attr_;
    return true;
  }
  bool MoveToElement() override {
    if (current_attr_ < 0) return false;
    current_attr_ = -1;
    return true;
  }

  // Stays put when the current node is already content or an end tag; otherwise goes forward to
  // the next such node, or to the end of the text, and returns the type found there.
  int MoveToContent() override {
    if (state_ == kReadInitial) state_ = kReadReading;
    const int type = Current().type;
    if (state_ != kReadReading || type == kNodeElement || type == kNodeText || type == kNodeCData ||
        type == kNodeEndElement)
      return type;
    // Tokens are dropped one by one here, so comments and instructions in the way do not become
    // nodes. The token that stops the loop goes back for Read to handle.
    for (;;) {
      const Token t = scanner_.NextToken();
      if (t.kind == kTokEnd || t.kind == kTokCharData || t.kind == kTokEntityRef || t.kind == kTokCData ||
          t.kind == kTokTagOpen || t.kind == kTokEndTagOpen) {
        scanner_.PushBack();
        break;
      }
    }
    Read();
    return NodeType();
  }

  // Moves to the next node. Returns false at the end of the text, and on later calls too, since
  // both the end and SyntaxError leave a state other than kReadReading.
  bool Read() override {
    if (state_ == kReadInitial) state_ = kReadReading;
    if (state_ != kReadReading) return false;
    current_attr_ = -1;
    attrs_.clear();

    Token t = scanner_.NextToken();
    const char* space = nullptr;
    size_t space_length = 0;
    // Adds up a run of whitespace that may arrive as several tokens. It is used only in front of a
    // CDATA section, and only if shorter than kMaxKeptSpace: 255 bytes are kept, 256 are dropped.
    for (; t.kind == kTokSpace; t = scanner_.NextToken()) {
      if (!space) space = t.start;
      space_length += static_cast<size_t>(t.length);
    }
    if (space_length >= kMaxKeptSpace) space = nullptr;

    const Node& leaving = stack_.back();
    // Depth grows when the reader steps into an element, not when it meets the start tag. In
    // <a><b/></a> the element a has depth 0, b has 1, and the end tag brings the depth back to 0.
    // This must run before Leave, which may pop the node examined here.
    if (leaving.type == kNodeElement && !leaving.empty) ++depth_;

    switch (t.kind) {
      case kTokEnd:
        Leave();
        state_ = kReadEnd;
        eof_ = true;
        // Only the bottom entry may remain at the end of the text; anything more is an element
        // that was never closed.
        if (stack_.size() == 1) return false;
        throw DOMException(kDomSyntaxError, scanner_.Line(), scanner_.Column());
      case kTokCharData:
      case kTokEntityRef:
        Leave();
        ReadText(t);
        return true;
      case kTokCData:
        Leave();
        if (space) {
          // The whitespace before the section is a text node of its own.
          Push(kNodeText, "#text", space, space_length);
          // The next Read gets the section's token again, this time with no whitespace before it,
          // and pushes the CDATA node.
          scanner_.PushBack();
        } else {
          Push(kNodeCData, "#cdata-section", t.start, static_cast<size_t>(t.length));
        }
        return true;
      case kTokComment:
        Leave();
        Push(kNodeComment, "#comment", t.start, static_cast<size_t>(t.length));
        return true;
      case kTokXmlDecl:
        Leave();
        Push(kNodeXmlDeclaration, "#xml_decl", "", 0);
        ReadAttributes(/*declaration=*/true);
        return true;
      case kTokPiStart: {
        Leave();
        const Token target = scanner_.NextToken();
        if (target.kind != kTokPiTarget) SyntaxError();
        const Token data = scanner_.NextToken();
        if (data.kind != kTokPiData || scanner_.NextToken().kind != kTokPiEnd) SyntaxError();
        Node node = NewNode(kNodeProcessingInstruction, target.start, static_cast<size_t>(target.length));
        node.value = pool_.Copy(data.start, static_cast<size_t>(data.length), &node.value_length);
        PushNode(node);
        return true;
      }
      case kTokTagOpen: {
        Leave();
        const Token name = scanner_.NextToken();
        if (name.kind != kTokName) SyntaxError();
        // The element must be on the stack before its attributes are read, because a closing "/>"
        // marks the stack top as empty.
        PushNode(NewNode(kNodeElement, name.start, static_cast<size_t>(name.length)));
        ReadAttributes(/*declaration=*/false);
        return true;
      }
      case kTokEndTagOpen: {
        Leave();
        const Token name = scanner_.NextToken();
        if (name.kind != kTokName || scanner_.NextToken().kind != kTokTagClose) SyntaxError();
        // An end tag with no open element is malformed.
        if (stack_.size() < 2) SyntaxError();
        PushNode(NewNode(kNodeEndElement, name.start, static_cast<size_t>(name.length)));
        --depth_;
        return true;
      }
      default:
        SyntaxError();
    }
  }

  [[noreturn]] void NotSupported() override { throw DOMException(kDomNotSupported); }

  // Hands out the unparsed content of the current element in pieces. The element stays on top of
  // the stack, so repeated calls go on from where the scanner stands. Returns 0 without reading if
  // there is no buffer, the offset is negative, or the current node is not an element with
  // content. The attribute list is emptied by the first call that reads.
  int ReadChars(char* buffer, int offset, int count) override {
    if (!buffer || offset < 0 || state_ != kReadReading) return 0;
    const Node& element = stack_.back();
    if (element.type != kNodeElement || element.empty) return 0;
    current_attr_ = -1;
    attrs_.clear();
    return scanner_.ReadRaw({element.name, element.name_length}, buffer, offset, count);
  }

  std::string ReadElementString(const char* name) override {
    ReadStartElement(name);
    std::string text = ReadString();
    ReadEndElement();
    return text;
  }
  std::string ReadElementString() override { return ReadElementString(nullptr); }

  void ReadStartElement(const char* name) override {
    if (MoveToContent() != kNodeElement || (name && std::strcmp(Name(), name) != 0)) SyntaxError();
    Read();
  }
  void ReadStartElement() override { ReadStartElement(nullptr); }

  // Reads forward to the nearest end tag, passing over nodes in between, then moves to the node
  // after it. Both errors raised here carry no line or position.
  void ReadEndElement() override {
    while (NodeType() != kNodeEndElement)
      if (!Read()) SyntaxError(/*with_position=*/false);
    // The end node lies directly above the element it closes, because Leave has removed any leaf
    // between them; the two names must be the same.
    const Node& end = stack_.back();
    const Node& element = stack_[stack_.size() - 2];
    if (end.name_length != element.name_length || std::memcmp(end.name, element.name, end.name_length) != 0)
      SyntaxError(/*with_position=*/false);
    Read();
  }

  // Collects the text from the current element or text node up to the next markup, joining
  // whitespace and CDATA that Read would treat separately: x<![CDATA[y]]> gives "xy". Then moves
  // on to the node that ended the text. Other node types and empty elements give an empty string
  // without moving.
  std::string ReadString() override {
    if (state_ != kReadReading) return {};
    current_attr_ = -1;
    Node& node = stack_.back();
    if ((node.type != kNodeElement && node.type != kNodeText && node.type != kNodeCData) ||
        (node.type == kNodeElement && node.empty))
      return {};
    pool_.Begin();
    // A text node has already taken its first part from the scanner, so that part is copied in
    // front of what follows.
    if (node.type != kNodeElement) pool_.Append(node.value, node.value_length);
    AppendText(scanner_.NextToken(), /*whole_text=*/true);
    node.value = pool_.Finish(&node.value_length);
    std::string text(node.value, node.value_length);
    // Tells the coming Leave not to rewind the pool, so the strings of the node being left stay in
    // place for now. Their space comes back when an enclosing element is left.
    keep_strings_ = true;
    Read();
    return text;
  }

  void Skip() override {
    current_attr_ = -1;
    const Node& node = stack_.back();
    if (state_ == kReadReading && node.type == kNodeElement && !node.empty) {
      // Copied because Read may reallocate stack_ and leave the node reference dangling.
      const std::string name(node.name, node.name_length);
      scanner_.SkipToEnd(name);
      Read();
      // The scanner step is followed by a Read that normally lands on the element's own end tag;
      // that tag is consumed too, leaving the reader on what comes after the element.
      if (NodeType() == kNodeEndElement && name == Name()) ReadEndElement();
      return;
    }
    Read();
  }

  // Counts from the start of the text, not from the current node, and does not touch scanner_.
  int CountElements(const char* name) const override { return XmlScanner::CountStartTags(text_, name); }

  // The reader deletes itself, so it must have been made with new, as CreateReader does, and must
  // not be used after this call.
  bool Release() override {
    delete this;
    return true;
  }

 private:
  static constexpr size_t kMaxKeptSpace = 256;

  const Node& Current() const { return current_attr_ >= 0 ? attrs_[current_attr_] : stack_.back(); }

  // The state is set before throwing, so a caller that catches the exception and calls Read again
  // gets false.
  [[noreturn]] void SyntaxError(bool with_position = true) {
    state_ = kReadError;
    if (with_position) throw DOMException(kDomSyntaxError, scanner_.Line(), scanner_.Column());
    throw DOMException(kDomSyntaxError);
  }

  Node NewNode(int type, const char* name, size_t length) {
    Node node;
    node.type = type;
    // Taken before the name is copied, so that rewinding to it also frees the name and whatever
    // was stored after it, such as an element's attributes.
    node.mark = pool_.GetMark();
    node.name = pool_.Copy(name, length, &node.name_length);
    return node;
  }

  void PushNode(const Node& node) {
    try {
      stack_.push_back(node);
    } catch (const std::bad_alloc&) {
      throw DOMException(kDomOutOfMemory);
    }
  }

  void Push(int type, const char* fixed_name, const char* value, size_t length) {
    Node node;
    node.type = type;
    node.mark = pool_.GetMark();
    node.name = fixed_name;
    node.name_length = std::strlen(fixed_name);
    node.value = pool_.Copy(value, length, &node.value_length);
    PushNode(node);
  }

  // Leaves the current node before the next one is pushed: end tags go
  // with the element they close; empty elements and leaf nodes go; an
  // element with content stays as the parent of what follows.
  void Leave() {
    // The request to keep strings holds for one Leave only.
    const bool rewind = !keep_strings_;
    keep_strings_ = false;
    const Node& top = stack_.back();
    StringPool::Mark mark = top.mark;
    // For <a>x</a> the stack above its bottom entry goes from a to a, text; the text is popped and
    // the end node pushed, giving a, end; the next Leave removes both.
    switch (top.type) {
      case kNodeNone:
        return;
      case kNodeElement:
        if (!top.empty) return;
        stack_.pop_back();
        break;
      case kNodeEndElement:
        stack_.pop_back();
        // The element's mark is older than that of its end node, so rewinding to it frees all
        // strings stored since the start tag.
        mark = stack_.back().mark;
        stack_.pop_back();
        break;
      default:
        stack_.pop_back();
        break;
    }
    if (rewind) pool_.Rewind(mark);
  }

  // The five predefined entities, recognised by their first bytes; a
  // character reference or any other name is a syntax error.
  void AppendReference(const Token& t) {
    const std::string_view name = t.Text();
    if (t.kind == kTokEntityRef) {
      auto starts = [&](std::string_view prefix) { return name.substr(0, prefix.size()) == prefix; };
      if (starts("amp")) return pool_.AppendByte('&');
      if (starts("lt")) return pool_.AppendByte('<');
      if (starts("gt")) return pool_.AppendByte('>');
      if (starts("apos")) return pool_.AppendByte('\'');
      if (starts("quot")) return pool_.AppendByte('"');
    }
    SyntaxError();
  }

  // Builds a text node from character data and references: x&amp;y becomes "x&y". It ends at the
  // first whitespace or CDATA token, unlike ReadString.
  void ReadText(Token t) {
    Node node;
    node.type = kNodeText;
    node.mark = pool_.GetMark();
    node.name = "#text";
    node.name_length = 5;
    pool_.Begin();
    AppendText(t, /*whole_text=*/false);
    node.value = pool_.Finish(&node.value_length);
    PushNode(node);
  }

  // Appends character data (with whole_text also whitespace and CDATA) and
  // references from t on to the string being built; the first other token
  // is pushed back.
  void AppendText(Token t, bool whole_text) {
    for (;; t = scanner_.NextToken()) {
      if (t.kind == kTokCharData || (whole_text && (t.kind == kTokSpace || t.kind == kTokCData))) {
        pool_.Append(t.start, static_cast<size_t>(t.length));
      } else if (t.kind == kTokEntityRef || t.kind == kTokCharRef) {
        AppendReference(t);
      } else {
        scanner_.PushBack();
        return;
      }
    }
  }

  void ReadAttributes(bool declaration) {
    for (;;) {
      const Token t = scanner_.NextToken();
      // Inside this switch, continue fetches the next token while break leads to the syntax error
      // below. A declaration may end only with "?>", a start tag only with ">" or "/>".
      switch (t.kind) {
        case kTokSpace:
          continue;
        case kTokName:
          ReadAttribute(t);
          continue;
        case kTokTagClose:
          if (!declaration) return;
          break;
        case kTokEmptyClose:
          if (!declaration) {
            stack_.back().empty = true;
            return;
          }
          break;
        case kTokPiEnd:
          if (declaration) return;
          break;
        default:
          break;
      }
      SyntaxError();
    }
  }

  void ReadAttribute(const Token& name) {
    Node attr = NewNode(kNodeAttribute, name.start, static_cast<size_t>(name.length));
    Token t = scanner_.NextToken();
    if (t.kind == kTokSpace) t = scanner_.NextToken();
    if (t.kind != kTokEquals) SyntaxError();
    t = scanner_.NextToken();
    if (t.kind == kTokSpace) t = scanner_.NextToken();
    if (t.kind != kTokQuoteOpen) SyntaxError();
    pool_.Begin();
    for (t = scanner_.NextToken(); t.kind != kTokQuoteClose; t = scanner_.NextToken()) {
      if (t.kind == kTokAttrText)
        pool_.Append(t.start, static_cast<size_t>(t.length));
      else if (t.kind == kTokEntityRef || t.kind == kTokCharRef)
        AppendReference(t);
      else
        SyntaxError();
    }
    attr.value = pool_.Finish(&attr.value_length);
    // Linked before it is stored: attrs_.size() is the index the attribute is about to get, and a
    // duplicate name throws before the list changes.
    LinkAttribute(attrs_.size(), attr.name, attr.name_length);
    try {
      attrs_.push_back(attr);
    } catch (const std::bad_alloc&) {
      throw DOMException(kDomOutOfMemory);
    }
  }

  // Lookup tree over the attributes: a name of another length goes left;
  // one of the same length goes right when greater, left when smaller.
  void LinkAttribute(size_t index, const char* name, size_t length) {
    if (attrs_.empty()) return;
    // With id, name, to and x in that order, id is the root; name has another length and goes left
    // of it; to has the same length and is greater, so it goes right; x goes left twice and ends
    // up below name.
    for (size_t i = 0;;) {
      Node& n = attrs_[i];
      int* next = &n.left;
      if (n.name_length == length) {
        const int c = std::memcmp(name, n.name, length);
        // An equal name takes the same path as the first one did, so a duplicate is certain to be
        // met here.
        if (c == 0) {
          state_ = kReadError;
          throw DOMException(kDomDuplicateAttribute, scanner_.Line(), scanner_.Column());
        }
        if (c > 0) next = &n.right;
      }
      if (*next < 0) {
        *next = static_cast<int>(index);
        return;
      }
      i = static_cast<size_t>(*next);
    }
  }

  // Walks the tree by the same rules as LinkAttribute; the two must change together or stored
  // names will not be found. Returns -1 for a null or unknown name. Case matters.
  int FindAttribute(const char* name) const {
    if (!name || attrs_.empty()) return -1;
    const size_t length = std::strlen(name);
    for (int i = 0; i >= 0;) {
      const Node& n = attrs_[static_cast<size_t>(i)];
      if (n.name_length != length) {
        i = n.left;
        continue;
      }
      const int c = std::memcmp(name, n.name, length);
      if (c == 0) return i;
      i = c > 0 ? n.right : n.left;
    }
    return -1;
  }

  const char* text_;
  StringPool pool_;
  XmlScanner scanner_;
  std::vector<Node> stack_;
  std::vector<Node> attrs_;
  int state_ = kReadInitial;
  // -1 while the node itself is current, otherwise an index into attrs_.
  int current_attr_ = -1;
  uint8_t depth_ = 0;
  bool eof_ = false;
  bool keep_strings_ = false;
};

}  // namespace

XmlReader* CreateReader(const char* text) {
  if (!text) return nullptr;
  try {
    // The nothrow form covers only the memory of the reader object. Its constructor also reserves
    // vectors, and a std::bad_alloc from there is caught below, so both failures return nullptr.
    return new (std::nothrow) XmlReaderImp(text);
  } catch (const std::exception&) {
    return nullptr;
  }
}

}  // namespace xml_dom
