/*
 * Collects the messages of a run in memory and passes each to an optional log file and an optional
 * sink. Formatted messages and warnings share one path that writes the file first and then the
 * text. Without a file or a sink, that part is skipped.
 */
#include "config-tool/progress_log.h"

#include <cstdarg>
#include <vector>

#include "common/text/cp1251.h"

using namespace tav::literals;

namespace tav::config {
namespace {

std::string VFormat(const char* format, va_list args) {
  // The first pass only measures and uses up its argument list, so it works on a copy.
  va_list copy;
  va_copy(copy, args);
  const int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n <= 0) return {};
  std::vector<char> buffer(static_cast<size_t>(n) + 1);
  std::vsnprintf(buffer.data(), buffer.size(), format, args);
  return std::string(buffer.data(), static_cast<size_t>(n));
}

}  // namespace

ProgressLog::~ProgressLog() { CloseInstallLog(); }

bool ProgressLog::OpenInstallLog(const std::string& path) {
  CloseInstallLog();
  log_ = std::fopen(path.c_str(), "ab");
  return log_ != nullptr;
}

void ProgressLog::CloseInstallLog() {
  if (log_) std::fclose(log_);
  log_ = nullptr;
}

void ProgressLog::AppendText(const std::string& text) {
  text_ += text;
  text_ += "\r\n";
  if (sink_) sink_->Appended(text);
}

void ProgressLog::WriteLogLine(const std::string& text) {
  if (!log_) return;
  // The log is a text file of CR LF lines.
  const std::string line = text + "\n";
  std::string out;
  out.reserve(line.size() + 8);
  for (size_t i = 0; i < line.size(); ++i) {
    // A "\r" is added only where none precedes: "a\nb" is written as "a\r\nb\r\n", and existing
    // pairs are not doubled.
    if (line[i] == '\n' && (i == 0 || line[i - 1] != '\r')) out += '\r';
    out += line[i];
  }
  std::fwrite(out.data(), 1, out.size(), log_);
  // Flushing per message keeps the file current if the program ends abruptly.
  std::fflush(log_);
}

void ProgressLog::Message(const std::string& text) {
  WriteLogLine(text);
  AppendText(text);
}

void ProgressLog::LogMessage(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = VFormat(format, args);
  va_end(args);
  Message(text);
}

int ProgressLog::AskWarning(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = VFormat(format, args);
  va_end(args);
  Message(text);
  // With no sink there is nobody to ask, and the answer counts as No.
  const bool yes = sink_ && sink_->AskYesNo(text);
  LogMessage("Ответ на предупреждение: %s\n"_cp.data(), yes ? "ДА"_cp.data() : "НЕТ"_cp.data());
  return yes ? 0 : 1;
}

}  // namespace tav::config
