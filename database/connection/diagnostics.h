// The one reader of ODBC diagnostic records, for the connection, its
// statements, the installer and the tests.
//
// ReadDiagnostics asks the driver manager (through the seam) for the
// records 1, 2, ... of one handle until it has no more; a message longer
// than the given size is cut there. Pure apart from the driver calls; safe
// on any thread that may use the handle.
#pragma once

#include <sql.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tav::db {

class OdbcApi;

struct DiagRecord {
  std::string state;  // SQLSTATE, five characters
  int32_t native = 0;
  std::string message;
};

std::vector<DiagRecord> ReadDiagnostics(OdbcApi& api, SQLSMALLINT type, SQLHANDLE handle, size_t max_message = 511);

// "STATE message" of the handle's first record (empty without one): the
// text a test shows beside a failed driver call.
std::string FirstDiagnostic(SQLSMALLINT type, SQLHANDLE handle);

}  // namespace tav::db
