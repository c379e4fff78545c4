// Turning an existing configuration into parameter values: the input INI,
// inline comments, a separate mail settings file of an older installation,
// the command-line overrides and the migration of older keys; after the
// editor, the values that follow from the user's choices. Main thread only;
// the configuration objects live only during the start procedure.
#pragma once

#include <Poco/AutoPtr.h>
#include <Poco/Util/AbstractConfiguration.h>
#include <Poco/Util/IniFileConfiguration.h>

#include <functional>
#include <string>

#include "common/settings/config_param.h"
#include "config-tool/command_line.h"
#include "config-tool/grid_row.h"

namespace tav::config {

using IniConfig = Poco::AutoPtr<Poco::Util::IniFileConfiguration>;
// Receives the texts of values that could not be taken (cp1251, one line).
using Reporter = std::function<void(const std::string&)>;

// Boolean test of a value: true unless it is "0" or "false" (an empty
// value is true).
bool IsTrueText(const std::string& value);

// The one reading of a value given as text for a yes/no or number
// parameter of the editor, whichever way it comes: -P, a line of --edits,
// the input file (the editor's typed numbers read by ReadNumberText
// alike). key is the parameter as it was named. Blanks around the text
// are dropped.
//  - yes/no: true, yes, on or a number other than 0 (decimal, or 0x and
//    hexadecimal digits), and false, no, off or 0, in any case, as the
//    configuration file's words are read; an empty text is true, as every
//    value but "0" and "false" is.
//  - number: ReadNumberText, bounded for the spin and slider parameters.
// true with *value the record's text ("1" or "0", or the decimal number);
// false with *message
// the refusal (ReadNumberText's texts, also for a text that is no yes/no
// word or number). Other parameters take the text as it is.
bool ReadParamText(const CConfigParam& record, const std::string& key, const std::string& text, std::string* value,
                   std::string* message);

// The value of a record by section and internal name ("" when there is no
// such record); writes to a missing record are dropped.
std::string ParamValue(const ConfigSchema& records, const std::string& section, const std::string& name);
void SetParamValue(ConfigSchema& records, const std::string& section, const std::string& name,
                   const std::string& value);

// Parses an INI file (throws Poco exceptions when it cannot be read).
IniConfig LoadIni(const std::string& path);

// Calls fn with the full key of every leaf key, depth first.
void enumerateConfig(Poco::Util::AbstractConfiguration& config,
                     const std::function<void(Poco::Util::AbstractConfiguration&, const std::string&)>& fn);

// A value without its comment: cut before its first ";" or "#", then
// trimmed of blanks and tabs (a value that starts with ";" becomes empty).
std::string StripComment(const std::string& value);
// True for the values taken whole, markers and all, because a cut would
// change what their reader gets: every value holding "://" (a URL); the
// passwords, the PIN, the key's pass phrase (parameters edited as
// passwords) and the connection texts (a connection string parameter; a
// data source given as a connection string, with "="); every text of the
// mail sections (crypto, self, sendParam, recvParam); a preamble text of
// [Preambles] (one that does not name a ".txt" file once cut). Cut are
// the numbers and yes/no values of every section, file and folder names,
// data source names, codes, the addresses and user names of [Common]
// (TAV Email, Mail User, User, AUser: a ";" or "#" is no part of an
// address or a role name), times, and keys of no parameter. Keys match the parameter's section and name or INI key
// without regard to case.
bool KeepsWholeValue(const ConfigSchema& records, const std::string& key, const std::string& value);
// Strips the comment from every value of an input INI but those taken
// whole. The mail settings file that "Mail INI" names is not stripped.
void StripValueComments(Poco::Util::AbstractConfiguration& config, const ConfigSchema& records);

// Copies the values of the schema's parameters from source to target.
void unionConfigs(const ConfigSchema& records, Poco::Util::AbstractConfiguration& target,
                  Poco::Util::AbstractConfiguration& source, const Reporter& report);

// Merges the mail settings file that [Common] "Mail INI" names when it is not
// the schema's own file; true when one was merged ("Mail INI" is then set to
// the schema's value).
bool MergeMailIni(const ConfigSchema& records, Poco::Util::AbstractConfiguration& config, const Reporter& report);

void GuessOneDb(Poco::Util::AbstractConfiguration& config);
void ApplyOverrides(const ConfigSchema& records, Poco::Util::AbstractConfiguration& config,
                    const OverrideMap& overrides, const Reporter& report);
void LoadParamValues(ConfigSchema& records, Poco::Util::AbstractConfiguration& config, const Reporter& report);
void MigrateParams(ConfigSchema& records);
void CollectParams(ConfigSchema& records);

}  // namespace tav::config
