// KeysInBoth: the keys that a live table and its history table both hold
// (the documents an interrupted archive move left in both databases), found
// through the tables' key indexes, a slice of keys per statement, so that
// no statement reads or sorts a whole table and an empty history table (or
// live table) costs one statement (two).
//
// On PostgreSQL the two tables' keys are merged: both databases have the
// "C" collation (the installer refuses any other), so the order of a key's
// index is the order of its bytes on both sides. Each side's next slice
// starts at the other side's key, so a stretch of keys that only one side
// holds costs one statement, not its length; keys that interleave are read
// once each. On another server the two databases may order their keys
// otherwise (SQL Server databases of other collations), and no order is
// compared across them: the history table's keys are read slice by slice
// in its own index's order, and each slice's keys are looked up in the live
// table by its key; that costs a lookup for every history key.
//
// The texts are the SQL Server ones, adapted to each connection's dialect;
// every value is a bound parameter. Called on one thread, under no
// transaction of the caller's on either connection; each statement takes
// its connection's lock while it runs. Failures are thrown as a
// CTavException (E_DB_NO_CONNECTION when a connection is gone, E_FAIL
// otherwise), the failed table named in the log.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "database/sql/dialect.h"

namespace tav::db {

class IDatabase;

// A key is a text of at most this many bytes.
inline constexpr int32_t kMaxKeyLength = 64;
// The keys one statement reads (and looks up).
inline constexpr int32_t kKeySliceRows = 1000;

// The keys held in both tables, in the history table's order, each once
// (trailing blanks cut): merged on two PostgreSQL connections, looked up
// otherwise. slice_rows: the keys of one statement (at least 1).
std::vector<std::string> KeysInBoth(IDatabase* live, const char* live_table, IDatabase* history,
                                    const char* history_table, const char* key, int32_t slice_rows = kKeySliceRows);
// The two ways, whatever the dialect: the merge, which needs both tables'
// key order to be the order of the keys' bytes; the lookups, which need
// nothing of either's order.
std::vector<std::string> KeysInBothMerged(IDatabase* live, const char* live_table, IDatabase* history,
                                          const char* history_table, const char* key, int32_t slice_rows);
std::vector<std::string> KeysInBothLookedUp(IDatabase* live, const char* live_table, IDatabase* history,
                                            const char* history_table, const char* key, int32_t slice_rows);

// The SQL texts in the SQL Server form, as AdaptSql then takes them.
// The first `rows` keys of the table in the order of its index, from the
// first, after the bound one or from it:
//   SELECT TOP 1000 [agrnum] FROM [AgrHistory] WHERE [agrnum] > ? ORDER BY [agrnum]
enum class KeyStart { kFirst, kAfter, kFrom };
std::string KeySliceSql(Dialect dialect, const std::string& table, const std::string& key, int32_t rows,
                        KeyStart start);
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
