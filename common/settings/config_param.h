// The parameter schema: every parameter of an installation's configuration
// (the keys of "TavServer.ini" the server reads, the keys of the same file
// the mail and crypto service reads, the TLS keys of the REST server and the
// choices of the installation run) with its section, key, INI key, Russian
// title and help text (cp1251), type, editor kind, value, default, bounds
// and flags. The configuration tool builds and edits it; the server itself
// reads its file through CSettings and never consults the schema. A schema
// is a plain value owned by its builder's caller.
#pragma once

#include <Poco/AutoPtr.h>
#include <Poco/Util/IniFileConfiguration.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

enum ConfigParamType : int32_t { kParamBoolean = 0, kParamText = 1, kParamInteger = 2 };

// How the configuration tool edits a value.
enum ConfigEditorKind : int32_t {
  kEditPlain = 0,       // any type, no bounds
  kEditBoolChoice = 1,  // boolean choice
  kEditYesNo = 2,       // yes/no choice
  kEditText = 3,        // plain text
  kEditFilePath = 4,    // file chosen with a file dialog
  kEditFileUrl = 5,     // file dialog with filter, stored through the URL format
  kEditPassword = 6,    // masked
  kEditDataSource = 7,  // ODBC data source name
  kEditConnection = 8,  // ODBC connection text kept whole
  kEditNumber = 9,      // plain number
  kEditSpin = 10,       // up/down between minimum and maximum
  kEditSlider = 11,     // slider between minimum and maximum
};

struct CConfigParam {
  std::string section;
  std::string name;    // the schema's name; section.name names a parameter
  std::string iniKey;  // name in the INI file
  std::string title;
  int32_t type = 0;    // ConfigParamType
  int32_t editor = 0;  // ConfigEditorKind
  std::string value;   // what is written to the file
  bool isMain = false;  // must be filled before the configuration is accepted
  std::string help;
  int32_t minValue = 0;
  int32_t maxValue = 0;
  std::string defaultText;
  std::string urlFormat;   // kind 5: "%s" → stored value, quotes included
  std::string fileFilter;  // kind 5: description|pattern|...||
  int32_t order = 0;
  bool noWrite = false;
  bool hidden = false;
  // The connection string the parameter's data-source editor reported last.
  std::string connectionString;

  // A boolean value: false for "0", "False", "false", "No", "no"; none when
  // empty; true otherwise.
  std::optional<bool> BoolValue() const;
};

using ConfigSchema = std::vector<CConfigParam>;

// The whole schema, 131 records in the order the tool shows and writes them.
ConfigSchema BuildConfigSchema();

// The first record of that section and key (exact bytes), or end().
ConfigSchema::iterator FindConfigParam(ConfigSchema& schema, const std::string& section, const std::string& key);
ConfigSchema::const_iterator FindConfigParam(const ConfigSchema& schema, const std::string& section,
                                             const std::string& key);

// A configuration in which every record's INI key, without its section, is
// set to "?".
Poco::AutoPtr<Poco::Util::IniFileConfiguration> CreateDefaultIniConfiguration();
