// The progress view of TavConfig: the text of every message of the run, the
// install log file beside it and the yes/no warnings. UI-free: a front end
// shows the text (a terminal pane, standard output) through ProgressSink.
// Owned by the application; user-interface thread only.
#pragma once

#include <cstdio>
#include <string>

namespace tav::config {

class ProgressSink {
 public:
  virtual ~ProgressSink() = default;
  // text was appended to the log text (followed by "\r\n").
  virtual void Appended(const std::string& text) = 0;
  // Shows a question with Yes and No; true for Yes.
  virtual bool AskYesNo(const std::string& question) = 0;
};

class ProgressLog {
 public:
  explicit ProgressLog(ProgressSink* sink = nullptr) : sink_(sink) {}
  ~ProgressLog();
  ProgressLog(const ProgressLog&) = delete;
  ProgressLog& operator=(const ProgressLog&) = delete;

  void SetSink(ProgressSink* sink) { sink_ = sink; }

  // Opens the install log for appending; false when it cannot be opened
  // (messages then reach the window only).
  bool OpenInstallLog(const std::string& path);
  void CloseInstallLog();

  // Appends text and "\r\n" to the log text and shows it.
  void AppendText(const std::string& text);
  // Writes text and a line feed to the install log (line breaks as CR LF).
  void WriteLogLine(const std::string& text);
  // printf-style message to the install log and the window.
  void LogMessage(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // printf-style question; 0 when the user answered Yes, 1 otherwise.
  int AskWarning(const char* format, ...) __attribute__((format(printf, 2, 3)));

  const std::string& Text() const { return text_; }

 private:
  void Message(const std::string& text);

  ProgressSink* sink_;
  std::FILE* log_ = nullptr;
  std::string text_;
};

}  // namespace tav::config
