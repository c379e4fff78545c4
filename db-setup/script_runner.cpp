// The script runner of the Installer: GO batches, $(NAME) macros, the echo,
// row counts and result tables in the transcript, and whole results read
// into memory for the probes.
#include <algorithm>
#include <cstring>
#include <functional>
#include <map>

#include "database/connection/odbc_api.h"
#include "database/connection/odbc_handle.h"
#include "database/sql/dialect.h"
#include "db-setup/errors.h"
#include "db-setup/installer.h"

namespace tav::dbsetup {

// A separator is a line holding nothing but GO, in any letter case and with blanks around it; "GO
// 2" stays in the batch as text. The test looks at the line before macros are replaced, so a macro
// whose value is GO does not split. Two GO lines in a row pass on an empty batch, while the end of
// the script passes one on only if text is left. An exception from execute leaves the rest of the
// script unread.
void ForEachBatch(std::istream& script, const std::map<std::string, std::string>& defines,
                  const std::function<void(const std::string&)>& execute) {
  std::string batch;
  std::string line;
  while (std::getline(script, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (db::UpperAscii(Trim(line)) == "GO") {
      execute(batch);
      batch.clear();
    } else {
      batch += SubstituteMacros(line, defines) + "\n";
    }
  }
  if (!batch.empty()) execute(batch);
}

// Works in one pass from left to right and does not scan inserted values again: with V defined as
// "$(A)", "$(V)" becomes "$(A)". Undefined names stay as written, and a "$(" without a later ")"
// ends the loop with the rest copied unchanged.
std::string SubstituteMacros(const std::string& line, const std::map<std::string, std::string>& defines) {
  std::string out;
  size_t pos = 0;
  for (;;) {
    size_t open = line.find("$(", pos);
    if (open == std::string::npos) break;
    size_t close = line.find(')', open);
    if (close == std::string::npos) break;
    // In "use $(TABLE)" open is 4 and close is 11, so the name is the 5 characters from position
    // 6.
    std::string name = line.substr(open + 2, close - open - 2);
    out.append(line, pos, open - pos);
    auto it = defines.find(name);
    if (it != defines.end())
      out += it->second;
    else
      out += "$(" + name + ")";
    pos = close + 1;
  }
  out.append(line, pos, std::string::npos);
  return out;
}

int Installer::RunScript(SQLHDBC connection, std::istream& script) {
  // Freed on every way out, a failed batch's exception too.
  db::StatementHandle statement;
  SQLRETURN rc = statement.Allocate(db::OdbcApi::Default(), connection);
  if (rc != SQL_SUCCESS && rc != SQL_NO_DATA) HandleDiagnostics(connection, SQL_HANDLE_DBC, rc, false);
  // Must be set before the first batch, because ExecuteBatch reads it to judge row counts of zero.
  scriptDialect_ = DialectOf(connection);
  ForEachBatch(script, options_.defines, [&](const std::string& batch) { ExecuteBatch(statement.get(), batch); });
  statement.Free();
  // An allocation with informational records is a success as well; only a
  // statement that could not be had at all stops the procedure.
  return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO ? 0 : rc;
}

std::string Installer::SubstituteMacros(const std::string& line) const {
  return dbsetup::SubstituteMacros(line, options_.defines);
}

void Installer::ExecuteBatch(SQLHSTMT statement, const std::string& text) {
  if (options_.echoSql && transcript_) {
    std::fputs(text.c_str(), transcript_);
    std::fputs("\nGO\n", transcript_);
    FlushTranscript();
  }
  // SQL_NO_DATA passes because ODBC returns it for an UPDATE or DELETE that matched no row, which
  // is no failure.
  auto check = [&](SQLRETURN rc) {
    if (rc != SQL_SUCCESS && rc != SQL_NO_DATA) HandleDiagnostics(statement, SQL_HANDLE_STMT, rc, false);
  };
  const bool countsRows = scriptDialect_ != Dialect::kPostgreSql || CountsRows(FirstKeyword(text));
  // SQLExecDirect takes a non-const pointer, hence the copy.
  std::string sql = text;
  SQLRETURN execRc = SQLExecDirect(statement, reinterpret_cast<SQLCHAR*>(sql.data()), SQL_NTS);
  check(execRc);
  // Every result of the batch is examined: a later statement that fails
  // fails the batch just as the first one would.
  for (;;) {
    SQLSMALLINT count = 0;
    check(SQLNumResultCols(statement, &count));
    // No columns means a statement without a result set, which has at most a row count to show.
    if (count < 1) {
      SQLLEN rows = -1;
      check(SQLRowCount(statement, &rows));
      // A zero after CREATE TABLE turns into -1 and prints "OK", while an UPDATE that matches
      // nothing keeps its zero and prints "0 rows affected". SQL_NO_DATA is itself a real answer
      // of zero rows, so it keeps the count as well.
      if (rows == 0 && !countsRows && execRc != SQL_NO_DATA) rows = -1;
      if (!transcript_) {
      } else if (rows < 0) {
        std::fputs("OK\n", transcript_);
      } else {
        std::fprintf(transcript_, "%ld row%s affected\n", static_cast<long>(rows), rows == 1 ? "" : "s");
      }
    } else {
      DisplayResults(statement, count);
    }
    SQLRETURN more = SQLMoreResults(statement);
    if (more == SQL_NO_DATA) break;
    check(more);
    // The next round judges its row count by the return code of its own result, not by that of the
    // first.
    execRc = more;
  }
  FlushTranscript();
  CloseCursor(statement);
}

void Installer::AllocateBindings(SQLHSTMT statement, SQLSMALLINT count) {
  bindings_.clear();
  // The vector gets its full size before any column is bound: SQLBindCol keeps the addresses of
  // buffer and indicator, and growing the vector later could move them.
  bindings_.resize(static_cast<size_t>(std::max<SQLSMALLINT>(count, 0)));
  auto check = [&](SQLRETURN rc) {
    if (rc != SQL_SUCCESS) HandleDiagnostics(statement, SQL_HANDLE_STMT, rc, true);
  };
  for (SQLUSMALLINT i = 1; i <= static_cast<SQLUSMALLINT>(bindings_.size()); ++i) {
    ColumnBinding& b = bindings_[i - 1];
    SQLLEN display = 0, type = 0;
    check(SQLColAttribute(statement, i, SQL_DESC_DISPLAY_SIZE, nullptr, 0, nullptr, &display));
    check(SQLColAttribute(statement, i, SQL_DESC_CONCISE_TYPE, nullptr, 0, nullptr, &type));
    b.isChar = type == SQL_CHAR || type == SQL_VARCHAR || type == SQL_LONGVARCHAR;
    // The display size leaves out the terminating null, so an integer of 11 characters gets 12
    // bytes. The clamp keeps the buffer between 1 and kMaxColumnBuffer bytes.
    SQLLEN size = std::clamp<SQLLEN>(display, 0, kMaxColumnBuffer - 1) + 1;
    b.buffer.assign(static_cast<size_t>(size), '\0');
    check(SQLBindCol(statement, i, SQL_C_CHAR, b.buffer.data(), size, &b.indicator));
    char name[64] = {};
    SQLSMALLINT nameLen = 0;
    check(SQLColAttribute(statement, i, SQL_DESC_NAME, name, sizeof name, &nameLen, nullptr));
    b.name = name;
    b.width = std::max<int16_t>(static_cast<int16_t>(display), nameLen);
    // Six characters are just enough for "<NULL>".
    if (b.width < 6) b.width = 6;
  }
}

void Installer::DisplayTitles(SQLHSTMT) {
  for (const ColumnBinding& b : bindings_)
    std::fprintf(transcript_, "%c %-*.*s ", '|', b.width, b.width, b.name.c_str());
  std::fprintf(transcript_, " %c", '|');
  std::fputs("\n", transcript_);
}

void Installer::DisplayResults(SQLHSTMT statement, SQLSMALLINT count) {
  AllocateBindings(statement, count);
  int16_t total = 0;
  for (const ColumnBinding& b : bindings_) total = static_cast<int16_t>(total + b.width + 3);
  // Without a transcript the rows are not fetched; SQLMoreResults in ExecuteBatch then moves past
  // them.
  if (!transcript_) return;
  DisplayTitles(statement);
  for (;;) {
    SQLRETURN rc = SQLFetch(statement);
    if (rc == SQL_NO_DATA) break;
    if (rc != SQL_SUCCESS) HandleDiagnostics(statement, SQL_HANDLE_STMT, rc, true);
    for (const ColumnBinding& b : bindings_) {
      // The indicator has to be asked first: for a null the driver leaves the buffer alone, so it
      // may still hold the previous row's value. Character columns are set to the left, others to
      // the right.
      if (b.indicator == SQL_NULL_DATA)
        std::fprintf(transcript_, "%c %-*.*s ", '|', b.width, b.width, "<NULL>");
      else if (b.isChar)
        std::fprintf(transcript_, "%c %-*.*s ", '|', b.width, b.width, b.buffer.data());
      else
        std::fprintf(transcript_, "%c %*.*s ", '|', b.width, b.width, b.buffer.data());
    }
    std::fprintf(transcript_, " %c\n", '|');
  }
  // Each column takes its width plus 3 for the bar and two blanks, and the closing " |" adds 2.
  // Widths 11 and 6 give 14 + 9 + 2 = 25 blanks, as long as a table row.
  std::fprintf(transcript_, "%*.*s", total + 2, total + 2, " ");
  std::fputs("\n", transcript_);
  FlushTranscript();
}

ResultTable Installer::FetchAll(SQLHSTMT statement, SQLSMALLINT count) {
  AllocateBindings(statement, count);
  ResultTable table;
  for (;;) {
    SQLRETURN rc = SQLFetch(statement);
    if (rc == SQL_NO_DATA) break;
    if (rc != SQL_SUCCESS) HandleDiagnostics(statement, SQL_HANDLE_STMT, rc, true);
    std::vector<std::string> row;
    // Values are copied out because the next SQLFetch overwrites the bound buffers. A null becomes
    // the text "<NULL>", which callers cannot tell from a stored string of that content.
    for (const ColumnBinding& b : bindings_)
      row.push_back(b.indicator == SQL_NULL_DATA ? std::string("<NULL>") : std::string(b.buffer.data()));
    table.rows.push_back(std::move(row));
  }
  // A copy, so the column descriptions outlast CloseCursor, which clears bindings_.
  table.columns = bindings_;
  return table;
}

void Installer::CloseCursor(SQLHSTMT statement) {
  SQLRETURN rc = SQLFreeStmt(statement, SQL_CLOSE);
  if (rc != SQL_SUCCESS) HandleDiagnostics(statement, SQL_HANDLE_STMT, rc, true);
  bindings_.clear();
}

}  // namespace tav::dbsetup
