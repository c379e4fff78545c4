// KeysInBoth: the keys that a live table and its history table both hold
// (the documents an interrupted archive move left in both databases), found
// through the tables' key indexes in slices: the history table's keys are
// read a slice at a time in the order of its key's index, and each slice's
// keys are looked up in the live table by its key. What a walk costs grows
// with the history table's keys alone, never with the live table's; an
// empty history table (or live table) costs one statement (two).
//
// No order is compared across the two databases: each slice continues
// after the last key of the one before in the history database's own order,
// and a lookup is an equality on the live database, so the two may sort
// their keys differently (as two SQL Server databases of other collations
// do). The texts are the SQL Server ones, adapted to each connection's
// dialect; every value is a bound parameter.
//
// Called on one thread, under no transaction of the caller's on either
// connection; each statement takes its connection's lock while it runs.
// Failures are thrown as a CTavException (E_DB_NO_CONNECTION when a
// connection is gone, E_FAIL otherwise), the failed table named in the log.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "database/sql/dialect.h"

namespace tav::db {

class IDatabase;

// A key is a text of at most this many bytes.
inline constexpr int32_t kMaxKeyLength = 64;
// The keys of one slice: as many history keys are read, and looked up, by
// one statement each.
inline constexpr int32_t kKeySliceRows = 1000;

// The keys held in both tables, in the history table's order, each once
// (trailing blanks cut). slice_rows: the keys of one slice (at least 1).
std::vector<std::string> KeysInBoth(IDatabase* live, const char* live_table, IDatabase* history,
                                    const char* history_table, const char* key, int32_t slice_rows = kKeySliceRows);

// The walk's SQL texts in the SQL Server form, as AdaptSql then takes them.
// The first `rows` keys of the table in the order of its index, or with
// after those after the one bound:
//   SELECT TOP 1000 [agrnum] FROM [AgrHistory] WHERE [agrnum] > ? ORDER BY [agrnum]
std::string KeySliceSql(Dialect dialect, const std::string& table, const std::string& key, int32_t rows, bool after);
// Which of `count` bound keys the table holds:
//   SELECT [agrnum] FROM [Agr] WHERE [agrnum] IN (?,?,?)
std::string KeysAmongSql(const std::string& table, const std::string& key, int32_t count);
// One key of the table, when it holds any:
//   SELECT TOP 1 [agrnum] FROM [Agr]
std::string AnyKeySql(const std::string& table, const std::string& key);

// The first column of one SELECT of the caller's own (a fixed text in the
// SQL Server form that bounds its own rows), with `values` bound to its
// parameters in order as varchar, adapted to the connection's dialect: the
// keys as stored (trailing blanks kept), in the answer's order. `table`
// names the table in the log line of a failure.
std::vector<std::string> SelectKeys(IDatabase* db, const std::string& select, const std::vector<std::string>& values,
                                    const char* table);

}  // namespace tav::db
