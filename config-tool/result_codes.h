// Exit codes of TavConfig. They share one table with the exit codes of
// TavDbSetup, whose code becomes TavConfig's own after an installer run, so
// no code of this tool means anything else in the installer's table
// (README.md lists both). Constants only.
#pragma once

namespace tav::config {

inline constexpr int kResultOk = 0;
inline constexpr int kResultNoInputIni = 2;        // the input INI does not exist
inline constexpr int kResultNoOutputIni = 3;       // install or configure without an output INI
inline constexpr int kResultBackupFailed = 13;     // the backup of the output INI could not be made
inline constexpr int kResultCommandLine = 241;     // command line refused, no action, no install directory
inline constexpr int kResultWriteFailed = 244;     // the output INI could not be written
inline constexpr int kResultNotAdmin = 246;        // --elevate without administrator rights
inline constexpr int kResultCancelled = 247;       // the user cancelled the parameter editor
inline constexpr int kResultInstallerStart = 252;  // TavDbSetup could not be started
inline constexpr int kResultNoExitCode = 254;      // TavDbSetup ended without an exit code (a signal)
inline constexpr int kResultWaitFailed = 255;      // waiting for TavDbSetup failed

}  // namespace tav::config
