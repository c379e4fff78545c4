// The program entry of TavDbSetup: parses the command line, checks it,
// completes and connects the data sources, runs the install or upgrade
// procedure and turns every failure into its message and exit code.
// Called once from main (and by tests, one run at a time).
#pragma once

#include <string>

namespace tav::dbsetup {

// Returns the exit code (0 to 255). script_dir: where the scripts lie
// ("." is the current directory, as the program uses it).
int RunProgram(int argc, const char* const* argv, const std::string& script_dir = ".");

// Where the program takes its scripts: the current directory when it holds
// a ".sql" file, else the "db" folder of the installation's data folder when
// there is one, else the current directory.
std::string DefaultScriptDir();

}  // namespace tav::dbsetup
