/*
 * Builds the SQL texts for probing and erasing a schema, and finds the word that decides how a
 * batch's row count is shown. The builders only return text; running it is up to the caller.
 * EraseListQuery and DropStatement belong together: each listed row supplies the type, name and
 * third column that DropStatement turns into a statement, so a new type code needs a change in
 * both. The rows have to be dropped in the order listed. FirstKeyword returns upper case because
 * CountsRows compares exactly.
 */
#include "db-setup/sql_dialect.h"

#include <cctype>

namespace tav::dbsetup {

std::string QuoteIdentifier(Dialect d, const std::string& name) {
  const char open = d == Dialect::kPostgreSql ? '"' : '[';
  const char close = d == Dialect::kPostgreSql ? '"' : ']';
  std::string out(1, open);
  for (char c : name) {
    out += c;
    // Only the closing character could end the name early, so only it is doubled: a]b becomes
    // [a]]b], and a"b becomes "a""b" on PostgreSQL.
    if (c == close) out += c;
  }
  out += close;
  return out;
}

std::string EmptinessQuery(Dialect d) {
  if (d == Dialect::kPostgreSql)
    return "select t.relname as name\n"
           "from pg_catalog.pg_class t\n"
           "where t.relnamespace = current_schema()::regnamespace and t.relkind in ('r', 'p', 'v')";
  return "select t.name\nfrom sysobjects t\nwhere (t.type = 'U' or t.type = 'V')";
}

std::string VersionQuery(Dialect d, const std::string& kind) {
  // Every kind other than "arch" reads the system table. The PostgreSQL names are lower case
  // because quoting makes them case-sensitive, while unquoted names in a script are folded to
  // lower case.
  std::string table = kind == "arch" ? "ArchSystem" : "System";
  std::string from =
      d == Dialect::kPostgreSql ? QuoteIdentifier(d, kind == "arch" ? "archsystem" : "system") : "[" + table + "]";
  return "SELECT name, value\nFROM " + from +
         "\nWHERE name in( 'major', 'minor' )\n"
         "order by case name when 'major' then 1 when 'minor' then 2 else 100 end";
}

std::string VersionTableQuery(Dialect d, const std::string& kind) {
  if (d != Dialect::kPostgreSql) return {};
  return std::string(
             "select c.relname as name\n"
             "from pg_catalog.pg_class c\n"
             "where c.relnamespace = current_schema()::regnamespace and c.relkind in ('r', 'p', 'v')\n"
             "and c.relname = '") +
         (kind == "arch" ? "archsystem" : "system") + "'";
}

// The order follows the dependencies. Views go before the tables they read, and foreign keys
// before tables, so that tables can then be dropped in any order. Routines wait until the tables
// are gone, since triggers use them, and types come last because columns and argument lists may
// name them.
std::string EraseListQuery(Dialect d) {
  if (d == Dialect::kPostgreSql)
    // Sequences that belong to a column (serial, identity) go with their table.
    return "select o.type, o.name, o.fk_table from (\n"
           "select case c.relkind when 'v' then 'V' when 'S' then 'SO' else 'U' end as type,\n"
           "c.relname::text as name, null::text as fk_table\n"
           "from pg_catalog.pg_class c\n"
           "where c.relnamespace = current_schema()::regnamespace and c.relkind in ('r', 'p', 'v', 'S')\n"
           "and not c.relispartition\n"
           "and not (c.relkind = 'S' and exists (select 1 from pg_catalog.pg_depend d\n"
           "where d.classid = 'pg_catalog.pg_class'::regclass and d.objid = c.oid and d.deptype in ('a', 'i')))\n"
           "union all\n"
           "select 'F', k.conname::text, t.relname::text\n"
           "from pg_catalog.pg_constraint k join pg_catalog.pg_class t on t.oid = k.conrelid\n"
           "where k.contype = 'f' and k.conparentid = 0 and t.relnamespace = current_schema()::regnamespace\n"
           "union all\n"
           // Functions (trigger functions among them), procedures and
           // aggregates, with the argument list that names each overload;
           // the triggers themselves go with their tables and views.
           "select case p.prokind when 'p' then 'P' when 'a' then 'AG' else 'FN' end,\n"
           "p.proname::text, pg_catalog.pg_get_function_identity_arguments(p.oid)\n"
           "from pg_catalog.pg_proc p\n"
           "where p.pronamespace = current_schema()::regnamespace\n"
           "and not exists (select 1 from pg_catalog.pg_depend d\n"
           "where d.classid = 'pg_catalog.pg_proc'::regclass and d.objid = p.oid and d.deptype = 'e')\n"
           "union all\n"
           // Domains, enums, ranges and stand-alone composite types.
           "select 'T', y.typname::text, null::text\n"
           "from pg_catalog.pg_type y\n"
           "where y.typnamespace = current_schema()::regnamespace\n"
           "and (y.typtype in ('d', 'e', 'r') or (y.typtype = 'c' and exists (select 1 from pg_catalog.pg_class r\n"
           "where r.oid = y.typrelid and r.relkind = 'c')))\n"
           "and not exists (select 1 from pg_catalog.pg_depend d\n"
           "where d.classid = 'pg_catalog.pg_type'::regclass and d.objid = y.oid and d.deptype = 'e')\n"
           ") o\n"
           "order by case o.type\n"
           "when 'V' then 0\nwhen 'F' then 1\nwhen 'U' then 3\nwhen 'SO' then 4\n"
           "when 'FN' then 5\nwhen 'P' then 5\nwhen 'AG' then 5\nwhen 'T' then 6\nelse 100\n"
           "end, o.type, o.name";
  // For a foreign key parent_obj is the table that owns it. The left join keeps objects without a
  // parent, whose fk_table is then null.
  return "select o.type, o.name, op.name as fk_table\n"
         "from sysobjects o\n"
         "left join sysobjects op on op.id = o.parent_obj\n"
         "where o.type in ('U','V','SO','F')\n"
         "order by case o.type\n"
         "when 'V' then 0\nwhen 'F' then 1\nwhen 'U' then 3\nwhen 'SO' then 4\nelse 100\n"
         "end, o.type, o.name";
}

// The PostgreSQL forms with cascade also say "if exists", because an earlier drop may have taken a
// listed object along. If view b reads view a, dropping a removes b, and the later statement for b
// must not fail.
std::string DropStatement(Dialect d, const std::string& type, const std::string& name, const std::string& fk_table) {
  const std::string n = QuoteIdentifier(d, name);
  if (type == "V")
    // A PostgreSQL view that other views use cannot be dropped alone.
    return d == Dialect::kPostgreSql ? "drop view if exists " + n + " cascade" : "drop view " + n;
  if (type == "F") return "alter table " + QuoteIdentifier(d, fk_table) + " drop constraint " + n;
  if (type == "SO") return "drop sequence " + n;
  if (type == "U") return "drop table " + n;
  // The argument list goes in unquoted, as the catalogue function already returns it as SQL: f
  // with "integer, text" gives drop function if exists "f"(integer, text) cascade.
  if (d == Dialect::kPostgreSql) {
    // fk_table carries the argument list of a routine. cascade: a default
    // or a check of another object may still use it.
    if (type == "FN") return "drop function if exists " + n + "(" + fk_table + ") cascade";
    if (type == "P") return "drop procedure if exists " + n + "(" + fk_table + ") cascade";
    if (type == "AG") return "drop aggregate if exists " + n + "(" + fk_table + ") cascade";
    if (type == "T") return "drop type if exists " + n + " cascade";
  }
  return {};
}

bool CountsRows(const std::string& kw) {
  // WITH is included because it can introduce an INSERT, UPDATE or DELETE, whose zero is a real
  // count.
  return kw == "INSERT" || kw == "UPDATE" || kw == "DELETE" || kw == "MERGE" || kw == "WITH" || kw == "SELECT" ||
         kw == "COPY";
}

std::string FirstKeyword(const std::string& batch) {
  size_t i = 0;
  for (;;) {
    while (i < batch.size() && std::isspace(static_cast<unsigned char>(batch[i]))) ++i;
    // i never passes the end of the batch, so compare does not throw; at the very end it compares
    // an empty piece, which matches neither comment mark.
    if (batch.compare(i, 2, "--") == 0) {
      i = batch.find('\n', i);
      if (i == std::string::npos) return {};
    } else if (batch.compare(i, 2, "/*") == 0) {
      i = batch.find("*/", i + 2);
      if (i == std::string::npos) return {};
      i += 2;
    } else {
      break;
    }
  }
  size_t end = i;
  while (end < batch.size() && std::isalpha(static_cast<unsigned char>(batch[end]))) ++end;
  return db::UpperAscii(std::string_view(batch).substr(i, end - i));
}

}  // namespace tav::dbsetup
