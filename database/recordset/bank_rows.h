// Tests only: the Bank rows the recordset and list tests read, written
// through psql into the test's own database: ids 1..n, code "B<i>" padded
// with blanks, every tenth row with NULL name, dates 2024-05-<i%28+1>
// 10:20:30.456, every other row active. Called from the test's thread.
#pragma once

#include <string>

#include "tests/support/private_db.h"

namespace tav::db::test {

inline void FillBanks(const std::string& db, int n) {
  tavtest::Psql(db,
                "INSERT INTO bank (id, code, name, ru_bic, modify_time, active) SELECT i, 'B' || i || '  ', "
                "CASE WHEN i % 10 = 0 THEN NULL ELSE 'Bank ' || i || '   ' END, NULL, "
                "timestamp '2024-05-01 10:20:30.456' + ((i % 28) || ' days')::interval, i % 2 "
                "FROM generate_series(1, " +
                    std::to_string(n) + ") i;");
}

}  // namespace tav::db::test
