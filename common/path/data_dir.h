// The installed data folder of the programs (tavserver, tavdbsetup,
// tavconfig): <prefix>/share/tav, found from the folder of the running
// program, so it follows the prefix the installation was made under.
// Its subfolders: "db" (the installer's SQL scripts) and "preambles"
// (the default preamble texts). Safe on any thread.
#pragma once

#include <string>

namespace tav {

// The data folder of this program's installation, or an empty text when
// there is none (a program run from a build tree).
std::string InstalledDataDir();

// The folder of the running program ("" when it cannot be read).
std::string ProgramDir();

}  // namespace tav
