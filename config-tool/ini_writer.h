// Writing TavServer's INI file from the parameter records, and the backup
// of the file it replaces. Files are written whole through a temporary file
// in the same folder renamed over the target; a file replaced keeps its
// owner, group and mode (less the rights of others: they hold passwords), a
// new file is mode 0600. Main thread only.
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

// Removes the temporary files beside path that writers left when they were
// killed: "<path>.tmp<pid>" of a process that no longer runs, and one of
// this process's own number (it has none open yet).
void RemoveStaleTemporaries(const std::string& path);

// Replaces path with content (temporary file "<path>.tmp<pid>", fsync,
// rename; a symbolic link is written through, so it stays), keeping the
// owner, group and mode of a file replaced (its rights
// for others dropped; a new file: mode 0600). Temporary files beside path of
// writers that were killed are removed first. false with error set when the
// file could not be written or its owner and group not kept (path is then
// left as it was).
bool WritePrivateFile(const std::string& path, const std::string& content, std::string* error = nullptr);

}  // namespace tav::config
