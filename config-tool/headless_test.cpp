// Runs of the tavconfig program without a terminal on old configuration
// files, the written files read back with Python's configparser.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/settings/settings.h"
#include "common/text/cp1251.h"
#include "config-tool/config_load.h"
#include "config-tool/editor_model.h"
#include "config-tool/test_support.h"

using namespace tav::literals;
using configtool_test::IniMap;

namespace {

struct Expect {
  std::string section, key, value;  // value "<absent>": the key is not written
};

// One run of the program and what must come of it. The tables fill the members by position: a new
// member goes at the end with a default, as no_installer does, or the cases have to be changed.
// The files are written before the program starts, so an "out.ini" among them is a file the run
// has to replace.
struct HeadlessCase {
  std::string name;
  std::vector<std::string> args;                           // after the program; {dir} is the install directory
  std::vector<std::pair<std::string, std::string>> files;  // name → content, in the install directory
  std::vector<std::string> env;
  int code;
  std::vector<Expect> expect;  // keys of out.ini
  std::string output_has;      // a text of standard output (UTF-8)
  bool no_installer = false;   // the install directory holds no tavdbsetup
};

// Mixes the ways a value can be written: a comment after a blank or a tab, a quoted URL, yes and
// off, secrets with ";" and "#" in them, a key of no parameter. Port is in hex: 0x2BF is 2*256 +
// 11*16 + 15 = 703, the number kLegacyExpect asks for. The text ends with a line break, so cases
// append lines to it and may open a section again; a key given again there takes the later value.
const std::string kLegacyCrlf =
    "; TavServer configuration of an older release\r\n"
    "[Common]\r\n"
    "TAV Email=tav@centre.example   # address of the centre\r\n"
    "TAV Ticker= ;none yet\r\n"
    "zul_code=ZUL01 ; participant\r\n"
    "Log=log ; the log folder\r\n"
    "Mail INI=TavServer.ini\r\n"
    "Mail User=\r\n"
    "Mail Password=\r\n"
    "DSN=tavmain\r\n"
    "User=tav ; the role\r\n"
    "Pwd=p;ss#w0rd\r\n"
    "Archive DSN=tavarch\r\n"
    "AUser=arch\t# archive role\r\n"
    "APwd=a#hash;semi\r\n"
    "TurnNetOff=yes\r\n"
    "RequestHandbooksOnStart=off\r\n"
    "Dictionary Refresh Time=06:30\r\n"
    "SendAttemptsNum=5\r\n"
    "SendAttemptsInterval=30\r\n"
    "RecvAttemptsNum=4\r\n"
    "RecvAttemptsInterval=40\r\n"
    "TAV Notifytimeout=2\r\n"
    "Port=0x2BF\r\n"
    "InitializationTimeout=7\r\n"
    "Unknown Key=dropped\r\n"
    "[crypto]\r\n"
    "local=\"file://C:/k/l.gdbm\"\r\n"
    "pin=12#34\r\n"
    "[self]\r\n"
    "email=self@p.example\r\n"
    "[sendParam]\r\n"
    "url=smtp://mail.example:25/#relay\r\n"
    "login=maillogin\r\n"
    "password=m;p#1\r\n"
    "[recvParam]\r\n"
    "url=imaps://mail.example:993 ; incoming\r\n"
    "[Preambles]\r\n"
    "Agrtxt=pre/agr.txt\r\n"
    "[Password Policy]\r\n"
    "MinPasswordLength=10\r\n"
    "UseTangledPassword=1\r\n"
    "[REST API]\r\n"
    "HttpPort=8443\r\n"
    "[openSSL.server]\r\n"
    "privateKeyPassphraseHandler.options.password=k;e#y\r\n"
    "cipherList=HIGH:!aNULL\r\n";

// Compared by content with Expect::value, a std::string, so the pointer itself does not matter.
// WrittenValue returns the same text for a missing key, which lets one EXPECT_EQ cover both
// outcomes.
const char kAbsent[] = "<absent>";

// GoogleTest finds this by argument-dependent lookup and prints the name of a failed case; without
// it the report would show the struct as raw bytes. It has to stay in the namespace of
// HeadlessCase.
void PrintTo(const HeadlessCase& c, std::ostream* os) { *os << c.name; }

class Headless : public ::testing::TestWithParam<HeadlessCase> {};

// Sets up an install directory, runs the program there as its own process and judges it from
// outside: exit code, standard output, then the mode and keys of out.ini. The file is read by
// another parser, so a mistake the program made alike in reading and writing would still show.
TEST_P(Headless, WritesWhatTheOldFilesSay) {
  const HeadlessCase& c = GetParam();
  const std::string dir = configtool_test::TestDir();
  std::system(("mkdir -p '" + dir + "/db'").c_str());
  // A script takes the installer's place under the name tavdbsetup. Cases choose its result
  // through FAKE_DBSETUP_EXIT; with 15 the program itself is expected to end with 15. Leaving the
  // copy out gives the "CreateProcess failed (2)." case.
  if (!c.no_installer)
    std::system(("cp '" + configtool_test::kTestData + "/fake_dbsetup.py' '" + dir + "/tavdbsetup'").c_str());
  // Comes before the mode is taken below, so that an out.ini given by the case counts as the file
  // replaced.
  for (const auto& [name, content] : c.files) configtool_test::WriteFile(dir + "/" + name, content);
  std::vector<std::string> argv = {configtool_test::kTavConfig, "--installdir=" + dir + "/",
                                   "--installlog=" + dir + "/install.log"};
  for (std::string a : c.args) {
    // Replaces each "{dir}", 5 characters long, searching from the start again after each one:
    // with dir /t/a, "--edits={dir}/edits.txt" becomes "--edits=/t/a/edits.txt". The loop needs a
    // directory path that holds no "{dir}" of its own, or it would not end.
    for (size_t p; (p = a.find("{dir}")) != std::string::npos;) a.replace(p, 5, dir);
    argv.push_back(a);
  }
  // A file replaced keeps its mode (less the rights of others); a new one is 0600.
  struct stat st;
  // Taken before the run, which replaces the file. Masking with 0770 turns 0644 into 0640 and
  // leaves 0600 as it is; when stat fails there is no file yet and 0600 is expected.
  const unsigned out_mode = ::stat((dir + "/out.ini").c_str(), &st) == 0 ? st.st_mode & 0770 : 0600;
  const auto r = configtool_test::Run(argv, c.env);
  EXPECT_EQ(r.code, c.code) << r.out;
  if (!c.output_has.empty()) {
    EXPECT_NE(r.out.find(c.output_has), std::string::npos) << r.out;
  }
  // Cases that name no keys stop here, so a run that is meant to write no file is not failed for
  // its absence.
  if (c.expect.empty()) return;
  ASSERT_EQ(::stat((dir + "/out.ini").c_str(), &st), 0) << r.out;
  EXPECT_EQ(st.st_mode & 0777, out_mode);
  const IniMap ini = configtool_test::ReadWithConfigParser(dir + "/out.ini");
  for (const auto& e : c.expect) {
    auto s = ini.find(e.section);
    // A section that is not in the file counts as a missing key; the test against end() must come
    // first, since s->second is read after it.
    const bool present = s != ini.end() && s->second.count(e.key);
    if (e.value == kAbsent) {
      EXPECT_FALSE(present) << e.section << "." << e.key;
    } else {
      // Must be an ASSERT: with the key missing, s may be ini.end() and the next line would read
      // through it. The whole file is added to the message to show what was written instead.
      ASSERT_TRUE(present) << e.section << "." << e.key << "\n" << configtool_test::ReadFile(dir + "/out.ini");
      EXPECT_EQ(s->second.at(e.key), e.value) << e.section << "." << e.key;
    }
  }
}

// What a run on kLegacyCrlf has to write. Some values have no line of their own in the input:
// self.ticker equals the zul_code of [Common], the login and password of [recvParam] equal those
// of [sendParam], as the input gives [recvParam] only a URL, and crypto.validata is named nowhere
// in it. Yes/no words come out as 1 or 0. A change to kLegacyCrlf has to be matched here.
const std::vector<Expect> kLegacyExpect = {
    {"Common", "TAV Email", "tav@centre.example"},
    // A value loses what follows its first ";" or "#" (a value that starts
    // with one becomes empty, so it is not written), but for the secrets.
    {"Common", "TAV Ticker", kAbsent},
    {"Common", "zul_code", "ZUL01"},
    {"Common", "Log", "log"},
    {"Common", "Mail INI", "TavServer.ini"},
    {"Common", "Mail User", kAbsent},
    {"Common", "DSN", "tavmain"},
    {"Common", "User", "tav"},
    {"Common", "Pwd", "p;ss#w0rd"},
    {"Common", "Archive DSN", "tavarch"},
    {"Common", "AUser", "arch"},
    {"Common", "APwd", "a#hash;semi"},
    {"Common", "TurnNetOff", "1"},
    {"Common", "RequestHandbooksOnStart", "0"},
    {"Common", "Dictionary Refresh Time", "06:30"},
    {"Common", "SendAttemptsNum", "5"},
    {"Common", "RecvAttemptsInterval", "40"},
    {"Common", "TAV Notifytimeout", "2"},
    {"Common", "Port", "703"},
    {"Common", "InitializationTimeout", "7"},
    {"Common", "Unknown Key", kAbsent},
    {"crypto", "local", "\"file://C:/k/l.gdbm\""},
    {"crypto", "pin", "12#34"},
    {"crypto", "validata", "zpki1.dll"},
    {"self", "ticker", "ZUL01"},
    {"self", "email", "self@p.example"},
    // A URL is taken whole: a "#" or ";" belongs to it.
    {"sendParam", "url", "smtp://mail.example:25/#relay"},
    {"sendParam", "login", "maillogin"},
    {"sendParam", "password", "m;p#1"},
    {"recvParam", "url", "imaps://mail.example:993 ; incoming"},
    {"recvParam", "login", "maillogin"},
    {"recvParam", "password", "m;p#1"},
    {"Preambles", "Agrtxt", "pre/agr.txt"},
    {"Password Policy", "MinPasswordLength", "10"},
    {"Password Policy", "UseTangledPassword", "1"},
    {"REST API", "HttpPort", "8443"},
    {"openSSL.server", "privateKeyPassphraseHandler.options.password", "k;e#y"},
    {"openSSL.server", "cipherList", "HIGH:!aNULL"},
    {"Config", "oneDB", kAbsent},
};

// Lays a case's own expectations over a common list. An entry for the same section and key is
// replaced, not added, as the old and the new value would otherwise both be checked and one would
// fail; other entries go to the end. The list is taken by value, so kLegacyExpect stays as it is
// for the next case. In the LF install case Port turns from 703 into 9000, the first of the two -P
// values for it.
std::vector<Expect> With(std::vector<Expect> base, const std::vector<Expect>& more) {
  for (const auto& m : more) {
    bool replaced = false;
    for (auto& b : base)
      if (b.section == m.section && b.key == m.key) b = m, replaced = true;
    if (!replaced) base.push_back(m);
  }
  return base;
}

// The lambda at the end makes each case's name the test's name, so names must be unique and hold
// only letters, digits and underscores. The exit codes across the table: 0 for a finished run, 1
// for a bad command line or a call for help, 2 for an input file or an installer that is not
// there, 3 for no output file named, 4 for one that cannot be written, 100 for a cancelled run or
// a refused value, and the installer's own code when it fails.
INSTANTIATE_TEST_SUITE_P(
    OldFiles, Headless,
    ::testing::Values(
        HeadlessCase{"legacy_crlf_configure",
                     {"--configure", "-i", "old.ini", "-o", "out.ini", "-b"},
                     {{"old.ini", kLegacyCrlf}, {"out.ini", "[Common]\r\nPwd=previous\r\n"}},
                     {},
                     0,
                     kLegacyExpect,
                     ""},
        HeadlessCase{"legacy_lf_install_with_overrides",
                     {"--install", "-i", "{dir}/old.ini", "-o", "out.ini", "--dbmode=united", "-P", "Common.Port=9000",
                      "-P", "Common.Port=9001", "-P", "Common.APwd=secret#2", "-P", "common.zul_code=ignored", "-P",
                      "Common.Mail User=mu", "-PCommon.mail_pwd=mp;1"},
                     {{"old.ini",
                       [] {
                         // A copy of the same settings with LF line ends. The expectations start
                         // from kLegacyExpect again, so the line ends must make no difference to
                         // what is read.
                         std::string s = kLegacyCrlf;
                         for (size_t p; (p = s.find('\r')) != std::string::npos;) s.erase(p, 1);
                         return s;
                       }()}},
                     {"FAKE_DBSETUP_EXIT=0"},
                     0,
                     With(kLegacyExpect, {{"Common", "Port", "9000"},
                                          {"Common", "APwd", "secret#2"},
                                          {"sendParam", "login", "maillogin"},
                                          {"recvParam", "login", "mu"},
                                          {"recvParam", "password", "mp;1"}}),
                     "База данных клиента ТАВ инициализирована успешно."},
        HeadlessCase{"separate_mail_ini_upgrade",
                     {"--upgrade", "-i", "old.ini", "-o", "out.ini"},
                     {{"old.ini",
                       "[Common]\r\nMail INI=mail.ini\r\nDSN=tav\r\nUser=u\r\nPwd=x;y\r\nzul_code=Z9\r\n"
                       "[sendParam]\r\nurl=smtp://old\r\n"},
                      {"mail.ini",
                       "[sendParam]\nurl=smtp://new.example/#a ;still part\nlogin=ml\npassword=a;b#c\n"
                       "[recvParam]\nlogin=rl\n[crypto]\npin=77\n"}},
                     {"FAKE_DBSETUP_EXIT=0"},
                     0,
                     {{"Common", "Mail INI", "TavServer.ini"},
                      {"Common", "Pwd", "x;y"},
                      {"Common", "Archive DSN", "tav"},
                      {"Common", "APwd", "x;y"},
                      {"sendParam", "url", "smtp://new.example/#a ;still part"},
                      {"sendParam", "password", "a;b#c"},
                      {"recvParam", "login", "rl"},
                      {"recvParam", "password", "a;b#c"},
                      {"crypto", "pin", "77"},
                      {"self", "ticker", "Z9"}},
                     ""},
        HeadlessCase{"edits_then_installer_fails",
                     {"--install", "-i", "old.ini", "-o", "out.ini", "--edits={dir}/edits.txt", "-PCommon.Mail User=u"},
                     {{"old.ini", kLegacyCrlf},
                      {"edits.txt",
                       "# every row kind\nCommon.TAV Email=new@centre\nCommon.turn_net_off=0\n"
                       "sendParam.verbose=1\nCommon.Port=16000\nCommon.send_attempts_num=9\n"
                       "crypto.local=/certs/a.gdbm\nCommon.Pwd=n;w#\nConfig.eraseDB=1\nCommon.mail_pwd=x\n"
                       "connect Common.Archive DSN=DSN=tavarch2;UID=au;PWD={a;p}\nanswer=yes\n"}},
                     {"FAKE_DBSETUP_EXIT=15"},
                     15,
                     {{"Common", "TAV Email", "new@centre"},
                      {"Common", "TurnNetOff", "0"},
                      {"sendParam", "verbose", "1"},
                      {"Common", "Port", "16000"},
                      {"Common", "SendAttemptsNum", "9"},
                      {"crypto", "local", "\"file:///certs/a.gdbm\""},
                      {"Common", "Pwd", "n;w#"},
                      {"Common", "Archive DSN", "tavarch2"},
                      {"Common", "AUser", "au"},
                      {"Common", "APwd", "a;p"},
                      {"Config", "eraseDB", kAbsent}},
                     "Ошибка при создании или обновлении БД клиента ТАВ. Смотрите файл лога. Код возврата 15"},
        HeadlessCase{"declined_warning_keeps_written_file",
                     {"--install", "-i", "old.ini", "-o", "out.ini", "--edits=edits.txt"},
                     {{"old.ini", kLegacyCrlf},
                      {"edits.txt", "Config.initNonEmptyDB=1\nCommon.Mail User=a\nCommon.Mail Password=b\n"}},
                     {},
                     0,
                     {{"Common", "DSN", "tavmain"}},
                     "Ответ на предупреждение: НЕТ"},
        HeadlessCase{"missing_main_values",
                     {"--install", "-o", "out.ini"},
                     {},
                     {},
                     100,
                     {},
                     "Заполните все основные параметры."},
        HeadlessCase{"bounded_value_out_of_range",
                     {"--configure", "-i", "old.ini", "-o", "out.ini", "--edits=edits.txt"},
                     {{"old.ini", kLegacyCrlf}, {"edits.txt", "Common.Port=70000\n"}},
                     {},
                     100,
                     {},
                     "Значение должно быть в диапазоне от 1 до 65535."},
        HeadlessCase{"urls_and_texts_whole",
                     {"--configure", "-i", "old.ini", "-o", "out.ini"},
                     {{"old.ini",
                       [] {
                         std::string s = kLegacyCrlf;
                         const auto put = [&s](const std::string& from, const std::string& to) {
                           // The text to replace has to be in kLegacyCrlf: if it is not, find
                           // returns npos and replace throws std::out_of_range. A change to one of
                           // those lines there therefore needs the same change here.
                           s.replace(s.find(from), from.size(), to);
                         };
                         put("url=smtp://mail.example:25/#relay", "url=smtps://mail.example:465/?auth=plain;tls=1");
                         // The old line is matched up to its end, with " ; incoming". A URL is
                         // read whole, so what was left of the line would become part of the new
                         // value.
                         put("url=imaps://mail.example:993 ; incoming",
                             "url=imap://tav;AUTH=PLAIN@mail.example:993/INBOX");
                         // Agrtxt names a ".txt" file and loses its comment, while the sentences
                         // in Agrtxt1 and Bsurtx keep what follows the ";". The sentences are
                         // built in code page 1251, and the expectations use the same bytes.
                         put("Agrtxt=pre/agr.txt\r\n", "Agrtxt=pre/agr.txt ; the file\r\nAgrtxt1=" +
                                                            std::string("Стороны договорились; условия ниже"_cp) +
                                                            "\r\nBsurtx=" +
                                                            std::string("Стороны договорились; условия ниже"_cp) +
                                                            "\r\n");
                         return s;
                       }()}},
                     {},
                     0,
                     {{"sendParam", "url", "smtps://mail.example:465/?auth=plain;tls=1"},
                      {"recvParam", "url", "imap://tav;AUTH=PLAIN@mail.example:993/INBOX"},
                      {"Preambles", "Agrtxt1", std::string("Стороны договорились; условия ниже"_cp)},
                      {"Preambles", "Bsurtx", std::string("Стороны договорились; условия ниже"_cp)},
                      {"Preambles", "Agrtxt", "pre/agr.txt"},
                      {"Common", "Log", "log"}},
                     "Конфигурация завершена. Код возврата 0"},
        HeadlessCase{"override_out_of_range",
                     {"--configure", "--headless", "-i", "old.ini", "-o", "out.ini", "-P", "Common.Port=70000"},
                     {{"old.ini", kLegacyCrlf}},
                     {},
                     100,
                     {},
                     "Не принято значение Common.Port: 70000. Значение должно быть в диапазоне от 1 до 65535."},
        HeadlessCase{"cancel",
                     {"--configure", "-o", "out.ini", "--edits=edits.txt"},
                     {{"edits.txt", "cancel\n"}},
                     {},
                     100,
                     {},
                     "Отмена конфигурации пользователем. Код возврата 100"},
        HeadlessCase{"no_action", {"-i", "old.ini"}, {}, {}, 1, {}, "Error in command-line:"},
        HeadlessCase{"help", {"-?", "--install"}, {}, {}, 1, {}, "-P <property name>=<property value>"},
        // An argument that names no option is ignored without a message.
        HeadlessCase{"unknown_arguments_ignored",
                     {"--configure", "--no-such-option", "stray-word", "-i", "old.ini", "-o", "out.ini", "--x=y"},
                     {{"old.ini", kLegacyCrlf}},
                     {},
                     0,
                     kLegacyExpect,
                     "Конфигурация завершена. Код возврата 0"},
        HeadlessCase{"option_without_its_argument",
                     {"--install", "--bogus", "-o"},
                     {},
                     {},
                     1,
                     {},
                     "--bogus -o \nUsage:\"TavConfig (parameter | parameter value)+\n"},
        HeadlessCase{"dbmode_other_value",
                     {"--install", "--dbmode=one", "-o", "out.ini"},
                     {},
                     {},
                     1,
                     {},
                     "--dbmode=one -o out.ini \nUsage:"},
        HeadlessCase{"help_long", {"--install", "--help"}, {}, {}, 1, {}, "Код возврата 1\n"},
        HeadlessCase{"help_slash", {"/?"}, {}, {}, 1, {}, "Error in command-line:"},
        HeadlessCase{"secrets_keep_blank_markers",
                     {"--configure", "-i", "old.ini", "-o", "out.ini"},
                     {{"old.ini", kLegacyCrlf + "[Common]\r\nPwd=p ;x#y\r\nAPwd=q #r ;s\r\n"
                                                "[crypto]\r\npin=1 ;2\r\n"}},
                     {},
                     0,
                     With(kLegacyExpect,
                          {{"Common", "Pwd", "p ;x#y"}, {"Common", "APwd", "q #r ;s"}, {"crypto", "pin", "1 ;2"}}),
                     ""},
        HeadlessCase{
            "comments_cut_from_values",
            {"--configure", "-i", "old.ini", "-o", "out.ini"},
            {{"old.ini", kLegacyCrlf + "[Common]\r\nLog = logs/tav   ; old log folder\r\n"
                                       "TAV Email=tav#centre.example\r\n[self]\r\nemail=;self@p.example\r\n[Common]\r\n"
                                       "DSN=DSN=tavmain;Port=5433;Database=t#1\r\n"
                                       "Archive DSN=tavarch ; the archive\r\n"
                                       "[Preambles]\r\nGoodstxt=Goods ;part two\r\n"
                                       "Agrtxt=preambles/agr ;1.txt\r\n[Common]\r\nSendAttemptsNum=6 ;six\r\n"
                                       "Mail Password=m ;p#w\r\n"}},
            {},
            0,
            // The mail sections' texts and the preamble texts (a preamble
            // that names no ".txt" file once cut) are taken whole; the
            // centre's address is cut as every [Common] text but the
            // passwords and connection strings.
            With(kLegacyExpect, {{"Common", "Log", "logs/tav"},
                                 {"Common", "TAV Email", "tav"},
                                 {"self", "email", ";self@p.example"},
                                 {"Common", "DSN", "DSN=tavmain;Port=5433;Database=t#1"},
                                 {"Common", "Archive DSN", "tavarch"},
                                 {"Preambles", "Goodstxt", "Goods ;part two"},
                                 {"Preambles", "Agrtxt", "preambles/agr ;1.txt"},
                                 {"Common", "SendAttemptsNum", "6"},
                                 {"sendParam", "password", "m;p#1"},
                                 {"recvParam", "password", "m ;p#w"}}),
            ""},
        // "Mail INI" with a comment names the file to merge; the mail
        // settings file itself is taken as it is.
        HeadlessCase{"mail_ini_with_comment_upgrade",
                     {"--upgrade", "-i", "old.ini", "-o", "out.ini"},
                     {{"old.ini",
                       "[Common]\r\nMail INI = velmix.ini ; separate mail settings\r\nDSN=tav\r\nUser=u\r\n"
                       "Pwd=p\r\nzul_code=Z9\r\n[crypto]\r\nsearch=strict\r\n"},
                      {"velmix.ini",
                       "[crypto]\nsearch=weak ;w\nlocal=\"file:///k/l#1.gdbm\"\npse=\"pse://signed/k/p.pse\"\n"
                       "pin=1;2\n[sendParam]\nurl=smtp://m/#a\n"}},
                     {"FAKE_DBSETUP_EXIT=0"},
                     0,
                     {{"Common", "Mail INI", "TavServer.ini"},
                      {"crypto", "search", "weak ;w"},
                      {"crypto", "local", "\"file:///k/l#1.gdbm\""},
                      {"crypto", "pse", "\"pse://signed/k/p.pse\""},
                      {"crypto", "pin", "1;2"},
                      {"sendParam", "url", "smtp://m/#a"}},
                     ""},
        // A REST port the server logs and replaces by 8080 is kept as the
        // file has it: the server runs on that file.
        HeadlessCase{"rest_port_the_server_replaces_kept",
                     {"--configure", "-i", "old.ini", "-o", "out.ini"},
                     {{"old.ini", kLegacyCrlf + "[REST API]\r\nHttpPort=0\r\n"}},
                     {},
                     0,
                     With(kLegacyExpect, {{"REST API", "HttpPort", "0"}}),
                     ""},
        HeadlessCase{
            "refused_value",
            {"--configure", "-i", "old.ini", "-o", "out.ini"},
            {{"old.ini", "[Common]\r\nDSN=d\r\nUser=u\r\nPwd=p\r\nzul_code=Z1\r\nSendAttemptsNum=many ;x\r\n"}},
            {},
            100,
            {},
            "Не принято значение Common.SendAttemptsNum"},
        HeadlessCase{"output_not_writable",
                     {"--configure", "-i", "old.ini", "-o", "no/such/dir/out.ini"},
                     {{"old.ini", kLegacyCrlf}},
                     {},
                     4,
                     {},
                     "не записать выходной файл конфигурации. Код возврата 4"},
        HeadlessCase{"installer_missing",
                     {"--install", "-i", "old.ini", "-o", "out.ini", "--edits=edits.txt"},
                     {{"old.ini", kLegacyCrlf}, {"edits.txt", "Common.Mail User=a\nCommon.Mail Password=b\n"}},
                     {},
                     2,
                     {},
                     "CreateProcess failed (2).",
                     true},
        HeadlessCase{"missing_input",
                     {"--install", "-i", "none.ini", "-o", "out.ini"},
                     {},
                     {},
                     2,
                     {},
                     "входной файл конфигурации не существует. Код возврата 2"},
        HeadlessCase{"install_without_output",
                     {"--install"},
                     {},
                     {},
                     3,
                     {},
                     "выходной файл конфигурации не задан. Код возврата 3"}),
    [](const auto& info) { return info.param.name; });

// Three runs in one directory, in an order that matters: the first is given i.log, so the next two
// name j.log, which must still be missing after the refused run and is made by the cancelled one.
TEST(HeadlessRun, BackupAndInstallLog) {
  const std::string dir = configtool_test::TestDir();
  configtool_test::WriteFile(dir + "/old.ini", kLegacyCrlf);
  // Gives -b a file to back up. Its mode is set to 0644 next, so that the 0600 expected of the
  // backup cannot come from the old file's mode.
  configtool_test::WriteFile(dir + "/out.ini", "[Common]\r\nPwd=previous\r\n");
  ::chmod((dir + "/out.ini").c_str(), 0644);
  const auto r = configtool_test::Run({configtool_test::kTavConfig, "--configure", "--installdir=" + dir, "-i",
                                       "old.ini", "-o", "out.ini", "-b", "--installlog=" + dir + "/i.log"});
  ASSERT_EQ(r.code, 0) << r.out;
  // The backup takes the output's name with .bak in place of .ini and holds the replaced file byte
  // for byte.
  EXPECT_EQ(configtool_test::ReadFile(dir + "/out.bak"), "[Common]\r\nPwd=previous\r\n");
  struct stat st;
  ASSERT_EQ(::stat((dir + "/out.bak").c_str(), &st), 0);
  // The old file holds a password, and its copy must be open to the owner alone. The mask keeps
  // the permission bits and drops the file type.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A refused run: the messages before the log is opened reach the window only.
  const auto refused = configtool_test::Run(
      {configtool_test::kTavConfig, "--install", "--installdir=" + dir, "--installlog=" + dir + "/j.log"});
  EXPECT_EQ(refused.code, 3);
  EXPECT_FALSE(std::ifstream(dir + "/j.log").good());
  // With no input file the main values are missing, so RunEditor's OnOK check fails and the run
  // counts as cancelled.
  const auto cancelled = configtool_test::Run({configtool_test::kTavConfig, "--install", "--installdir=" + dir, "-o",
                                               "o2.ini", "--installlog=" + dir + "/j.log"});
  EXPECT_EQ(cancelled.code, 100);
  // The whole log is compared: one message in code page 1251 with CRLF ends, where standard output
  // has UTF-8. The list of missing parameters that RunEditor prints is therefore not part of the
  // log.
  EXPECT_EQ(configtool_test::ReadFile(dir + "/j.log"),
            std::string("Отмена конфигурации пользователем. Код возврата 100\r\n\r\n"_cp));
}

// A number given with -P is checked against its parameter's range as the
// editor checks it: out of it, the run ends with the range message and
// writes nothing (a file there stays as it was, none is made).
TEST(HeadlessRun, AnOverrideOutOfItsRangeWritesNothing) {
  // Some numbers lie right next to a bound: 65536 is one past 65535, 11 one past 10, 5 one below
  // 6. "Common.port" uses the parameter's name in place of its INI key "Port" and meets the same
  // range. HttpPort=0 is refused here although the table above keeps a 0 that stands in the input
  // file. The message is a text to be found within the output, so some rows give only its end.
  const struct {
    std::string override_text, message;
  } cases[] = {
      {"Common.Port=70000", "Не принято значение Common.Port: 70000. Значение должно быть в диапазоне от 1 до 65535."},
      {"Common.port=65536", "Значение должно быть в диапазоне от 1 до 65535."},
      {"REST API.HttpPort=70000", "Значение должно быть в диапазоне от 1 до 49151."},
      {"REST API.HttpPort=0", "Значение должно быть в диапазоне от 1 до 49151."},
      {"Common.SendAttemptsNum=11", "Значение должно быть в диапазоне от 1 до 10."},
      {"Password Policy.MinPasswordLength=5", "Значение должно быть в диапазоне от 6 до 20."},
      // A typo is no number, whatever digits it starts with.
      {"Common.Port=7O2", "Не принято значение Common.Port: 7O2"},
      {"Common.Port=72l1", "Не принято значение Common.Port: 72l1"},
      {"REST API.HttpPort=8O80", "Не принято значение REST API.HttpPort: 8O80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.override_text);
    const std::string dir = configtool_test::TestDir();
    configtool_test::WriteFile(dir + "/old.ini", kLegacyCrlf);
    // Port=702 differs from the 703 that old.ini would give, so a rewritten file cannot pass for
    // the old one.
    configtool_test::WriteFile(dir + "/kept.ini", "[Common]\r\nPort=702\r\n");
    // The same refusal is tried with an output file already there and with one still to be made.
    for (const char* out : {"kept.ini", "new.ini"}) {
      const auto r = configtool_test::Run({configtool_test::kTavConfig, "--configure", "--headless",
                                           "--installdir=" + dir, "-i", "old.ini", "-o", out, "-P", c.override_text});
      EXPECT_EQ(r.code, 100) << r.out;
      EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    }
    EXPECT_EQ(configtool_test::ReadFile(dir + "/kept.ini"), "[Common]\r\nPort=702\r\n");
    EXPECT_FALSE(std::ifstream(dir + "/new.ini").good());
  }
  // The bounds themselves are taken.
  const std::string dir = configtool_test::TestDir();
  configtool_test::WriteFile(dir + "/old.ini", kLegacyCrlf);
  // Three upper bounds in one run; a check that refused its own bound would end it with 100, and
  // nothing would be written.
  const auto r = configtool_test::Run({configtool_test::kTavConfig, "--configure", "--headless", "--installdir=" + dir,
                                       "-i", "old.ini", "-o", "out.ini", "-P", "Common.Port=65535", "-P",
                                       "REST API.HttpPort=49151", "-P", "Common.SendAttemptsNum=10"});
  ASSERT_EQ(r.code, 0) << r.out;
  const IniMap ini = configtool_test::ReadWithConfigParser(dir + "/out.ini");
  EXPECT_EQ(ini.at("Common").at("Port"), "65535");
  EXPECT_EQ(ini.at("REST API").at("HttpPort"), "49151");
  EXPECT_EQ(ini.at("Common").at("SendAttemptsNum"), "10");
}

// A yes/no override is read as the same word in the file is read (true,
// yes, on, 1 and false, no, off, 0, in any case); anything else is refused
// as a number that is not wholly one is: rc 100, nothing written.
TEST(HeadlessRun, AYesNoOverrideIsReadAsTheFileReadsIt) {
  // Whatever word is accepted, the file gets 1 or 0. "n" and "1x" begin like accepted values, so a
  // reader that looked only at the start would let them through.
  const struct {
    const char* value;
    const char* written;  // nullptr: refused
  } cases[] = {{"no", "0"},  {"OFF", "0"}, {"0", "0"},  {"False", "0"}, {"yes", "1"}, {"On", "1"},
               {"1", "1"},   {"TRUE", "1"}, {"abc", nullptr}, {"n", nullptr}, {"1x", nullptr}};
  for (const auto& c : cases) {
    // The input has TurnNetOff=yes but no [httpserver] section, so an override is tried both on a
    // value that the file gives and on one that it does not.
    for (const std::string key : {"Common.TurnNetOff", "httpserver.logHeaders"}) {
      SCOPED_TRACE(key + "=" + c.value);
      const std::string dir = configtool_test::TestDir();
      configtool_test::WriteFile(dir + "/old.ini", kLegacyCrlf);
      const std::string kept = "[Common]\r\nTurnNetOff=1\r\n";
      configtool_test::WriteFile(dir + "/out.ini", kept);
      const auto r = configtool_test::Run({configtool_test::kTavConfig, "--configure", "--headless",
                                           "--installdir=" + dir, "-i", "old.ini", "-o", "out.ini", "-P",
                                           key + "=" + c.value});
      if (!c.written) {
        EXPECT_EQ(r.code, 100) << r.out;
        // The literal has no _cp suffix and is UTF-8, as the text on standard output is.
        EXPECT_NE(r.out.find("Не принято значение " + key + ": " + c.value), std::string::npos) << r.out;
        EXPECT_EQ(configtool_test::ReadFile(dir + "/out.ini"), kept);
        continue;
      }
      ASSERT_EQ(r.code, 0) << r.out;
      const IniMap ini = configtool_test::ReadWithConfigParser(dir + "/out.ini");
      // The first dot parts section from key, which holds for both keys here; a section such as
      // openSSL.server has a dot of its own and could not be split this way.
      const size_t dot = key.find('.');
      EXPECT_EQ(ini.at(key.substr(0, dot)).at(key.substr(dot + 1)), c.written);
    }
  }
}

// The value of section.key in an INI file as written (CRLF lines), or
// kAbsent.
std::string WrittenValue(const std::string& text, const std::string& section, const std::string& key) {
  std::istringstream lines(text);
  std::string line, current;
  while (std::getline(lines, line)) {
    // getline leaves the CR of a CRLF line. Without this step "[Common]\r" would give the section
    // "Common]", and values would end with a CR.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line[0] == '[') {
      current = line.substr(1, line.size() - 2);
    } else if (current == section && line.compare(0, key.size() + 1, key + "=") == 0) {
      // The compare above includes the "=", so the key Port does not match a line that begins with
      // "Ports". For "Port=703" the value starts at position 5. The first match wins.
      return line.substr(key.size() + 1);
    }
  }
  return kAbsent;
}

// One table of values run through every way a value reaches the
// configuration: -P, a line of --edits, and the editor's own field where it
// takes a typed text (the numbers of a spin row and of a plain number row;
// the editor offers yes/no values as a check box or a list and a slider's
// numbers by moving it, which yield no text to read). Each value gives the
// same result on every way: the same value written, or the same refusal
// text with exit code 100 and the file left as it was. An empty yes/no
// value is true (as every value but "0" and "false"): on these ways, in the
// input file, and in the editor, whose check box shows an empty value
// ticked; a number reads as 0 as an emptied field of the editor does,
// within its bounds.
TEST(HeadlessRun, EveryWayReadsAValueAlike) {
  // The pieces of the expected refusals, in UTF-8. The range text begins with its own full stop,
  // so for an empty value the message reads "Common.Port: . " and then the range sentence.
  const std::string refused = "Не принято значение ";
  const std::string range10 = ". Значение должно быть в диапазоне от 1 до 10.";
  const std::string range_port = ". Значение должно быть в диапазоне от 1 до 65535.";
  // A filled refusal decides how a row is checked, and written is then not looked at. An empty
  // number depends on the range: InitializationTimeout takes it as 0, while Port refuses it
  // because 0 lies below 1. Hex is accepted from the user but not written: 0x2 on the slider comes
  // out as 2.
  const struct {
    std::string key, value;
    std::string written;  // the value written, kAbsent for no line; "" when refused
    std::string refusal;  // the refusal's text (UTF-8) when refused
  } cases[] = {
      // A check box (kind 1); the file has TurnNetOff=yes, RequestHandbooksOnStart=off.
      {"Common.TurnNetOff", "no", "0", ""},
      {"Common.TurnNetOff", "off", "0", ""},
      {"Common.TurnNetOff", "FALSE", "0", ""},
      {"Common.TurnNetOff", " 0 ", "0", ""},
      {"Common.TurnNetOff", "abc", "", refused + "Common.TurnNetOff: abc"},
      {"Common.TurnNetOff", "1x", "", refused + "Common.TurnNetOff: 1x"},
      {"Common.TurnNetOff", "", "1", ""},
      {"Common.TurnNetOff", "0x10", "1", ""},  // a number other than 0, as the numbers are written
      {"Common.TurnNetOff", "0x0", "0", ""},
      {"Common.RequestHandbooksOnStart", "no", "0", ""},
      {"Common.RequestHandbooksOnStart", "Yes", "1", ""},
      {"Common.RequestHandbooksOnStart", "", "1", ""},  // the default is 0: empty is still true
      {"Common.RequestHandbooksOnStart", " ", "1", ""},
      {"Common.RequestHandbooksOnStart", "n", "", refused + "Common.RequestHandbooksOnStart: n"},
      // A yes/no list (kind 2); the file has UseTangledPassword=1.
      {"Password Policy.UseTangledPassword", "off", "0", ""},
      {"Password Policy.UseTangledPassword", "", "1", ""},
      {"Password Policy.UseTangledPassword", "maybe", "", refused + "Password Policy.UseTangledPassword: maybe"},
      // A slider between 1 and 10; the file has SendAttemptsNum=5.
      {"Common.SendAttemptsNum", "abc", "", refused + "Common.SendAttemptsNum: abc"},
      {"Common.SendAttemptsNum", "50", "", refused + "Common.SendAttemptsNum: 50" + range10},
      {"Common.SendAttemptsNum", "3x", "", refused + "Common.SendAttemptsNum: 3x"},
      {"Common.SendAttemptsNum", "", "", refused + "Common.SendAttemptsNum: " + range10},
      {"Common.SendAttemptsNum", "10", "10", ""},
      {"Common.SendAttemptsNum", "0x2", "2", ""},
      // A spin row between 1 and 65535; the file has Port=0x2BF.
      {"Common.Port", "72l1", "", refused + "Common.Port: 72l1"},
      {"Common.Port", "70000", "", refused + "Common.Port: 70000" + range_port},
      {"Common.Port", "", "", refused + "Common.Port: " + range_port},
      {"Common.Port", " 7020 ", "7020", ""},
      // A spin row from 0; a plain number.
      {"REST API.MaxSessionTime", "", "0", ""},
      {"Common.InitializationTimeout", "9", "9", ""},
      {"Common.InitializationTimeout", "", "0", ""},
      {"Common.InitializationTimeout", "9s", "", refused + "Common.InitializationTimeout: 9s"},
  };
  const std::string dir = configtool_test::TestDir();
  configtool_test::WriteFile(dir + "/old.ini", kLegacyCrlf);
  const std::string kept = "[Common]\r\nTurnNetOff=1\r\n";
  for (const auto& c : cases) {
    const std::string edit = c.key + "=" + c.value;
    const size_t dot = c.key.find('.');
    const std::string section = c.key.substr(0, dot), key = c.key.substr(dot + 1);
    // The option and its value are two arguments for -P and one for --edits. The first argument
    // also names the way in the trace.
    std::vector<std::string> ways[2] = {{"-P", edit}, {"--edits=" + dir + "/edits.txt"}};
    // RunEditor trims the whole line, so blanks at its end are lost before the value is read: for
    // " " the file gives an empty value and -P a blank, and both must come out as 1. " 7020 "
    // keeps its first blank on this way, and both on the other.
    configtool_test::WriteFile(dir + "/edits.txt", edit + "\n");
    for (const auto& way : ways) {
      SCOPED_TRACE(way[0] + " " + edit);
      // Puts the old text back, as the way before may have written the file. Without it the check
      // that a refused run keeps the file could look at another run's result.
      configtool_test::WriteFile(dir + "/out.ini", kept);
      std::vector<std::string> args = {configtool_test::kTavConfig, "--configure", "--headless", "--installdir=" + dir,
                                       "-i", "old.ini", "-o", "out.ini"};
      args.insert(args.end(), way.begin(), way.end());
      const auto r = configtool_test::Run(args);
      const std::string out = configtool_test::ReadFile(dir + "/out.ini");
      if (!c.refusal.empty()) {
        EXPECT_EQ(r.code, 100) << r.out;
        EXPECT_NE(r.out.find(c.refusal), std::string::npos) << r.out;
        EXPECT_EQ(out, kept);
      } else {
        EXPECT_EQ(r.code, 0) << r.out;
        EXPECT_EQ(WrittenValue(out, section, key), c.written) << out;
      }
    }
    // The input file: the value in the file itself (a yes/no value; the
    // numbers of the file are read by the configuration library), loaded
    // as a run loads it.
    const auto of_key = [&](ConfigSchema& in) {
      // Finds a record by INI key or by name, as FindRecord does for the edits. The iterator
      // belongs to the schema passed in, so it may only be compared with that schema's end(), and
      // the schema must outlive it.
      for (auto it = in.begin(); it != in.end(); ++it)
        if (it->section == section && (it->iniKey == key || it->name == key)) return it;
      return in.end();
    };
    ConfigSchema records = BuildConfigSchema();
    tav::config::IniConfig config = tav::config::LoadIni(dir + "/old.ini");
    const auto record = of_key(records);
    // Ends the test on a key that no record has. The later of_key calls search schemas from the
    // same builder and are read without a check, so they rely on this one.
    ASSERT_NE(record, records.end()) << c.key;
    if (record->type == kParamBoolean) {
      SCOPED_TRACE("input file " + edit);
      configtool_test::WriteFile(dir + "/given.ini", "[" + section + "]\r\n" + key + "=" + c.value + "\r\n");
      // A schema of its own, so that the value loaded here does not reach the editor check further
      // down.
      ConfigSchema loaded = BuildConfigSchema();
      std::vector<std::string> reports;
      tav::config::LoadParamValues(loaded, *tav::config::LoadIni(dir + "/given.ini"),
                                   [&](const std::string& t) { reports.push_back(tav::text::Cp1251ToUtf8(t)); });
      if (!c.refusal.empty()) {
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0], c.refusal);
      } else {
        // The streamed part is evaluated only on failure, when the list is not empty, so front()
        // is never called on an empty one.
        EXPECT_TRUE(reports.empty()) << reports.front();
        // The record holds the normalised 0 or 1, not the word from the file: " 0 " has become
        // "0".
        EXPECT_EQ(of_key(loaded)->value, c.written);
      }
    }
    // The editor: a check box whose value is empty is shown ticked and read
    // back as 1; the text typed into a number's field is committed as the
    // screen commits it, then read back as OK reads it.
    if (record->type == kParamBoolean && record->editor == kEditBoolChoice && c.value.empty()) {
      SCOPED_TRACE("editor " + edit);
      ConfigSchema empty = BuildConfigSchema();
      // Emptied by hand, since a fresh schema may carry a default, as the 0 of
      // RequestHandbooksOnStart.
      of_key(empty)->value.clear();
      // The model works on the schema it is given, not on a copy: ReadBackGrid below puts its
      // result into it. The schema is declared first so that it outlives the model.
      tav::config::EditorModel shown(tav::config::Action::kConfigure, empty);
      shown.OnFilterChanged(tav::config::EditorFilter::kAll);
      // RowOf takes the record's index, here its distance from begin(). The filter is set to all
      // parameters first, as in ApplyEdit, so that the row is looked up in the full view.
      const tav::config::GridRow* box = shown.RowOf(static_cast<size_t>(of_key(empty) - empty.begin()));
      ASSERT_NE(box, nullptr);
      EXPECT_EQ(box->FormatProperty(), "V");
      shown.ReadBackGrid();
      EXPECT_EQ(of_key(empty)->value, c.written);
    }
    // Loads old.ini's values before the model is built from the records. No callback is given, as
    // reports are not checked here.
    tav::config::LoadParamValues(records, *config, nullptr);
    tav::config::EditorModel model(tav::config::Action::kConfigure, records);
    model.OnFilterChanged(tav::config::EditorFilter::kAll);
    // Points into model.Rows(), so the filter should not change again while it is in use.
    tav::config::GridRow* row = nullptr;
    for (auto& candidate : model.Rows())
      if (candidate.key == c.key) row = &candidate;
    ASSERT_NE(row, nullptr) << c.key;
    // Check boxes, lists and sliders take no typed text, so their rows end here; the runs and, for
    // yes/no values, the input file have already covered them.
    if (row->kind != tav::config::RowKind::kBounded && row->kind != tav::config::RowKind::kOptional) continue;
    SCOPED_TRACE("editor " + edit);
    row->OnEdit();
    std::string message;
    // The editor's texts are in code page 1251, the table's in UTF-8. For a bounded row this is
    // another path than the one an edits line takes: ApplyEdit reads the number with ReadParamText
    // and sets the value itself, while here CommitEdit is given the typed text. The table holds
    // the two to the same results and the same wording.
    const bool taken = row->CommitEdit(tav::text::Utf8ToCp1251(c.value), &message);
    EXPECT_EQ(taken, c.refusal.empty()) << tav::text::Cp1251ToUtf8(message);
    if (!taken) {
      EXPECT_EQ(tav::text::Cp1251ToUtf8(message), c.refusal);
      continue;
    }
    model.ReadBackGrid();
    // row->record is the record's index in the schema, which ReadBackGrid has just filled from the
    // grid.
    EXPECT_EQ(records[row->record].value, c.written);
  }
}

// Every key the server reads survives a rewrite: the project's own keys
// ([httpserver], the login bounds of [Common], the REST server's CA file) and
// the numbered preamble parts, read back by Python and by the server's own
// settings reader. Keys of no parameter are dropped and overrides naming no
// parameter ignored.
TEST(HeadlessRun, KeepsEveryKeyTheServerReads) {
  const std::string dir = configtool_test::TestDir();
  // Some lines are there to be lost or changed: "No Such Key" and [Nobody] belong to no parameter,
  // LoginTimeout has a comment, Agrtxt is empty and Agrtxt2 is left out between parts 1 and 3.
  configtool_test::WriteFile(
      dir + "/old.ini",
      "[Common]\r\nzul_code=Z1\r\nDSN=d\r\nUser=u\r\nPwd=p\r\nMail User=m\r\nMail Password=mp\r\nPort=7101\r\n"
      "MaxConnectionsBeforeLogin=12\r\nLoginTimeout=7 ; seconds\r\nNo Such Key=x\r\n"
      "[Preambles]\r\nAgrtxt=\r\nGoodstxt1=goods one\r\nGoodstxt2=two\r\nGoodstxt3=three\r\nGoodstxt4=four\r\n"
      "Agrtxt1=agr\r\nAgrtxt3=three\r\n"
      "[REST API]\r\nHttpPort=8101\r\n"
      "[httpserver]\r\nlogHeaders=true\r\nmaxThreads=20\r\nmaxQueued=30\r\nkeepAlive=false\r\n"
      "[openSSL.server]\r\ncaConfig=/etc/ssl/certs\r\n[Nobody]\r\nkey=v\r\n");
  // Of the three overrides only the last takes effect: "common.port" has its section in another
  // case and "HttpPrt" is no key, so Port stays 7101 and HttpPort 8101, while maxQueued goes from
  // 30 to 40. The unknown names do not make the run fail.
  const auto r = configtool_test::Run({configtool_test::kTavConfig, "--configure", "--installdir=" + dir, "-i",
                                       "old.ini", "-o", "out.ini", "-P", "common.port=7198", "-P",
                                       "REST API.HttpPrt=8198", "-P", "httpserver.maxQueued=40"});
  ASSERT_EQ(r.code, 0) << r.out;
  const IniMap ini = configtool_test::ReadWithConfigParser(dir + "/out.ini");
  // Compared as whole sections, so an extra key fails too. keepAlive=false is in the input's
  // [httpserver] but not here, which means it must be dropped; logHeaders=true must come out as 1.
  const std::map<std::string, std::map<std::string, std::string>> expected_sections = {
      {"httpserver", {{"logHeaders", "1"}, {"maxThreads", "20"}, {"maxQueued", "40"}}},
      {"REST API", {{"HttpPort", "8101"}}},
  };
  for (const auto& [section, keys] : expected_sections) {
    ASSERT_TRUE(ini.count(section)) << section << "\n" << configtool_test::ReadFile(dir + "/out.ini");
    EXPECT_EQ(ini.at(section), keys) << section;
  }
  // Agrtxt2 must stay out of the file although its neighbour Agrtxt1 is in it, and the ignored
  // override must not leave a key "port" beside "Port".
  const Expect expect[] = {
      {"Common", "Port", "7101"},         {"Common", "MaxConnectionsBeforeLogin", "12"},
      {"Common", "LoginTimeout", "7"},    {"Common", "No Such Key", kAbsent},
      {"Common", "port", kAbsent},        {"Preambles", "Goodstxt1", "goods one"},
      {"Preambles", "Goodstxt4", "four"}, {"Preambles", "Agrtxt1", "agr"},
      {"Preambles", "Agrtxt2", kAbsent},  {"openSSL.server", "caConfig", "/etc/ssl/certs"},
      {"Nobody", "key", kAbsent},
  };
  for (const auto& e : expect) {
    const auto s = ini.find(e.section);
    const bool present = s != ini.end() && s->second.count(e.key);
    if (e.value == kAbsent) {
      EXPECT_FALSE(present) << e.section << "." << e.key;
    } else {
      // An EXPECT with the guard below, where the table test uses ASSERT: a missing key is
      // reported and the loop goes on to the rest.
      EXPECT_TRUE(present) << e.section << "." << e.key;
      if (present) {
        EXPECT_EQ(s->second.at(e.key), e.value) << e.section << "." << e.key;
      }
    }
  }
  // What the server reads from the written file.
  CSettings settings;
  settings.Load(dir + "/out.ini");
  EXPECT_EQ(settings.Port, 7101);
  EXPECT_EQ(settings.GetHttpPort(), 8101);
  EXPECT_EQ(settings.MaxConnectionsBeforeLogin, 12);
  EXPECT_EQ(settings.LoginTimeout, 7);
  // The four numbered parts are joined with one blank between them.
  EXPECT_EQ(settings.GoodsText, "goods one two three four");
  // The missing Agrtxt2 still counts as an empty part, which leaves two blanks between "agr" and
  // "three"; the gap is not closed.
  EXPECT_EQ(settings.AgrText, "agr  three");
}

}  // namespace
