/*
 * Reads and rewrites ODBC connection texts so that a PostgreSQL connection notices a dead host in
 * bounded time, or goes to one chosen host of a list. A source is either a connection string,
 * recognised by its '=', or a bare data source name. Spans cuts a string into attributes with
 * their positions; values missing there come from the data source's section through the reader
 * passed in. The rewriting functions cut the replaced attributes out by position and append new
 * ones, leaving the other text as it was. An empty result means that there is no rewritten text.
 */
#include "database/connection/connection_text.h"

#include <odbcinst.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string_view>

namespace tav::db {
namespace connection_text {

// Sizes are compared first because this form of std::equal reads as many characters of b as a has.
// The casts to unsigned char are needed since tolower is undefined for negative char values.
bool SameKey(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Text made of blanks alone gives an empty string: the first loop stops at end, and the second
// then has nothing to do.
std::string Trimmed(std::string_view text) {
  size_t begin = 0, end = text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  return std::string(text.substr(begin, end - begin));
}

// Lowers text but not part, so part must be passed in lower case.
bool Contains(const std::string& text, std::string_view part) {
  std::string lower = text;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower.find(part) != std::string::npos;
}

// One attribute of a connection string and where it stands in the text.
struct Span {
  std::string key;
  // The value without its braces and with "}}" turned into "}". The original text cannot be
  // rebuilt from it, so rewriting goes by begin and end.
  std::string value;
  size_t begin = 0;
  size_t end = 0;  // past its ';' (or the text's end)
};

// Returns the attributes in text order, duplicates included; the lookups below take the first
// match.
std::vector<Span> Spans(const std::string& text) {
  std::vector<Span> out;
  size_t at = 0;
  while (at < text.size()) {
    const size_t begin = at;
    const size_t eq = text.find('=', at);
    const size_t semi = text.find(';', at);
    // A piece without '=' before its ';' is skipped, or its text would run into the next key. In
    // "abc;DSN=x" the ';' at 3 comes before the '=' at 7, so reading goes on at 4.
    if (eq == std::string::npos || (semi != std::string::npos && semi < eq)) {
      at = semi == std::string::npos ? text.size() : semi + 1;
      continue;
    }
    Span span;
    span.begin = begin;
    span.key = Trimmed(std::string_view(text).substr(at, eq - at));
    at = eq + 1;
    while (at < text.size() && text[at] == ' ') ++at;
    if (at < text.size() && text[at] == '{') {
      // Braced: up to the first '}' not doubled.
      ++at;
      // A ';' within braces belongs to the value: "{a}}b;c}" gives "a}b;c". Without a closing
      // brace the value runs to the end of the text.
      for (; at < text.size(); ++at) {
        if (text[at] != '}') {
          span.value += text[at];
        } else if (at + 1 < text.size() && text[at + 1] == '}') {
          span.value += '}';
          ++at;
        } else {
          ++at;
          break;
        }
      }
      // Whatever stands between the closing brace and the next ';' is dropped.
      const size_t next = text.find(';', at);
      at = next == std::string::npos ? text.size() : next + 1;
    } else {
      const size_t next = text.find(';', at);
      span.value = Trimmed(std::string_view(text).substr(at, (next == std::string::npos ? text.size() : next) - at));
      at = next == std::string::npos ? text.size() : next + 1;
    }
    span.end = at;
    if (!span.key.empty()) out.push_back(std::move(span));
  }
  return out;
}

// The keys of a libpq option text, or false when it cannot be read
// safely (quoted values, escapes).
bool LibpqKeys(const std::string& options, std::vector<std::string>& keys) {
  size_t at = 0;
  // False at the end of the text as well, so the loops that skip blanks stop there without a check
  // of their own.
  const auto space = [&](size_t i) { return i < options.size() && std::isspace(static_cast<unsigned char>(options[i])); };
  while (true) {
    while (space(at)) ++at;
    if (at >= options.size()) return true;
    const size_t key_begin = at;
    while (at < options.size() && options[at] != '=' && !space(at)) ++at;
    std::string key = options.substr(key_begin, at - key_begin);
    while (space(at)) ++at;
    // Blanks around '=' are accepted, as in "port = 5433"; a word with no '=' after it, or a '='
    // with no key before it, makes the text unreadable.
    if (at >= options.size() || options[at] != '=' || key.empty()) return false;
    ++at;
    while (space(at)) ++at;
    // A quote or backslash could put a blank inside a value, and the scan would take the rest for
    // a new key. Giving up makes the caller keep the options unchanged.
    for (; at < options.size() && !space(at); ++at)
      if (options[at] == '\'' || options[at] == '\\') return false;
    keys.push_back(std::move(key));
  }
}

// Whether the driver of a data source is the PostgreSQL driver: its name
// or the library the drivers' file gives for it says so.
bool IsPostgreSqlDriver(const std::string& driver, const DataSourceKeyReader& read_key) {
  if (driver.empty()) return false;
  if (Contains(driver, "psqlodbc") || Contains(driver, "postgres")) return true;
  // A driver may be registered under a name that says nothing of PostgreSQL; its entry in the
  // drivers' file then decides by the library path.
  const std::string library = read_key(driver, "Driver", true);
  return Contains(library, "psqlodbc") || Contains(library, "postgres");
}

}  // namespace connection_text

using namespace connection_text;

// Keeps order, case and duplicates of the keys but drops their positions, so the result serves
// lookups and not rewriting.
ConnectionAttributes ParseConnectionText(const std::string& text) {
  ConnectionAttributes out;
  for (Span& s : Spans(text)) out.emplace_back(std::move(s.key), std::move(s.value));
  return out;
}

// The pointer leads into attributes and is valid only while that list lives unchanged. Null means
// the key is absent; a present key with no value gives an empty string.
const std::string* FindAttribute(const ConnectionAttributes& attributes, const std::string& key) {
  for (const auto& [k, v] : attributes)
    if (SameKey(k, key)) return &v;
  return nullptr;
}

ConnectionAttributes HostTimeoutOptions(int32_t seconds) {
  if (seconds <= 0) return {};
  constexpr int32_t kProbes = 3;
  // Idle for half the bound, then the probes share the other half.
  const int32_t idle = std::max(1, seconds / 2);
  // Rounded up so that the probes cover the rest of the bound. For 30 seconds: idle 15, interval
  // (15 + 2) / 3 = 5, and 15 + 3 * 5 = 30. For 10: idle 5, interval 2, 11 in total, so rounding
  // can pass the bound slightly.
  const int32_t interval = std::max(1, (seconds - idle + kProbes - 1) / kProbes);
  // tcp_user_timeout is in milliseconds, the other times in seconds. The product is taken in 64
  // bits because it leaves the 32-bit range above 2147483 seconds.
  return {{"keepalives", "1"},
          {"keepalives_idle", std::to_string(idle)},
          {"keepalives_interval", std::to_string(interval)},
          {"keepalives_count", std::to_string(kProbes)},
          {"tcp_user_timeout", std::to_string(static_cast<int64_t>(seconds) * 1000)}};
}

std::string MergeLibpqOptions(const std::string& options, const ConnectionAttributes& add,
                              const std::vector<std::string>& skip) {
  std::vector<std::string> keys;
  // Braces would clash with those put around pqopt, and unreadable options might hide a key that
  // is already set. Both come back unchanged.
  if (options.find_first_of("{}") != std::string::npos || !LibpqKeys(options, keys)) return options;
  std::string out = Trimmed(options);
  for (const auto& [key, value] : add) {
    const auto same = [&key = key](const std::string& k) { return SameKey(k, key); };
    // What the options already set wins over the added value: "keepalives=0" stays, and no second
    // keepalives follows it.
    if (std::any_of(keys.begin(), keys.end(), same) || std::any_of(skip.begin(), skip.end(), same)) continue;
    out += (out.empty() ? "" : " ") + key + "=" + value;
  }
  return out;
}

// An absent key and an empty value both give an empty string. The buffer holds 1023 characters and
// the terminator; a longer value is cut.
std::string ReadDataSourceKey(const std::string& section, const std::string& key, bool drivers_file) {
  if (section.empty()) return {};
  char value[1024] = {};
  const int n = SQLGetPrivateProfileString(section.c_str(), key.c_str(), "", value, sizeof value,
                                           drivers_file ? "odbcinst.ini" : "odbc.ini");
  return n > 0 ? std::string(value, strnlen(value, sizeof value)) : std::string();
}

// Gives an empty string when there is nothing to change: no positive bound, a driver other than
// PostgreSQL's, or options that the merge leaves as they were.
std::string ConnectionTextWithHostOptions(const std::string& source, int32_t seconds,
                                          const DataSourceKeyReader& read_key) {
  if (seconds <= 0 || source.empty()) return {};
  const bool whole = source.find('=') != std::string::npos;
  const std::vector<Span> spans = whole ? Spans(source) : std::vector<Span>{};
  const auto attribute = [&spans](const char* key) -> const Span* {
    for (const Span& s : spans)
      if (SameKey(s.key, key)) return &s;
    return nullptr;
  };
  std::string dsn = source;
  if (whole) {
    const Span* named = attribute("DSN");
    // A string without DSN, one that names its driver directly, leaves dsn empty;
    // ReadDataSourceKey answers an empty section with an empty value.
    dsn = named ? named->value : std::string();
  }
  // What the driver reads of a key: the connection string's attribute
  // first, then the data source's section.
  const auto key_of = [&](const char* key) -> std::string {
    // A present attribute wins even when its value is empty; the data source is then not asked.
    if (const Span* s = attribute(key)) return s->value;
    return read_key(dsn, key, false);
  };
  if (!IsPostgreSqlDriver(key_of("Driver"), read_key)) return {};
  // The driver's own keepalive settings become libpq's options of the
  // same meaning, which the driver refuses to see twice.
  std::vector<std::string> skip;
  if (!key_of("KeepaliveTime").empty()) skip.push_back("keepalives_idle");
  if (!key_of("KeepaliveInterval").empty()) skip.push_back("keepalives_interval");
  const std::string own = key_of("pqopt");
  const std::string options = MergeLibpqOptions(own, HostTimeoutOptions(seconds), skip);
  if (options == own || options.find_first_of("{}") != std::string::npos) return {};
  std::string text;
  if (whole) {
    // The connection string without its own pqopt, which the new one replaces.
    size_t at = 0;
    // at is the end of the last attribute cut out. "DSN=a;pqopt={x=1};UID=u" leaves "DSN=a;" and
    // "UID=u"; the merged options are then added at the end. Repeated pqopt attributes are cut out
    // too.
    for (const Span& s : spans) {
      if (!SameKey(s.key, "pqopt")) continue;
      text += source.substr(at, s.begin - at);
      at = s.end;
    }
    text += source.substr(at);
  } else {
    text = "DSN=" + source;
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == ';')) text.pop_back();
  // Trailing blanks and semicolons are gone by now, so a single ';' joins the new attribute. The
  // braces keep the blanks between options inside one value.
  return text + ";pqopt={" + options + "};";
}

namespace connection_text {

// The data source's name and what the driver reads of a key: the
// connection string's attribute first, then the data source's section.
struct SourceKeys {
  // spans stays empty for a bare data source name, which ConnectionTextForHost uses to choose how
  // its text starts.
  SourceKeys(const std::string& source, const DataSourceKeyReader& read_key) : source(source), read_key(read_key) {
    if (source.find('=') != std::string::npos) {
      spans = Spans(source);
      const Span* named = Attribute("DSN");
      dsn = named ? named->value : std::string();
    } else {
      dsn = source;
    }
  }
  const Span* Attribute(const char* key) const {
    for (const Span& s : spans)
      if (SameKey(s.key, key)) return &s;
    return nullptr;
  }
  std::string Key(const char* key) const {
    if (const Span* s = Attribute(key)) return s->value;
    return read_key(dsn, key, false);
  }
  // References, not copies: the source text and the reader must outlive this object.
  const std::string& source;
  const DataSourceKeyReader& read_key;
  std::vector<Span> spans;
  std::string dsn;
};

// Keeps empty entries, because a host and its port are matched by position: "a,,b" gives three
// entries, and "a," gives "a" and an empty one.
std::vector<std::string> SplitList(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at <= text.size()) {
    // After the last comma find returns npos; min turns it into the text's end, and the next start
    // then lies past the end and stops the loop.
    const size_t comma = std::min(text.find(',', at), text.size());
    out.push_back(Trimmed(std::string_view(text).substr(at, comma - at)));
    at = comma + 1;
  }
  return out;
}

}  // namespace connection_text

std::vector<std::string> DataSourceHosts(const std::string& source, const DataSourceKeyReader& read_key) {
  if (source.empty()) return {};
  const SourceKeys keys(source, read_key);
  const std::string servers = keys.Key("Servername");
  // Without this test SplitList would report one host with an empty name.
  if (servers.empty()) return {};
  return SplitList(servers);
}

// Gives "host:port" in lower case, so that one host written in different cases has one address. An
// index past the list or an empty entry gives an empty string.
std::string DataSourceHostAddress(const std::string& source, size_t index, const DataSourceKeyReader& read_key) {
  const std::vector<std::string> hosts = DataSourceHosts(source, read_key);
  if (index >= hosts.size() || hosts[index].empty()) return {};
  const SourceKeys keys(source, read_key);
  // The port libpq takes: the host's own of a list in pqopt (or the one
  // port there), else the data source's Port, else the protocol's own.
  std::string port;
  const std::string options = keys.Key("pqopt");
  size_t at = 0;
  while (at < options.size()) {
    while (at < options.size() && std::isspace(static_cast<unsigned char>(options[at]))) ++at;
    size_t end = at;
    while (end < options.size() && !std::isspace(static_cast<unsigned char>(options[end]))) ++end;
    const std::string option = options.substr(at, end - at);
    at = end;
    const size_t eq = option.find('=');
    if (eq == std::string::npos || !SameKey(Trimmed(option.substr(0, eq)), "port")) continue;
    const std::vector<std::string> ports = SplitList(option.substr(eq + 1));
    // A single port serves all hosts, a list gives the port at the host's index. With
    // "port=5433,5434" index 1 takes 5434, while index 2 gets none and falls back to Port and then
    // 5432.
    port = ports.size() == 1 ? ports[0] : index < ports.size() ? ports[index] : std::string();
  }
  if (port.empty()) port = Trimmed(keys.Key("Port"));
  if (port.empty()) port = "5432";
  std::string host = hosts[index];
  for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return host + ":" + port;
}

// For the data source pg with Servername "a,b" and pqopt "port=5433,5434", index 1 and no time
// bound give "DSN=pg;Servername=b;pqopt={port=5434};".
std::string ConnectionTextForHost(const std::string& source, size_t index, int32_t seconds,
                                  const DataSourceKeyReader& read_key, bool any_session) {
  const std::vector<std::string> hosts = DataSourceHosts(source, read_key);
  if (index >= hosts.size() || hosts[index].empty()) return {};
  const SourceKeys keys(source, read_key);
  // The libpq options with the host's own port of a list.
  std::string options = keys.Key("pqopt");
  // The loop below splits at blanks and cannot follow quotes or escapes, and braces would break
  // the new pqopt; such options give no text.
  if (options.find_first_of("{}'\\") != std::string::npos) return {};
  std::string narrowed;
  size_t at = 0;
  while (at < options.size()) {
    while (at < options.size() && std::isspace(static_cast<unsigned char>(options[at]))) ++at;
    // Stops after trailing blanks; otherwise an empty option would be appended.
    if (at >= options.size()) break;
    size_t end = at;
    while (end < options.size() && !std::isspace(static_cast<unsigned char>(options[end]))) ++end;
    std::string option = options.substr(at, end - at);
    at = end;
    const size_t eq = option.find('=');
    // Lets the host be reached whatever kind of session it offers, a read-only standby included.
    // The key keeps its length, so eq still marks the '=' for the port test that follows.
    if (any_session && eq != std::string::npos && SameKey(Trimmed(option.substr(0, eq)), "target_session_attrs"))
      option = "target_session_attrs=any";
    if (eq != std::string::npos && SameKey(Trimmed(option.substr(0, eq)), "port")) {
      const std::vector<std::string> ports = SplitList(option.substr(eq + 1));
      // libpq refuses a port list whose length differs from the number of hosts, so with one host
      // left the list must shrink to its port. A single port stays as it is.
      if (ports.size() > 1) {
        if (index >= ports.size()) return {};
        option = "port=" + ports[index];
      }
    }
    narrowed += (narrowed.empty() ? "" : " ") + option;
  }
  std::vector<std::string> skip;
  if (!keys.Key("KeepaliveTime").empty()) skip.push_back("keepalives_idle");
  if (!keys.Key("KeepaliveInterval").empty()) skip.push_back("keepalives_interval");
  // With seconds at 0 or below nothing is added, but the text for the host is still built.
  narrowed = MergeLibpqOptions(narrowed, HostTimeoutOptions(seconds), skip);
  // The connection string without its own Servername and pqopt, which the
  // narrowed ones replace.
  std::string text;
  if (keys.spans.empty()) {
    text = "DSN=" + source;
  } else {
    size_t from = 0;
    // Cuts out both replaced attributes wherever they stand; from is the end of the last one cut.
    for (const Span& s : keys.spans) {
      if (!SameKey(s.key, "pqopt") && !SameKey(s.key, "Servername")) continue;
      text += source.substr(from, s.begin - from);
      from = s.end;
    }
    text += source.substr(from);
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == ';')) text.pop_back();
  // An attribute of the string wins over the data source's section, so this one host replaces the
  // list configured there.
  text += ";Servername=" + hosts[index] + ";";
  if (!narrowed.empty()) text += "pqopt={" + narrowed + "};";
  return text;
}

}  // namespace tav::db
