// The rows of the parameter grid: what each row kind holds, shows, accepts
// when edited and gives back, without any screen. A row may be unset (shown
// as "<не задано>") until the user gives it a value. Rows are plain values
// owned by the editor model; user-interface thread only.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tav::config {

struct GridValue {
  enum class Type { kEmpty, kText, kBool, kUInt, kInt };
  Type type = Type::kEmpty;
  std::string text;
  bool flag = false;
  int64_t number = 0;

  static GridValue Text(std::string t) { return {Type::kText, std::move(t), false, 0}; }
  static GridValue Bool(bool b) { return {Type::kBool, {}, b, 0}; }
  static GridValue UInt(uint32_t n) { return {Type::kUInt, {}, false, n}; }
  static GridValue Int(int32_t n) { return {Type::kInt, {}, false, n}; }
  bool Empty() const { return type == Type::kEmpty; }
};

enum class RowKind {
  kOptional,   // text or number, may be unset
  kCheckBox,   // boolean, never unset
  kYesNo,      // boolean list, may be unset
  kPassword,   // masked text
  kFile,       // path, typed or chosen
  kFileUrl,    // path chosen; the value read back is the URL form
  kBounded,    // number between bounds
  kSlider,     // number moved between bounds
  kDataSource  // ODBC data source name or connection string
};

class GridRow {
 public:
  RowKind kind = RowKind::kOptional;
  std::string name;
  std::string description;
  size_t record = 0;  // position of the parameter record
  std::string key;    // the parameter as -P names it ("Common.Port")

  GridValue value;       // current value
  GridValue typedEmpty;  // put into an unset row when its editing starts
  bool hasValue = false;
  int32_t lower = 0, upper = 0;  // kBounded, kSlider
  std::string urlPattern;        // kFileUrl: one "%s" for the path
  GridValue urlValue;            // kFileUrl: what GetValue gives
  bool dsnOnly = false;          // kDataSource: keep only the DSN name

  // Builds the row; hasValue follows the given value.
  static GridRow Make(RowKind kind, std::string name, GridValue value, GridValue typed_empty);

  // The cell text.
  std::string FormatProperty() const;
  // Starts an edit (an unset row takes its typed empty value) and returns
  // the text the in-place editor starts with.
  std::string OnEdit();
  // An in-place edit ends with its text kept: the text taken into the value
  // (true), or refused and the edit stays open (false; message, when set,
  // is the text to show). When it returns true, OnEndEdit follows.
  bool OnUpdateValue(const std::string& text, std::string* message);
  // The edit is over: the row holds a value when its value is not empty.
  void OnEndEdit() { hasValue = !value.Empty(); }
  // The grid's end of an in-place edit that keeps its text: OnUpdateValue,
  // then OnEndEdit when the text was taken. False: the edit stays open.
  bool CommitEdit(const std::string& text, std::string* message) {
    if (!OnUpdateValue(text, message)) return false;
    OnEndEdit();
    return true;
  }
  // A key typed on the row; a check box takes the space as a click on its
  // box (the value's negation). True when the key was consumed.
  bool PushChar(char ch);
  // Boolean list: the chosen value.
  void Choose(bool value);
  // Slider: a new position (kept within the bounds); true when it changed.
  bool MoveSlider(int32_t position);
  // File rows: the button; chosen is the path picked, or null when cancelled.
  void OnClickButton(const std::string* chosen);
  // Data-source rows: the connection string the prompt returned ("" when
  // cancelled); true when the selection callback is due.
  bool TakeConnection(const std::string& connection);

  GridValue GetValue() const;
  bool HasValue() const { return hasValue; }
  // The row offers a button (file chooser, data-source prompt); a check box
  // has none although its value is boolean.
  bool HasButton() const {
    return kind == RowKind::kFile || kind == RowKind::kFileUrl || kind == RowKind::kDataSource;
  }
};

// The row kinds, each built from its own arguments. They add no fields, so
// the editor keeps them in one table of GridRow.

// Boolean with a check box, never unset.
struct CBooleanProp : GridRow {
  CBooleanProp(std::string name, bool value);
};
// Boolean chosen from a list; empty value: unset.
struct CYesNoProp : GridRow {
  CYesNoProp(std::string name, GridValue value);
};
// Masked text.
struct CPasswordProp : GridRow {
  CPasswordProp(std::string name, std::string value);
};
// Unsigned number between lower and upper (inclusive); empty value: unset.
struct CBoundedNumberSubProp : GridRow {
  CBoundedNumberSubProp(std::string name, GridValue value, int32_t lower, int32_t upper);
};
// Number moved with a slider between lower and upper; empty value: unset.
struct CSliderProp : GridRow {
  CSliderProp(std::string name, GridValue value, int32_t lower, int32_t upper);
};
// Path chosen with the button; the value read back is pattern applied to it.
struct CPropertyGridFileURLProperty : GridRow {
  CPropertyGridFileURLProperty(std::string name, std::string path, std::string pattern);
};

// The refusal of a number out of lower to upper (cp1251).
std::string RangeMessage(int32_t lower, int32_t upper);
// The start of the refusal of a value that could not be taken, followed by
// the key and the value: "Не принято значение " (cp1251).
const std::string& RefusedValueText();
// A number as the INI reading takes one: decimal digits, or "0x" and
// hexadecimal digits, blanks around them, nothing else and no more than 32
// bits. "72l1" is no number, not 72.
bool WholeUInt(const std::string& text, uint32_t& out);
// The one reading of a number given as text, whichever way it comes (-P, a
// line of --edits, a text typed in the editor): wholly a number (WholeUInt),
// an empty text (or blanks only) read as 0 as an emptied field of the
// editor is, and, when bounded, within lower to upper. Refused: false with
// *message "Не принято значение <key>: <text>", followed for a number out of
// its bounds by ". " and RangeMessage (cp1251).
bool ReadNumberText(const std::string& key, const std::string& text, bool bounded, int32_t lower, int32_t upper,
                    uint32_t* out, std::string* message);

// The text of pattern with its first "%s" replaced by path.
std::string ApplyUrlPattern(const std::string& pattern, const std::string& path);
// The path inside a URL form: the pattern's prefix and suffix removed.
std::string StripUrlPattern(const std::string& pattern, const std::string& text);

// An ODBC connection string as key/value pairs; keys compare without regard
// to case, the first occurrence of a key wins. A value in braces runs to its
// closing brace ("}}" stands for "}"), so it may hold ";" and "=".
class OdbcConnectionString {
 public:
  explicit OdbcConnectionString(const std::string& text);
  std::string Get(const std::string& key) const;
  size_t Size() const { return pairs_.size(); }

 private:
  std::vector<std::pair<std::string, std::string>> pairs_;
};

// The name of the last "DSN=" piece of a connection string, "" when none.
std::string DsnOfConnection(const std::string& connection);

}  // namespace tav::config
