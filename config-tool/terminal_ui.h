// The terminal front end: a full-screen progress pane with the live
// transcript of the run, the parameter editor as a property grid (sections,
// filters, editing by row kind, masked passwords, the data-source picker)
// and message boxes. Texts are cp1251 inside and UTF-8 on the screen.
// Main (user-interface) thread only; one instance per process.
#pragma once

#include <string>
#include <vector>

#include "config-tool/app.h"

namespace tav::config {

// Whether a terminal screen can be started (TERM names a known terminal).
bool TerminalAvailable();

class TerminalFrontend : public Frontend {
 public:
  TerminalFrontend();
  ~TerminalFrontend() override;

  void Appended(const std::string& text) override;
  bool AskYesNo(const std::string& question) override;
  void ShowUsage(const std::string& text) override;
  EditorResult RunEditor(EditorModel& model) override;
  void ShowError(const std::string& text, const std::string& caption) override;
  void ShowTranscript(const std::string& path) override;
  int PumpInterval() const override { return 100; }
  void Pump() override;
  void KeepRunning() override;

 private:
  enum class Buttons { kOk, kYesNo };
  bool MessageBox(const std::string& text_utf8, const std::string& caption_utf8, Buttons which);
  void DrawProgress(const char* hint);
  // Edits text in one line at (y, x) of width; false when cancelled.
  bool LineEdit(int y, int x, int width, std::string& text_utf8, bool masked, bool replace_first);
  bool PickDataSource(std::string& connection);

  std::vector<std::string> lines_;  // the progress text, UTF-8
  bool editing_ = false;
  bool closed_ = false;  // the user closed the progress pane
};

}  // namespace tav::config
