// Tests only: another session that holds a row of a database for a while
// (SELECT ... FOR UPDATE, then a sleep, then its COMMIT), as a second
// client of the same database would hold it.
#pragma once

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "tests/support/private_db.h"

namespace tavtest {

// Takes the rows the query (a SELECT of the rows) names, holds them for the
// seconds and commits. Returns once the hold is in place (or after a few
// seconds, when it does not show); the future ends with the holder.
inline std::future<std::string> HoldRows(const std::string& database, const std::string& select, int seconds) {
  auto holder = std::async(std::launch::async, [database, select, seconds] {
    return Psql(database, "BEGIN; " + select + " FOR UPDATE; SELECT pg_sleep(" + std::to_string(seconds) +
                              "); COMMIT;");
  });
  for (int i = 0; i < 200; ++i) {
    if (Psql("postgres", "SELECT count(*) FROM pg_stat_activity WHERE datname = '" + database +
                             "' AND query LIKE '%pg_sleep%' AND state = 'active' AND pid <> pg_backend_pid();") == "1")
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return holder;
}

}  // namespace tavtest
