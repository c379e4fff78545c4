// The terminal screens of tavconfig driven through a pseudo-terminal: a tmux
// server of the test's own runs the program, the test sends keys and reads
// the screen back.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include "config-tool/test_support.h"
#include "tests/support/private_db.h"

namespace {

class Screen {
 public:
  Screen(const std::string& dir, const std::vector<std::string>& program, const std::vector<std::string>& env,
         int width = 120)
      : socket_(dir + "/tmux" + std::to_string(++count_) + ".sock"), rc_(socket_ + ".rc") {
    // A shell of the test waits for the program and keeps its exit code.
    std::vector<std::string> a = {"new-session", "-d", "-x", std::to_string(width), "-y", "45", "-s", "t"};
    for (const auto& e : env) a.insert(a.end(), {"-e", e});
    a.insert(a.end(), {"/bin/sh", "-c", "\"$@\"; echo $? > '" + rc_ + "'; sleep 600", "sh"});
    a.insert(a.end(), program.begin(), program.end());
    EXPECT_EQ(Tmux(a).code, 0);
    const std::string pid = Tmux({"display-message", "-p", "-t", "t", "#{pid}"}).out;
    server_ = std::atoi(pid.c_str());
  }
  ~Screen() {
    Tmux({"kill-server"});
    if (server_ > 0) ::kill(server_, SIGKILL);
  }

  configtool_test::RunResult Tmux(std::vector<std::string> args) {
    args.insert(args.begin(), {"tmux", "-S", socket_, "-f", "/dev/null"});
    return configtool_test::Run(args, {"LANG=C.UTF-8"});
  }
  std::string Text() { return Tmux({"capture-pane", "-p", "-t", "t"}).out; }
  // The screen with its attributes: the selected row is in reverse video.
  std::string Styled() { return Tmux({"capture-pane", "-p", "-e", "-t", "t"}).out; }
  // Waits until the screen shows text (20 seconds at most).
  bool WaitFor(const std::string& text) {
    for (int i = 0; i < 800; ++i) {
      if (Text().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ADD_FAILURE() << "no \"" << text << "\" on the screen:\n" << Text();
    return false;
  }
  // Sends keys and waits until the screen changed and settled. A key that
  // changes nothing (Home on the first row) is given two seconds: each
  // look at the screen is a tmux run, so the wait is bounded by the clock,
  // not by a count of looks.
  void Keys(const std::vector<std::string>& keys, bool literal = false) {
    const std::string before = Styled();
    std::vector<std::string> a = {"send-keys", "-t", "t"};
    if (literal) a.push_back("-l");
    a.insert(a.end(), keys.begin(), keys.end());
    Tmux(a);
    std::string now = Styled();
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (now == before && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
      now = Styled();
    }
    for (int i = 0; i < 40; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      std::string again = Styled();
      if (again == now) break;
      now = std::move(again);
    }
  }
  void Type(const std::string& text) { Keys({text}, true); }
  // The lines shown in reverse video (the selection, titles, key lines).
  std::vector<std::string> ReverseLines() {
    std::vector<std::string> out;
    std::istringstream lines(Styled());
    std::string line;
    bool reverse = false;  // attributes carry over from line to line
    while (std::getline(lines, line)) {
      bool any = false;
      for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\x1b' && i + 1 < line.size() && line[i + 1] == '[') {
          const size_t end = line.find('m', i);
          if (end == std::string::npos) break;
          std::istringstream params(line.substr(i + 2, end - i - 2));
          std::string p;
          if (end == i + 2) reverse = false;
          while (std::getline(params, p, ';')) {
            if (p.empty() || p == "0" || p == "27") reverse = false;
            if (p == "7") reverse = true;
          }
          i = end;
        } else if (reverse && line[i] != ' ') {
          any = true;
        }
      }
      if (any) out.push_back(line);
    }
    return out;
  }
  // Moves the selection from the first row down until the selected line
  // holds name. A row selected already is not left, so a screen read
  // before Home took effect never shows the row wanted as selected.
  bool Select(const std::string& name, bool from_top = true) {
    const auto selected = [&] {
      for (const auto& line : ReverseLines())
        if (line.find(name) != std::string::npos && line.find("Enter:") == std::string::npos) return true;
      return false;
    };
    if (selected()) return true;
    if (from_top) Keys({"Home"});
    for (int i = 0; i < 160; ++i) {
      if (selected()) return true;
      Keys({"Down"});
    }
    ADD_FAILURE() << "no row " << name << ":\n" << Text();
    return false;
  }
  // The screen line that holds name, waiting until it also holds value.
  std::string Row(const std::string& name, const std::string& value) {
    std::string found;
    for (int i = 0; i < 100; ++i) {
      std::istringstream lines(Text());
      std::string line;
      while (std::getline(lines, line))
        if (line.find(name) != std::string::npos && line.find("(") != 0) {
          found = line;
          break;
        }
      if (found.find(value) != std::string::npos) return found;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return found;
  }
  // The exit code once the program has ended.
  int ExitCode() {
    for (int i = 0; i < 800; ++i) {
      const std::string rc = configtool_test::ReadFile(rc_);
      if (!rc.empty() && rc.back() == '\n') return std::atoi(rc.c_str());
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ADD_FAILURE() << "the program did not end:\n" << Text();
    return -1;
  }

 private:
  static inline int count_ = 0;  // a server of its own for every screen
  std::string socket_;
  std::string rc_;
  pid_t server_ = -1;
};

const char kOldIni[] =
    "[Common]\r\nDSN=tav\r\nUser=tav\r\nPwd=old;pw\r\nMail User=mu\r\nMail Password=mp\r\n"
    "Port=702\r\nSendAttemptsNum=3\r\n[crypto]\r\nlocal=\"file://old.gdbm\"\r\n";

std::vector<std::string> Env() {
  const auto& db = tavtest::PrivateDb();
  return {"LANG=C.UTF-8",         "TERM=screen",
          "ODBCSYSINI=" + db.dir, "ODBCINI=" + db.dir + "/odbc.ini",
          "FAKE_DBSETUP_EXIT=7",  "LSAN_OPTIONS=suppressions=" TAV_SOURCE_DIR "/scripts/lsan.supp"};
}

TEST(TerminalEditor, EditEveryRowKindThenOk) {
  const std::string dir = configtool_test::TestDir();
  configtool_test::WriteFile(dir + "/old.ini", kOldIni);
  Screen s(dir, {configtool_test::kTavConfig, "--configure", "--installdir=" + dir, "-i", "old.ini", "-o", "out.ini"},
           Env());
  ASSERT_TRUE(s.WaitFor("Конфигурация клиента ТАВ"));
  ASSERT_TRUE(s.WaitFor("(*) 1 Основные параметры"));

  // OK with the participant code missing: refused, the editor stays.
  s.Keys({"F10"});
  ASSERT_TRUE(s.WaitFor("Заполните все основные параметры."));
  s.Keys({"Enter"});
  // Plain text.
  ASSERT_TRUE(s.Select("Код ЗУЛ клиента"));
  s.Keys({"Enter"});
  s.Type("Z77");
  s.Keys({"Enter"});
  ASSERT_TRUE(s.WaitFor("Z77"));
  // Check box: its state is shown once, in the box.
  ASSERT_TRUE(s.Select("Выключить ЭДО"));
  s.Keys({"Space"});
  ASSERT_TRUE(s.WaitFor("[ ] Выключить ЭДО"));
  std::string box = s.Row("Выключить ЭДО", "[ ]");
  box.erase(box.find_last_not_of(' ') + 1);
  EXPECT_TRUE(box.ends_with("[ ] Выключить ЭДО")) << box;
  // Password: masked on the screen.
  ASSERT_TRUE(s.Select("Mail Password"));
  s.Keys({"Enter"});
  s.Type("n;w#");
  s.Keys({"Enter"});
  EXPECT_EQ(s.Text().find("n;w#"), std::string::npos);
  // Data source chosen from the driver manager's list, user and password given.
  ASSERT_TRUE(s.Select("DSN"));
  s.Keys({"F4"});
  ASSERT_TRUE(s.WaitFor("Выбор источника данных ODBC"));
  ASSERT_TRUE(s.Select(" tav ", false));
  s.Keys({"Enter"});
  ASSERT_TRUE(s.WaitFor("Пользователь:"));
  s.Type("tav");
  s.Keys({"Enter"});
  s.Type("pw;1");
  s.Keys({"Enter"});
  ASSERT_TRUE(s.WaitFor("Конфигурация клиента ТАВ"));

  // All parameters: a filter change keeps what was typed.
  s.Keys({"3"});
  ASSERT_TRUE(s.WaitFor("(*) 3 Все параметры"));
  ASSERT_TRUE(s.WaitFor("Z77"));
  // Bounded number: out of range refused with the bounds, then accepted.
  ASSERT_TRUE(s.Select("Порт Мид-сервера"));
  s.Keys({"Enter"});
  s.Keys({"C-u"});
  s.Type("70000");
  s.Keys({"Enter"});
  ASSERT_TRUE(s.WaitFor("Значение должно быть в диапазоне от 1 до 65535."));
  s.Keys({"Enter"});
  // A typo is refused as the run without a screen refuses it.
  s.Keys({"C-u"});
  s.Type("72l1");
  s.Keys({"Enter"});
  ASSERT_TRUE(s.WaitFor("Не принято значение Common.Port: 72l1"));
  s.Keys({"Enter"});
  s.Keys({"C-u"});
  s.Type("703");
  s.Keys({"Enter"});
  EXPECT_NE(s.Row("Порт Мид-сервера", "703").find("703"), std::string::npos) << s.Text();
  // Slider.
  ASSERT_TRUE(s.Select("Попыток отправить"));
  s.Keys({"Enter"});
  s.Keys({"Right"});
  s.Keys({"Right"});
  s.Keys({"Enter"});
  EXPECT_NE(s.Row("Попыток отправить", "5").find("5"), std::string::npos) << s.Text();
  // File chosen for a URL row.
  ASSERT_TRUE(s.Select("Локальный справочник сертификатов"));
  s.Keys({"Enter"});
  s.Keys({"C-u"});
  s.Type("/certs/new.gdbm");
  s.Keys({"Enter"});
  ASSERT_TRUE(s.WaitFor("\"file:///certs/new.gdbm\""));
  // Yes/no list.
  ASSERT_TRUE(s.Select("verbose"));
  s.Keys({"Enter"});
  s.Keys({"Left"});
  s.Keys({"Enter"});
  EXPECT_NE(s.Row("verbose", "Да").find("Да"), std::string::npos) << s.Text();

  // OK writes the file and ends the run with a word to the user.
  s.Keys({"F10"});
  EXPECT_EQ(s.ExitCode(), 0) << s.Text();
  EXPECT_TRUE(s.WaitFor("Конфигурация завершена. Код возврата 0"));
  const auto ini = configtool_test::ReadWithConfigParser(dir + "/out.ini");
  EXPECT_EQ(ini.at("Common").at("zul_code"), "Z77");
  EXPECT_EQ(ini.at("Common").at("TurnNetOff"), "0");
  EXPECT_EQ(ini.at("Common").count("Mail Password"), 0u);  // never written
  EXPECT_EQ(ini.at("sendParam").at("password"), "n;w#");
  EXPECT_EQ(ini.at("Common").at("DSN"), "tav");
  EXPECT_EQ(ini.at("Common").at("User"), "tav");
  EXPECT_EQ(ini.at("Common").at("Pwd"), "pw;1");
  EXPECT_EQ(ini.at("Common").at("Port"), "703");
  EXPECT_EQ(ini.at("Common").at("SendAttemptsNum"), "5");
  EXPECT_EQ(ini.at("crypto").at("local"), "\"file:///certs/new.gdbm\"");
  EXPECT_EQ(ini.at("sendParam").at("verbose"), "1");
}

// On a narrow screen a name too long for its column stops short of the value.
TEST(TerminalEditor, ALongNameStopsShortOfItsValue) {
  const std::string dir = configtool_test::TestDir();
  configtool_test::WriteFile(dir + "/old.ini", kOldIni);
  Screen s(dir, {configtool_test::kTavConfig, "--configure", "--installdir=" + dir, "-i", "old.ini", "-o", "o.ini"},
           Env(), 70);
  ASSERT_TRUE(s.WaitFor("Конфигурация клиента ТАВ"));
  s.Keys({"3"});
  ASSERT_TRUE(s.WaitFor("Обновлять справочники раз"));
  const std::string row = s.Row("Обновлять справочники раз", "07:00");
  EXPECT_NE(row.find(" 07:00"), std::string::npos) << row;
  s.Keys({"Escape"});
  ASSERT_TRUE(s.WaitFor("Вы действительно хотите прервать конфигурацию ТАВ?"));
  s.Keys({"y"});
  ASSERT_TRUE(s.WaitFor("Enter: закрыть"));
  s.Keys({"Enter"});
  EXPECT_EQ(s.ExitCode(), 100);
}

TEST(TerminalEditor, CancelAndProgressPane) {
  const std::string dir = configtool_test::TestDir();
  configtool_test::WriteFile(dir + "/old.ini", kOldIni);
  {
    Screen s(dir, {configtool_test::kTavConfig, "--configure", "--installdir=" + dir, "-i", "old.ini", "-o", "o.ini"},
             Env());
    ASSERT_TRUE(s.WaitFor("Конфигурация клиента ТАВ"));
    s.Keys({"Escape"});
    ASSERT_TRUE(s.WaitFor("Вы действительно хотите прервать конфигурацию ТАВ?"));
    s.Keys({"n"});
    ASSERT_TRUE(s.WaitFor("F10: OK"));
    s.Keys({"Escape"});
    ASSERT_TRUE(s.WaitFor("Вы действительно хотите прервать конфигурацию ТАВ?"));
    s.Keys({"y"});
    ASSERT_TRUE(s.WaitFor("Отмена конфигурации пользователем. Код возврата 100"));
    s.Keys({"Enter"});
    EXPECT_EQ(s.ExitCode(), 100);
  }
  // An install: the installer's lines in the progress pane, its exit code.
  std::system(
      ("mkdir -p '" + dir + "/db' && cp '" + configtool_test::kTestData + "/fake_dbsetup.py' '" + dir + "/tavdbsetup'")
          .c_str());
  Screen s(dir,
           {configtool_test::kTavConfig, "--install", "--installdir=" + dir, "-i", "old.ini", "-o", "o.ini",
            "-PCommon.zul_code=Z1"},
           Env());
  ASSERT_TRUE(s.WaitFor("Конфигурация клиента ТАВ"));
  s.Keys({"F10"});
  ASSERT_TRUE(s.WaitFor("last without a line feed"));
  ASSERT_TRUE(s.WaitFor("Ошибка при создании или обновлении БД клиента ТАВ. Смотрите файл лога. Код возврата 7"));
  ASSERT_TRUE(s.WaitFor("Enter: закрыть"));
  EXPECT_NE(s.Text().find("first line"), std::string::npos);
  s.Keys({"Enter"});
  EXPECT_EQ(s.ExitCode(), 7);
}

}  // namespace
