/*
 * Plays the user's part for the parameter editor: lines of a text file take the place of clicks
 * and typing, and messages go out as UTF-8 text. RunEditor reads the lines in order and hands each
 * plain edit to ApplyEdit, which finds the record and acts on its grid row as the row's kind
 * needs. A line that fails ends the run with kCancel, before the model's OnOK check. An answer
 * line only sets a flag that AskYesNo returns later, so it counts only for questions asked after
 * it is read.
 */
#include "config-tool/headless.h"

#include <cstdio>
#include <fstream>

#include "common/text/cp1251.h"
#include "config-tool/config_load.h"

using namespace tav::literals;

namespace tav::config {
namespace {

std::string TrimLine(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

// The part after the section may be the name or the INI key, compared with case, so
// "Common.turn_net_off" and "Common.TurnNetOff" find one record; -1 when none matches.
long FindRecord(const ConfigSchema& records, const std::string& key) {
  for (size_t i = 0; i < records.size(); ++i) {
    const auto& p = records[i];
    if (key == p.section + "." + p.name || key == p.section + "." + p.iniKey) return static_cast<long>(i);
  }
  return -1;
}

}  // namespace

bool ApplyEdit(EditorModel& model, const std::string& key, const std::string& value, std::string* message) {
  if (model.Filter() != EditorFilter::kAll) model.OnFilterChanged(EditorFilter::kAll);
  const long index = FindRecord(model.Records(), key);
  GridRow* row = index < 0 ? nullptr : model.RowOf(static_cast<size_t>(index));
  if (!row) {
    *message = "Параметр не редактируется: "_cp.data() + key;
    return false;
  }
  row->OnEdit();
  const CConfigParam& record = model.Records()[row->record];
  // Filled for yes/no and integer records alone. The std::stoul calls below need its digits and
  // would throw on an empty text, so a slider or bounded row must belong to an integer record.
  std::string text;
  if ((record.type == kParamBoolean || record.type == kParamInteger) &&
      !ReadParamText(record, key, value, &text, message))
    return false;
  // The value as -P gives it: a yes/no word or a number read alike (an
  // empty yes/no value is true).
  switch (row->kind) {
    case RowKind::kCheckBox:
      // The space flips the box, so it is sent only when the box differs from the wanted state.
      if (row->value.flag != (text == "1")) row->PushChar(' ');
      return true;
    case RowKind::kYesNo:
      row->Choose(text == "1");
      return true;
    case RowKind::kSlider:
      row->MoveSlider(static_cast<int32_t>(std::stoul(text)));
      row->OnEndEdit();
      return true;
    case RowKind::kBounded:
      row->value = GridValue::UInt(static_cast<uint32_t>(std::stoul(text)));
      row->OnEndEdit();
      return true;
    case RowKind::kFileUrl: {
      const std::string path = StripUrlPattern(row->urlPattern, value);
      row->OnClickButton(&path);
      return true;
    }
    case RowKind::kPassword:
      row->value = GridValue::Text(value);
      return true;
    default:
      break;
  }
  // The kinds left take the raw value; a message from CommitEdit wins over the general one.
  if (row->CommitEdit(value, message)) return true;
  if (message->empty()) *message = "Неверное значение параметра "_cp.data() + key + ": " + value;
  return false;
}

void HeadlessFrontend::Say(const std::string& cp1251) {
  std::string text = text::Cp1251ToUtf8(cp1251);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  std::string out;
  // Drops a CR only when an LF follows: "a\r\nb" prints as two lines, a lone CR stays.
  for (size_t i = 0; i < text.size(); ++i)
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
  std::fprintf(stdout, "%s\n", out.c_str());
  std::fflush(stdout);
}

void HeadlessFrontend::Appended(const std::string& text) { Say(text); }

bool HeadlessFrontend::AskYesNo(const std::string&) { return answer_yes_; }

void HeadlessFrontend::ShowUsage(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  std::fputs("\n", stdout);
  std::fflush(stdout);
}

EditorResult HeadlessFrontend::RunEditor(EditorModel& model) {
  if (!edits_file_.empty()) {
    std::ifstream in(edits_file_, std::ios::binary);
    if (!in) {
      Say("Не прочитан файл правок "_cp.data() + edits_file_);
      return EditorResult::kCancel;
    }
    std::string line;
    while (std::getline(in, line)) {
      line = text::Utf8ToCp1251(TrimLine(line));
      if (line.empty() || line[0] == '#') continue;
      if (line == "cancel") return EditorResult::kCancel;
      if (line == "answer=yes" || line == "answer=no") {
        answer_yes_ = line == "answer=yes";
        continue;
      }
      std::string message;
      if (line.rfind("connect ", 0) == 0) {
        // A data source chosen with its whole connection string.
        const std::string rest = TrimLine(line.substr(8));
        // The first "=" ends the key, so "Common.Archive DSN=DSN=x;UID=u" gives the connection
        // string "DSN=x;UID=u".
        const size_t eq = rest.find('=');
        const long index = eq == std::string::npos ? -1 : FindRecord(model.Records(), rest.substr(0, eq));
        if (model.Filter() != EditorFilter::kAll) model.OnFilterChanged(EditorFilter::kAll);
        GridRow* row = index < 0 ? nullptr : model.RowOf(static_cast<size_t>(index));
        if (!row || row->kind != RowKind::kDataSource) {
          Say("Параметр не является источником данных: "_cp.data() + rest.substr(0, eq));
          return EditorResult::kCancel;
        }
        // TakeConnection gets the row's place in Rows(), not the record's index.
        model.TakeConnection(static_cast<size_t>(row - model.Rows().data()), rest.substr(eq + 1));
        model.TakeRefill();
        continue;
      }
      const size_t eq = line.find('=');
      if (eq == std::string::npos || !ApplyEdit(model, line.substr(0, eq), line.substr(eq + 1), &message)) {
        Say(message.empty() ? "Неверная строка правок: "_cp.data() + line : message);
        return EditorResult::kCancel;
      }
    }
  }
  // Runs without an edits file too, so a model with main values missing is cancelled here.
  if (!model.OnOK()) {
    std::string names;
    for (size_t i : model.MissingMainParams())
      names += " " + model.Records()[i].section + "." + model.Records()[i].iniKey;
    Say(EditorModel::MissingMainText() + std::string("\n") + names);
    return EditorResult::kCancel;
  }
  return EditorResult::kOk;
}

}  // namespace tav::config
