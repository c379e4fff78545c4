/*
 * Turns column descriptors into DDL text for the connected database. DdlContextOf first copies the
 * quotes, type names and product name from the connection; the Build functions then work from that
 * copy and return text without executing it.
 */
#include "database/schema/table.h"

namespace tav::db {
namespace {

// The name goes in unchanged, so it must not contain the closing quote.
std::string Quoted(const DdlContext& ctx, std::string_view name) {
  std::string out(1, ctx.open_quote);
  out += name;
  out += ctx.close_quote;
  return out;
}

}  // namespace

// Needs count of at least 1, because the last column writes the closing bracket. With VARCHAR as
// type name, the name column of Schema becomes [name] VARCHAR(64) NOT NULL.
std::string BuildCreateTableText(const DdlContext& ctx, std::string_view table, const SColumn* columns, int32_t count) {
  std::string sql = "CREATE TABLE " + Quoted(ctx, table) + " (";
  for (int32_t i = 0; i < count; ++i) {
    const SColumn& c = columns[i];
    sql += "[";
    sql += c.name;
    sql += "] ";
    // The range check keeps a foreign type code from indexing outside type_names.
    if (c.type >= 0 && c.type < kTypeCodeCount) sql += ctx.type_names[static_cast<size_t>(c.type)];
    if (c.type == kTypeVarchar) sql.append("(").append(std::to_string(c.size)).append(")");
    sql += " ";
    sql += c.constraint;
    sql += i + 1 < count ? "," : ")";
  }
  return sql;
}

// The index name is table plus column, such as Messagemsg_id; BuildDropIndexText must form the
// same name.
std::string BuildCreateIndexText(const DdlContext& ctx, std::string_view table, std::string_view column) {
  return "CREATE INDEX " + Quoted(ctx, std::string(table) + std::string(column)) + " ON " + Quoted(ctx, table) + " ([" +
         std::string(column) + "])";
}

std::string BuildDropTableText(const DdlContext& ctx, std::string_view table) {
  return "DROP TABLE " + Quoted(ctx, table);
}

std::string BuildDropIndexText(const DdlContext& ctx, std::string_view table, std::string_view column) {
  const std::string index = Quoted(ctx, std::string(table) + std::string(column));
  // These three take the table in an ON clause; other databases get table.index. The comparison is
  // case-sensitive.
  if (ctx.dbms_name == "ACCESS" || ctx.dbms_name == "dBASE" || ctx.dbms_name == "Paradox")
    return "DROP INDEX " + index + " ON " + Quoted(ctx, table);
  return "DROP INDEX " + Quoted(ctx, table) + "." + index;
}

DdlContext DdlContextOf(const CDatabase& db) {
  DdlContext ctx;
  ctx.open_quote = db.OpenQuote();
  ctx.close_quote = db.CloseQuote();
  ctx.dbms_name = const_cast<CDatabase&>(db).GetDBMSName();
  for (int32_t i = 0; i < kTypeCodeCount; ++i) ctx.type_names[static_cast<size_t>(i)] = db.GetTypeName(i);
  return ctx;
}

}  // namespace tav::db
