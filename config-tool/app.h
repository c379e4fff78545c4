// TavConfig's application: the start procedure that reads the command line,
// loads and merges the configuration, runs the parameter editor, writes the
// INI file and runs TavDbSetup, and the exit code of the run. The screens
// are a Frontend (terminal or headless). Main (user-interface) thread only.
#pragma once

#include <string>
#include <vector>

#include "config-tool/command_line.h"
#include "config-tool/editor_model.h"
#include "config-tool/installer_run.h"
#include "config-tool/progress_log.h"

namespace tav::config {

enum class EditorResult { kOk = 1, kCancel = 2, kOther = 0 };

class Frontend : public ProgressSink {
 public:
  // Shows the refused command line ("Error in command-line:" text).
  virtual void ShowUsage(const std::string& text) = 0;
  // Runs the parameter editor on model (already filled with filter 0).
  virtual EditorResult RunEditor(EditorModel& model) = 0;
  // An error box.
  virtual void ShowError(const std::string& text, const std::string& caption) = 0;
  // The transcript of a failed installer run.
  virtual void ShowTranscript(const std::string& path) = 0;
  // How long to wait for an installer line before Pump (-1: no pumping).
  virtual int PumpInterval() const { return -1; }
  virtual void Pump() {}
  // The start procedure ended with the window open: waits until the user
  // closes it.
  virtual void KeepRunning() = 0;
};

// True when the process runs with administrator (root) rights.
bool IsUserAdmin();

class CTavConfigApp {
 public:
  CTavConfigApp(Frontend& frontend, std::vector<std::string> args);
  // The whole run; the process exit code.
  int Run();

  ProgressLog& Log() { return log_; }

 private:
  bool Start();  // false: the run ends without keeping the window
  void Refuse(int code, const char* message);
  bool LoadConfiguration(ConfigSchema& records, bool& merged);
  void RunInstaller(const ConfigSchema& records);
  // A line of the installer's output: to the log and the window.
  void OnInstallerLine(const std::string& line);
  // The installer's output ended: its exit code and the closing texts.
  void OnInstallerFinished(InstallerProcess& process, const std::string& transcript);

  Frontend& ui_;
  std::vector<std::string> args_;
  CommandLine cmd_;
  ProgressLog log_;
  int result_ = 0;
};

}  // namespace tav::config
