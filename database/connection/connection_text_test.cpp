// The connection text handed to the PostgreSQL driver: the host time-out's
// libpq options are added to the data source's own `pqopt` (which a
// connection string's `pqopt` would otherwise replace), never twice and
// never beside the driver's own keepalive settings, which the driver
// refuses as a conflict; another driver's data source is left alone.
#include "database/connection/connection_text.h"

#include <gtest/gtest.h>

#include <map>

namespace {

using tav::db::ConnectionTextWithHostOptions;
using tav::db::HostTimeoutOptions;
using tav::db::MergeLibpqOptions;
using tav::db::ParseConnectionText;

// odbc.ini and odbcinst.ini as sections of keys.
struct Files {
  std::map<std::string, std::map<std::string, std::string>> dsns, drivers;
  tav::db::DataSourceKeyReader Reader() const {
    return [this](const std::string& section, const std::string& key, bool drivers_file) -> std::string {
      const auto& file = drivers_file ? drivers : dsns;
      const auto s = file.find(section);
      if (s == file.end()) return {};
      const auto k = s->second.find(key);
      return k == s->second.end() ? std::string() : k->second;
    };
  }
};

TEST(ConnectionText, ReadsAttributesBracedOrNot) {
  const auto a = ParseConnectionText("DSN=tav; Database = x ;PWD={se;c}}ret};pqopt={port=1,2 a=b}");
  ASSERT_EQ(a.size(), 4u);
  EXPECT_EQ(a[0], (std::pair<std::string, std::string>{"DSN", "tav"}));
  EXPECT_EQ(a[1], (std::pair<std::string, std::string>{"Database", "x"}));
  EXPECT_EQ(a[2], (std::pair<std::string, std::string>{"PWD", "se;c}ret"}));
  EXPECT_EQ(a[3], (std::pair<std::string, std::string>{"pqopt", "port=1,2 a=b"}));
}

TEST(ConnectionText, TheOptionsOfABound) {
  // Ten seconds: idle 5, then three probes 2 s apart (11 s), and 10 s
  // for unacknowledged data; the figures measured to bring the operators
  // back in about half a minute.
  EXPECT_EQ(MergeLibpqOptions("", HostTimeoutOptions(10), {}),
            "keepalives=1 keepalives_idle=5 keepalives_interval=2 keepalives_count=3 tcp_user_timeout=10000");
  EXPECT_EQ(MergeLibpqOptions("", HostTimeoutOptions(1), {}),
            "keepalives=1 keepalives_idle=1 keepalives_interval=1 keepalives_count=3 tcp_user_timeout=1000");
  EXPECT_TRUE(HostTimeoutOptions(0).empty());
}

TEST(ConnectionText, MergesWithWhatTheDataSourceSetsItself) {
  Files files;
  files.drivers["PostgreSQL ANSI"]["Driver"] = "/usr/lib/x86_64-linux-gnu/odbc/psqlodbca.so";
  files.drivers["Other"]["Driver"] = "/usr/lib/libmsodbcsql-18.so";
  files.dsns["ha"] = {{"Driver", "PostgreSQL ANSI"}, {"pqopt", "port=5432,5433 target_session_attrs=read-write"}};
  files.dsns["own"] = {{"Driver", "PostgreSQL ANSI"}, {"pqopt", "keepalives_idle=30 tcp_user_timeout = 3000"}};
  files.dsns["kat"] = {{"Driver", "PostgreSQL ANSI"}, {"KeepaliveTime", "60"}};
  files.dsns["quoted"] = {{"Driver", "PostgreSQL ANSI"}, {"pqopt", "options='-c a=b'"}};
  files.dsns["mssql"] = {{"Driver", "Other"}};
  files.dsns["bypath"] = {{"Driver", "/opt/lib/psqlodbcw.so"}};
  const std::string all = "keepalives=1 keepalives_idle=5 keepalives_interval=2 keepalives_count=3 tcp_user_timeout=10000";
  struct Case {
    const char* source;
    std::string expected;
  };
  const Case cases[] = {
      {"ha", "DSN=ha;pqopt={port=5432,5433 target_session_attrs=read-write " + all + "};"},
      // The data source's own values stay, and only they.
      {"own",
       "DSN=own;pqopt={keepalives_idle=30 tcp_user_timeout = 3000 keepalives=1 keepalives_interval=2 "
       "keepalives_count=3};"},
      // The driver's own keepalive time is libpq's keepalives_idle.
      {"kat", "DSN=kat;pqopt={keepalives=1 keepalives_interval=2 keepalives_count=3 tcp_user_timeout=10000};"},
      {"DSN=kat;KeepaliveInterval=7;Database=x", "DSN=kat;KeepaliveInterval=7;Database=x;pqopt={keepalives=1 "
                                                 "keepalives_count=3 tcp_user_timeout=10000};"},
      // A connection string's pqopt replaces the data source's: merged
      // into it, in place of it.
      {"DSN=ha;pqopt={port=1};Database=x;", "DSN=ha;Database=x;pqopt={port=1 " + all + "};"},
      {"DSN=ha;Database=x", "DSN=ha;Database=x;pqopt={port=5432,5433 target_session_attrs=read-write " + all + "};"},
      {"DRIVER={PostgreSQL ANSI};Servername=h;Port=1", "DRIVER={PostgreSQL ANSI};Servername=h;Port=1;pqopt={" + all + "};"},
      {"bypath", "DSN=bypath;pqopt={" + all + "};"},
      // What cannot be read safely, or is not PostgreSQL's, is left alone.
      {"quoted", ""},
      {"mssql", ""},
      {"nosuch", ""},
      {"DRIVER={Other};Server=h", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ConnectionTextWithHostOptions(c.source, 10, files.Reader()), c.expected) << c.source;
  EXPECT_EQ(ConnectionTextWithHostOptions("ha", 0, files.Reader()), "");
}

}  // namespace

// One host of the data source's list alone, with its own port of a port
// list (a single port is everybody's), for the opening that passes over a
// host it refused, and with any session for the question what each host
// shows.
TEST(ConnectionText, OneHostOfTheListAlone) {
  Files files;
  files.dsns["tav"] = {{"Driver", "PostgreSQL ANSI"},
                       {"Servername", "db1.example.net, db2.example.net"},
                       {"pqopt", "port=5433,5434 target_session_attrs=read-write"}};
  files.dsns["one_port"] = {{"Driver", "PostgreSQL ANSI"},
                            {"Servername", "db1.example.net,db2.example.net"},
                            {"Port", "5432"},
                            {"pqopt", "target_session_attrs=read-write"}};
  EXPECT_EQ(tav::db::DataSourceHosts("tav", files.Reader()),
            (std::vector<std::string>{"db1.example.net", "db2.example.net"}));
  EXPECT_TRUE(tav::db::DataSourceHosts("DSN=none", files.Reader()).empty());
  struct Case {
    const char* source;
    size_t index;
    int32_t seconds;
    const char* text;
    bool any_session = false;
  } cases[] = {
      {"tav", 1, 0, "DSN=tav;Servername=db2.example.net;pqopt={port=5434 target_session_attrs=read-write};"},
      {"tav", 0, 10,
       "DSN=tav;Servername=db1.example.net;pqopt={port=5433 target_session_attrs=read-write keepalives=1 "
       "keepalives_idle=5 keepalives_interval=2 keepalives_count=3 tcp_user_timeout=10000};"},
      {"one_port", 1, 0, "DSN=one_port;Servername=db2.example.net;pqopt={target_session_attrs=read-write};"},
      // A connection string's own list and options are the ones narrowed.
      {"DSN=tav;Servername=h1,h2;pqopt={port=1,2};UID=u", 0, 0, "DSN=tav;UID=u;Servername=h1;pqopt={port=1};"},
      {"tav", 2, 0, ""},
      // A standby reached too, for the question what each host shows.
      {"tav", 1, 0, "DSN=tav;Servername=db2.example.net;pqopt={port=5434 target_session_attrs=any};", true},
      {"one_port", 0, 0, "DSN=one_port;Servername=db1.example.net;pqopt={target_session_attrs=any};", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.source) + " #" + std::to_string(c.index));
    EXPECT_EQ(tav::db::ConnectionTextForHost(c.source, c.index, c.seconds, files.Reader(), c.any_session), c.text);
  }
}

// A host of a list is known by where libpq reaches it, whatever data source
// (whatever database) names it: its name and its port of a list, the one
// port of pqopt, the data source's Port, or the protocol's own.
TEST(ConnectionText, AHostOfTheListIsKnownByItsAddress) {
  Files files;
  files.dsns["main"] = {{"Servername", "DB1.example.net,db2.example.net"},
                        {"Database", "tav"},
                        {"pqopt", "port=5433,5434 target_session_attrs=read-write"}};
  files.dsns["archive"] = {{"Servername", "db1.example.net,db2.example.net"},
                           {"Database", "tav_arch"},
                           {"pqopt", "target_session_attrs=read-write port=5433,5434"}};
  files.dsns["one_port"] = {{"Servername", "db1.example.net,db2.example.net"}, {"pqopt", "port=6000"}};
  files.dsns["port_key"] = {{"Servername", "db1.example.net,db2.example.net"}, {"Port", "7000"}};
  files.dsns["bare"] = {{"Servername", "db1.example.net,db2.example.net"}};
  const struct {
    const char* source;
    size_t index;
    const char* address;
  } cases[] = {
      {"main", 0, "db1.example.net:5433"},
      {"main", 1, "db2.example.net:5434"},
      {"archive", 0, "db1.example.net:5433"},
      {"archive", 1, "db2.example.net:5434"},
      {"one_port", 1, "db2.example.net:6000"},
      {"port_key", 0, "db1.example.net:7000"},
      {"bare", 1, "db2.example.net:5432"},
      {"DSN=x;Servername=h1,h2;pqopt={port=1,2}", 1, "h2:2"},
      {"main", 2, ""},
      {"none", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.source) + " #" + std::to_string(c.index));
    EXPECT_EQ(tav::db::DataSourceHostAddress(c.source, c.index, files.Reader()), c.address);
  }
}
