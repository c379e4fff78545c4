// The connection text the server hands the driver: a data source's name or
// a whole ODBC connection string, with the PostgreSQL driver's libpq
// options (its `pqopt` attribute) completed by the TCP options that bound
// how long a silent database host goes unnoticed.
//
// Pure functions apart from ReadDataSourceKey, which reads the driver
// manager's odbc.ini and odbcinst.ini; safe on any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace tav::db {

using ConnectionAttributes = std::vector<std::pair<std::string, std::string>>;

// The attributes of an ODBC connection string in their order ("KEY=value;",
// a braced value unwrapped with "}}" read as "}"); keys keep their case.
ConnectionAttributes ParseConnectionText(const std::string& text);

// The value of a key, compared without case; null when the text has none.
const std::string* FindAttribute(const ConnectionAttributes& attributes, const std::string& key);

// The libpq options that make a connection notice a host that stopped
// answering within about `seconds`: keepalive probes on an idle
// connection (the first after half the bound, three more before it is
// given up) and a time-out for data the host does not acknowledge. Empty
// for 0 (no bound).
ConnectionAttributes HostTimeoutOptions(int32_t seconds);

// The libpq option text (blank-separated "key=value") with each of the
// options whose key it does not set yet appended, except those listed in
// skip; unchanged when it cannot be read safely (a quote or a brace).
std::string MergeLibpqOptions(const std::string& options, const ConnectionAttributes& add,
                              const std::vector<std::string>& skip);

// A key of a section of the driver manager's odbc.ini (a data source's)
// or, with drivers_file, of odbcinst.ini (a driver's); empty when it is
// not there.
using DataSourceKeyReader =
    std::function<std::string(const std::string& section, const std::string& key, bool drivers_file)>;

// The reader of the driver manager's own files (user and system).
std::string ReadDataSourceKey(const std::string& section, const std::string& key, bool drivers_file);

// The connection string for SQLDriverConnect: the data source (a name, or
// a connection string) with its `pqopt` completed by the host time-out
// options when its driver is PostgreSQL's; empty when nothing is to be
// added (the caller then connects as it would without a bound). The
// user and password are not part of it.
std::string ConnectionTextWithHostOptions(const std::string& source, int32_t seconds,
                                          const DataSourceKeyReader& read_key);

// The hosts of the data source's list (psqlODBC's Servername, comma
// separated), in their order; none for a data source that names none.
std::vector<std::string> DataSourceHosts(const std::string& source, const DataSourceKeyReader& read_key);

// The address of the host at index of the data source's list as libpq
// reaches it: "<host>:<port>" (the host's name in lower case; its port from
// `pqopt`'s list or single port, else the data source's Port, else 5432).
// Empty when the list has no such host. The same host named by two data
// sources (a main and an archive database) has the same address.
std::string DataSourceHostAddress(const std::string& source, size_t index, const DataSourceKeyReader& read_key);

// The connection string for SQLDriverConnect that reaches only the host
// at index of the data source's list: its Servername that host alone, and
// of a port list in `pqopt` its port alone (a single port is kept),
// completed as ConnectionTextWithHostOptions completes it. Empty when the
// list has no such host. any_session: the data source's
// `target_session_attrs` becomes "any", so a standby is reached too.
std::string ConnectionTextForHost(const std::string& source, size_t index, int32_t seconds,
                                  const DataSourceKeyReader& read_key, bool any_session = false);

}  // namespace tav::db
