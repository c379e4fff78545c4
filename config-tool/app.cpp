/*
 * Runs one configuration from command line to exit code. Start checks the arguments, has
 * LoadConfiguration fill the records, lets the editor change them, writes the INI file and, for an
 * install or upgrade, passes control to RunInstaller. The steps share cmd_ and result_: a step
 * that fails sets result_, mostly through Refuse, and Start then returns early. Run returns
 * result_ at the end, so a step that leaves it alone leaves the exit code at what it was, 0 at
 * first.
 */
#include "config-tool/app.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "common/text/cp1251.h"
#include "config-tool/config_load.h"
#include "config-tool/ini_writer.h"
#include "config-tool/result_codes.h"

using namespace tav::literals;

namespace tav::config {
namespace {

// True for anything that exists under the path, a directory included. A path that cannot be
// examined counts as missing.
bool FileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// An empty path stays empty because it means "not given"; joined to base it would name the
// directory. "tav.ini" with base "/opt/tav" gives "/opt/tav/tav.ini".
std::string Absolute(const std::string& path, const std::string& base) {
  if (path.empty() || path[0] == '/') return path;
  return base + "/" + path;
}

// True when the string is well formed and has at least one multi-byte sequence. Plain ASCII gives
// false: it is the same in cp1251 and needs no conversion. The bytes C4 EE give false as well,
// since EE is no continuation byte after the lead C4, so a value already in cp1251 is left alone.
bool IsUtf8(const std::string& s) {
  bool high = false;
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    // n is the number of continuation bytes the lead byte asks for, or -1 when it cannot start a
    // sequence. The next line also refuses a sequence cut off by the end of the string.
    const int n = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
    if (n < 0 || i + n >= s.size()) return false;
    for (int k = 1; k <= n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    high |= n > 0;
    i += n + 1;
  }
  return high;
}

}  // namespace

// Tests the effective user, so a program started through sudo or with the setuid bit counts as
// root.
bool IsUserAdmin() { return ::geteuid() == 0; }

// The frontend is kept by reference and is also the log's sink, so it must outlive the
// application.
CTavConfigApp::CTavConfigApp(Frontend& frontend, std::vector<std::string> args)
    : ui_(frontend), args_(std::move(args)), log_(&frontend) {}

// The install log stays open while the window does, and is closed once the user has left it.
int CTavConfigApp::Run() {
  if (Start()) ui_.KeepRunning();
  log_.CloseInstallLog();
  return result_;
}

// Sets the exit code and logs the text, but does not stop the run: the caller has to return. The
// message is a printf format that gets code as its argument.
void CTavConfigApp::Refuse(int code, const char* message) {
  result_ = code;
  log_.LogMessage(message, code);
}

// The result says whether the window stays open, not whether the run succeeded: refusals return
// true, and a finished --configure returns false. Success or failure is in result_.
bool CTavConfigApp::Start() {
  // Set before parsing, so that --version can replace it.
  cmd_.version = ReadProductVersion();
  const bool parsed = ParseCommandLine(args_, cmd_);
  // Values typed on a Linux command line are UTF-8; the configuration is cp1251.
  for (auto& [key, value] : cmd_.overrides)
    if (IsUtf8(value)) value = text::Utf8ToCp1251(value);
  if (!parsed || cmd_.action == Action::kNone || cmd_.installDir.empty()) {
    const std::string joined = JoinCommandLine(args_);
    ui_.ShowUsage("Error in command-line:\n" + joined + "\n" + UsageText());
    log_.LogMessage("Ошибка в командной строке:\r\n %s\n"_cp.data(), joined.c_str());
    Refuse(kResultCommandLine,
           "Ошибка в параметрах запуска, не задано конфигурационное действие (--install,--upgrade,--configure), "
           "или каталог установки (--installdir). Код возврата %d\n"_cp.data());
    return true;
  }
  cmd_.overrides.erase("Config.createDB");
  if (::chdir(cmd_.installDir.c_str()) != 0) {
    Refuse(kResultCommandLine,
           "Ошибка в параметрах запуска, каталог установки недоступен. Код возврата %d\n"_cp.data());
    return true;
  }
  {
    std::error_code ec;
    const auto abs = std::filesystem::absolute(cmd_.installDir, ec);
    if (!ec) cmd_.installDir = abs.lexically_normal().string();
    if (cmd_.installDir.size() > 1 && cmd_.installDir.back() == '/') cmd_.installDir.pop_back();
  }
  if (!cmd_.inputIni.empty()) {
    // A relative name is looked up in the installation directory.
    cmd_.inputIni = Absolute(cmd_.inputIni, cmd_.installDir);
    if (!FileExists(cmd_.inputIni)) {
      Refuse(kResultNoInputIni,
             "Ошибка в параметрах запуска, входной файл конфигурации не существует. Код возврата %d\n"_cp.data());
      return true;
    }
  }
  // An upgrade is let through without an output file.
  if ((cmd_.action == Action::kInstall || cmd_.action == Action::kConfigure) && cmd_.outputIni.empty()) {
    ui_.ShowUsage("Error in command-line:\n" + JoinCommandLine(args_) + "\n" + UsageText());
    Refuse(kResultNoOutputIni,
           "Ошибка в параметрах запуска, выходной файл конфигурации не задан. Код возврата %d\n"_cp.data());
    return true;
  }
  cmd_.outputIni = Absolute(cmd_.outputIni, cmd_.installDir);
  if (!cmd_.outputIni.empty()) {
    // What a killed run left beside the files it writes.
    RemoveStaleTemporaries(cmd_.outputIni);
    RemoveStaleTemporaries(BackupFileName(cmd_.outputIni));
  }
  // Opened after the checks above, so their refusals come too early for the install log.
  if (!cmd_.installLog.empty()) log_.OpenInstallLog(cmd_.installLog);
  // --elevate does not raise any rights; it only makes the run stop when they are missing.
  if (cmd_.elevate && !IsUserAdmin()) {
    Refuse(kResultNotAdmin, "ERROR: Конфигурация ТАВ требует привилегий администратора системы.\n"_cp.data());
    return true;
  }

  ConfigSchema records = BuildConfigSchema();
  bool merged = false;
  // The exit code and message have already been set in there.
  if (!LoadConfiguration(records, merged)) return true;

  EditorModel editor(cmd_.action, records);
  editor.FillGrid();
  EditorResult answer;
  if (cmd_.action == Action::kUpgrade) {
    // An upgrade takes the loaded values as they are.
    editor.ReadBackGrid();
    answer = EditorResult::kOk;
  } else {
    answer = ui_.RunEditor(editor);
  }
  if (answer == EditorResult::kCancel) {
    Refuse(kResultCancelled, "Отмена конфигурации пользователем. Код возврата %d\n"_cp.data());
    return true;
  }
  // The editor ended with neither OK nor Cancel: nothing is written and result_ is still 0.
  if (answer != EditorResult::kOk) return true;

  // CollectParams works on a copy, so records keeps the values as the editor left them.
  ConfigSchema collected = records;
  CollectParams(collected);

  // An upgrade rewrites the file only when the mail settings were merged into the configuration.
  if (cmd_.action == Action::kInstall || cmd_.action == Action::kConfigure || merged) {
    bool backup_done = false;
    if (cmd_.backup) {
      std::string error;
      backup_done = BackupOutputIni(cmd_.outputIni, &error);
      if (!backup_done)
        Refuse(kResultBackupFailed,
               "Ошибка: не открыть входной или выходной файл конфигурации. Код возврата %d\n"_cp.data());
    }
    // When a wanted backup failed, the write is left out, so the existing output file is not
    // replaced without a copy.
    if (!cmd_.backup || backup_done) {
      if (!WriteOutputIni(cmd_.outputIni, collected)) {
        Refuse(kResultWriteFailed, "Ошибка: не записать выходной файл конфигурации. Код возврата %d\n"_cp.data());
        return true;
      }
      if (!FileExists(cmd_.outputIni)) {
        Refuse(kResultWriteFailed,
               "Ошибка: выходной файл конфигурации не сущестует после записи. Код возврата %d\n"_cp.data());
        return true;
      }
    }
  }
  // A nonzero answer ends the run before the installer and leaves result_ unchanged, so a declined
  // warning is no error in itself.
  if (ConfirmDbActions(collected, log_) != 0) return true;
  if (cmd_.action == Action::kConfigure) {
    // The run ends here: the user is told it is done.
    log_.LogMessage("Конфигурация завершена. Код возврата %d\n"_cp.data(), result_);
    return false;
  }
  RunInstaller(collected);
  return true;
}

// Fills records in a fixed order: input file, mail settings, the guess about one database,
// command-line overrides, then the values themselves. Returns false with result_ set when the file
// cannot be read or a value was refused. merged is set only when there is an input file, so the
// caller has to initialise it.
bool CTavConfigApp::LoadConfiguration(ConfigSchema& records, bool& merged) {
  size_t refused = 0;
  const Reporter report = [this, &refused](const std::string& text) {
    // Refused values are recognised by the start of their report text, so reports of that kind
    // must keep beginning with RefusedValueText().
    if (text.rfind(RefusedValueText(), 0) == 0) ++refused;
    log_.LogMessage("%s\n", text.c_str());
  };
  IniConfig config;
  try {
    // Without an input file the load starts from an empty configuration.
    config = cmd_.inputIni.empty() ? IniConfig(new Poco::Util::IniFileConfiguration) : LoadIni(cmd_.inputIni);
  } catch (const std::exception&) {
    Refuse(kResultNoInputIni, "Ошибка: не прочитать входной файл конфигурации. Код возврата %d\n"_cp.data());
    return false;
  }
  const bool migrate = cmd_.action == Action::kUpgrade || cmd_.action == Action::kConfigure;
  if (!cmd_.inputIni.empty()) {
    StripValueComments(*config, records);
    merged = MergeMailIni(records, *config, report);
  }
  if (migrate) GuessOneDb(*config);
  // Comes after the guess, so that a choice made on the command line has the last word.
  ApplyOverrides(records, *config, cmd_.overrides, report);
  LoadParamValues(records, *config, report);
  if (migrate) MigrateParams(records);
  // A value that could not be taken is not replaced by its default behind
  // the user's back: the configuration is refused as the editor's check
  // refuses one.
  if (refused != 0) {
    // Checked after the whole load, so the log names every refused value and not just the first.
    Refuse(kResultCancelled, "Ошибка: значения параметров не приняты. Код возврата %d\n"_cp.data());
    return false;
  }
  return true;
}

void CTavConfigApp::RunInstaller(const ConfigSchema& records) {
  const std::string& d = cmd_.installDir;
  const std::string log_dir = d + "/log";
  const std::string transcript = log_dir + "/tavdb_install_transcript.txt";
  std::error_code ec;
  std::filesystem::create_directories(log_dir, ec);
  // An old transcript must go, or a failure of this run could show the text of an earlier one.
  // Errors here and in the line above do not stop the run.
  std::filesystem::remove(transcript, ec);

  const InstallerCommand command =
      BuildInstallerCommandLine(records, cmd_.action, cmd_.version, InstallerProgramDir(d), transcript);
  const std::string work_dir = InstallerScriptDir(d);
  log_.LogMessage("DbSetup command-line:\r\n%s\r\ncurrent directory for DbSetup %s\n", command.display.c_str(),
                  work_dir.c_str());
  InstallerProcess process;
  // Start gives 0 on success and otherwise the system's error code, which becomes the exit code.
  if (const int error = process.Start(command, work_dir)) {
    log_.LogMessage("CreateProcess failed (%d).\n", error);
    // The system's error code (2: the program is not there).
    result_ = error;
    log_.LogMessage("Ошибка при запуске создании или обновлении БД клиента ТАВ. Код возврата %d\n"_cp.data(), result_);
    char text[200];
    std::snprintf(text, sizeof text,
                  "Ошибка при запуске создании или обновлении БД клиента ТАВ. Код возврата %d\n"_cp.data(), result_);
    ui_.ShowError(text, "Ошибка конфигурации клиента ТАВ."_cp.data());
    return;
  }
  log_.LogMessage("%s", "Запущена конфигурация БД клиента ТАВ\n"_cp.data());
  for (;;) {
    // An empty result means that the interval passed without a line, and the frontend gets its
    // turn. With an interval of -1 the frontend asks for no pumping.
    auto event = process.Next(ui_.PumpInterval());
    if (!event) {
      ui_.Pump();
      continue;
    }
    if (event->finished) break;
    OnInstallerLine(event->line);
  }
  OnInstallerFinished(process, transcript);
}

void CTavConfigApp::OnInstallerLine(const std::string& line) {
  log_.WriteLogLine(line);
  log_.AppendText(line);
}

void CTavConfigApp::OnInstallerFinished(InstallerProcess& process, const std::string& transcript) {
  // The installer's exit code becomes the exit code of the whole run, replacing any set before.
  const int c = process.WaitInstaller();
  result_ = c;
  if (c == 0) {
    log_.LogMessage("%s", "База данных клиента ТАВ инициализирована успешно.\n"_cp.data());
    log_.LogMessage("Конфигурация завершена. Код возврата %d\n"_cp.data(), c);
    return;
  }
  struct stat st;
  // The transcript is shown only if this run wrote something into it; otherwise the code alone is
  // reported.
  if (::stat(transcript.c_str(), &st) == 0 && st.st_size > 0) {
    log_.LogMessage(
        "Ошибка при создании или обновлении БД клиента ТАВ. Смотрите файл лога. Код возврата %d\n"_cp.data(), c);
    ui_.ShowTranscript(transcript);
  } else {
    log_.LogMessage("Ошибка при создании или обновлении БД клиента ТАВ. Код возврата %d\n"_cp.data(), c);
  }
}

}  // namespace tav::config
