// The check at the start that a database holds every table and view the
// server uses and that the connection's role may use each as the server
// does: one query over the whole list, on the caller's thread, under the
// connection's lock.
#pragma once

#include <string>
#include <vector>

namespace tav::db {

class IDatabase;

// A table or view the server uses, the database that holds it and the
// privileges the server needs on it ("SELECT,INSERT,UPDATE,DELETE").
struct SRelationUse {
  std::string name;  // as the server's SQL names it ("User", "AgrHistory")
  bool archive;      // in the archive database, else in the main one
  std::string privileges;
};

// What the check found wrong with one relation.
struct SRelationProblem {
  std::string name;     // as the database stores it (lower case on PostgreSQL)
  bool missing;         // no relation of that name on the search path
  std::string refused;  // the privileges the role lacks, "SELECT, UPDATE"; empty when missing
  std::string role;     // the role of the connection (current_user)
};

// The relations of the list that the database lacks or that its role may
// not use, in list order. False (with the reason) when the query itself
// failed; true with nothing found on a database that is not PostgreSQL,
// which the check does not cover.
bool FindRelationProblems(IDatabase* database, const std::vector<SRelationUse>& relations,
                          std::vector<SRelationProblem>& problems, std::string& failure);

// One text for an administrator: "user is missing, agr is not open to the
// role for SELECT, UPDATE", the first `shown` problems and "and N more".
std::string DescribeRelationProblems(const std::vector<SRelationProblem>& problems, size_t shown = 6);

}  // namespace tav::db
