// Writing TavServer's INI file from the parameter records, and the backup
// of the file it replaces. Files are written whole through a temporary file
// in the same folder renamed over the target, with mode 0600 (they hold
// passwords). Main thread only.
#pragma once

#include <string>

#include "common/settings/config_param.h"

namespace tav::config {

// The backup name: the output path with the extension of its file name
// replaced by ".bak" (".bak" appended when the name has none).
std::string BackupFileName(const std::string& output);

// Copies an existing output file to its backup name. true when the backup
// is done (also when there is no output file yet); false with error set
// when the backup could not be written.
bool BackupOutputIni(const std::string& output, std::string* error);

// The INI text of the records: written sections in order of their first
// written record, "key=value" lines in record order, CR LF line breaks.
std::string FormatOutputIni(const ConfigSchema& records);

// Writes FormatOutputIni to path; false when it could not be written.
bool WriteOutputIni(const std::string& path, const ConfigSchema& records);

// Replaces path with content (temporary file, fsync, rename), mode 0600.
bool WritePrivateFile(const std::string& path, const std::string& content, std::string* error = nullptr);

}  // namespace tav::config
