// SQL texts of a table scheme: CREATE TABLE with its indexes, DROP TABLE and
// the SELECT of a recordset or view. Names are written as quoted identifiers
// with any double quote inside them doubled.
#include <cstring>
#include <set>
#include <string>

#include "kxsys/kx_log.h"
#include "kxsys/scheme/scheme_model.h"

namespace kxsys::scheme {
namespace {

// A name a"b comes out as "a""b", so a quote inside a name cannot end the identifier early.
std::string Quote(const char* name) {
  std::string s = "\"";
  for (const char* p = name; *p; ++p) {
    if (*p == '"') s += '"';
    s += *p;
  }
  return s + '"';
}

std::string Qualified(const char* name, const char* qualifier) {
  if (qualifier == nullptr || qualifier[0] == 0) return Quote(name);
  return Quote(qualifier) + "." + Quote(name);
}

}  // namespace
}  // namespace kxsys::scheme

using namespace kxsys::scheme;

// Works without a connection: the table name is then unqualified and the canonical type texts are
// used in place of the connection's. All statements go out as one text through CopyOut.
KxERR KxDBGetTableCreationSQL(KxDBTableScheme* t, char* buffer, uint32_t* length, KxDBConnection* conn) {
  if (length == nullptr || t == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
  const std::string table = Qualified(t->name, conn ? conn->SchemaQualifier() : "");
  std::string sql = "CREATE TABLE " + table + " (";
  bool first = true;
  for (const auto& f : t->fields) {
    char type[64];
    if (conn != nullptr) {
      uint32_t len = sizeof type;
      type[0] = 0;
      KxERR e = conn->ConvertType(f->type, f->size, f->scale, type, &len);
      if (e != KxERR_OK) {
        static std::atomic<int32_t*> point{nullptr};
        const char* format = "Couldn't convert type; field '%s'.'%s'";
        // The first failure here stores the pointer returned by the trace call; later ones log
        // only while the value it points to is nonzero.
        if (point.load() == nullptr)
          point = trcheckEx_KxLogErrorWithCodeEx_(e, "Scheme", format, t->name, f->name);
        else if (*point.load())
          KxLogErrorWithCodeEx(e, "Scheme", format, t->name, f->name);
        return e;
      }
      // Ends the text even if the conversion filled the whole buffer.
      type[sizeof type - 1] = 0;
    } else {
      std::strcpy(type, f->type);
    }
    if (!first) sql += ", ";
    first = false;
    sql += Quote(f->name) + " " + type;
  }
  sql += "); ";
  for (const auto& i : t->indexes) {
    // Only the table is qualified, not the index name. A unique index u on a and descending b of
    // table t gives: CREATE UNIQUE INDEX "u" on "t" ("a" asc, "b" desc);
    sql += std::string("CREATE ") + (i->unique ? "UNIQUE " : "") + "INDEX " + Quote(i->name) + " on " + table + " (";
    for (size_t c = 0; c < i->columns.size(); ++c) {
      if (c) sql += ", ";
      sql += Quote(i->columns[c].name) + (i->columns[c].descending ? " desc" : " asc");
    }
    sql += "); ";
  }
  return CopyOut(sql.c_str(), buffer, length);
}

// Needs the connection, unlike the creation text, and drops the table alone without naming its
// indexes.
KxERR KxDBGetTableDeleteSQL(KxDBTableScheme* t, char* buffer, uint32_t* length, KxDBConnection* conn) {
  if (length == nullptr || t == nullptr || conn == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
  const std::string sql = "DROP TABLE " + Qualified(t->name, conn->SchemaQualifier());
  return CopyOut(sql.c_str(), buffer, length);
}

KxERR KxDBGetRecordsetCreationSQL(KxDBTableScheme* t, char* buffer, uint32_t* length, KxDBConnection* conn) {
  if (length == nullptr || t == nullptr || conn == nullptr) return KxERR_COMMON_WRONG_ARGUMENTS;
  const char* q = conn->SchemaQualifier();
  std::string sql = "SELECT ";
  std::set<std::string> sources;
  bool first = true;
  for (const auto& f : t->fields) {
    const std::string source = Qualified(f->source_table, q);
    // The set keeps each source table once for the FROM list, in sorted rather than field order:
    // fields from T, A and T give "A", "T". Several sources are listed without a join condition.
    sources.insert(source);
    if (!first) sql += ", ";
    first = false;
    sql += source + "." + Quote(f->source_field);
  }
  sql += " FROM ";
  first = true;
  for (const auto& s : sources) {
    if (!first) sql += ", ";
    first = false;
    sql += s;
  }
  sql += " ";
  return CopyOut(sql.c_str(), buffer, length);
}
