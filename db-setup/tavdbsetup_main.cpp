// TavDbSetup: creates, erases, installs and upgrades the client databases
// by running the SQL scripts of the current directory; where that holds
// none, the scripts of the installation's data folder.
#include "db-setup/program.h"

int main(int argc, char** argv) { return tav::dbsetup::RunProgram(argc, argv, tav::dbsetup::DefaultScriptDir()); }
