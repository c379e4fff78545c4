// Numbers that several servers on one database may draw at the same time:
// each draw is one statement that the database runs atomically (an
// INSERT … ON CONFLICT … RETURNING on PostgreSQL, a MERGE … OUTPUT under
// HOLDLOCK on SQL Server), never a read followed by a write from here, so
// two servers never receive the same number.
//
// Both counters live in the parameter table of the connection (System, or
// ArchSystem on an archive database):
//   DrawCounter  an integer parameter (max_agr_num, max_doc_num, …) grows
//                by one; the value before the draw is answered. A parameter
//                that is absent or empty counts as 1: the draw answers 1 and
//                leaves 2. A value that is not an integer fails the draw
//                and stays as it was.
//   DrawNextId   the next integer key of a table: one more than both the
//                table's highest id and the last key drawn for it (kept as
//                the parameter "id:" + table), so rows written by other
//                means are never met twice.
// Inside an open transaction the parameter's row stays locked until its
// end, so a rolled-back draw hands its number out again.
// Threads: any, under the connection's lock; nothing is logged on success,
// a failure logs the driver's records (category DBMS).
#pragma once

#include <cstdint>

#include "common/errors/result_codes.h"

namespace tav::db {

class IDatabase;

// S_OK with *drawn; E_POINTER for no database or out; E_FAIL for a name
// that is empty or longer than 30 characters, a table that is no plain
// name, or a failed statement; E_DB_NO_CONNECTION without a connection.
[[nodiscard]] ResultCode DrawCounter(IDatabase* db, const char* param_table, const char* name, int32_t* drawn);
[[nodiscard]] ResultCode DrawNextId(IDatabase* db, const char* param_table, const char* table, int32_t* id);
// DrawNextId over another integer key column (a trade's tr_num); the same
// counter parameter "id:" + table. A key that is no plain name: E_FAIL.
[[nodiscard]] ResultCode DrawNextKey(IDatabase* db, const char* param_table, const char* table, const char* key,
                                     int32_t* id);

}  // namespace tav::db
