#include "config-tool/editor_model.h"

#include <cstdlib>

#include "common/text/cp1251.h"
#include "config-tool/config_load.h"

using namespace tav::literals;

namespace tav::config {
namespace {

// false for "0", "False", "false", "No", "no"; true otherwise.
bool BooleanOf(const std::string& v) { return !(v == "0" || v == "False" || v == "false" || v == "No" || v == "no"); }

GridValue NumberOf(const std::string& v) {
  if (v.empty()) return {};
  return GridValue::UInt(static_cast<uint32_t>(std::strtoul(v.c_str(), nullptr, 10)));
}

}  // namespace

EditorModel::EditorModel(Action action, ConfigSchema& records)
    : action_(action), records_(records) {}

std::vector<size_t> EditorModel::SelectFilteredParams() const {
  std::vector<size_t> out;
  for (size_t i = 0; i < records_.size(); ++i) {
    const auto& r = records_[i];
    if (r.hidden) continue;
    if (filter_ == EditorFilter::kMain && !r.isMain) continue;
    if (filter_ == EditorFilter::kUnfilled && !r.value.empty()) continue;
    out.push_back(i);
  }
  return out;
}

void EditorModel::FillGrid() {
  groups_.clear();
  rows_.clear();
  for (size_t i : SelectFilteredParams()) {
    const auto& r = records_[i];
    Group* g = nullptr;
    for (auto& existing : groups_)
      if (existing.section == r.section) g = &existing;
    if (!g) g = &groups_.emplace_back(Group{r.section, {}});
    if (r.editor == 0) continue;
    g->rows.push_back(rows_.size());
    rows_.push_back(CreateParamProperty(i));
  }
}

GridRow EditorModel::CreateParamProperty(size_t index) const {
  const CConfigParam& r = records_[index];
  const std::string name = r.title.empty() ? r.iniKey : r.title;
  GridRow row;
  if (r.type == kParamBoolean) {
    if (r.editor == kEditBoolChoice) {
      // A check box is never unset: an empty value counts as true.
      row = CBooleanProp(name, BooleanOf(r.value));
    } else {
      row = CYesNoProp(name, r.value.empty() ? GridValue() : GridValue::Bool(BooleanOf(r.value)));
    }
  } else if (r.type == kParamInteger) {
    if (r.editor == kEditSpin) {
      row = CBoundedNumberSubProp(name, NumberOf(r.value), r.minValue, r.maxValue);
    } else if (r.editor == kEditSlider) {
      GridValue v = NumberOf(r.value);
      if (!v.Empty()) v = GridValue::Int(static_cast<int32_t>(v.number));
      row = CSliderProp(name, v, r.minValue, r.maxValue);
    } else {
      row = GridRow::Make(RowKind::kOptional, name, NumberOf(r.value), GridValue::UInt(0));
    }
    row.lower = r.minValue;
    row.upper = r.maxValue;
  } else if (r.editor == kEditFilePath) {
    row = GridRow::Make(RowKind::kFile, name, GridValue::Text(r.value), GridValue::Text(""));
  } else if (r.editor == kEditFileUrl) {
    row = CPropertyGridFileURLProperty(name, StripUrlPattern(r.urlFormat, r.value), r.urlFormat);
  } else if (r.editor == kEditPassword) {
    row = CPasswordProp(name, r.value);
  } else if (r.editor == kEditDataSource || r.editor == kEditConnection) {
    row = GridRow::Make(RowKind::kDataSource, name, GridValue::Text(r.value), GridValue::Text(""));
    row.dsnOnly = r.editor == kEditDataSource;
  } else {
    row = GridRow::Make(RowKind::kOptional, name, GridValue::Text(r.value), GridValue::Text(""));
  }
  std::string d = "(Параметр "_cp.data() + r.iniKey + ", внутр. наим. "_cp.data() + r.name;
  if (!r.defaultText.empty()) d += ", значение по умолчанию "_cp.data() + r.defaultText;
  row.description = d + ")\n" + r.help;
  row.record = index;
  row.key = r.section + "." + r.iniKey;
  return row;
}

void EditorModel::ReadBackGrid() {
  for (const auto& row : rows_) {
    const GridValue v = row.GetValue();
    std::string& target = records_[row.record].value;
    switch (v.type) {
      case GridValue::Type::kEmpty:
        break;
      case GridValue::Type::kUInt:
      case GridValue::Type::kInt:
        target = row.HasValue() ? std::to_string(v.number) : std::string();
        break;
      case GridValue::Type::kText:
        target = v.text;
        break;
      case GridValue::Type::kBool:
        target.assign(1, v.flag ? '1' : '0');
        break;
    }
  }
}

std::vector<size_t> EditorModel::MissingMainParams() const {
  std::vector<size_t> out;
  const bool one_db = IsTrueText(ParamValue(records_, "Config", "oneDB"));
  for (size_t i = 0; i < records_.size(); ++i) {
    const auto& r = records_[i];
    if (!r.isMain || !r.value.empty()) continue;
    if (one_db && r.section == "Common" && (r.name == "arch_dsn" || r.name == "arch_user" || r.name == "arch_pwd"))
      continue;
    out.push_back(i);
  }
  return out;
}

bool EditorModel::ValidateMainParams() const { return MissingMainParams().empty(); }

void EditorModel::OnFilterChanged(EditorFilter filter) {
  filter_ = filter;
  ReadBackGrid();
  FillGrid();
}

void EditorModel::OnDsnChanged(size_t record, const std::string& connection) {
  records_[record].connectionString = connection;
  const auto& r = records_[record];
  if (r.section != "Common" || (r.name != "main_dsn" && r.name != "arch_dsn")) return;
  const bool main = r.name == "main_dsn";
  const OdbcConnectionString pairs(connection);
  ReadBackGrid();
  SetParamValue(records_, "Common", main ? "main_user" : "arch_user", pairs.Get("UID"));
  SetParamValue(records_, "Common", main ? "main_pwd" : "arch_pwd", pairs.Get("PWD"));
  refill_ = true;
}

void EditorModel::TakeConnection(size_t row, const std::string& connection) {
  GridRow& r = rows_[row];
  const size_t record = r.record;
  if (r.TakeConnection(connection) && r.dsnOnly) OnDsnChanged(record, connection);
}

bool EditorModel::TakeRefill() {
  const bool r = refill_;
  refill_ = false;
  if (r) FillGrid();
  return r;
}

bool EditorModel::OnOK() {
  ReadBackGrid();
  return ValidateMainParams();
}

const char* EditorModel::MissingMainText() { return "Заполните все основные параметры."_cp.data(); }
const char* EditorModel::CancelQuestion() { return "Вы действительно хотите прервать конфигурацию ТАВ?"_cp.data(); }

GridRow* EditorModel::RowOf(size_t record) {
  for (auto& row : rows_)
    if (row.record == record) return &row;
  return nullptr;
}

}  // namespace tav::config
