// The server's settings: every value TavServer takes from "TavServer.ini"
// (sections Common, REST API, Password Policy and Preambles), the values of
// its command line (mail user and password, stop-event name, participant
// code, skip count) and the participant's company code.
//
// One process-wide object. It is written only on the main thread before any
// other thread starts (constructor values, then the command line, then
// Load, then the participant-code check) and only read afterwards, by any
// thread and without a lock; nothing reloads the file. The database and
// mail passwords it holds are never written to the log.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Where the stored parameters of the main database are read from (the
// system parameter table). The object layer supplies it at start-up.
class IParamSource {
 public:
  virtual ~IParamSource() = default;
  // The value of the row of that name; false when there is no such row.
  // Database failures are thrown as a CTavException (ThrowResult).
  virtual bool Load(const std::string& name, std::string* value) = 0;
};

// Installs the source GetParamValue reads through (null: none); not owned.
void SetParamSource(IParamSource* source);

// The value of one stored parameter of the main database; a value of only
// '0' characters gives "". A missing row or a database failure is logged
// and gives "".
std::string GetParamValue(const std::string& name);

class CSettings {
 public:
  static constexpr const char* kIniFileName = "TavServer.ini";
  static constexpr size_t kMaxCompanyCode = 7;
  // The highest operator port and the highest REST port.
  static constexpr int32_t kHighestPort = 65535;
  static constexpr int32_t kHighestRestPort = 49151;

  CSettings();

  // The process-wide object, created with the constructor values on the
  // first call (made on the main thread).
  static CSettings* Instance();
  // Destroys the process-wide object; the application object's destruction.
  static void DestroyInstance();

  // Fixes the INI path (empty: "TavServer.ini" in the current directory)
  // and reads the whole file. A missing file or key leaves the default;
  // refused values are reported and reading goes on. A value of a number
  // key that is not wholly a number (a sign, then decimal digits or 0x and
  // hexadecimal digits, then nothing but blanks and a comment that starts
  // with ";" or "#"), a port out of its range (Port 1 to 65535; HttpPort
  // beyond 0 to 65535, while 0 and 49152 to 65535 are only logged by
  // CheckRestPort and leave 8080), a listen address that is not an IPv4
  // address and a database user (User, AUser) with a ';' or a leading '{',
  // which no connection string carries (a data source named alone with
  // DbHostTimeout=0 is opened without one), are kept in RefusedValues: the
  // server does not start on them.
  void Load(const std::string& ini_path);

  // What Load refused, one text per key: "[section] key = 'value' is not a
  // number", "... is not a port from 1 to N" (HttpPort: "from 0 to 65535")
  // (cp1251, the value as written).
  const std::vector<std::string>& RefusedValues() const { return refused_; }

  // One text key with the current value as default; a value of 255
  // characters or more is refused (the current value stays) with a line on
  // the standard error stream.
  std::string ReadKey(const char* section, const char* key, const std::string& current) const;

  // A preamble: the text of a file named by the base key, else the
  // numbered keys joined by blanks.
  void ReadPreamble(const char* key, std::string& field) const;
  // The two surety texts: the file named by the key, else the key's value.
  void ReadSuretyPreamble(const char* key, std::string& field) const;
  // Replaces a text ending in ".txt" by the content of that file (relative
  // names are next to the INI file); false when it names no readable file.
  bool LoadPreambleFile(std::string& text) const;

  // hh:mm:ss, or hh:mm taken as hh:mm:00; anything else is refused.
  void CheckRefreshTime(const std::string& text);
  // Ports 1 to 49151, checked before any narrowing to 16 bits; anything
  // else is refused.
  void CheckRestPort(int32_t value);
  // Stores a code of at most 7 characters; a longer one is refused.
  bool SetCompanyCode(const std::string& code);
  // The company code from the stored parameter "zul_id".
  bool LoadCompanyCode();

  uint16_t GetHttpPort() const { return http_port_; }
  void SetHttpPort(uint16_t port) { http_port_ = port; }
  uint16_t GetMaxSessionTime() const { return max_session_time_; }
  void SetMaxSessionTime(uint16_t hours) { max_session_time_ = hours; }
  uint16_t GetIdleTimeout() const { return idle_timeout_; }
  void SetIdleTimeout(uint16_t minutes) { idle_timeout_ = minutes; }

  // Write one key back into the INI file (the file is left readable by its
  // owner only, since it holds passwords). The server itself never writes.
  bool WriteKey(const char* section, const char* key, const std::string& text) const;
  bool WriteIntKey(const char* section, const char* key, int32_t value) const;

  std::string IniPath;
  int32_t Port = 702;                  // operator-protocol listener
  int32_t InitializationTimeout = 10;  // crypto-system initialisation
  int32_t NotifyTimeout = 10;          // network module's checks, seconds
  bool RequestHandbooksOnStart = true;
  std::string TavEmail;       // the centre's mail address
  std::string TavTicker;      // the centre's interchange code
  std::string MailIni;        // settings file of the mail service
  std::string MailUser;       // -U, else [Common] "Mail User"
  std::string MailPassword;   // -P, else [Common] "Mail Password"
  std::string StopEventName;  // -E only
  std::string Dsn;
  std::string DbUser;
  std::string DbPassword;
  std::string ArchiveDsn;
  std::string ArchiveUser;
  std::string ArchivePassword;
  std::string LogDir = "log";
  int32_t LogDailyLimit = 500;  // megabytes a day's log takes below Error; 0: no limit
  std::string AgrText;        // securities agreement
  std::string SurAgrText;     // agreement with surety
  std::string CancelAgrText;  // agreement to cancel
  std::string BuyerSuretyText;
  std::string SellerSuretyText;
  std::string AnonymAgrText;
  std::string AmdText;       // amendment
  std::string GoodsText;     // goods agreement
  std::string AmdGoodsText;  // goods amendment
  std::string CompanyCode;   // -C: or the stored "zul_id"
  int32_t SendAttemptsNum = 3;
  int32_t SendAttemptsInterval = 5;
  int32_t RecvAttemptsNum = 3;
  int32_t RecvAttemptsInterval = 5;
  int32_t SkipCount = 0;  // -s sets 1
  int32_t MinPasswordLength = 0;
  bool UseTangledPassword = false;
  bool CheckOldPasswords = false;
  int32_t PasswordLifeTime = 0;  // hours
  int32_t BreakInactiveConnectionTime = 0;
  bool AllowMultipleLogins = true;
  int32_t MaxLoginFailures = 0;
  int32_t MaxInactiveAccountTime = 0;    // days
  std::string RefreshTime = "07:00:00";  // daily handbook refresh
  bool TurnNetOff = false;
  // Operator connections that have not logged in: how many at most (the
  // oldest is closed to make room; 0: no cap) and the seconds each has to
  // log in (0: no deadline).
  int32_t MaxConnectionsBeforeLogin = 256;
  int32_t LoginTimeout = 30;
  // [Common] ListenAddress: the one IPv4 address the operator and REST
  // ports are bound to; empty: every address.
  std::string ListenAddress;
  // Seconds a database statement waits for a lock another session holds
  // before it fails (0: no bound), set on each PostgreSQL session.
  int32_t LockTimeout = 1;
  // Seconds of silence of a database host (its machine stopped, its link
  // gone) after which the server closes its connections to it and opens
  // them again on the next host of the data source (0: not watched).
  int32_t DbHostTimeout = 10;

 private:
  // The profile call's number; a value that is not wholly a number is
  // also kept in the refused values.
  int32_t ReadInt(const char* section, const char* key, int32_t default_value);
  // The number a key holds as written, without the 32-bit wrap; false for
  // a missing or empty key and for a value that is not wholly a number
  // (then refused).
  bool ReadWideNumber(const char* section, const char* key, int64_t* value);
  // Refuses the key's value as a port out of lowest to highest.
  void RefusePort(const char* section, const char* key, int32_t highest, int32_t lowest = 1);

  std::vector<std::string> refused_;

  uint16_t http_port_ = 8080;
  uint16_t max_session_time_ = 10;  // hours
  uint16_t idle_timeout_ = 5;       // minutes
};
