// The installer's own SQL texts in the dialect of the connected server:
// the catalogue probes (emptiness, installed version, the erase listing),
// the drop statements of the erase and quoted identifiers. SQL Server texts
// read the sysobjects catalogue with square-bracket quoting; PostgreSQL
// texts read pg_catalog in the connection's current schema, where every
// object of the scripts is created in lower case. Pure functions.
#pragma once

#include <string>

#include "database/sql/dialect.h"

namespace tav::dbsetup {

// The dialects are the data-access layer's (db::DialectOf picks one by the
// DBMS name the driver reports).
using db::Dialect;

std::string QuoteIdentifier(Dialect d, const std::string& name);

// User tables and views: one column, one row per object.
std::string EmptinessQuery(Dialect d);
// Rows 'major' then 'minor' (name, value) of the kind's version table.
std::string VersionQuery(Dialect d, const std::string& kind);
// One row when the kind's version table exists, none otherwise; empty
// where the version query itself is the probe (SQL Server). A database
// without the table has no version, which is no error to report.
std::string VersionTableQuery(Dialect d, const std::string& kind);
// Objects to drop, rows (type, name, fk_table) in drop order: views,
// foreign-key constraints, user tables, sequences; type V, F, U or SO.
// On PostgreSQL then functions, procedures and aggregates (FN, P, AG; the
// third column holds their argument list) and user types (T), so that an
// erase leaves nothing the install scripts create.
std::string EraseListQuery(Dialect d);
// The statement that drops one listed object; empty for an unknown type.
std::string DropStatement(Dialect d, const std::string& type, const std::string& name, const std::string& fk_table);

// PostgreSQL's driver reports a row count of 0 for statements that have
// none (CREATE, DROP, ...). A batch whose first keyword is one of the data
// statements shows its row count; other zero counts are shown as "OK".
bool CountsRows(const std::string& first_keyword);
// The first keyword of a batch, upper case, skipping blanks and comments.
std::string FirstKeyword(const std::string& batch);

}  // namespace tav::dbsetup
