// Exit codes of TavConfig, the installation package's contract. After an
// installer run the code is TavDbSetup's own, handed on as it is; a failed
// start of TavDbSetup answers the system's error code (2 when the program
// is missing). docs/tavconfig.md lists both tables. Constants only.
#pragma once

namespace tav::config {

inline constexpr int kResultOk = 0;
inline constexpr int kResultCommandLine = 1;    // command line refused, no action, no install directory
inline constexpr int kResultNoInputIni = 2;     // the input INI does not exist
inline constexpr int kResultNoOutputIni = 3;    // install or configure without an output INI
inline constexpr int kResultWriteFailed = 4;    // the output INI could not be written
inline constexpr int kResultBackupFailed = 13;  // the backup of the output INI could not be made
inline constexpr int kResultCancelled = 100;    // the editor was cancelled or its check refused the values
inline constexpr int kResultNotAdmin = 246;     // --elevate without administrator rights
inline constexpr int kResultNoExitCode = 254;   // TavDbSetup ended without an exit code (a signal)
inline constexpr int kResultWaitFailed = 255;   // waiting for TavDbSetup failed

}  // namespace tav::config
