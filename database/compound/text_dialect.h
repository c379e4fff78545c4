// The dialect an accessor's builders write for: the connection's, unless a
// caller (a test of the texts) chose one. Part of one accessor; no lock.
#pragma once

#include "database/connection/database.h"
#include "database/sql/dialect.h"

namespace tav::db {

class TextDialectChoice {
 public:
  void SetTextDialect(Dialect dialect) {
    dialect_ = dialect;
    chosen_ = true;
  }

 protected:
  Dialect TextDialectOf(IDatabase* db) const { return chosen_ ? dialect_ : AsDatabase(db)->GetDialect(); }

 private:
  Dialect dialect_ = Dialect::kSqlServer;
  bool chosen_ = false;
};

}  // namespace tav::db
