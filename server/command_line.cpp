#include "server/command_line.h"

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/settings/settings.h"
#include "server/brasko_app.h"

namespace {

constexpr const char* kDefaultIniFile = "TavServer.ini";

// A non-zero integer by the C library's rules (leading blanks, a sign,
// leading digits; anything after them is ignored), read whole: a number
// beyond 32 bits is not zero.
bool IsNonZeroNumber(const std::string& text) { return std::strtoll(text.c_str(), nullptr, 10) != 0; }

}  // namespace

void PrintUsage(std::ostream& out) {
  out << "Usage: tavserver [filename.ini] [-C:zulcode] [-Anum:agr_num] [-Dnum:doc_num] [-s] [-ENAME] [-UUSER "
         "-PPASSWORD] [-?]"
      << std::endl;
}

bool ParseCommandLine(int argc, const char* const* argv, CSettings& settings, CBraskoApp& app, std::ostream& out) {
  // Without arguments the server starts over the default INI file of the
  // current folder, when there is one; elsewhere it would only make its
  // folders there and fail.
  if (argc < 2) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(kDefaultIniFile, ec)) return true;
    PrintUsage(out);
    return false;
  }
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.empty() || arg[0] != '-') {
      std::error_code ec;
      const std::filesystem::path full = std::filesystem::absolute(arg, ec);
      app.SetIniPath(ec || full.native().size() >= PATH_MAX ? std::string() : full.string());
      continue;
    }
    const char letter = arg.size() > 1 ? arg[1] : '\0';
    const std::string rest = arg.size() > 2 ? arg.substr(2) : std::string();
    switch (letter) {
      case 'U':
        settings.MailUser = rest;
        break;
      case 's':
        settings.SkipCount = 1;
        break;
      case 'P':
        settings.MailPassword = rest;
        break;
      case 'E':
        settings.StopEventName = rest;
        break;
      case 'C':
        if (rest.empty() || rest[0] != ':' || !settings.SetCompanyCode(rest.substr(1))) {
          PrintUsage(out);
          return false;
        }
        break;
      case 'A':
      case 'D': {
        if (rest.rfind("num:", 0) != 0 || !IsNonZeroNumber(rest.substr(4))) {
          PrintUsage(out);
          return false;
        }
        if (letter == 'A')
          app.SetAgreementCounterText(rest.substr(4));
        else
          app.SetFreedocCounterText(rest.substr(4));
        break;
      }
      default:
        PrintUsage(out);
        return false;
    }
  }
  return true;
}
