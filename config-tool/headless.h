// The front end without a terminal: messages go to standard output (UTF-8),
// the parameter editor applies a file of edits (or none) and then checks the
// values as OK does, warnings take the answer the edits give (No unless
// "answer=yes"). Main thread only.
#pragma once

#include <string>

#include "config-tool/app.h"

namespace tav::config {

class HeadlessFrontend : public Frontend {
 public:
  explicit HeadlessFrontend(std::string edits_file) : edits_file_(std::move(edits_file)) {}

  void Appended(const std::string& text) override;
  bool AskYesNo(const std::string& question) override;
  void ShowUsage(const std::string& text) override;
  EditorResult RunEditor(EditorModel& model) override;
  void ShowError(const std::string&, const std::string&) override {}
  void ShowTranscript(const std::string&) override {}
  void KeepRunning() override {}

 private:
  void Say(const std::string& cp1251);

  std::string edits_file_;
  bool answer_yes_ = false;
};

// Applies one edit "Section.key=value" to the row of the record in model
// (switched to all parameters); false with message set when the row takes
// no such value.
bool ApplyEdit(EditorModel& model, const std::string& key, const std::string& value, std::string* message);

}  // namespace tav::config
