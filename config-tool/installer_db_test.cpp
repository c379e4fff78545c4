// tavconfig runs the real tavdbsetup on the private PostgreSQL server.
#include <gtest/gtest.h>

#include "config-tool/test_support.h"
#include "tests/support/private_db.h"

namespace {

// An odbc.ini of the test with one more data source: the settings of "tav"
// for the given database.
std::string OdbcIniWith(const std::string& dir, const std::string& dsn, const std::string& database) {
  // Copies the "tav" section of the private server's file under a new name, so driver and server
  // settings stay as they are and just the header and the database change.
  const auto& db = tavtest::PrivateDb();
  const std::string base = configtool_test::ReadFile(db.dir + "/odbc.ini");
  // The copied section runs from its header to the line feed before the next header, or to the end
  // of the file when "tav" comes last.
  std::string section = base.substr(base.find("[tav]"));
  const size_t next = section.find("\n[", 1);
  if (next != std::string::npos) section.resize(next + 1);
  // The 5 characters replaced are the header "[tav]" itself.
  section.replace(0, 5, "[" + dsn + "]");
  // The leading line feed ties the match to the start of a line; 10 is the length of the searched
  // text, so p stands on the first character of the value.
  const size_t p = section.find("\nDatabase=") + 10;
  section.replace(p, section.find('\n', p) - p, database);
  const std::string path = dir + "/odbc.ini";
  // The content is built from the server's own file each time, so a second call for the same
  // folder replaces the added source instead of adding another.
  configtool_test::WriteFile(path, base + "\n" + section);
  return path;
}

TEST(InstallerRunDb, InstallsTheDatabaseWithALiveTranscript) {
  const std::string dir = configtool_test::TestDir();
  const std::string database = tavtest::CreateTestDatabase("tavcfg");
  const std::string odbc_ini = OdbcIniWith(dir, "cfgdsn", database);
  // Both lookups of the installer run prefer the install directory, so these links make it use the
  // built program and the scripts of the source tree.
  std::system(("ln -s '" + configtool_test::kTavDbSetup + "' '" + dir +
               "/tavdbsetup' && ln -s '" TAV_SOURCE_DIR "/db-setup/scripts' '" + dir + "/db'")
                  .c_str());
  configtool_test::WriteFile(dir + "/old.ini",
                             "[Common]\r\nDSN=cfgdsn\r\nUser=tav\r\nPwd=p;w#1\r\nzul_code=ZUL42\r\n"
                             "Mail User=mu\r\nMail Password=mp\r\n");
  const std::vector<std::string> env = {"ODBCINI=" + odbc_ini, "ODBCSYSINI=" + tavtest::PrivateDb().dir};
  const auto r =
      configtool_test::Run({configtool_test::kTavConfig, "--install", "--installdir=" + dir, "-i", "old.ini", "-o",
                            "TavServer.ini", "--dbmode=united", "--headless", "--installlog=" + dir + "/install.log"},
                           env);
  ASSERT_EQ(r.code, 0) << r.out;
  // The logged command line shows the switch, which is added only when a password goes to standard
  // input.
  EXPECT_NE(r.out.find("--password-stdin"), std::string::npos);
  EXPECT_EQ(r.out.find("p;w#1"), std::string::npos);  // the password is never shown
  EXPECT_NE(r.out.find("База данных клиента ТАВ инициализирована успешно."), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Конфигурация завершена. Код возврата 0"), std::string::npos);
  // The zul_code of the old INI travels as the definition zul_id=ZUL42 and has to end up in the
  // table.
  EXPECT_EQ(tavtest::Psql(database, "select value from system where name = 'zul_id';"), "ZUL42");
  EXPECT_GT(configtool_test::ReadFile(dir + "/log/tavdb_install_transcript.txt").size(), 0u);
  EXPECT_EQ(configtool_test::ReadFile(dir + "/install.log").find("p;w#1"), std::string::npos);

  // A data source whose database does not exist: the installer's code is the result.
  OdbcIniWith(dir, "cfgdsn", database + "_missing");
  // env still names the same odbc.ini path, so this run sees the rewritten source; its input is
  // the INI written by the first run.
  const auto failed = configtool_test::Run(
      {configtool_test::kTavConfig, "--upgrade", "--installdir=" + dir, "-i", "TavServer.ini", "--headless"}, env);
  EXPECT_NE(failed.code, 0);
  EXPECT_NE(failed.out.find("Код возврата " + std::to_string(failed.code)), std::string::npos) << failed.out;
}

}  // namespace
