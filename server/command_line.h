// TavServer's command line: the INI file and the options, read into the
// settings and the application object before anything is opened. Options
// start with '-' (a leading '/' names a file, as paths do here).
// Main thread only, before start-up.
#pragma once

#include <ostream>

class CBraskoApp;
class CSettings;

// "Usage: tavserver [filename.ini] [-C:zulcode] [-Anum:agr_num] [-Dnum:doc_num] [-s] [-ENAME] [-UUSER
// -PPASSWORD] [-?]".
void PrintUsage(std::ostream& out);
// True to go on; false (after the usage text) to end with exit code 1. With
// no argument: true when the current folder holds TavServer.ini (the file
// the server then reads), false otherwise.
bool ParseCommandLine(int argc, const char* const* argv, CSettings& settings, CBraskoApp& app, std::ostream& out);
