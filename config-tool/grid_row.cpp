#include "config-tool/grid_row.h"

#include <strings.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>

#include "common/text/cp1251.h"

using namespace tav::literals;

namespace tav::config {

std::string RangeMessage(int32_t lower, int32_t upper) {
  char buffer[160];
  std::snprintf(buffer, sizeof buffer, "Значение должно быть в диапазоне от %d до %d."_cp.data(), lower, upper);
  return buffer;
}

const std::string& RefusedValueText() {
  static const std::string text("Не принято значение "_cp);
  return text;
}

bool WholeUInt(const std::string& s, uint32_t& out) {
  const size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return false;
  const std::string text = s.substr(b, s.find_last_not_of(" \t") - b + 1);
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const char* begin = text.data() + (hex ? 2 : 0);
  const char* end = text.data() + text.size();
  if (begin == end) return false;
  const auto r = std::from_chars(begin, end, out, hex ? 16 : 10);
  return r.ec == std::errc() && r.ptr == end;
}

bool ReadNumberText(const std::string& key, const std::string& text, bool bounded, int32_t lower, int32_t upper,
                    uint32_t* out, std::string* message) {
  uint32_t n = 0;
  const bool blank = text.find_first_not_of(" \t") == std::string::npos;
  if (!blank && !WholeUInt(text, n)) {
    if (message) *message = RefusedValueText() + key + ": " + text;
    return false;
  }
  if (bounded && (static_cast<int64_t>(n) < lower || static_cast<int64_t>(n) > upper)) {
    if (message) *message = RefusedValueText() + key + ": " + text + ". " + RangeMessage(lower, upper);
    return false;
  }
  *out = n;
  return true;
}

namespace {

std::string FormatValue(const GridValue& v) {
  switch (v.type) {
    case GridValue::Type::kText:
      return v.text;
    case GridValue::Type::kBool:
      return v.flag ? "Да"_cp.data() : "Нет"_cp.data();
    case GridValue::Type::kUInt:
    case GridValue::Type::kInt:
      return std::to_string(v.number);
    default:
      return {};
  }
}

// Pieces of text between separators; runs of separators give no empty piece.
std::vector<std::string> Tokens(const std::string& text, char separator) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == separator) {
      ++i;
      continue;
    }
    size_t j = text.find(separator, i);
    if (j == std::string::npos) j = text.size();
    out.push_back(text.substr(i, j - i));
    i = j;
  }
  return out;
}

}  // namespace

std::string ApplyUrlPattern(const std::string& pattern, const std::string& path) {
  const size_t p = pattern.find("%s");
  if (p == std::string::npos) return pattern;
  return pattern.substr(0, p) + path + pattern.substr(p + 2);
}

std::string StripUrlPattern(const std::string& pattern, const std::string& text) {
  const size_t p = pattern.find("%s");
  if (p == std::string::npos) return text;
  const std::string prefix = pattern.substr(0, p), suffix = pattern.substr(p + 2);
  std::string rest = text;
  if (rest.compare(0, prefix.size(), prefix) == 0) rest.erase(0, prefix.size());
  if (rest.size() >= suffix.size() && rest.compare(rest.size() - suffix.size(), suffix.size(), suffix) == 0)
    rest.resize(rest.size() - suffix.size());
  return rest;
}

GridRow GridRow::Make(RowKind kind, std::string name, GridValue value, GridValue typed_empty) {
  GridRow r;
  r.kind = kind;
  r.name = std::move(name);
  r.hasValue = !value.Empty();
  r.value = std::move(value);
  r.typedEmpty = std::move(typed_empty);
  return r;
}

CBooleanProp::CBooleanProp(std::string name, bool value)
    : GridRow(Make(RowKind::kCheckBox, std::move(name), GridValue::Bool(value), GridValue::Bool(false))) {}

CYesNoProp::CYesNoProp(std::string name, GridValue value)
    : GridRow(Make(RowKind::kYesNo, std::move(name), std::move(value), GridValue::Bool(false))) {}

CPasswordProp::CPasswordProp(std::string name, std::string value)
    : GridRow(Make(RowKind::kPassword, std::move(name), GridValue::Text(std::move(value)), GridValue::Text(""))) {}

CBoundedNumberSubProp::CBoundedNumberSubProp(std::string name, GridValue value, int32_t lower_bound,
                                             int32_t upper_bound)
    : GridRow(Make(RowKind::kBounded, std::move(name), std::move(value),
                   GridValue::UInt(static_cast<uint32_t>(lower_bound)))) {
  lower = lower_bound;
  upper = upper_bound;
}

CSliderProp::CSliderProp(std::string name, GridValue value, int32_t lower_bound, int32_t upper_bound)
    : GridRow(Make(RowKind::kSlider, std::move(name), std::move(value), GridValue::Int(lower_bound))) {
  lower = lower_bound;
  upper = upper_bound;
}

CPropertyGridFileURLProperty::CPropertyGridFileURLProperty(std::string name, std::string path, std::string pattern)
    : GridRow(Make(RowKind::kFileUrl, std::move(name), GridValue::Text(std::move(path)), GridValue::Text(""))) {
  urlPattern = std::move(pattern);
}

std::string GridRow::FormatProperty() const {
  switch (kind) {
    case RowKind::kCheckBox:
      return value.flag ? "V" : "x";
    case RowKind::kPassword:
      return std::string(value.text.size(), '*');
    case RowKind::kFileUrl:
      return value.text.empty() ? std::string() : ApplyUrlPattern(urlPattern, value.text);
    case RowKind::kFile:
      return value.text;
    default:
      break;
  }
  if (value.Empty()) return "<не задано>"_cp.data();
  return FormatValue(value);
}

std::string GridRow::OnEdit() {
  if (kind != RowKind::kPassword && kind != RowKind::kFile && kind != RowKind::kFileUrl && !hasValue && value.Empty())
    value = typedEmpty;
  return FormatProperty();
}

bool GridRow::OnUpdateValue(const std::string& text, std::string* message) {
  if (message) message->clear();
  switch (kind) {
    case RowKind::kCheckBox:
    case RowKind::kYesNo:
    case RowKind::kSlider:
      // These take no typed text: the edit ends as it is.
      return true;
    case RowKind::kPassword:
      if (text != FormatProperty()) value = GridValue::Text(text);
      return true;
    case RowKind::kFile:
      value = GridValue::Text(text);
      return true;
    case RowKind::kFileUrl:
      if (text == FormatProperty()) return true;
      if (text.empty()) {
        urlValue = GridValue();
        value = GridValue::Text("");
      } else {
        const std::string path = StripUrlPattern(urlPattern, text);
        urlValue = GridValue::Text(ApplyUrlPattern(urlPattern, path));
        value = GridValue::Text(path);
      }
      return true;
    case RowKind::kBounded: {
      if (text == FormatProperty()) return true;
      // Read as -P and --edits read it: a typo is no number, whatever digits
      // it starts with; an emptied text reads as 0.
      uint32_t n = 0;
      if (!ReadNumberText(key.empty() ? name : key, text, true, lower, upper, &n, message)) return false;
      value = GridValue::UInt(n);
      return true;
    }
    default:
      break;
  }
  // Optional rows and data-source rows: the text, converted to the value's type.
  if (value.type == GridValue::Type::kUInt || value.type == GridValue::Type::kInt) {
    uint32_t n = 0;
    if (!ReadNumberText(key.empty() ? name : key, text, false, 0, 0, &n, message)) return false;
    value.number = n;
  } else {
    value = GridValue::Text(text);
  }
  return true;
}

bool GridRow::PushChar(char ch) {
  if (kind != RowKind::kCheckBox) return false;
  if (ch == ' ') value = GridValue::Bool(!value.flag);
  return true;
}

void GridRow::Choose(bool b) {
  value = GridValue::Bool(b);
  OnEndEdit();
}

bool GridRow::MoveSlider(int32_t position) {
  if (position < lower) position = lower;
  if (position > upper) position = upper;
  const int64_t previous = value.number;
  value = GridValue::Int(position);
  if (previous == position) return false;
  OnEndEdit();
  return true;
}

void GridRow::OnClickButton(const std::string* chosen) {
  if (chosen) value = GridValue::Text(*chosen);
  if (kind != RowKind::kFileUrl) return;
  if (value.type != GridValue::Type::kText)
    urlValue = GridValue();
  else if (!value.text.empty())
    urlValue = GridValue::Text(ApplyUrlPattern(urlPattern, value.text));
}

bool GridRow::TakeConnection(const std::string& connection) {
  if (dsnOnly) {
    const std::string name = DsnOfConnection(connection);
    if (!name.empty()) value = GridValue::Text(name);
  } else if (!connection.empty()) {
    value = GridValue::Text(connection);
  }
  if (!value.Empty()) hasValue = true;
  return !connection.empty();
}

GridValue GridRow::GetValue() const { return kind == RowKind::kFileUrl ? urlValue : value; }

std::string DsnOfConnection(const std::string& connection) {
  std::string name;
  for (const auto& piece : Tokens(connection, ';'))
    if (piece.compare(0, 4, "DSN=") == 0) name = piece.substr(4);
  return name;
}

OdbcConnectionString::OdbcConnectionString(const std::string& text) {
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == ';') {
      ++i;
      continue;
    }
    const size_t eq = text.find_first_of("=;", i);
    if (eq == std::string::npos || text[eq] == ';') {  // a piece without "="
      i = eq == std::string::npos ? text.size() : eq;
      continue;
    }
    const std::string key = text.substr(i, eq - i);
    std::string value;
    bool keep = true;
    size_t j = eq + 1;
    if (j < text.size() && text[j] == '{') {
      ++j;
      bool closed = false;
      while (j < text.size()) {
        if (text[j] == '}') {
          if (j + 1 < text.size() && text[j + 1] == '}') {
            value += '}';
            j += 2;
            continue;
          }
          ++j;
          closed = true;
          break;
        }
        value += text[j++];
      }
      keep = closed && (j >= text.size() || text[j] == ';');
      while (j < text.size() && text[j] != ';') ++j;
    } else {
      const size_t end = text.find(';', j);
      value = text.substr(j, (end == std::string::npos ? text.size() : end) - j);
      keep = value.find('=') == std::string::npos;
      j = end == std::string::npos ? text.size() : end;
    }
    if (keep && !key.empty() && !value.empty() && Get(key).empty()) pairs_.emplace_back(key, value);
    i = j;
  }
}

std::string OdbcConnectionString::Get(const std::string& key) const {
  for (const auto& [k, v] : pairs_)
    if (::strcasecmp(k.c_str(), key.c_str()) == 0) return v;
  return {};
}

}  // namespace tav::config
